#pragma once
// Internals of the waiting primitives: how a coroutine parks on a primitive's state and how
// whoever decides its outcome resumes it. The channels' headers include it because their inline
// code parks and wakes coroutines; nothing outside qm_common uses it directly.

#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "qm_common/task.hpp"
#include "qm_common/wait.hpp"

namespace qm::async::detail {

enum class Wake : std::uint8_t { Pending, Woken, Closed, TimedOut, Stopped };

// Shared state of one primitive; `mu` guards it and its waiters.
struct Host {
  std::mutex mu;
};

// A parked coroutine's resumption, taken out of its node by whoever decided the outcome, to be
// run once the primitive's lock is released. Dropping it unrun resumes the coroutine later
// through its executor, as `wake_locked` does.
class Resumption {
 public:
  struct Handler;  // the coroutine's completion handler (park.cpp)

  Resumption() noexcept;
  explicit Resumption(std::unique_ptr<Handler> handler);
  Resumption(Resumption&&) noexcept;
  Resumption& operator=(Resumption&&) noexcept;
  Resumption(const Resumption&) = delete;
  Resumption& operator=(const Resumption&) = delete;
  ~Resumption();

  // Resumes the coroutine on this thread, before this call returns, when this thread runs the
  // coroutine's executor; otherwise hands it to the executor. Call it with no lock held: the
  // coroutine runs on until it next waits.
  void run_here() &&;

 private:
  std::unique_ptr<Handler> handler_;
};

// Where a parked coroutine's handler waits: with the node's execution context, which destroys
// it (and so the coroutine) if the context shuts down first, as it does for its own I/O.
struct Parked;

// One parked coroutine. Whoever decides its outcome sets `wake` and, under the host's lock,
// hands the coroutine's handler to its executor (or takes it out to resume it once the lock is
// released); a timer is armed only for a finite time-out. Resuming through the handler, rather
// than by cancelling a timer, lets a thread of a multi-thread run time resume a coroutine of its
// own without waking another thread.
struct Node {
  explicit Node(const Executor& e) : ex(e) {}
  Executor ex;
  Wake wake = Wake::Pending;
  std::function<void()> unlink;  // removes the node from its host's lists; host lock held
  std::shared_ptr<Parked> parked;            // host lock held
  std::optional<asio::steady_timer> timer;  // host lock held
};

// Host lock held: hands the parked coroutine to its executor (see `Resumption`) and cancels
// its timer.
void resume_locked(Node& node);
// Host lock held: takes the parked coroutine out to be resumed after the lock (may be empty
// when the coroutine has not parked yet; it then finds its outcome when it does).
Resumption take_locked(Node& node);

// Host lock held. False when the node's outcome was already decided.
inline bool wake_locked(Node& node, Wake w) {
  if (node.wake != Wake::Pending) return false;
  node.wake = w;
  resume_locked(node);
  return true;
}

// Waits until `node` (already listed with its host, `unlink` set) gets an
// outcome, the limit's time-out runs out or a stop valve fires. Also takes the
// node out of its host's lists if the coroutine is destroyed while waiting.
Task<Wake> park(std::shared_ptr<Host> host, std::shared_ptr<Node> node, WaitLimit limit);

WaitError to_wait_error(Wake w) noexcept;

template <class N>
void erase_node(std::deque<std::shared_ptr<N>>& list, const Node* node) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == node) {
      list.erase(it);
      return;
    }
  }
}

}  // namespace qm::async::detail
