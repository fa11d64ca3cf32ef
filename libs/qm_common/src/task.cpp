/*
 * Logs a detached task's exception by rethrowing it and catching by type, so a std::exception
 * contributes its message.
 */
#include "qm_common/task.hpp"

#include "qm_common/log.hpp"

namespace qm::async::detail {

void log_task_failure(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error("qm_common::async", "detached task failed: ", ex.what());
  } catch (...) {
    log::error("qm_common::async", "detached task failed with an unknown exception");
  }
}

}  // namespace qm::async::detail
