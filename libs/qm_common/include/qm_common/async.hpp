#pragma once
// Async building blocks on Asio's C++20 coroutines: one-shot channels, bounded
// and unbounded queues, a fair semaphore and async mutex, waits bounded by a
// time-out or by stop valves, sleeping, detached and blocking tasks and the
// multi-thread run time. Only transport code includes this header.
//
// Threads and executors: every primitive here guards its state with its own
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

#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qm_common/result.hpp"
#include "qm_common/stop.hpp"

namespace qm::async {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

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

struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();
template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity);
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_channel();

namespace detail {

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
  struct Handler;  // the coroutine's completion handler (async.cpp)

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

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

}  // namespace detail

// ---------------------------------------------------------------------------
// One-shot channel: one value from one sender to one receiver. Dropping the
// sender without sending wakes the receiver with Closed; after the receiver is
// dropped, send hands the value back.

namespace detail {
template <class T>
struct OneshotState : Host {
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<Node> waiter;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&& o) noexcept : st_(std::move(o.st_)) {}
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      drop();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Delivers the value; the sender is used up. Gives the value back when the
  // receiver is gone (or the sender was used already).
  Result<Unit, T> send(T value) {
    auto st = std::move(st_);
    if (!st) return Err(std::move(value));
    std::lock_guard lk(st->mu);
    st->sender_gone = true;
    if (st->receiver_gone) return Err(std::move(value));
    st->value.emplace(std::move(value));
    if (st->waiter) {
      detail::wake_locked(*st->waiter, detail::Wake::Woken);
      st->waiter.reset();
    }
    return Unit{};
  }

  // Like `send`, but a receiver that waits on an executor this thread runs is resumed right
  // here and runs on until it next waits, before this call returns: no other thread is woken
  // for it. The caller must hold no lock the receiver might take, and must expect the
  // receiver's code to run inside this call.
  Result<Unit, T> send_resuming_here(T value) {
    auto st = std::move(st_);
    if (!st) return Err(std::move(value));
    detail::Resumption resume;
    {
      std::lock_guard lk(st->mu);
      st->sender_gone = true;
      if (st->receiver_gone) return Err(std::move(value));
      st->value.emplace(std::move(value));
      if (st->waiter && st->waiter->wake == detail::Wake::Pending) {
        st->waiter->wake = detail::Wake::Woken;
        resume = detail::take_locked(*st->waiter);
      }
      st->waiter.reset();
    }
    std::move(resume).run_here();
    return Unit{};
  }

  // The receiver is gone: a value sent now would be dropped.
  bool is_closed() const {
    if (!st_) return true;
    std::lock_guard lk(st_->mu);
    return st_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}

  void drop() {
    auto st = std::move(st_);
    if (!st) return;
    std::lock_guard lk(st->mu);
    st->sender_gone = true;
    if (st->waiter) {
      detail::wake_locked(*st->waiter, detail::Wake::Closed);
      st->waiter.reset();
    }
  }

  std::shared_ptr<detail::OneshotState<T>> st_;
};

