#pragma once
// Fair semaphore: permits go to waiters strictly in the order they asked. The async mutex is
// a semaphore of one permit; unlike std::mutex it may be held across suspensions.

#include <cstddef>
#include <memory>
#include <optional>

#include "qm_common/result.hpp"
#include "qm_common/task.hpp"
#include "qm_common/wait.hpp"

namespace qm::async {

namespace detail {
struct SemaphoreState;
}

class SemaphorePermit {
 public:
  SemaphorePermit() = default;  // holds nothing
  SemaphorePermit(SemaphorePermit&& o) noexcept : st_(std::move(o.st_)) {}
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept;
  ~SemaphorePermit() { release(); }

  // Gives the permit back now (to the first waiter, if any).
  void release() noexcept;
  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  friend class Semaphore;
  explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::SemaphoreState> st_;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  Task<Result<SemaphorePermit, WaitError>> acquire(WaitLimit limit = {}) const;
  // Fails when no permit is free or others are already waiting.
  std::optional<SemaphorePermit> try_acquire() const;
  std::size_t available() const;

 private:
  std::shared_ptr<detail::SemaphoreState> st_;
};

// FIFO-fair async mutex; the guard unlocks when dropped. It may be held
// across suspensions, unlike std::mutex.
using AsyncMutexGuard = SemaphorePermit;

class AsyncMutex {
 public:
  AsyncMutex() : sem_(1) {}
  Task<AsyncMutexGuard> lock() const;
  std::optional<AsyncMutexGuard> try_lock() const { return sem_.try_acquire(); }

 private:
  Semaphore sem_;
};

}  // namespace qm::async
