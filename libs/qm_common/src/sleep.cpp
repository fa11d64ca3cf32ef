/*
 * Two coroutine sleeps on the caller's executor. One waits on a steady_timer. The other parks a
 * node that no queue holds on a private Host, under a WaitLimit that joins the duration with a
 * StopValve.
 */
#include "qm_common/sleep.hpp"

#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qm_common/detail/park.hpp"
#include "qm_common/wait.hpp"

namespace qm::async {

Task<void> sleep(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  boost::system::error_code ec;  // a failing timer counts as the end of the sleep
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Returns true only when the full duration ran out. It returns false if stop had already fired or
// woke the wait first.
Task<bool> sleep(Duration d, StopValve stop) {
  if (stop.fired()) co_return false;
  auto host = std::make_shared<detail::Host>();
  auto node = std::make_shared<detail::Node>(co_await asio::this_coro::executor);
  // No queue holds this node, so there is nothing to unlink.
  node->unlink = [] {};
  WaitLimit limit(d);
  limit.or_stop(std::move(stop));
  auto w = co_await detail::park(host, node, std::move(limit));
  co_return w == detail::Wake::TimedOut;
}

}  // namespace qm::async
