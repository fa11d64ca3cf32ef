#pragma once
// Profiles and their folders. A profile is a named, fully separate set of user data; the
// `AppFileSystem` of a profile holds its three folders:
//   app_data_dir      <data folder>/<version folder>            (.activeProfile, one folder per profile)
//   profile_data_dir  app_data_dir/<profile>                    (keystore, conductor, .networkSeed, .lock, web data)
//   profile_log_dir   <log folder>/<version folder>/<profile>   (the log file)
// The version folder keeps data of incompatible program versions apart.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qm_common/result.hpp>

#include "errors.hpp"

namespace qm::shell {
class AppHandle;
}

namespace quillmesh_marjoram {

inline constexpr std::string_view kDefaultProfile = "default";

// A semantic version: major.minor.patch, an optional pre-release part after "-" and optional
// build metadata after "+".
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
};
qm::Result<Version, VersionError> parse_version(std::string_view text);

// The version folder: the whole version when it has a pre-release part, else "<major>.x.x",
// "0.<minor>.x" or "0.0.<patch>" by the first part that is not 0.
std::string breaking_app_version(const Version& version);

// The longest profile name, in bytes: one folder name on the file systems the program runs on.
inline constexpr std::size_t kMaxProfileNameBytes = 255;

// Why `name` cannot name a profile folder, or nothing when it can: a profile folder must lie
// inside the profiles root and not be the root itself, so the empty name, "." and "..", and
// names holding "/", "\" or NUL are refused; so are names that no folder can have (longer than
// kMaxProfileNameBytes), names that are not UTF-8 text, and names holding control characters,
// line ends included, which would make folder names and log lines that cannot be read as they
// stand.
std::optional<std::string> profile_folder_refusal(std::string_view name);

class AppFileSystem {
 public:
  // The folders of `profile` for the running app: its data and log folders come from the
  // shell. Creates nothing on disk.
  static qm::Result<AppFileSystem, AppError> create(const qm::shell::AppHandle& app, std::string_view profile);
  // The same from the app's bundle identifier and version text.
  static qm::Result<AppFileSystem, AppError> create(std::string_view identifier, std::string_view version,
                                                    std::string_view profile);

  const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
  const std::filesystem::path& profile_data_dir() const { return profile_data_dir_; }
  const std::filesystem::path& profile_log_dir() const { return profile_log_dir_; }

  std::filesystem::path keystore_dir() const { return profile_data_dir_ / "keystore"; }
  std::filesystem::path conductor_dir() const { return profile_data_dir_ / "conductor"; }
  // True once the keystore folder holds the keystore's configuration file.
  bool keystore_initialized() const;

  // The name in `.activeProfile` of the profiles root, taken whole and unchanged; "default"
  // when there is none. A file that cannot be read, or a name that cannot be a folder (a line
  // end after the name included), is reported (log and standard error) and gives "default".
  // No more of the file is read than a name can hold.
  std::string get_active_profile() const;
  // The text of the profile's `.networkSeed`, unchanged; nothing when there is none or it
  // cannot be read (reported as above).
  std::optional<std::string> read_profile_network_seed() const;

 private:
  AppFileSystem(std::filesystem::path data, std::filesystem::path profile_data, std::filesystem::path log)
      : app_data_dir_(std::move(data)), profile_data_dir_(std::move(profile_data)), profile_log_dir_(std::move(log)) {}
  std::filesystem::path app_data_dir_;
  std::filesystem::path profile_data_dir_;
  std::filesystem::path profile_log_dir_;
};

}  // namespace quillmesh_marjoram
