/*
 * Bounded queue internals: one shared state, guarded by `mu`, holds the buffered items plus
 * first-in-first-out lists of parked senders and receivers. `put_locked` gives an item straight to
 * the oldest waiting receiver, or buffers it. `take_locked` pops the oldest item and refills the
 * freed slot from the oldest waiting sender. `queue_send` and `queue_receive` first try under the
 * lock; failing that, they list a node, park outside the lock, then relock to read the outcome.
 */
#pragma once
// Internals of the queues (queue.hpp): their shared state, and the sending and receiving waits.

#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "qm_common/detail/park.hpp"
#include "qm_common/result.hpp"
#include "qm_common/wait.hpp"

namespace qm::async::detail {

template <class T>
struct QueueState : Host {
  // While its sender waits, the item lives here; `take_locked` moves it into `items`, and
  // otherwise `queue_send` returns it inside the error.
  struct SendNode : Node {
    using Node::Node;
    std::optional<T> item;
  };
  // Filled by `put_locked` before the receiver is woken, so a woken receiver finds its item here.
  struct RecvNode : Node {
    using Node::Node;
    std::optional<T> item;
  };

  explicit QueueState(std::size_t cap) : capacity(cap) {}

  // Lock held. Hands the item to a waiting receiver or queues it; false when full.
  bool put_locked(T& item) {
    // Giving the item straight to a receiver skips `items`; with capacity 0 this hand-over is the
    // only way a send succeeds.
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
    // Appending behind the remaining items keeps send order: with capacity 1 holding A and a
    // sender waiting with B, this returns A and leaves [B].
    if (!senders_waiting.empty()) {
      auto s = std::move(senders_waiting.front());
      senders_waiting.pop_front();
      items.push_back(std::move(*s->item));
      s->item.reset();
      wake_locked(*s, Wake::Woken);
    }
    return v;
  }

  // `queue_receive` checks this only after `take_locked` fails, so buffered items still drain
  // after the queue ends.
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
  // On any outcome but Woken the item is still in the node, so the caller gets it back.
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

}  // namespace qm::async::detail
