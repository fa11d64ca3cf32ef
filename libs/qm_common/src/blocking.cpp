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
    : jobs_(asio::use_service<BlockingCount>(asio::query(ex, asio::execution::context)).jobs) {
  std::lock_guard lock(jobs_->mutex);
  ++jobs_->jobs;
}

BlockingHold::~BlockingHold() {
  // Notified under the lock: a waiting Runtime cannot go on (and destroy its context) before
  // this thread has let go of the count.
  std::lock_guard lock(jobs_->mutex);
  if (--jobs_->jobs == 0) jobs_->idle.notify_all();
}

}  // namespace qm::async::detail
