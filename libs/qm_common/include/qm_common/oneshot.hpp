#pragma once
// One-shot channel: one value from one sender to one receiver. Dropping the
// sender without sending wakes the receiver with Closed; after the receiver is
// dropped, send hands the value back. `send_resuming_here` resumes a receiver
// on the sending thread, for round trips where a hand-over to another thread
// would cost more than the work.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qm_common/detail/oneshot.hpp"
#include "qm_common/detail/park.hpp"
#include "qm_common/result.hpp"
#include "qm_common/task.hpp"
#include "qm_common/wait.hpp"

namespace qm::async {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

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

}  // namespace qm::async
