/*
 * A StopTrigger owns the firing, StopValve copies observe it, and on_fire returns a
 * StopRegistration whose lifetime bounds the callback. Destroying a trigger fires it unless it was
 * disabled, firing happens once however many times or threads ask, and dropping a registration
 * cancels its callback or waits for it to finish if it is already running.
 */
#include "qm_common/stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::async {
namespace {

// The valve copy outlives the trigger and still reports the firing caused by the trigger's
// destruction.
TEST(StopSwitch, DroppedTriggerFiresEveryValveOnce) {
  int calls = 0;
  StopValve copy;
  StopRegistration reg;
  {
    StopTrigger trigger;
    StopValve valve = trigger.valve();
    copy = valve;
    reg = valve.on_fire([&] { ++calls; });
    EXPECT_FALSE(copy.fired());
  }
  EXPECT_TRUE(copy.fired());
  EXPECT_EQ(calls, 1);
}

// A callback registered after the firing runs immediately inside on_fire, taking the count from 1
// to 2.
TEST(StopSwitch, FireIsIdempotentAndLateCallbacksRunAtOnce) {
  StopTrigger trigger;
  int calls = 0;
  auto reg = trigger.valve().on_fire([&] { ++calls; });
  trigger.fire();
  trigger.fire();
  EXPECT_EQ(calls, 1);
  auto late = trigger.valve().on_fire([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

// After disable, neither the explicit fire nor the destruction at the end of the block fires.
TEST(StopSwitch, DisabledTriggerNeverFires) {
  StopValve valve;
  int calls = 0;
  StopRegistration reg;
  {
    StopTrigger trigger;
    valve = trigger.valve();
    reg = valve.on_fire([&] { ++calls; });
    trigger.disable();
    trigger.fire();
  }
  EXPECT_FALSE(valve.fired());
  EXPECT_EQ(calls, 0);
}

TEST(StopSwitch, DefaultValveNeverFires) {
  StopValve valve;
  int calls = 0;
  auto reg = valve.on_fire([&] { ++calls; });
  EXPECT_FALSE(valve.fired());
  EXPECT_EQ(calls, 0);
}

// Moving does not fire; only destroying the trigger's final owner does.
TEST(StopSwitch, MovedTriggerFiresOnlyFromItsNewPlace) {
  StopTrigger a;
  StopValve valve = a.valve();
  StopTrigger b(std::move(a));
  EXPECT_FALSE(valve.fired());
  { StopTrigger gone(std::move(b)); }
  EXPECT_TRUE(valve.fired());
}

TEST(StopSwitch, DroppedRegistrationIsNotCalled) {
  StopTrigger trigger;
  int calls = 0;
  { auto reg = trigger.valve().on_fire([&] { ++calls; }); }
  trigger.fire();
  EXPECT_EQ(calls, 0);
}

// The callback destroys its own registration while running; this must finish without waiting on
// itself and leaves the pointer null.
TEST(StopSwitch, CallbackMayDropItsOwnRegistration) {
  StopTrigger trigger;
  auto reg = std::make_unique<StopRegistration>();
  *reg = trigger.valve().on_fire([&] { reg.reset(); });
  trigger.fire();
  EXPECT_EQ(reg, nullptr);
}

// The firer is held inside the callback until release is set, and the dropper resets the
// registration meanwhile. The expected order shows reset blocked until the callback returned.
TEST(StopSwitch, DroppingARegistrationWaitsForItsRunningCallback) {
  StopTrigger trigger;
  std::promise<void> entered, release;
  auto release_future = release.get_future();
  std::mutex mu;
  std::vector<std::string> events;
  auto record = [&](std::string e) {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
  };
  auto reg = std::make_unique<StopRegistration>(trigger.valve().on_fire([&] {
    entered.set_value();
    release_future.wait();
    record("callback returned");
  }));
  std::thread firer([&] { trigger.fire(); });
  entered.get_future().wait();
  std::thread dropper([&] {
    reg.reset();
    record("registration dropped");
  });
  // Give the dropper every chance to overtake the callback if it could.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  firer.join();
  dropper.join();
  EXPECT_EQ(events, (std::vector<std::string>{"callback returned", "registration dropped"}));
}

// Eight concurrent fire calls still run each of the 100 callbacks exactly once.
TEST(StopSwitch, ManyThreadsSeeOneFiring) {
  StopTrigger trigger;
  StopValve valve = trigger.valve();
  std::atomic<int> calls{0};
  std::vector<StopRegistration> regs;
  for (int i = 0; i < 100; ++i) regs.push_back(valve.on_fire([&] { ++calls; }));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { trigger.fire(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 100);
  EXPECT_TRUE(valve.fired());
}

}  // namespace
}  // namespace qm::async
