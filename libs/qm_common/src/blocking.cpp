#include "qm_common/blocking.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "blocking_count.hpp"

namespace qm::async::detail {

namespace {
asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}
}  // namespace

void post_blocking(std::unique_ptr<BlockingJob> job) {
  asio::post(blocking_pool(), [job = std::move(job)]() mutable { job->run(); });
}

BlockingHold::BlockingHold(const Executor& ex)
    : count_(&asio::use_service<BlockingCount>(asio::query(ex, asio::execution::context))) {
  auto* count = static_cast<BlockingCount*>(count_);
  std::lock_guard lock(count->mutex);
  ++count->jobs;
}

BlockingHold::~BlockingHold() {
  auto* count = static_cast<BlockingCount*>(count_);
  // Notified under the lock: the waiter cannot go on (and destroy the count) before this
  // thread has let go of it.
  std::lock_guard lock(count->mutex);
  if (--count->jobs == 0) count->idle.notify_all();
}

}  // namespace qm::async::detail
