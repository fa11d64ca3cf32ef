/*
 * Writes start-up timing marks as lines of a nanosecond wall-clock stamp and a name, appended to
 * the file named by QM_STARTUP_TRACE. The file is opened and closed for each mark. StartupSpan
 * marks begin when built and end when destroyed.
 */
#include "startup_timing.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace quillmesh_marjoram {

namespace {
const char* trace_file() {
  // Read once, on the first call, so later changes to the variable are ignored; an empty value
  // counts as unset.
  static const char* path = [] {
    const char* p = std::getenv("QM_STARTUP_TRACE");
    return p != nullptr && *p != '\0' ? p : nullptr;
  }();
  return path;
}
}  // namespace

void startup_mark(std::string_view name) {
  const char* path = trace_file();
  if (path == nullptr) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds times 1e9 plus nanoseconds, e.g. 2 s and 5 ns give "2000000005 name".
  const std::string line = std::to_string(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec) + " " +
                           std::string(name) + "\n";
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

StartupSpan::StartupSpan(std::string name) : name_(std::move(name)) { startup_mark("begin " + name_); }
StartupSpan::~StartupSpan() { startup_mark("end " + name_); }

}  // namespace quillmesh_marjoram
