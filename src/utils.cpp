#include "utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <qm_common/files.hpp>
#include <qm_common/utf8.hpp>

namespace quillmesh_marjoram {
namespace fs = std::filesystem;

qm::Result<int, IoError> open_regular_file(const fs::path& path, int flags, unsigned mode) {
  // Not blocking: opening a FIFO waits for its other end, and a start that waits there never
  // ends. The flag is harmless for the regular file that is all this opens.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return qm::Err{IoError(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return qm::Err{IoError(e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return qm::Err{S_ISDIR(st.st_mode) ? IoError(EISDIR) : IoError("InvalidInput", "not a regular file")};
  }
  return fd;
}

qm::Result<std::string, IoError> read_text_file(const fs::path& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return qm::Err{std::move(opened.error())};
  const int fd = *opened;
  std::string text;
  char buf[8192];
  for (;;) {
    // One byte past the limit tells a longer file without reading the rest of it.
    if (text.size() > max_bytes) {
      ::close(fd);
      return qm::Err{IoError("FileTooLarge", "the file is longer than " + std::to_string(max_bytes) + " bytes")};
    }
    const std::size_t room = max_bytes - text.size();
    const ssize_t n = ::read(fd, buf, room < sizeof buf ? room + 1 : sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return qm::Err{IoError(e)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!qm::utf8::is_valid(text)) {
    return qm::Err{IoError("InvalidData", "the file is not valid UTF-8 text")};
  }
  return text;
}

void wipe_text(std::string& text) {
  // Every byte the text owns, not only its current length.
  text.resize(text.capacity());
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

std::size_t control_character_size(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xc2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

qm::Result<qm::Unit, IoError> create_private_dirs(const fs::path& dir, unsigned mode) {
  if (auto made = qm::files::create_private_dirs(dir, mode); !made) return qm::Err{IoError(made.error().value())};
  return qm::Unit{};
}

}  // namespace quillmesh_marjoram
