#pragma once
// Every async header of qm_common at once: tasks, the run time, blocking work, waits, the
// one-shot channel, the queues, the semaphore and async mutex, sleeping and time-outs. Code
// includes the single headers it uses; this one has no users left and goes once nothing
// else is in flight.

#include "qm_common/blocking.hpp"
#include "qm_common/oneshot.hpp"
#include "qm_common/queue.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/semaphore.hpp"
#include "qm_common/sleep.hpp"
#include "qm_common/task.hpp"
#include "qm_common/timeout.hpp"
#include "qm_common/wait.hpp"
