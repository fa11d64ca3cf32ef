#pragma once
// How a wait is bounded and why it ended: WaitLimit (a time-out and stop valves), WaitError,
// TryError and the send errors that hand the value back. The waiting primitives (oneshot.hpp,
// queue.hpp, semaphore.hpp) take and give these and follow the rules below.
//
// Threads and executors: every primitive guards its state with its own
// lock, so any of its operations may be called from any thread, including
// several threads of one multi-threaded io_context at once, without a strand.
// A waiting coroutine is resumed through its own executor (the one it was
// spawned on; a strand, if that is what it was spawned on). Locks are only
// held for bookkeeping, never across a suspension or while user code runs,
// except that stop-valve callbacks run on the thread that fires the trigger.
//
// Waits: every waiting operation takes a WaitLimit: an optional time-out
// counted from the call and any number of stop valves. The outcome of a wait
// is decided once, under the primitive's lock: a value that was delivered is
// never lost to a concurrent time-out or stop, and a wait that ends with
// TimedOut or Stopped has taken nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_common/stop.hpp"
#include "qm_common/task.hpp"

namespace qm::async {

// Why a wait ended without its value.
enum class WaitError : std::uint8_t {
  Closed,    // the other side is gone or closed the channel (and nothing is left)
  TimedOut,  // the WaitLimit's time-out ran out
  Stopped,   // one of the WaitLimit's stop valves fired
};
std::string_view to_string(WaitError e) noexcept;

// Why an operation that never waits did nothing.
enum class TryError : std::uint8_t { Empty, Full, Closed };
std::string_view to_string(TryError e) noexcept;

// Bounds one wait: an optional time-out, counted from the call, and any
// number of stop valves. Written as a duration (`rx.receive(30s)`), as
// `stop_on(valve)`, or `WaitLimit(30s).or_stop(valve)`. It is built by calls
// rather than by braces on purpose: g++ 12 miscompiles braced aggregates with
// non-trivial members inside co_await expressions.
class WaitLimit {
 public:
  WaitLimit() = default;
  template <class Rep, class Period>
  WaitLimit(std::chrono::duration<Rep, Period> timeout)  // NOLINT: implicit by design
      : timeout_(saturate(timeout)) {}

  WaitLimit& or_stop(StopValve valve) & {
    stops_.push_back(std::move(valve));
    return *this;
  }
  WaitLimit&& or_stop(StopValve valve) && { return std::move(or_stop(std::move(valve))); }

  const std::optional<Duration>& timeout() const noexcept { return timeout_; }
  const std::vector<StopValve>& stops() const noexcept { return stops_; }
  bool stopped() const noexcept {
    for (const auto& v : stops_)
      if (v.fired()) return true;
    return false;
  }

 private:
  template <class Rep, class Period>
  static Duration saturate(std::chrono::duration<Rep, Period> d) {
    using D = std::chrono::duration<Rep, Period>;
    if (d >= std::chrono::duration_cast<D>(Duration::max())) return Duration::max();
    return std::chrono::duration_cast<Duration>(d);
  }

  std::optional<Duration> timeout_;
  std::vector<StopValve> stops_;
};

inline WaitLimit stop_on(StopValve valve) { return WaitLimit().or_stop(std::move(valve)); }

// A send that failed hands its value back.
template <class T>
struct SendError {
  WaitError reason;
  T value;
};
template <class T>
struct TrySendError {
  TryError reason;  // Full or Closed
  T value;
};

}  // namespace qm::async
