#include "qm_common/async.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/thread_pool.hpp>

#include "qm_common/log.hpp"

namespace qm::async {

std::string_view to_string(WaitError e) noexcept {
  switch (e) {
    case WaitError::Closed: return "closed";
    case WaitError::TimedOut: return "timed out";
    case WaitError::Stopped: return "stopped";
  }
  return "?";
}

std::string_view to_string(TryError e) noexcept {
  switch (e) {
    case TryError::Empty: return "empty";
    case TryError::Full: return "full";
    case TryError::Closed: return "closed";
  }
  return "?";
}

namespace detail {

WaitError to_wait_error(Wake w) noexcept {
  switch (w) {
    case Wake::TimedOut: return WaitError::TimedOut;
    case Wake::Stopped: return WaitError::Stopped;
    default: return WaitError::Closed;
  }
}

Task<Wake> park(std::shared_ptr<Host> host, std::shared_ptr<Node> node, WaitLimit limit) {
  // If the coroutine is destroyed while parked (its io_context shut down),
  // the node must not stay listed with a host that outlives it.
  struct Abandon {
    Host& host;
    Node& node;
    bool active = true;
    ~Abandon() {
      if (!active) return;
      std::lock_guard lk(host.mu);
      if (node.wake == Wake::Pending) {
        node.unlink();
        node.wake = Wake::Stopped;
      }
    }
  } abandon{*host, *node};

  std::vector<StopRegistration> regs;
  regs.reserve(limit.stops().size());
  std::weak_ptr<Node> weak = node;
  for (const auto& valve : limit.stops()) {
    regs.push_back(valve.on_fire([host, weak] {
      auto n = weak.lock();
      if (!n) return;
      std::lock_guard lk(host->mu);
      if (n->wake == Wake::Pending) {
        n->unlink();
        wake_locked(*n, Wake::Stopped);
      }
    }));
  }

  auto deadline = Clock::time_point::max();
  if (limit.timeout()) {
    auto now = Clock::now();
    deadline = *limit.timeout() >= Clock::time_point::max() - now ? Clock::time_point::max() : now + *limit.timeout();
  }

  boost::system::error_code ec;  // operation_aborted when woken; ignored
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        std::lock_guard lk(host->mu);
        // Woken before the timer was armed: complete at once.
        node->timer.expires_at(node->wake == Wake::Pending ? deadline : Clock::time_point::min());
        node->timer.async_wait(std::move(handler));
      },
      token);

  Wake w;
  {
    std::lock_guard lk(host->mu);
    if (node->wake == Wake::Pending) {
      // Nobody decided before the deadline.
      node->unlink();
      node->wake = Wake::TimedOut;
    }
    w = node->wake;
  }
  abandon.active = false;
  regs.clear();  // not under the host's lock
  co_return w;
}

void log_task_failure(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error("qm_common::async", "detached task failed: ", ex.what());
  } catch (...) {
    log::error("qm_common::async", "detached task failed with an unknown exception");
  }
}

namespace {
asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}
}  // namespace

void post_blocking(std::unique_ptr<BlockingJob> job) {
  asio::post(blocking_pool(), [job = std::move(job)]() mutable { job->run(); });
}

struct SemaphoreState : Host {
  explicit SemaphoreState(std::size_t n) : permits(n) {}
  std::size_t permits;
  std::deque<std::shared_ptr<Node>> waiters;
};

}  // namespace detail

// --- semaphore ---------------------------------------------------------------

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& o) noexcept {
  if (this != &o) {
    release();
    st_ = std::move(o.st_);
  }
  return *this;
}

void SemaphorePermit::release() noexcept {
  auto st = std::move(st_);
  if (!st) return;
  std::lock_guard lk(st->mu);
  if (!st->waiters.empty()) {
    // Hand the permit straight to the first waiter, so nobody can overtake it.
    auto w = std::move(st->waiters.front());
    st->waiters.pop_front();
    detail::wake_locked(*w, detail::Wake::Woken);
    return;
  }
  ++st->permits;
}

Semaphore::Semaphore(std::size_t permits) : st_(std::make_shared<detail::SemaphoreState>(permits)) {}

namespace {
Task<Result<SemaphorePermit, WaitError>> acquire_impl(std::shared_ptr<detail::SemaphoreState> st, WaitLimit limit,
                                                      SemaphorePermit (*make)(std::shared_ptr<detail::SemaphoreState>)) {
  using R = Result<SemaphorePermit, WaitError>;
  if (limit.stopped()) co_return R(Err(WaitError::Stopped));
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<detail::Node> node;
  {
    std::lock_guard lk(st->mu);
    if (st->waiters.empty() && st->permits > 0) {
      --st->permits;
      co_return R(make(st));
    }
    node = std::make_shared<detail::Node>(ex);
    node->unlink = [s = st.get(), n = node.get()] { detail::erase_node(s->waiters, n); };
    st->waiters.push_back(node);
  }
  auto w = co_await detail::park(st, node, std::move(limit));
  if (w == detail::Wake::Woken) co_return R(make(st));
  co_return R(Err(detail::to_wait_error(w)));
}

Task<AsyncMutexGuard> lock_impl(Task<Result<SemaphorePermit, WaitError>> acquire) {
  auto r = co_await std::move(acquire);
  co_return std::move(r.value());  // no limit: cannot fail
}
}  // namespace

Task<Result<SemaphorePermit, WaitError>> Semaphore::acquire(WaitLimit limit) const {
  return acquire_impl(st_, std::move(limit),
                      [](std::shared_ptr<detail::SemaphoreState> s) { return SemaphorePermit(std::move(s)); });
}

std::optional<SemaphorePermit> Semaphore::try_acquire() const {
  std::lock_guard lk(st_->mu);
  if (!st_->waiters.empty() || st_->permits == 0) return std::nullopt;
  --st_->permits;
  return SemaphorePermit(st_);
}

std::size_t Semaphore::available() const {
  std::lock_guard lk(st_->mu);
  return st_->permits;
}

Task<AsyncMutexGuard> AsyncMutex::lock() const { return lock_impl(sem_.acquire()); }

// --- time --------------------------------------------------------------------

Task<void> sleep(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  boost::system::error_code ec;  // a failing timer counts as the end of the sleep
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Task<bool> sleep(Duration d, StopValve stop) {
  if (stop.fired()) co_return false;
  auto host = std::make_shared<detail::Host>();
  auto node = std::make_shared<detail::Node>(co_await asio::this_coro::executor);
  node->unlink = [] {};
  WaitLimit limit(d);
  limit.or_stop(std::move(stop));
  auto w = co_await detail::park(host, node, std::move(limit));
  co_return w == detail::Wake::TimedOut;
}

// --- run time ----------------------------------------------------------------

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

Runtime::~Runtime() { stop(); }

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
