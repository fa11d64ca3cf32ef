#pragma once
// Sleeping on a timer, optionally cut short by a stop valve; no thread is blocked.

#include "qm_common/stop.hpp"
#include "qm_common/task.hpp"

namespace qm::async {

// Sleeps on a timer; no thread is blocked.
Task<void> sleep(Duration d);
// Sleeps unless the valve fires first: true when the whole time passed.
Task<bool> sleep(Duration d, StopValve stop);

}  // namespace qm::async
