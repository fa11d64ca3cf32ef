#pragma once
// The per-user folders of an app, named by its identifier (XDG base directories).

#include <filesystem>
#include <string_view>

#include <qm_common/result.hpp>
#include <qm_shell/error.hpp>

namespace qm::shell {

// $XDG_DATA_HOME/<identifier> ($HOME/.local/share when XDG_DATA_HOME is unset
// or not absolute). Nothing is created.
Result<std::filesystem::path, Error> app_data_dir(std::string_view identifier);
// $XDG_STATE_HOME/<identifier>/logs ($HOME/.local/state when XDG_STATE_HOME
// is unset or not absolute). Nothing is created.
Result<std::filesystem::path, Error> app_log_dir(std::string_view identifier);
// $XDG_CONFIG_HOME/<identifier> ($HOME/.config when XDG_CONFIG_HOME is unset
// or not absolute). Nothing is created.
Result<std::filesystem::path, Error> app_config_dir(std::string_view identifier);
// $XDG_RUNTIME_DIR/<identifier> when XDG_RUNTIME_DIR is set and absolute,
// else app_data_dir. Nothing is created.
Result<std::filesystem::path, Error> app_runtime_dir(std::string_view identifier);
// The user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

}  // namespace qm::shell
