#pragma once
// Multi-producer queue with one consumer. Bounded: send waits while the queue
// holds `capacity` items, and waiting senders get room in the order they
// came. Unbounded: send never waits. The receiver sees the end (Closed) once
// every sender is gone and the queue is empty, or after close() once the
// queue is empty. Dropping the receiver closes the queue and drops its items.
// `bounded_queue` makes the first kind, `unbounded_channel` the second.

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "qm_common/detail/park.hpp"
#include "qm_common/detail/queue.hpp"
#include "qm_common/result.hpp"
#include "qm_common/task.hpp"
#include "qm_common/wait.hpp"

namespace qm::async {

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity);
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_channel();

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

}  // namespace qm::async
