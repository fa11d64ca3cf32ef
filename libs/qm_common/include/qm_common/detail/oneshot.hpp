#pragma once
// Internals of the one-shot channel (oneshot.hpp): its shared state and the receiving wait.

#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/this_coro.hpp>

#include <cassert>
#include <memory>
#include <mutex>
#include <optional>

#include "qm_common/detail/park.hpp"
#include "qm_common/result.hpp"

namespace qm::async::detail {

template <class T>
struct OneshotState : Host {
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<Node> waiter;
};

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

}  // namespace qm::async::detail
