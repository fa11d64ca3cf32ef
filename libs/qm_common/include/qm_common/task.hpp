#pragma once
// Tasks on Asio's C++20 coroutines: the Task type every async function returns, the executor
// and clock they share, starting a detached task (`spawn`) and waiting for one from a plain
// thread (`block_on`). The run time that runs them is in runtime.hpp, blocking work in
// blocking.hpp.

#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <type_traits>

#include "qm_common/result.hpp"

namespace qm::async {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

namespace detail {
void log_task_failure(std::exception_ptr e) noexcept;

// What a task of type T leaves behind: its value, or Unit for Task<void>.
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
Task<void> fulfil(Task<T> task, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(task));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}
}  // namespace detail

// Starts a detached task; nobody waits for it. An exception that escapes it
// is logged at ERROR (target "qm_common::async") and goes no further.
inline void spawn(const Executor& ex, Task<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) {
    if (e) detail::log_task_failure(e);
  });
}

// The same for a function object returning Task<void>; the function object is
// kept alive until its task ends, so a lambda's captures are safe to use.
template <class F>
  requires std::is_invocable_r_v<Task<void>, F&>
void spawn(const Executor& ex, F f) {
  asio::co_spawn(ex, std::move(f), [](std::exception_ptr e) {
    if (e) detail::log_task_failure(e);
  });
}

// Blocks the calling thread until the task has run on `ex`, and gives its
// value or rethrows its exception (std::future_error if the run time was
// destroyed first). Must not be called from a thread that runs `ex`.
template <class T>
T block_on(const Executor& ex, Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(ex, detail::fulfil(std::move(task), std::move(promise)), asio::detached);
  return future.get();
}

}  // namespace qm::async
