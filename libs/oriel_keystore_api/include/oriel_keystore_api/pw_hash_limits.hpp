#pragma once
// The password-hash limit level of the calling thread: what a seed's own (deep-lock) passphrase
// is protected with when a new seed is made with one. Level 2 unless the thread sets another.

#include <cstdint>

namespace oriel_keystore_api {

struct PwHashLimits {
  std::uint32_t ops_limit;
  std::uint32_t mem_limit;  // bytes
};

// Levels 0 to 3.
std::uint8_t pw_hash_limits_level();
void set_pw_hash_limits_level(std::uint8_t level);  // levels above 3 count as 3

// opsLimit is the level plus one; memLimit 8 KiB, 64 MiB, 256 MiB or 1 GiB.
PwHashLimits pw_hash_limits(std::uint8_t level);

}  // namespace oriel_keystore_api
