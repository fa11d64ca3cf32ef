#pragma once
// The log filter of the companion programs (the keystore and the conductor): the launcher hands
// it to them in one environment variable, and each of them reads the same name.
//
// The value is a level name, "ERROR", "WARN", "INFO", "DEBUG" or "TRACE", in any case; records
// less severe than that level are not written.

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "qm_common/log.hpp"

namespace qm::log {

inline constexpr std::string_view kLogFilterEnvVar = "QM_LOG_FILTER";

// The level a filter names; nullopt for any other text.
inline std::optional<Level> parse_log_filter(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  constexpr std::array<Level, 5> kLevels = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
  for (Level l : kLevels) {
    if (level_text(l) == upper) return l;
  }
  return std::nullopt;
}

}  // namespace qm::log
