/*
 * Arms stop triggers that fire a fixed period after they are filed. When the keeper is kept, one
 * spawned keep coroutine serves every filed trigger from a map ordered by due time and id: it
 * fires the due ones outside the lock and sleeps until the next. A Filed handle withdraws its
 * entry when it is destroyed. Once the owner's valve has fired and nothing is left, the keeper
 * marks itself gone, and later filings get a timer coroutine of their own, which the Filed's done
 * trigger cancels.
 */
#include "qm_common/deadline_keeper.hpp"

#include <vector>

#include "qm_common/sleep.hpp"

namespace qm::async {

namespace {

// A period of half the maximum or more counts as never: nothing is armed for it, and adding it to
// the current time is never attempted.
bool never(Duration period) { return period >= Duration::max() / 2; }

// Fires `deadline` after `after`, unless `done` fires first.
Task<void> own_timer(Duration after, std::shared_ptr<StopTrigger> deadline, StopValve done) {
  const bool elapsed = co_await sleep(after, std::move(done));
  if (elapsed) deadline->fire();
}

}  // namespace

std::shared_ptr<DeadlineKeeper> DeadlineKeeper::start(const Executor& ex, Duration period, StopValve owner_alive) {
  // Periods below kShortestKeptPeriod get no keep coroutine of their own.
  const bool kept = !never(period) && period >= kShortestKeptPeriod;
  std::shared_ptr<DeadlineKeeper> keeper(new DeadlineKeeper(period, kept));
  if (kept) spawn(ex, keep(keeper, std::move(owner_alive)));
  return keeper;
}

DeadlineKeeper::Filed::~Filed() {
  if (done_) done_->fire();
  if (keeper_) keeper_->withdraw(key_);
}

DeadlineKeeper::Filed DeadlineKeeper::file(const Executor& ex, std::shared_ptr<StopTrigger> trigger) {
  Filed filed;
  if (never(period_)) return filed;
  {
    std::lock_guard lk(mu_);
    if (!gone_) {
      // The id breaks ties, so two filings with the same due time still get distinct keys and
      // withdraw only their own entry.
      filed.key_ = Key{Clock::now() + period_, next_id_++};
      due_.emplace(filed.key_, std::move(trigger));
      filed.keeper_ = shared_from_this();
      return filed;
    }
  }
  // The keeper is gone, so this filing is timed alone; firing done on destruction ends the sleep
  // without firing the trigger.
  filed.done_.emplace();
  spawn(ex, own_timer(period_, std::move(trigger), filed.done_->valve()));
  return filed;
}

void DeadlineKeeper::withdraw(const Key& key) {
  std::shared_ptr<StopTrigger> dropped;  // released after the lock
  std::lock_guard lk(mu_);
  auto it = due_.find(key);
  // A key that already fired or was withdrawn is not found, so a second withdrawal does nothing.
  if (it == due_.end()) return;
  dropped = std::move(it->second);
  due_.erase(it);
}

std::optional<Clock::time_point> DeadlineKeeper::fire_due(Clock::time_point now, bool last) {
  std::vector<std::shared_ptr<StopTrigger>> fired;
  std::optional<Clock::time_point> next;
  {
    std::lock_guard lk(mu_);
    while (!due_.empty() && due_.begin()->first.first <= now) {
      fired.push_back(std::move(due_.begin()->second));
      due_.erase(due_.begin());
    }
    if (!due_.empty()) next = due_.begin()->first.first;
    // Set only after the owner is gone and nothing is left waiting; every later file() then takes
    // the own-timer path.
    if (last && !next) gone_ = true;
  }
  for (auto& t : fired) t->fire();  // stop callbacks run here, not under the lock
  return next;
}

Task<void> DeadlineKeeper::keep(std::shared_ptr<DeadlineKeeper> self, StopValve owner_alive) {
  for (;;) {
    const bool alive = !owner_alive.fired();
    const auto next = self->fire_due(Clock::now(), !alive);
    if (!alive && !next) co_return;
    // With nothing filed it sleeps one period: whatever is filed meanwhile falls due later.
    const Duration wait = next ? *next - Clock::now() : self->period_;
    if (alive) {
      // Waking early when the owner's valve fires lets the next round see the owner gone and close
      // the keeper.
      co_await sleep(wait, owner_alive);
    } else {
      co_await sleep(wait);
    }
  }
}

}  // namespace qm::async
