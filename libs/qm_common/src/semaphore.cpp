/*
 * Counting semaphore for coroutines whose permits are move-only objects that hand their permit
 * back on release. All state sits in one SemaphoreState shared by the Semaphore and every permit,
 * and one mutex guards it. acquire takes a free permit at once when nobody is queued. Otherwise it
 * queues a Node in FIFO order and parks until release passes it a permit or the WaitLimit ends the
 * wait. AsyncMutex::lock builds on the same acquire path.
 */
#include "qm_common/semaphore.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "qm_common/detail/park.hpp"

namespace qm::async {

namespace detail {

// release raises permits only when no waiter is queued, so a freed permit goes to a waiter before
// the count grows.
struct SemaphoreState : Host {
  explicit SemaphoreState(std::size_t n) : permits(n) {}
  std::size_t permits;
  std::deque<std::shared_ptr<Node>> waiters;
};

}  // namespace detail

// The permit held now is returned before o's is taken over, so assigning over a held permit does
// not lose it. Self-assignment is skipped because releasing first would drop the permit being
// kept.
SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& o) noexcept {
  if (this != &o) {
    release();
    st_ = std::move(o.st_);
  }
  return *this;
}

void SemaphorePermit::release() noexcept {
  // Moving st_ out first makes release run once: any later call finds st_ empty and returns.
  auto st = std::move(st_);
  if (!st) return;
  std::lock_guard lk(st->mu);
  if (!st->waiters.empty()) {
    // Hand the permit straight to the first waiter, so nobody can overtake it.
    auto w = std::move(st->waiters.front());
    st->waiters.pop_front();
    detail::wake_locked(*w, detail::Wake::Woken);
    return;
  }
  ++st->permits;
}

Semaphore::Semaphore(std::size_t permits) : st_(std::make_shared<detail::SemaphoreState>(permits)) {}

namespace {
Task<Result<SemaphorePermit, WaitError>> acquire_impl(std::shared_ptr<detail::SemaphoreState> st, WaitLimit limit,
                                                      SemaphorePermit (*make)(std::shared_ptr<detail::SemaphoreState>)) {
  using R = Result<SemaphorePermit, WaitError>;
  if (limit.stopped()) co_return R(Err(WaitError::Stopped));
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<detail::Node> node;
  {
    std::lock_guard lk(st->mu);
    // A permit is taken only when the queue is empty, so a newcomer never overtakes parked waiters
    // even while permits is above zero.
    if (st->waiters.empty() && st->permits > 0) {
      --st->permits;
      co_return R(make(st));
    }
    node = std::make_shared<detail::Node>(ex);
    // unlink erases this node from the waiter queue through raw pointers, so st and the node must
    // both still be alive when it runs.
    node->unlink = [s = st.get(), n = node.get()] { detail::erase_node(s->waiters, n); };
    st->waiters.push_back(node);
  }
  auto w = co_await detail::park(st, node, std::move(limit));
  // Woken means release already took this node off the queue and skipped raising permits, so the
  // permit is built here without touching the count.
  if (w == detail::Wake::Woken) co_return R(make(st));
  co_return R(Err(detail::to_wait_error(w)));
}

Task<AsyncMutexGuard> lock_impl(Task<Result<SemaphorePermit, WaitError>> acquire) {
  auto r = co_await std::move(acquire);
  co_return std::move(r.value());  // no limit: cannot fail
}
}  // namespace

Task<Result<SemaphorePermit, WaitError>> Semaphore::acquire(WaitLimit limit) const {
  return acquire_impl(st_, std::move(limit),
                      [](std::shared_ptr<detail::SemaphoreState> s) { return SemaphorePermit(std::move(s)); });
}

// Follows the same FIFO rule as acquire: it fails while anyone is queued, even with permits left.
std::optional<SemaphorePermit> Semaphore::try_acquire() const {
  std::lock_guard lk(st_->mu);
  if (!st_->waiters.empty() || st_->permits == 0) return std::nullopt;
  --st_->permits;
  return SemaphorePermit(st_);
}

std::size_t Semaphore::available() const {
  std::lock_guard lk(st_->mu);
  return st_->permits;
}

Task<AsyncMutexGuard> AsyncMutex::lock() const { return lock_impl(sem_.acquire()); }

}  // namespace qm::async
