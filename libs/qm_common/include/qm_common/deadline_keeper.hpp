#pragma once
// Deadlines of many short waits, fired by one task. A wait bounded by a timer of its own costs,
// on a multi-thread run time, a hand-over to another thread when the timer is cancelled; a
// deadline filed here is filed and withdrawn under a lock, and wakes nobody unless it falls due.
// Every deadline lies one `period` after its filing, so a deadline filed later never needs an
// earlier wake of the keeping task.
//
// Transport code only (Asio coroutines).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qm_common/stop.hpp"
#include "qm_common/task.hpp"

namespace qm::async {

class DeadlineKeeper : public std::enable_shared_from_this<DeadlineKeeper> {
 public:
  // The keeping task runs on `ex` until `owner_alive` fires; then it keeps what is still filed
  // and ends. With nothing filed it wakes once a period. A period shorter than
  // `kShortestKeptPeriod` (tests only) is not kept by the task: each filing gets a timer.
  static std::shared_ptr<DeadlineKeeper> start(const Executor& ex, Duration period, StopValve owner_alive);

  static constexpr Duration kShortestKeptPeriod = std::chrono::milliseconds(50);

  // Withdraws its deadline when dropped.
  class Filed {
   public:
    Filed() = default;
    Filed(Filed&&) noexcept = default;
    Filed& operator=(Filed&&) noexcept = default;
    Filed(const Filed&) = delete;
    Filed& operator=(const Filed&) = delete;
    ~Filed();

   private:
    friend class DeadlineKeeper;
    std::shared_ptr<DeadlineKeeper> keeper_;
    std::pair<Clock::time_point, std::uint64_t> key_{};
    // Set when the deadline has a timer of its own: firing it ends that timer.
    std::optional<StopTrigger> done_;
  };

  // Files `trigger` to fire one period from now. A period beyond what the clock can count
  // never fires. When the task does not keep this period, or has ended, the deadline gets a
  // timer of its own on `ex`.
  Filed file(const Executor& ex, std::shared_ptr<StopTrigger> trigger);

  Duration period() const { return period_; }

 private:
  using Key = std::pair<Clock::time_point, std::uint64_t>;
  DeadlineKeeper(Duration period, bool kept) : period_(period), gone_(!kept) {}
  void withdraw(const Key& key);
  // Fires what has passed; gives the next deadline. With `last`, the task ends here when
  // nothing is left.
  std::optional<Clock::time_point> fire_due(Clock::time_point now, bool last);
  static Task<void> keep(std::shared_ptr<DeadlineKeeper> self, StopValve owner_alive);

  const Duration period_;
  std::mutex mu_;
  std::map<Key, std::shared_ptr<StopTrigger>> due_;
  std::uint64_t next_id_ = 0;
  bool gone_;
};

}  // namespace qm::async
