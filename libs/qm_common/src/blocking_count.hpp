#pragma once
// The blocking jobs that will complete on one execution context: counted by blocking.cpp's
// BlockingHold, waited for by runtime.cpp before a run time's context goes.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include <boost/asio/execution_context.hpp>

namespace qm::async::detail {

struct BlockingJobs {
  void wait_idle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return jobs == 0; });
  }

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t jobs = 0;
};

// The context's count. Each hold shares it, so a hold that a job lets go after a bare
// io_context has already gone (nothing waits there, unlike in a Runtime) still finds it.
struct BlockingCount final : boost::asio::execution_context::service {
  using key_type = BlockingCount;
  static inline boost::asio::execution_context::id id;
  explicit BlockingCount(boost::asio::execution_context& context) : service(context) {}
  void shutdown() override {}

  const std::shared_ptr<BlockingJobs> jobs = std::make_shared<BlockingJobs>();
};

}  // namespace qm::async::detail
