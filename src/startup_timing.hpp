#pragma once
// Timing marks for the start-up benchmark (bench/startup.sh): written only when QM_STARTUP_TRACE
// names a file.

#include <string>
#include <string_view>

namespace quillmesh_marjoram {

// A timing mark for the start-up benchmark: when QM_STARTUP_TRACE names a file, appends
// "<CLOCK_REALTIME ns> <name>" to it; otherwise does nothing.
void startup_mark(std::string_view name);

// Marks "begin <name>" now and "end <name>" when it goes. Spans named "wait.*" are time spent
// waiting on a companion.
class StartupSpan {
 public:
  explicit StartupSpan(std::string name);
  ~StartupSpan();
  StartupSpan(const StartupSpan&) = delete;
  StartupSpan& operator=(const StartupSpan&) = delete;

 private:
  std::string name_;
};

}  // namespace quillmesh_marjoram