namespace detail {
template <class T>
Task<Result<T, WaitError>> oneshot_receive(std::shared_ptr<OneshotState<T>> st, WaitLimit limit) {
  using R = Result<T, WaitError>;
  if (!st) co_return R(Err(WaitError::Closed));
  if (limit.stopped()) co_return R(Err(WaitError::Stopped));
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Node> node;
  {
    std::lock_guard lk(st->mu);
    if (st->value) {
      R r(std::move(*st->value));
      st->value.reset();
      co_return r;
    }
    // A second receive while one is waiting is a misuse; it gets Closed.
    assert(!st->waiter);
    if (st->sender_gone || st->waiter) co_return R(Err(WaitError::Closed));
    node = std::make_shared<Node>(ex);
    node->unlink = [s = st.get()] { s->waiter.reset(); };
    st->waiter = node;
  }
  Wake w = co_await park(st, node, std::move(limit));
  std::lock_guard lk(st->mu);
  if (w == Wake::Woken && st->value) {
    R r(std::move(*st->value));
    st->value.reset();
    co_return r;
  }
  co_return R(Err(to_wait_error(w)));
}
}  // namespace detail

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&& o) noexcept : st_(std::move(o.st_)) {}
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotReceiver() { drop(); }

  // Waits for the value. After TimedOut or Stopped it may be called again;
  // after the value was taken it gives Closed.
  Task<Result<T, WaitError>> receive(WaitLimit limit = {}) const {
    return detail::oneshot_receive(st_, std::move(limit));
  }

  Result<T, TryError> try_receive() const {
    if (!st_) return Err(TryError::Closed);
    std::lock_guard lk(st_->mu);
    if (st_->value) {
      Result<T, TryError> r(std::move(*st_->value));
      st_->value.reset();
      return r;
    }
    return Err(st_->sender_gone ? TryError::Closed : TryError::Empty);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}

  void drop() {
    auto st = std::move(st_);
    if (!st) return;
    std::optional<T> dropped;
    std::lock_guard lk(st->mu);
    st->receiver_gone = true;
    dropped = std::move(st->value);
    st->value.reset();
    if (st->waiter) {
      detail::wake_locked(*st->waiter, detail::Wake::Closed);
      st->waiter.reset();
    }
  }

  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto st = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

// ---------------------------------------------------------------------------
// Multi-producer queue with one consumer. Bounded: send waits while the queue
// holds `capacity` items, and waiting senders get room in the order they
// came. Unbounded: send never waits. The receiver sees the end (Closed) once
// every sender is gone and the queue is empty, or after close() once the
// queue is empty. Dropping the receiver closes the queue and drops its items.

namespace detail {
template <class T>
struct QueueState : Host {
  struct SendNode : Node {
    using Node::Node;
    std::optional<T> item;
  };
  struct RecvNode : Node {
    using Node::Node;
    std::optional<T> item;
  };

  explicit QueueState(std::size_t cap) : capacity(cap) {}

  // Lock held. Hands the item to a waiting receiver or queues it; false when full.
  bool put_locked(T& item) {
    if (!receivers.empty()) {
      auto r = std::move(receivers.front());
      receivers.pop_front();
      r->item.emplace(std::move(item));
      wake_locked(*r, Wake::Woken);
      return true;
    }
    if (items.size() < capacity) {
      items.push_back(std::move(item));
      return true;
    }
    return false;
  }

  // Lock held. Takes the oldest item and lets the first waiting sender in.
  std::optional<T> take_locked() {
    if (items.empty()) return std::nullopt;
    std::optional<T> v(std::move(items.front()));
    items.pop_front();
    if (!senders_waiting.empty()) {
      auto s = std::move(senders_waiting.front());
      senders_waiting.pop_front();
      items.push_back(std::move(*s->item));
      s->item.reset();
      wake_locked(*s, Wake::Woken);
    }
    return v;
  }

  bool ended_locked() const { return closed || sender_count == 0; }

