#include "qm_common/async.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/defer.hpp>
#include <boost/asio/execution/context.hpp>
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

using ParkHandler = asio::async_result<asio::use_awaitable_t<Executor>, void()>::handler_type;

}  // namespace detail

struct detail::Resumption::Handler {
  ParkHandler h;
};

namespace detail {

// The parked coroutines of one execution context. A parked handler owns its coroutine; if the
// context shuts down with coroutines still parked, their handlers are destroyed here, and with
// them the coroutines, as the context does with the handlers of its own pending operations.
class ParkingLot : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ParkingLot(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  static ParkingLot& of(const Executor& ex) {
    return asio::use_service<ParkingLot>(asio::query(ex, asio::execution::context));
  }

  void add(Parked& p, ParkHandler h);
  // The handler, if it is still parked here.
  std::unique_ptr<Resumption::Handler> take(Parked& p);

 private:
  void shutdown() override;

  std::mutex mu_;
  Parked* first_ = nullptr;
};

struct Parked {
  ParkingLot* lot = nullptr;
  // Guarded by the lot's lock, as is the list.
  std::unique_ptr<Resumption::Handler> handler;
  Parked* prev = nullptr;
  Parked* next = nullptr;
};

void ParkingLot::add(Parked& p, ParkHandler h) {
  p.lot = this;
  auto handler = std::make_unique<Resumption::Handler>(Resumption::Handler{std::move(h)});
  std::lock_guard lk(mu_);
  p.handler = std::move(handler);
  p.next = first_;
  if (first_) first_->prev = &p;
  first_ = &p;
}

std::unique_ptr<Resumption::Handler> ParkingLot::take(Parked& p) {
  std::lock_guard lk(mu_);
  if (!p.handler) return nullptr;
  if (p.prev) p.prev->next = p.next;
  if (p.next) p.next->prev = p.prev;
  if (first_ == &p) first_ = p.next;
  p.prev = p.next = nullptr;
  return std::move(p.handler);
}

void ParkingLot::shutdown() {
  std::vector<std::unique_ptr<Resumption::Handler>> doomed;
  {
    std::lock_guard lk(mu_);
    for (Parked* p = std::exchange(first_, nullptr); p;) {
      doomed.push_back(std::move(p->handler));
      p->prev = nullptr;
      p = std::exchange(p->next, nullptr);
    }
  }
  // Destroying a handler destroys its coroutine, whose clean-up takes the primitives' locks:
  // not under this one.
  doomed.clear();
}

}  // namespace detail

detail::Resumption::Resumption() noexcept = default;
detail::Resumption::Resumption(std::unique_ptr<Handler> handler) : handler_(std::move(handler)) {}
detail::Resumption::Resumption(Resumption&&) noexcept = default;
detail::Resumption& detail::Resumption::operator=(Resumption&& o) noexcept {
  if (this != &o) {
    Resumption old(std::move(*this));
    handler_ = std::move(o.handler_);
  }
  return *this;
}

detail::Resumption::~Resumption() {
  if (!handler_) return;
  // A continuation of whatever runs now: from a thread of the executor it stays on that
  // thread's own queue and wakes nobody.
  asio::defer(std::move(handler_->h));
}

void detail::Resumption::run_here() && {
  if (!handler_) return;
  auto handler = std::move(handler_);
  asio::dispatch(std::move(handler->h));
}

namespace detail {

Resumption take_locked(Node& node) {
  if (node.timer) node.timer->cancel();
  if (!node.parked) return {};
  auto parked = std::move(node.parked);
  return Resumption(parked->lot->take(*parked));
}

void resume_locked(Node& node) { Resumption dropped = take_locked(node); }

namespace {

// A stop valve or the time-out ends the wait, unless its outcome was decided already.
void end_wait(Host& host, const std::weak_ptr<Node>& weak, Wake why) {
  auto n = weak.lock();
  if (!n) return;
  std::lock_guard lk(host.mu);
  if (n->wake != Wake::Pending) return;
  n->unlink();
  wake_locked(*n, why);
}

}  // namespace

Task<Wake> park(std::shared_ptr<Host> host, std::shared_ptr<Node> node, WaitLimit limit) {
  // If the coroutine is destroyed while parked (its execution context shut down), the node
  // must not stay listed with a host that outlives it.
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
      node.parked.reset();
      if (node.timer) node.timer->cancel();
    }
  } abandon{*host, *node};

  std::vector<StopRegistration> regs;
  regs.reserve(limit.stops().size());
  std::weak_ptr<Node> weak = node;
  for (const auto& valve : limit.stops()) {
    regs.push_back(valve.on_fire([host, weak] { end_wait(*host, weak, Wake::Stopped); }));
  }

  std::optional<Clock::time_point> deadline;
  if (limit.timeout()) {
    const auto now = Clock::now();
    if (*limit.timeout() < Clock::time_point::max() - now) deadline = now + *limit.timeout();
  }

  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](ParkHandler handler) {
        std::lock_guard lk(host->mu);
        if (node->wake != Wake::Pending) {
          // Decided before the coroutine got here.
          asio::defer(std::move(handler));
          return;
        }
        auto& lot = ParkingLot::of(node->ex);
        node->parked = std::make_shared<Parked>();
        lot.add(*node->parked, std::move(handler));
        if (!deadline) return;
        node->timer.emplace(node->ex);
        node->timer->expires_at(*deadline);
        node->timer->async_wait([host, weak](const boost::system::error_code& ec) {
          if (ec != asio::error::operation_aborted) end_wait(*host, weak, Wake::TimedOut);
        });
      },
      asio::use_awaitable);

  Wake w;
  {
    std::lock_guard lk(host->mu);
    w = node->wake;
    node->timer.reset();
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

namespace {
// The blocking jobs that will complete on one execution context.
struct BlockingCount final : asio::execution_context::service {
  using key_type = BlockingCount;
  static inline asio::execution_context::id id;
  explicit BlockingCount(asio::execution_context& context) : service(context) {}
  void shutdown() override {}

  void wait_idle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return jobs == 0; });
  }

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t jobs = 0;
};
}  // namespace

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

Runtime::~Runtime() {
  stop();
  // A blocking job still running completes on this context: the context must outlive it.
  asio::use_service<detail::BlockingCount>(impl_->ioc).wait_idle();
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
