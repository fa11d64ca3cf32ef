#include "commands/profile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <qm_common/files.hpp>
#include <qm_common/log.hpp>

#include "quillmesh_serialized_bytes/text.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kActiveProfileFile = ".activeProfile";
constexpr std::string_view kNetworkSeedFile = ".networkSeed";

std::string io_text(const std::system_error& e) { return IoError(e.code().value()).display(); }

// A name from a page becomes a folder name: it has to stay a single folder inside the profiles
// root, as every name the program starts with does.
std::optional<std::string> refused_name(std::string_view profile) { return profile_folder_refusal(profile); }

}  // namespace

qm::Result<qm::Unit, std::string> set_active_profile(const AppFileSystem& fs, std::string_view profile) {
  constexpr std::string_view kFailure = "Failed to set active profile: ";
  if (auto refusal = refused_name(profile)) return qm::Err{std::string(kFailure) + *refusal};
  // Replaced whole, so a start never reads half a name.
  if (auto written = qm::files::write_file_atomically(fs.app_data_dir() / kActiveProfileFile, profile); !written) {
    return qm::Err{std::string(kFailure) + io_text(written.error())};
  }
  return qm::Unit{};
}

qm::Result<std::vector<std::string>, std::string> get_existing_profiles(const AppFileSystem& fs) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fs.app_data_dir().c_str()), ::closedir);
  if (!dir) return qm::Err{"Failed to read app data directory: " + IoError(errno).display()};
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      // The listing cannot go on past an entry it failed to read.
      if (errno != 0) qm::log::error(kFilesystemLogTarget, "Got corrupted DirEntry: ", IoError(errno).display());
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // The listing does not say: ask the entry itself, not what a link points to.
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        qm::log::error(kFilesystemLogTarget, "Failed to get filetype of DirEntry: ", IoError(errno).display());
        continue;
      }
      folder = S_ISDIR(st.st_mode);
    }
    if (!folder) continue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    names.push_back(quillmesh_serialized_bytes::utf8_lossy({bytes, name.size()}));
  }
  return names;
}

qm::Result<qm::Unit, std::string> set_profile_network_seed(const AppFileSystem& fs, std::string_view profile,
                                                           const std::optional<std::string>& network_seed) {
  if (!network_seed) return qm::Unit{};
  constexpr std::string_view kFolderFailure = "Failed to create new profile data directory: ";
  if (auto refusal = refused_name(profile)) return qm::Err{std::string(kFolderFailure) + *refusal};
  const fs::path folder = fs.app_data_dir() / profile;
  if (auto made = create_private_dirs(folder); !made) return qm::Err{std::string(kFolderFailure) + made.error().display()};
  if (auto written = qm::files::write_file_atomically(folder / kNetworkSeedFile, *network_seed); !written) {
    return qm::Err{"Failed to write network seed to profile directory: " + io_text(written.error())};
  }
  return qm::Unit{};
}

}  // namespace quillmesh_marjoram::commands
