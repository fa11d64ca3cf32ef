#pragma once
// The multi-thread async run time: an io_context and the threads that run its tasks.

#include <memory>

#include "qm_common/task.hpp"

namespace qm::async {

// One io_context run by `threads` threads (the number of processors when 0). Dropping it stops
// the threads; tasks still waiting are destroyed. A blocking job (blocking.hpp) still running
// for one of its tasks is waited for first, since it completes on this run time.
class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() const;
  // Ends the threads after the handlers now running; idempotent. Must not be
  // called from one of the run time's own threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::async
