#include "qm_common/deadline_keeper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qm_common/runtime.hpp"

namespace qm::async {
namespace {

using namespace std::chrono_literals;

// Waits for `fired` to fire; false after `bound`.
bool fires_within(const StopValve& fired, Duration bound) {
  const auto until = Clock::now() + bound;
  while (!fired.fired()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Kept by the keeping task (60 ms) and by a timer of each filing's own (5 ms, too short to
// keep): a filed deadline fires one period after its filing, never before; a withdrawn one
// never fires.
TEST(DeadlineKeeper, FiresWhatIsFiledAndNothingWithdrawn) {
  Runtime rt(2);
  for (const Duration period : {Duration(60ms), Duration(5ms)}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(period).count());
    StopTrigger owner;
    auto keeper = DeadlineKeeper::start(rt.executor(), period, owner.valve());
    auto kept = std::make_shared<StopTrigger>();
    auto withdrawn = std::make_shared<StopTrigger>();
    const auto filed_at = Clock::now();
    auto filed = keeper->file(rt.executor(), kept);
    { auto dropped = keeper->file(rt.executor(), withdrawn); }
    ASSERT_TRUE(fires_within(kept->valve(), 10s));
    EXPECT_GE(Clock::now() - filed_at, period);
    std::this_thread::sleep_for(2 * period);
    EXPECT_FALSE(withdrawn->valve().fired());
  }
}

// Once its owner is gone the keeping task fires what is still filed, then ends; a deadline
// filed after that still fires, by a timer of its own.
TEST(DeadlineKeeper, OutlivesItsOwnerForWhatIsFiled) {
  Runtime rt(2);
  auto keeper = [&] {
    StopTrigger owner;
    return DeadlineKeeper::start(rt.executor(), 60ms, owner.valve());
  }();
  auto first = std::make_shared<StopTrigger>();
  auto filed = keeper->file(rt.executor(), first);
  ASSERT_TRUE(fires_within(first->valve(), 10s));
  std::this_thread::sleep_for(150ms);  // the task has ended by now
  auto second = std::make_shared<StopTrigger>();
  auto late = keeper->file(rt.executor(), second);
  EXPECT_TRUE(fires_within(second->valve(), 10s));
}

TEST(DeadlineKeeper, APeriodBeyondTheClockNeverFires) {
  Runtime rt(1);
  StopTrigger owner;
  auto keeper = DeadlineKeeper::start(rt.executor(), Duration::max(), owner.valve());
  auto never = std::make_shared<StopTrigger>();
  auto filed = keeper->file(rt.executor(), never);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(never->valve().fired());
}

}  // namespace
}  // namespace qm::async