  std::size_t capacity;
  std::deque<T> items;
  std::deque<std::shared_ptr<SendNode>> senders_waiting;
  std::deque<std::shared_ptr<RecvNode>> receivers;
  std::size_t sender_count = 1;
  bool closed = false;
};

template <class T>
Task<Result<Unit, SendError<T>>> queue_send(std::shared_ptr<QueueState<T>> st, T item, WaitLimit limit) {
  using R = Result<Unit, SendError<T>>;
  if (limit.stopped()) co_return R(Err(SendError<T>{WaitError::Stopped, std::move(item)}));
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<typename QueueState<T>::SendNode> node;
  {
    std::lock_guard lk(st->mu);
    if (st->closed) co_return R(Err(SendError<T>{WaitError::Closed, std::move(item)}));
    if (st->put_locked(item)) co_return R(Unit{});
    node = std::make_shared<typename QueueState<T>::SendNode>(ex);
    node->item.emplace(std::move(item));
    node->unlink = [s = st.get(), n = node.get()] { erase_node(s->senders_waiting, n); };
    st->senders_waiting.push_back(node);
  }
  Wake w = co_await park(st, node, std::move(limit));
  std::lock_guard lk(st->mu);
  if (w == Wake::Woken) co_return R(Unit{});
  co_return R(Err(SendError<T>{to_wait_error(w), std::move(*node->item)}));
}

template <class T>
Task<Result<T, WaitError>> queue_receive(std::shared_ptr<QueueState<T>> st, WaitLimit limit) {
  using R = Result<T, WaitError>;
  if (limit.stopped()) co_return R(Err(WaitError::Stopped));
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<typename QueueState<T>::RecvNode> node;
  {
    std::lock_guard lk(st->mu);
    if (auto v = st->take_locked()) co_return R(std::move(*v));
    if (st->ended_locked()) co_return R(Err(WaitError::Closed));
    node = std::make_shared<typename QueueState<T>::RecvNode>(ex);
    node->unlink = [s = st.get(), n = node.get()] { erase_node(s->receivers, n); };
    st->receivers.push_back(node);
  }
  Wake w = co_await park(st, node, std::move(limit));
  std::lock_guard lk(st->mu);
  if (w == Wake::Woken && node->item) co_return R(std::move(*node->item));
  co_return R(Err(to_wait_error(w)));
}
}  // namespace detail

template <class T>
class QueueSender {
 public:
  QueueSender(const QueueSender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->sender_count;
    }
  }
  QueueSender(QueueSender&& o) noexcept : st_(std::move(o.st_)) {}
  QueueSender& operator=(QueueSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~QueueSender() { drop(); }

  // Waits for room (bounded queue) within the limit. A failed send gives the
  // item back with the reason: Closed, TimedOut or Stopped.
  Task<Result<Unit, SendError<T>>> send(T item, WaitLimit limit = {}) const {
    return detail::queue_send(st_, std::move(item), std::move(limit));
  }

  // Never waits: Full when there is no room, Closed when the receiver closed.
  Result<Unit, TrySendError<T>> try_send(T item) const {
    std::lock_guard lk(st_->mu);
    if (st_->closed) return Err(TrySendError<T>{TryError::Closed, std::move(item)});
    if (st_->put_locked(item)) return Unit{};
    return Err(TrySendError<T>{TryError::Full, std::move(item)});
  }

  bool is_closed() const {
    std::lock_guard lk(st_->mu);
    return st_->closed;
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> bounded_queue(std::size_t);
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> unbounded_channel();
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> st) : st_(std::move(st)) {}

  void drop() {
    auto st = std::move(st_);
    if (!st) return;
    std::lock_guard lk(st->mu);
    if (--st->sender_count != 0) return;
    for (auto& r : st->receivers) detail::wake_locked(*r, detail::Wake::Closed);
    st->receivers.clear();
  }

  std::shared_ptr<detail::QueueState<T>> st_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&& o) noexcept : st_(std::move(o.st_)) {}
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~QueueReceiver() { drop(); }

  // The next item in arrival order, or Closed at the end of the queue,
  // TimedOut or Stopped. A fired stop valve ends the wait even when items are
  // queued.
  Task<Result<T, WaitError>> receive(WaitLimit limit = {}) const {
    return detail::queue_receive(st_, std::move(limit));
  }

  // Never waits: Empty, or Closed at the end of the queue.
  Result<T, TryError> try_receive() const {
    std::lock_guard lk(st_->mu);
    if (auto v = st_->take_locked()) return std::move(*v);
    return Err(st_->ended_locked() ? TryError::Closed : TryError::Empty);
  }

  // No more sends are taken; waiting senders get their items back with
  // Closed. Items already queued can still be received.
  void close() const {
    std::lock_guard lk(st_->mu);
    close_locked(*st_);
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> bounded_queue(std::size_t);
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> unbounded_channel();
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> st) : st_(std::move(st)) {}

  static void close_locked(detail::QueueState<T>& st) {
    st.closed = true;
    for (auto& s : st.senders_waiting) detail::wake_locked(*s, detail::Wake::Closed);
    st.senders_waiting.clear();
  }

  void drop() {
    auto st = std::move(st_);
    if (!st) return;
    std::deque<T> dropped;  // destroyed after the lock is released
    std::lock_guard lk(st->mu);
    close_locked(*st);
    dropped.swap(st->items);
    for (auto& r : st->receivers) detail::wake_locked(*r, detail::Wake::Closed);
    st->receivers.clear();
  }

  std::shared_ptr<detail::QueueState<T>> st_;
};

