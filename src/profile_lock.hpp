#pragma once
// What a run holds of its profile: the app's own folders closed to other users, and the lock
// that keeps a second run of the same profile from starting while this one runs. Two runs of one
// profile would share its keystore, conductor data and configuration files and spoil each
// other's start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qm_common/result.hpp>

#include "filesystem.hpp"

namespace quillmesh_marjoram {

// The lock file in the profile's data folder.
inline constexpr std::string_view kProfileLockFile = ".lock";

// The app's own folders for the profile of `fs`, outermost first: from the bundle-identifier
// folder of the data, log and runtime folders down to the profile's data and log folders.
std::vector<std::filesystem::path> own_folders(const AppFileSystem& fs, std::string_view identifier);

// Makes each folder of `folders` that exists private to the user (qm::files::make_private_folder),
// in order, stopping at the first that cannot be: one of another user, a shared one. Missing
// folders are left to whoever makes them, privately; what is not a folder, to whoever needs one.
qm::Result<qm::Unit, std::string> close_own_folders(const std::vector<std::filesystem::path>& folders);

// An exclusive advisory lock on the profile (flock of its lock file), held until it is
// released or goes, and at the latest until the process ends. Its descriptor is close-on-exec:
// no child process keeps the profile locked, a restarted program included.
class ProfileLock {
 public:
  ProfileLock(ProfileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProfileLock& operator=(ProfileLock&& other) noexcept;
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  ~ProfileLock();

 private:
  friend qm::Result<ProfileLock, std::string> lock_profile(const AppFileSystem& fs);
  explicit ProfileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Locks the profile of `fs`, whose data folder must exist. Fails at once, naming the profile,
// when another run holds it.
qm::Result<ProfileLock, std::string> lock_profile(const AppFileSystem& fs);

// What the start-up does before it touches anything of the profile: closes the app's own
// folders, makes the profile's data folder, and locks the profile for the rest of the process.
// The error is the report of a start that cannot go on.
qm::Result<qm::Unit, std::string> claim_profile(const AppFileSystem& fs, std::string_view identifier);

// Lets go of the lock that claim_profile took, for a restart: the new process takes it.
void release_profile();

// The warning for a settings file at `path` that others than its owner can read (it may hold
// the keystore passphrase), naming the file and never its content; nothing when it is private or
// there is none.
std::optional<std::string> open_settings_warning(const std::filesystem::path& path);
// Logs that warning, when there is one.
void warn_about_open_settings(const std::filesystem::path& path);

}  // namespace quillmesh_marjoram
