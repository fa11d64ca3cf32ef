/*
 * POSIX file helpers. One replaces a file atomically by writing a uniquely named temporary,
 * syncing it and renaming it over the target. One creates directories level by level, accepting
 * levels that already exist as directories. One checks that a folder belongs to the effective user
 * and is not sticky, and clears its group and other bits. One builds a Unix socket address,
 * falling back to a /proc/self/fd path when the plain path is too long for sun_path.
 */
#include "qm_common/files.hpp"

#include "qm_common/random.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace qm::files {

namespace {

// Closes the descriptor on every return path; -1 means nothing is open.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::system_error failure(int error, const std::string& what) {
  return std::system_error(error, std::generic_category(), what);
}

// Six characters as mkstemp draws them.
std::string random_name_part() {
  return qm::random::text("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 6);
}

}  // namespace

Result<Unit, std::system_error> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                      unsigned mode) {
  // A temporary of its own for every write: two writers of one file (two processes, two threads)
  // never write into or rename each other's, and whatever already lies at a name (a link, a
  // leftover) is neither followed nor reused.
  std::string tmp;
  {
    Fd f{-1};
    // Only EEXIST is retried, up to 100 names; any other error fails at once.
    for (int attempt = 0; f.fd < 0; ++attempt) {
      tmp = path.string() + "." + random_name_part() + ".tmp";
      // O_EXCL makes the open fail on any existing entry, a symbolic link included, so the file
      // written is always a fresh one.
      f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (f.fd < 0 && (errno != EEXIST || attempt == 99)) return Err(failure(errno, "cannot create " + tmp));
    }
    while (!bytes.empty()) {
      // write may take only part of the buffer; the loop drops what was written and writes the
      // rest.
      const ssize_t n = ::write(f.fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::unlink(tmp.c_str());
        return Err(failure(e, "cannot write " + tmp));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(f.fd) != 0) {
      const int e = errno;
      ::unlink(tmp.c_str());
      return Err(failure(e, "cannot sync " + tmp));
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return Err(failure(e, "cannot rename " + tmp + " to " + path.string()));
  }
  // The rename itself must reach the disk too.
  const std::filesystem::path folder = path.parent_path();
  Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // A directory that cannot be opened or synced is ignored: the rename has already taken place.
  if (dir.fd >= 0) ::fsync(dir.fd);
  return Unit{};
}

Result<Unit, std::error_code> create_private_dirs(const std::filesystem::path& dir, unsigned mode) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : dir) {
    prefix /= part;
    // The root itself always exists, so it is not created or checked.
    if (prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    if (errno != EEXIST) return Err{std::error_code(errno, std::generic_category())};
    // The entry exists, and it counts only if it is a directory; a file at that name fails with
    // ENOTDIR.
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return Err{std::error_code(errno, std::generic_category())};
    if (!S_ISDIR(st.st_mode)) return Err{std::error_code(ENOTDIR, std::generic_category())};
  }
  return Unit{};
}

Result<Unit, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err("cannot create " + folder.string() + ": " + ec.message());
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Err("cannot look at " + folder.string() + ": " + std::strerror(errno));
  if (st.st_uid != ::geteuid()) return Err(folder.string() + " belongs to another user");
  // A folder made for sharing is nobody's private folder, whoever owns it.
  if ((st.st_mode & S_ISVTX) != 0) return Err(folder.string() + " is a shared folder");
  // Keeps the owner's bits only, so 0755 becomes 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0) {
    return Err("cannot make " + folder.string() + " private: " + std::strerror(errno));
  }
  return Unit{};
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& dir, std::string_view name, int dir_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / name).string();
  // The fallback goes through dir_fd, which must be an open descriptor of dir; a name that is
  // still too long gives nullopt.
  if (path.size() >= sizeof addr.sun_path) path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + std::string(name);
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  // The copy includes the terminating NUL, which fits because the size check is strict.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace qm::files