// `capacity` must be at least 1.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("bounded_queue: capacity must be at least 1");
  auto st = std::make_shared<detail::QueueState<T>>(capacity);
  return {QueueSender<T>(st), QueueReceiver<T>(st)};
}

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_channel() {
  auto st = std::make_shared<detail::QueueState<T>>(std::numeric_limits<std::size_t>::max());
  return {QueueSender<T>(st), QueueReceiver<T>(st)};
}

// ---------------------------------------------------------------------------
// Fair semaphore: permits go to waiters strictly in the order they asked.

namespace detail {
struct SemaphoreState;
}

class SemaphorePermit {
 public:
  SemaphorePermit() = default;  // holds nothing
  SemaphorePermit(SemaphorePermit&& o) noexcept : st_(std::move(o.st_)) {}
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept;
  ~SemaphorePermit() { release(); }

  // Gives the permit back now (to the first waiter, if any).
  void release() noexcept;
  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  friend class Semaphore;
  explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::SemaphoreState> st_;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  Task<Result<SemaphorePermit, WaitError>> acquire(WaitLimit limit = {}) const;
  // Fails when no permit is free or others are already waiting.
  std::optional<SemaphorePermit> try_acquire() const;
  std::size_t available() const;

 private:
  std::shared_ptr<detail::SemaphoreState> st_;
};

// FIFO-fair async mutex; the guard unlocks when dropped. It may be held
// across suspensions, unlike std::mutex.
using AsyncMutexGuard = SemaphorePermit;

class AsyncMutex {
 public:
  AsyncMutex() : sem_(1) {}
  Task<AsyncMutexGuard> lock() const;
  std::optional<AsyncMutexGuard> try_lock() const { return sem_.try_acquire(); }

 private:
  Semaphore sem_;
};

// ---------------------------------------------------------------------------
// Time.

// Sleeps on a timer; no thread is blocked.
Task<void> sleep(Duration d);
// Sleeps unless the valve fires first: true when the whole time passed.
Task<bool> sleep(Duration d, StopValve stop);

// Runs `body(valve)` (a function returning Task<T>) and waits at most `d` for
// it. If the time runs out first, the valve fires, with_timeout waits for the
// body to return, drops its result and gives TimedOut. The body must let the
// valve end its waits (pass it in a WaitLimit, or cancel its I/O from
// valve.on_fire), or the time-out cannot cut it short. Exceptions of the body
// are passed on.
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

// ---------------------------------------------------------------------------
// Tasks.

namespace detail {
void log_task_failure(std::exception_ptr e) noexcept;

struct BlockingJob {
  virtual ~BlockingJob() = default;
  virtual void run() noexcept = 0;
};
// Counts a blocking job against the execution context it completes on, for as long as it lives.
// A Runtime that is being destroyed waits until its count is back to zero, so a job that is
// still running never posts to (or lets go of work on) a context that is gone.
class BlockingHold {
 public:
  explicit BlockingHold(const Executor& ex);
  ~BlockingHold();
  BlockingHold(const BlockingHold&) = delete;
  BlockingHold& operator=(const BlockingHold&) = delete;

 private:
  void* count_;
};
// Runs the job on the process-wide pool for blocking work.
void post_blocking(std::unique_ptr<BlockingJob> job);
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

namespace detail {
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

// The multi-thread async run time: one io_context run by `threads` threads
// (the number of processors when 0). Dropping it stops the threads; tasks
// still waiting are destroyed.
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
