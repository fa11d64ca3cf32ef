#pragma once
// The profile commands of the "Change Profile" page, on the profiles root of a folder set.
// Failures come back as the text the page is answered with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qm_common/result.hpp>

#include "filesystem.hpp"

namespace quillmesh_marjoram::commands {

// Writes `profile` to `.activeProfile` in the profiles root, in place of what was there. The
// profile takes over at the next start. Fails with "Failed to set active profile: " and why.
qm::Result<qm::Unit, std::string> set_active_profile(const AppFileSystem& fs, std::string_view profile);

// The names of the folders directly inside the profiles root, in listing order. Files and
// symbolic links are not profiles; an entry that cannot be looked at is logged and skipped.
// Fails with "Failed to read app data directory: " and why.
qm::Result<std::vector<std::string>, std::string> get_existing_profiles(const AppFileSystem& fs);

// With a seed: creates the profile's folder in the profiles root and writes the seed to its
// `.networkSeed`. Without one: does nothing at all. Fails with "Failed to create new profile
// data directory: " or "Failed to write network seed to profile directory: " and why.
qm::Result<qm::Unit, std::string> set_profile_network_seed(const AppFileSystem& fs, std::string_view profile,
                                                           const std::optional<std::string>& network_seed);

}  // namespace quillmesh_marjoram::commands
