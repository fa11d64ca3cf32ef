/*
 * Writes every log record at INFO and above to the profile's log file. setup_logs makes the
 * folder, opens the file for appending and installs one LogFileSink for the whole process. The
 * sink builds each line with format_log_line, which stamps it with format_log_time, and writes it
 * while holding its lock.
 */
#include "logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "utils.hpp"

namespace quillmesh_marjoram {
namespace fs = std::filesystem;

namespace {

// Appends each record as one whole line; the lock keeps lines from interleaving, and the file's
// order is the order in which the lock was taken.
class LogFileSink final : public qm::log::Sink {
 public:
  explicit LogFileSink(int fd) : fd_(fd) {}
  // The sink owns the descriptor: dropping the last shared pointer closes the file.
  ~LogFileSink() override { ::close(fd_); }

  void write(const qm::log::Record& record) noexcept override {
    // write is noexcept, so a formatting or allocation failure drops that one record instead of
    // ending the program.
    try {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      const std::string line = format_log_line(now, record.level, record.message);
      std::lock_guard lock(mutex_);
      std::size_t done = 0;
      while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A line that cannot be written is lost; the next record tries again.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    } catch (...) {
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
};

std::atomic<bool> g_installed{false};

// Writes only the last two decimal digits and expects v not to be negative: 5 gives "05", 123
// gives "23".
void append_two(std::string& out, long v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

fs::path log_file_path(const AppFileSystem& fs) { return fs.profile_log_dir() / (std::string(kAppId) + ".log"); }

std::string format_log_time(const timespec& ts) {
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = date;
  const long ns = ts.tv_nsec;
  char frac[32];
  // Picks the shortest exact fraction: 123456000 ns is not a whole number of milliseconds but is a
  // whole number of microseconds, so it becomes ".123456".
  if (ns == 0) {
    frac[0] = '\0';
  } else if (ns % 1000000 == 0) {
    std::snprintf(frac, sizeof frac, ".%03ld", ns / 1000000);
  } else if (ns % 1000 == 0) {
    std::snprintf(frac, sizeof frac, ".%06ld", ns / 1000);
  } else {
    std::snprintf(frac, sizeof frac, ".%09ld", ns);
  }
  out += frac;
  // tm_gmtoff is in seconds east of UTC: 19800 gives 19800 / 3600 = 5 hours and 19800 / 60 % 60 =
  // 30 minutes, so "+05:30".
  long offset = local.tm_gmtoff;
  out += offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  append_two(out, offset / 3600);
  out += ':';
  append_two(out, offset / 60 % 60);
  return out;
}

std::string format_log_line(const timespec& ts, qm::log::Level level, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 48);
  line += '[';
  line += format_log_time(ts);
  line += "] ";
  line += qm::log::level_text(level);
  line += " - ";
  line += message;
  line += '\n';
  return line;
}

qm::Result<qm::Unit, std::string> setup_logs(AppFileSystem fs) {
  const fs::path path = log_file_path(fs);
  if (auto made = create_private_dirs(path.parent_path()); !made) {
    return qm::Err{"Could not build log config: " + made.error().debug()};
  }
  auto opened = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!opened) return qm::Err{"Could not build log config: " + opened.error().debug()};
  const int fd = *opened;
  // A file left by an earlier run with wider permissions becomes private too.
  (void)::fchmod(fd, 0600);
  // The sink is built before the check below, so a refused second call destroys it, which closes
  // the file it just opened.
  auto sink = std::make_shared<LogFileSink>(fd);
  // exchange lets only the first call through, even when calls race.
  if (g_installed.exchange(true)) return qm::Err{std::string("Could not init log config: AlreadyInstalled")};
  qm::log::set_max_level(qm::log::Level::Info);
  qm::log::set_sink(std::move(sink));
  return qm::Unit{};
}

}  // namespace quillmesh_marjoram
