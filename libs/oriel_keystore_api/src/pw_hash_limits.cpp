/*
 * Maps a level from 0 to 3 to password-hash limits: ops limit = level + 1, memory limit taken from
 * the table, with higher levels clamped to 3 (level 7 gives {4, kMemLimits[3]}). The current level
 * is kept per thread and starts at 2.
 */
#include "oriel_keystore_api/pw_hash_limits.hpp"

#include <algorithm>
#include <array>

namespace oriel_keystore_api {
namespace {

constexpr std::array<std::uint32_t, 4> kMemLimits = {8192, 67108864, 268435456, 1073741824};
thread_local std::uint8_t t_level = 2;

}  // namespace

std::uint8_t pw_hash_limits_level() { return t_level; }

void set_pw_hash_limits_level(std::uint8_t level) { t_level = std::min<std::uint8_t>(level, 3); }

PwHashLimits pw_hash_limits(std::uint8_t level) {
  level = std::min<std::uint8_t>(level, 3);
  return {static_cast<std::uint32_t>(level + 1), kMemLimits[level]};
}

}  // namespace oriel_keystore_api
