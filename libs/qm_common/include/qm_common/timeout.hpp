#pragma once
// Bounding a whole task by a time-out: `with_timeout` gives the task a stop valve that fires
// when the time runs out, and TimedOut if it did.

#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <type_traits>

#include "qm_common/oneshot.hpp"
#include "qm_common/result.hpp"
#include "qm_common/stop.hpp"
#include "qm_common/task.hpp"
#include "qm_common/wait.hpp"

namespace qm::async {

// What `with_timeout` gives when the time ran out first.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

namespace detail {
template <class R>
struct TimedOutcome {
  std::optional<Stored<R>> value;
  std::exception_ptr error;
};

template <class R, class F>
Task<void> run_timed_body(F body, StopValve valve, OneshotSender<TimedOutcome<R>> tx) {
  TimedOutcome<R> out;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await body(valve);
      out.value.emplace();
    } else {
      out.value.emplace(co_await body(valve));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  (void)tx.send(std::move(out));
}
}  // namespace detail

// Runs `body(valve)` (a function returning Task<T>) and waits at most `d` for
// it. If the time runs out first, the valve fires, with_timeout waits for the
// body to return, drops its result and gives TimedOut. The body must let the
// valve end its waits (pass it in a WaitLimit, or cancel its I/O from
// valve.on_fire), or the time-out cannot cut it short. Exceptions of the body
// are passed on.
template <class F>
auto with_timeout(F body, Duration d)
    -> Task<Result<detail::Stored<typename std::invoke_result_t<F&, StopValve>::value_type>, TimedOut>> {
  using R = typename std::invoke_result_t<F&, StopValve>::value_type;
  using Out = Result<detail::Stored<R>, TimedOut>;
  auto ex = co_await asio::this_coro::executor;
  StopTrigger trigger;
  auto channel = oneshot<detail::TimedOutcome<R>>();
  asio::co_spawn(ex, detail::run_timed_body<R>(std::move(body), trigger.valve(), std::move(channel.first)),
                 asio::detached);
  WaitLimit limit(d);
  auto first = co_await channel.second.receive(std::move(limit));
  if (first) {
    if (first->error) std::rethrow_exception(first->error);
    co_return Out(std::move(*first->value));
  }
  trigger.fire();
  (void)co_await channel.second.receive();
  co_return Out(Err(TimedOut{}));
}

}  // namespace qm::async
