#include "qm_common/runtime.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "blocking_count.hpp"
#include "qm_common/log.hpp"

namespace qm::async {

struct Runtime::Impl {
  // With one thread, the io_context is told so: what that thread posts to itself then stays
  // on its own queue, without waking the reactor or taking the shared lock.
  explicit Impl(unsigned threads) : ioc(threads == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT) {}
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{ioc.get_executor()};
  std::vector<std::thread> threads;
  std::mutex mu;
};

namespace {
unsigned thread_count(unsigned asked) { return asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>(thread_count(threads))) {
  threads = thread_count(threads);
  for (unsigned i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([ioc = &impl_->ioc] {
      for (;;) {
        try {
          ioc->run();
          return;
        } catch (const std::exception& e) {
          log::error("qm_common::async", "run time handler failed: ", e.what());
        } catch (...) {
          log::error("qm_common::async", "run time handler failed with an unknown exception");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  stop();
  // A blocking job still running completes on this context: the context must outlive it.
  asio::use_service<detail::BlockingCount>(impl_->ioc).jobs->wait_idle();
}

Executor Runtime::executor() const { return impl_->ioc.get_executor(); }

void Runtime::stop() {
  std::lock_guard lk(impl_->mu);
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    assert(t.get_id() != std::this_thread::get_id() && "Runtime::stop from one of its own threads");
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

}  // namespace qm::async
