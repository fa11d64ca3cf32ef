/*
 * One-shot stop signal. StopTrigger owns a shared StopState and fires it on fire(), on
 * destruction, or when overwritten by move assignment, unless it is disabled. StopValve reads the
 * same state to poll it or register callbacks, and each StopRegistration can take its callback out
 * again. fire runs each callback once on the firing thread, in registration order, with the mutex
 * released. Registering after the fire runs the callback at once on the caller. A reset that races
 * a running callback blocks until that callback returns.
 */
#include "qm_common/stop.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qm::async {
namespace detail {

struct StopState {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> fired{false};
  // Ids start at 1 because 0 stands for an empty registration and for "nothing running".
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // The callback that fire() is running now, and on which thread.
  std::uint64_t running = 0;
  std::thread::id runner;

  void fire() {
    std::unique_lock lk(mu);
    // The relaxed read is enough under mu. Only the first fire runs callbacks.
    if (fired.load(std::memory_order_relaxed)) return;
    fired.store(true, std::memory_order_release);
    runner = std::this_thread::get_id();
    // The map is ordered by id, so callbacks run in registration order.
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      running = it->first;
      auto cb = std::move(it->second);
      callbacks.erase(it);
      // mu is released around cb so a callback can register or reset without deadlocking on it.
      lk.unlock();
      cb();
      // The callable and its captures are destroyed before waiting resets are told it finished.
      cb = nullptr;
      lk.lock();
      running = 0;
      cv.notify_all();
    }
  }
};

}  // namespace detail

StopRegistration::StopRegistration(std::shared_ptr<detail::StopState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

StopRegistration::StopRegistration(StopRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

StopRegistration& StopRegistration::operator=(StopRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

StopRegistration::~StopRegistration() { reset(); }

void StopRegistration::reset() noexcept {
  if (!state_) return;
  {
    std::unique_lock lk(state_->mu);
    // erase finds nothing once fire() has taken this callback out, whether it is running or has
    // already run.
    if (state_->callbacks.erase(id_) == 0) {
      // Already taken by fire(): wait until it has returned, unless this is
      // the callback itself dropping its own registration.
      state_->cv.wait(lk, [&] {
        // A callback resetting its own registration would otherwise wait on itself forever.
        return state_->running != id_ || state_->runner == std::this_thread::get_id();
      });
    }
  }
  state_.reset();
  id_ = 0;
}

bool StopValve::fired() const noexcept {
  return state_ && state_->fired.load(std::memory_order_acquire);
}

StopRegistration StopValve::on_fire(std::function<void()> callback) const {
  // A valve with no state never fires, and the callback is dropped unrun.
  if (!state_) return {};
  {
    std::lock_guard lk(state_->mu);
    if (!state_->fired.load(std::memory_order_relaxed)) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return StopRegistration(state_, id);
    }
  }
  // After the fire the callback runs here, on the caller, after mu is released, and an empty
  // registration is returned.
  callback();
  return {};
}

StopTrigger::StopTrigger() : state_(std::make_shared<detail::StopState>()) {}

StopTrigger::StopTrigger(StopTrigger&& other) noexcept
    : state_(std::move(other.state_)), disabled_(other.disabled_) {}

StopTrigger& StopTrigger::operator=(StopTrigger&& other) noexcept {
  if (this != &other) {
    // The state being replaced is fired first, just as the destructor would fire it.
    if (state_ && !disabled_) state_->fire();
    state_ = std::move(other.state_);
    disabled_ = other.disabled_;
  }
  return *this;
}

StopTrigger::~StopTrigger() {
  if (state_ && !disabled_) state_->fire();
}

StopValve StopTrigger::valve() const { return StopValve(state_); }

void StopTrigger::fire() {
  if (state_ && !disabled_) state_->fire();
}

// This trigger then never fires its state, not even on destruction.
void StopTrigger::disable() noexcept { disabled_ = true; }

}  // namespace qm::async
