/*
 * Prepares a run's hold on its profile in a fixed order. claim_profile first makes the app's own
 * folders private, outermost first, stopping at the first one that cannot be. It then creates the
 * profile's data folder and takes an exclusive non-blocking flock on its lock file. The lock is
 * kept in a heap-allocated slot that is never freed, so it lasts until release_profile resets it
 * or the process ends. The file also warns about a settings file that its group or other users can
 * read.
 */
#include "profile_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <qm_common/files.hpp>
#include <qm_common/log.hpp>
#include <qm_shell/paths.hpp>

#include "quillmesh_serialized_bytes/text.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {
namespace fs = std::filesystem;

namespace {

// `top` and each folder below it down to `bottom`, outermost first, each once.
void add_chain(std::vector<fs::path>& out, const fs::path& top, const fs::path& bottom) {
  auto add = [&](const fs::path& folder) {
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  };
  add(top);
  // lexically_relative gives an empty path, or one starting with "..", when `bottom` is not below
  // `top`; then only `top` is added. For top /a and bottom /a/b/c, the list becomes /a, /a/b,
  // /a/b/c.
  const fs::path below = bottom.lexically_relative(top);
  if (below.empty() || *below.begin() == "..") return;
  fs::path at = top;
  for (const fs::path& part : below) {
    if (part == ".") continue;
    at /= part;
    add(at);
  }
}

// The run's lock; never destroyed, so that nothing done while the process ends can let go of it
// before the kernel does.
std::optional<ProfileLock>& held_lock() {
  // The slot is allocated and never deleted, so no static destructor runs at exit to close the
  // descriptor.
  static auto* lock = new std::optional<ProfileLock>();
  return *lock;
}

}  // namespace

std::vector<fs::path> own_folders(const AppFileSystem& fs, std::string_view identifier) {
  std::vector<fs::path> out;
  if (auto data = qm::shell::app_data_dir(identifier)) add_chain(out, *data, fs.profile_data_dir());
  // The log folder is "<bundle identifier>/logs" in the state folder.
  if (auto logs = qm::shell::app_log_dir(identifier)) add_chain(out, logs->parent_path(), fs.profile_log_dir());
  // The runtime folder is passed as both ends, so only that folder itself is added.
  if (auto runtime = qm::shell::app_runtime_dir(identifier)) add_chain(out, *runtime, *runtime);
  return out;
}

qm::Result<qm::Unit, std::string> close_own_folders(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    struct stat st {};
    // A path that cannot be read by stat, or that is not a folder, is skipped, not reported.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto closed = qm::files::make_private_folder(folder); !closed) {
      return qm::Err{"The app's folders must be the user's own: " + closed.error()};
    }
  }
  return qm::Unit{};
}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor lets go of any lock it held before this one takes over the
    // other's descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ProfileLock::~ProfileLock() {
  if (fd_ >= 0) ::close(fd_);  // lets go of the lock
}

qm::Result<ProfileLock, std::string> lock_profile(const AppFileSystem& fs) {
  const fs::path file = fs.profile_data_dir() / kProfileLockFile;
  auto opened = open_regular_file(file, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!opened) {
    return qm::Err{"Could not lock the profile: cannot open " + file.string() + ": " + opened.error().display()};
  }
  const int fd = *opened;
  // The descriptor is wrapped at once, so every failing return below closes it through the
  // destructor.
  ProfileLock lock(fd);
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return lock;
  const int error = errno;
  // EWOULDBLOCK means another open file description holds the lock, which is reported as the
  // profile being in use.
  if (error == EWOULDBLOCK) {
    return qm::Err{"The profile " + quillmesh_serialized_bytes::debug_str(fs.profile_data_dir().filename().string()) +
                   " is in use by another running " + std::string(kProductName) + " launcher"};
  }
  return qm::Err{"Could not lock the profile: cannot lock " + file.string() + ": " + IoError(error).display()};
}

qm::Result<qm::Unit, std::string> claim_profile(const AppFileSystem& fs, std::string_view identifier) {
  // The folders are closed first, then the data folder is made, and only then is the lock taken,
  // because lock_profile needs that folder to exist.
  if (auto closed = close_own_folders(own_folders(fs, identifier)); !closed) return qm::Err{closed.error()};
  if (auto made = create_private_dirs(fs.profile_data_dir()); !made) {
    return qm::Err{"Could not create the profile's folder " + fs.profile_data_dir().string() + ": " +
                   made.error().display()};
  }
  auto lock = lock_profile(fs);
  if (!lock) return qm::Err{std::move(lock.error())};
  // Assigning over an earlier lock closes that lock's descriptor through the move assignment.
  held_lock() = std::move(*lock);
  return qm::Unit{};
}

void release_profile() { held_lock().reset(); }

std::optional<std::string> open_settings_warning(const fs::path& path) {
  struct stat st {};
  // The warning is given only for an existing regular file with a group or other read bit set; a
  // stat failure counts as nothing to warn about.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) {
    return std::nullopt;
  }
  return "The settings file " + path.string() +
         " can be read by other users, and it may hold the keystore passphrase: make it readable by its owner "
         "alone (chmod 600)";
}

void warn_about_open_settings(const fs::path& path) {
  if (auto warning = open_settings_warning(path)) qm::log::warn(kLogTarget, *warning);
}

}  // namespace quillmesh_marjoram
