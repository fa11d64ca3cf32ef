#include "qm_common/detail/park.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qm::async {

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

}  // namespace detail
}  // namespace qm::async
