#pragma once
// Blocking work off the run time's threads: `spawn_blocking` runs a function on the
// process-wide pool for blocking work and resumes the calling task with its result.

#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "qm_common/task.hpp"

namespace qm::async {

namespace detail {
struct BlockingJobs;
struct BlockingJob {
  virtual ~BlockingJob() = default;
  virtual void run() noexcept = 0;
};
// Counts a blocking job against the execution context it completes on, for as long as it lives.
// A Runtime that is being destroyed waits until its count is back to zero, so a job that is
// still running never posts to (or lets go of work on) a context that is gone. The count is
// shared with the context, so letting go of it is safe whatever became of the context.
class BlockingHold {
 public:
  explicit BlockingHold(const Executor& ex);
  ~BlockingHold();
  BlockingHold(const BlockingHold&) = delete;
  BlockingHold& operator=(const BlockingHold&) = delete;

 private:
  std::shared_ptr<BlockingJobs> jobs_;
};
// Runs the job on the process-wide pool for blocking work.
void post_blocking(std::unique_ptr<BlockingJob> job);
}  // namespace detail

// Runs `f()` on the pool for blocking work, so no run-time worker thread is
// blocked, and resumes the caller on its own executor with the result (or
// the exception).
template <class F>
auto spawn_blocking(F f) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  std::optional<detail::Stored<R>> out;
  std::exception_ptr error;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        using H = decltype(handler);
        struct Job final : detail::BlockingJob {
          Job(F& f, std::optional<detail::Stored<R>>& out, std::exception_ptr& error, H h)
              : hold(asio::get_associated_executor(h)), f(f), out(out), error(error), handler(std::move(h)),
                work(asio::prefer(asio::get_associated_executor(handler),
                                  asio::execution::outstanding_work.tracked)) {}
          void run() noexcept override {
            try {
              if constexpr (std::is_void_v<R>) {
                f();
                out.emplace();
              } else {
                out.emplace(f());
              }
            } catch (...) {
              error = std::current_exception();
            }
            // One hold on the run time travels with the handler and is let go on the run
            // time's own thread. A second one is let go here, only once the post has returned:
            // the post may still be waking a thread of the run time after the handler has run,
            // and a run time whose work has all ended may be destroyed at once.
            auto ex = asio::get_associated_executor(handler);
            const Executor keep = work;
            asio::post(ex, [h = std::move(handler), w = std::move(work)]() mutable {
              auto hold = std::move(w);
              std::move(h)();
            });
          }
          // First, so that it goes last, after everything that touches the context.
          detail::BlockingHold hold;
          F& f;
          std::optional<detail::Stored<R>>& out;
          std::exception_ptr& error;
          H handler;
          Executor work;
        };
        detail::post_blocking(std::make_unique<Job>(f, out, error, std::move(handler)));
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

}  // namespace qm::async
