/*
 * Reads what a run left on disk and waits on it. read_file feeds lines_of, which feeds
 * log_messages, while trace_mark_count and mode_of look at a file directly and eventually polls
 * any predicate against a deadline. A file that cannot be opened reads as empty, so callers see no
 * lines or marks instead of an error.
 */
#include "vintor/testing/files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace vintor::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};  // a failed read throws (a file under /proc of a process that ended meanwhile)
  }
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // The predicate is checked before the clock, so one that already holds returns true even with a
  // zero bound, and no sleep follows the last failed check once the deadline has passed.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A trailing piece without a newline is dropped: "a\nb" gives {"a"}, as "b" may still be being
    // written.
    if (end == std::string::npos) break;
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> log_messages(const fs::path& file, std::string_view level) {
  std::vector<std::string> out;
  // With level "WARN" a line "[time] WARN - text" yields "text"; requiring a leading "[" skips
  // lines that do not open a log entry.
  const std::string marker = "] " + std::string(level) + " - ";
  for (const auto& line : lines_of(read_file(file))) {
    const auto at = line.find(marker);
    if (line.starts_with("[") && at != std::string::npos) out.push_back(line.substr(at + marker.size()));
  }
  return out;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // Masking with 07777 drops the file-type bits, so a 0700 folder reads as 0700 rather than
  // 040700.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

std::size_t trace_mark_count(const fs::path& trace, std::string_view mark) {
  const std::string text = read_file(trace);
  // The leading space and trailing newline make only a whole, finished mark count, so a mark
  // inside a longer name or on an unfinished last line is not counted.
  const std::string line = " " + std::string(mark) + "\n";
  std::size_t count = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

std::vector<std::string> folders_in_listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // symlink_status does not follow links, so a link to a folder is left out.
    if (name != "." && name != ".." && fs::is_directory(fs::symlink_status(dir / name))) names.push_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace vintor::testing
