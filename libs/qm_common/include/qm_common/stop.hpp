#pragma once
// Stop switch: a trigger and the valves made from it. A valve is a copyable
// view of one shared flag; once the trigger fires, every valve reports it and
// every wait that was given the valve ends (see wait.hpp). A trigger fires
// when it is dropped, unless it was disabled first; a disabled trigger never
// fires. A default-constructed valve never fires.
//
// All members are safe to call from any thread.

#include <cstdint>
#include <functional>
#include <memory>

namespace qm::async {

namespace detail {
struct StopState;
}

// Keeps one callback registered with a valve; destroying it unregisters the
// callback. If the callback is running on another thread at that moment, the
// destructor waits for it to return, so what it captured stays valid.
class [[nodiscard]] StopRegistration {
 public:
  StopRegistration() = default;
  StopRegistration(StopRegistration&& other) noexcept;
  StopRegistration& operator=(StopRegistration&& other) noexcept;
  ~StopRegistration();

 private:
  friend class StopValve;
  StopRegistration(std::shared_ptr<detail::StopState> state, std::uint64_t id);
  void reset() noexcept;

  std::shared_ptr<detail::StopState> state_;
  std::uint64_t id_ = 0;
};

class StopValve {
 public:
  StopValve() = default;

  bool fired() const noexcept;

  // Runs `callback` once when the trigger fires, on the firing thread; at
  // once on this thread when it has fired already. The callback must not
  // block: it wakes a waiter or cancels an I/O object and returns.
  StopRegistration on_fire(std::function<void()> callback) const;

 private:
  friend class StopTrigger;
  explicit StopValve(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::StopState> state_;
};

class StopTrigger {
 public:
  StopTrigger();
  StopTrigger(StopTrigger&& other) noexcept;
  StopTrigger& operator=(StopTrigger&& other) noexcept;
  StopTrigger(const StopTrigger&) = delete;
  StopTrigger& operator=(const StopTrigger&) = delete;
  // Fires, unless disabled or moved from.
  ~StopTrigger();

  StopValve valve() const;
  // Fires now; later calls and the drop do nothing more.
  void fire();
  // The trigger will never fire, not even when dropped.
  void disable() noexcept;

 private:
  std::shared_ptr<detail::StopState> state_;
  bool disabled_ = false;
};

}  // namespace qm::async
