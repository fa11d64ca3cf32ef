/*
 * Tests the async primitives: one-shot channels, queues, semaphore and mutex, timed sleeps,
 * with_timeout, blocking jobs, spawn, block_on and shutdown. Small helpers run a Task on an
 * io_context and keep its result in a shared optional, which stays empty while the task is parked.
 * Many tests first call poll so that a waiter parks, then act from another thread or by dropping
 * an endpoint, and then call run so the wake-up can finish before they check the result.
 */
#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qm_common/blocking.hpp"
#include "qm_common/log.hpp"
#include "qm_common/oneshot.hpp"
#include "qm_common/queue.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/semaphore.hpp"
#include "qm_common/sleep.hpp"
#include "qm_common/task.hpp"
#include "qm_common/timeout.hpp"
#include "qm_common/wait.hpp"

namespace qm::async {
namespace {

using namespace std::chrono_literals;

// Writes the awaited result into the shared slot. The slot stays empty until the task completes,
// which is how tests see that a waiter is still parked. A std::optional cannot hold void, so only
// tasks with a value can be run this way.
template <class T>
Task<void> store(Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}

// Starts a task on `ioc` and keeps its result for later.
template <class T>
std::shared_ptr<std::optional<T>> start(asio::io_context& ioc, Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  // Rethrowing from the completion handler makes a failed task throw out of whichever poll or run
  // call drives `ioc`.
  asio::co_spawn(ioc, store(std::move(task), out), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  return out;
}

// Runs one task to its end on a fresh single-threaded io_context.
template <class T>
T run_one(Task<T> task) {
  asio::io_context ioc;
  auto out = std::make_shared<std::optional<T>>();
  std::exception_ptr error;
  // The exception is only recorded here and rethrown after run returns, so it reaches the caller
  // rather than ending run halfway.
  asio::co_spawn(ioc, store(std::move(task), out), [&](std::exception_ptr e) { error = e; });
  ioc.run();
  if (error) std::rethrow_exception(error);
  // run returns once no work is left, so the slot is filled here when the task has finished.
  return std::move(**out);
}

// --- one-shot --------------------------------------------------------------

TEST(Oneshot, ValueSentBeforeReceive) {
  auto [tx, rx] = oneshot<std::string>();
  ASSERT_TRUE(tx.send("hello").has_value());
  auto r = run_one(rx.receive());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "hello");
  // The value is gone afterwards.
  EXPECT_EQ(run_one(rx.receive()).error(), WaitError::Closed);
}

TEST(Oneshot, ParkedReceiverIsWokenFromAnotherThread) {
  asio::io_context ioc;
  auto [tx, rx] = oneshot<int>();
  auto out = start(ioc, rx.receive());
  ioc.poll();  // the receiver is now parked
  ASSERT_FALSE(out->has_value());
  // tx is moved into the thread, so the sender is also destroyed there once the send is done.
  std::thread sender([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send(7).has_value()); });
  ioc.run();
  sender.join();
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(out->value().value(), 7);
}

TEST(Oneshot, DroppedSenderWakesReceiverWithClosed) {
  asio::io_context ioc;
  auto [tx, rx] = oneshot<int>();
  auto out = start(ioc, rx.receive());
  ioc.poll();
  // Moving tx into a local that dies at the end of the lambda drops the only sender on another
  // thread, and that wakes the parked receive with Closed.
  std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  ioc.run();
  dropper.join();
  EXPECT_EQ(out->value().error(), WaitError::Closed);
}

TEST(Oneshot, DroppedReceiverHandsTheValueBack) {
  auto [tx, rx] = oneshot<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send("back");
  ASSERT_FALSE(r.has_value());
  // Once the receiver is gone, send fails and returns the value on its error side, so the value is
  // not lost.
  EXPECT_EQ(r.error(), "back");
}

TEST(Oneshot, TimedOutReceiveTakesNothingAndCanBeRepeated) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_EQ(run_one(rx.receive(1ms)).error(), WaitError::TimedOut);
  // A timed-out receive leaves the channel open: try_receive reports Empty rather than Closed, and
  // a later send still arrives.
  EXPECT_EQ(rx.try_receive().error(), TryError::Empty);
  ASSERT_TRUE(tx.send(3).has_value());
  EXPECT_EQ(run_one(rx.receive(1h)).value(), 3);
}

TEST(Oneshot, StopValveEndsTheWait) {
  auto [tx, rx] = oneshot<int>();
  StopTrigger trigger;
  // Already fired: ends at once even though a value is there.
  ASSERT_TRUE(tx.send(1).has_value());
  trigger.fire();
  EXPECT_EQ(run_one(rx.receive(stop_on(trigger.valve()))).error(), WaitError::Stopped);
  // The stopped receive left the value in place.
  EXPECT_EQ(rx.try_receive().value(), 1);

  auto [tx2, rx2] = oneshot<int>();
  asio::io_context ioc;
  StopTrigger later;
  // A default StopValve is joined with or_stop, and firing `later` from another thread is enough
  // to end the parked receive.
  auto out = start(ioc, rx2.receive(stop_on(StopValve()).or_stop(later.valve())));
  ioc.poll();
  std::thread firer([&] { later.fire(); });
  ioc.run();
  firer.join();
  EXPECT_EQ(out->value().error(), WaitError::Stopped);
}

TEST(Oneshot, TryReceive) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_EQ(rx.try_receive().error(), TryError::Empty);
  ASSERT_TRUE(tx.send(5).has_value());
  EXPECT_EQ(rx.try_receive().value(), 5);
  // After its one value is taken, the channel reports Closed, not Empty.
  EXPECT_EQ(rx.try_receive().error(), TryError::Closed);
}

// A value racing a time-out is either received or left for the next
// receive; it is never lost.
TEST(Oneshot, ValueRacingATimeOutIsNeverLost) {
  Runtime rt(4);
  for (int i = 0; i < 300; ++i) {
    auto [tx, rx] = oneshot<int>();
    std::thread sender([tx = std::move(tx), i]() mutable { (void)tx.send(i); });
    // Time limits from 0 to 49 microseconds (i % 50) against a send on a separate thread make the
    // time-out land both before and after the send across the 300 rounds.
    auto first = block_on(rt.executor(), rx.receive(std::chrono::microseconds(i % 50)));
    sender.join();
    if (first) {
      EXPECT_EQ(*first, i);
    } else {
      EXPECT_EQ(first.error(), WaitError::TimedOut);
      // After sender.join the value must be waiting even though the receive timed out.
      EXPECT_EQ(rx.try_receive().value(), i);
    }
  }
}

// The receiver of a resuming send runs inside the send when the sender runs on its executor,
// and is handed to its executor otherwise; either way it gets the value exactly once.
TEST(Oneshot, SendResumingHereRunsTheReceiverInsideTheSend) {
  asio::io_context ioc;
  auto [tx, rx] = oneshot<int>();
  std::vector<std::string> order;
  spawn(ioc.get_executor(), [](OneshotReceiver<int> rx, std::vector<std::string>& order) -> Task<void> {
    auto v = co_await rx.receive(1h);
    order.push_back("received " + std::to_string(v.value()));
  }(std::move(rx), order));
  ioc.poll();  // the receiver is now parked
  spawn(ioc.get_executor(), [](OneshotSender<int> tx, std::vector<std::string>& order) -> Task<void> {
    order.push_back("sending");
    EXPECT_TRUE(tx.send_resuming_here(4).has_value());
    order.push_back("sent");
    co_return;
  }(std::move(tx), order));
  ioc.run();
  // "received 4" comes between "sending" and "sent", so on the shared io_context the receiver ran
  // to its end inside send_resuming_here itself.
  EXPECT_EQ(order, (std::vector<std::string>{"sending", "received 4", "sent"}));

  // From a thread that does not run the receiver's executor, and to a receiver on a
  // multi-thread run time.
  Runtime rt(2);
  for (int i = 0; i < 50; ++i) {
    auto [tx2, rx2] = oneshot<int>();
    // The sender here is a plain thread that runs no executor, and the receiver runs on a
    // two-thread Runtime; each round must still deliver i once.
    std::thread sender([tx = std::move(tx2), i]() mutable { EXPECT_TRUE(tx.send_resuming_here(i).has_value()); });
    EXPECT_EQ(block_on(rt.executor(), rx2.receive(10s)).value(), i);
    sender.join();
  }
  // A receiver that is gone gets nothing; the value comes back.
  auto [tx3, rx3] = oneshot<int>();
  { auto gone = std::move(rx3); }
  // Like send, send_resuming_here hands the value back as the error when the receiver is gone.
  EXPECT_EQ(tx3.send_resuming_here(8).error(), 8);
}

// --- queues ------------------------------------------------------------------

TEST(BoundedQueue, ItemsArriveInOrder) {
  auto [tx, rx] = bounded_queue<int>(4);
  // The task returns a dummy int because run_one keeps results in a std::optional; tx is passed by
  // copy, so the queue stays open for the receives below.
  run_one([](QueueSender<int> tx) -> Task<int> {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE((co_await tx.send(i)).has_value());
    co_return 0;
  }(tx));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_one(rx.receive()).value(), i);
  EXPECT_EQ(rx.try_receive().error(), TryError::Empty);
}

TEST(BoundedQueue, FullQueueParksSendersAndLetsThemInInOrder) {
  asio::io_context ioc;
  auto [tx, rx] = bounded_queue<int>(1);
  // Capacity 1, so this single item fills the queue.
  ASSERT_TRUE(tx.try_send(0).has_value());
  auto full = tx.try_send(99);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().reason, TryError::Full);
  EXPECT_EQ(full.error().value, 99);

  std::vector<std::shared_ptr<std::optional<Result<Unit, SendError<int>>>>> sends;
  for (int i = 1; i <= 3; ++i) {
    sends.push_back(start(ioc, tx.send(i)));
    // Polling after each start parks sender i before sender i+1 exists, which fixes their queue
    // order.
    ioc.poll();  // each sender parks before the next one comes
  }
  for (auto& s : sends) EXPECT_FALSE(s->has_value());
  // Room freed by a receive goes to the first waiting sender, not to try_send.
  std::vector<int> got;
  got.push_back(rx.try_receive().value());
  EXPECT_EQ(tx.try_send(100).error().reason, TryError::Full);
  // These receives get 1 to 3 while `ioc` is not running, so a parked sender's item enters the
  // queue when room is handed to it; the later ioc.run only resumes the senders with success.
  for (int i = 0; i < 3; ++i) got.push_back(run_one(rx.receive()).value());
  ioc.run();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
  for (auto& s : sends) EXPECT_TRUE(s->value().has_value());
}

TEST(BoundedQueue, SendTimeOutHandsTheItemBack) {
  auto [tx, rx] = bounded_queue<std::string>(1);
  ASSERT_TRUE(tx.try_send("first").has_value());
  auto r = run_one(tx.send("second", 1ms));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().reason, WaitError::TimedOut);
  // The timed-out send returns its item, and only "first" is in the queue.
  EXPECT_EQ(r.error().value, "second");
  EXPECT_EQ(rx.try_receive().value(), "first");
  EXPECT_EQ(rx.try_receive().error(), TryError::Empty);
}

TEST(BoundedQueue, CloseRefusesSendsButKeepsQueuedItems) {
  asio::io_context ioc;
  auto [tx, rx] = bounded_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  auto parked = start(ioc, tx.send(2));
  ioc.poll();
  // The close happens on another thread while the send of 2 is parked in `ioc`.
  std::thread closer([&rx = rx] { rx.close(); });
  ioc.run();
  closer.join();
  ASSERT_FALSE(parked->value().has_value());
  EXPECT_EQ(parked->value().error().reason, WaitError::Closed);
  EXPECT_EQ(parked->value().error().value, 2);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(3).error().reason, TryError::Closed);
  EXPECT_EQ(run_one(tx.send(4)).error().reason, WaitError::Closed);
  // Closing refuses new sends but does not drop item 1, which is already queued; the receiver sees
  // Closed only after that item.
  EXPECT_EQ(run_one(rx.receive()).value(), 1);
  EXPECT_EQ(run_one(rx.receive()).error(), WaitError::Closed);
}

TEST(BoundedQueue, LastSenderGoneEndsTheQueueAfterItsItems) {
  auto [tx, rx] = bounded_queue<int>(4);
  {
    auto tx2 = tx;
    ASSERT_TRUE(tx2.try_send(1).has_value());
    // tx2 and `sink` are the only senders left, and both die at the end of this block, which ends
    // the queue after item 1.
    auto sink = std::move(tx);
  }
  EXPECT_EQ(run_one(rx.receive()).value(), 1);
  EXPECT_EQ(run_one(rx.receive()).error(), WaitError::Closed);
  EXPECT_EQ(rx.try_receive().error(), TryError::Closed);
}

TEST(BoundedQueue, LastSenderGoneWakesAParkedReceiver) {
  asio::io_context ioc;
  auto [tx, rx] = bounded_queue<int>(4);
  auto out = start(ioc, rx.receive());
  ioc.poll();
  std::thread dropper([tx = std::move(tx)]() mutable {
    // The copy and the moved sender both die inside the thread; the last one to go wakes the
    // parked receiver.
    auto copy = tx;
    auto gone = std::move(tx);
  });
  ioc.run();
  dropper.join();
  EXPECT_EQ(out->value().error(), WaitError::Closed);
}

TEST(BoundedQueue, DroppedReceiverFailsSenders) {
  auto [tx, rx] = bounded_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  // Dropping the receiver closes the queue for senders even though item 1 is still queued.
  EXPECT_EQ(run_one(tx.send(2)).error().reason, WaitError::Closed);
}

TEST(BoundedQueue, StopValveEndsReceiveEvenWithItemsQueued) {
  auto [tx, rx] = bounded_queue<int>(2);
  ASSERT_TRUE(tx.try_send(1).has_value());
  StopTrigger trigger;
  trigger.fire();
  EXPECT_EQ(run_one(rx.receive(stop_on(trigger.valve()))).error(), WaitError::Stopped);
  // The queue has room for a second item, yet a fired valve ends the send before it can use that
  // room.
  EXPECT_EQ(run_one(tx.send(2, stop_on(trigger.valve()))).error().reason, WaitError::Stopped);
  // Neither stopped call changed the queue, so item 1 is still there.
  EXPECT_EQ(run_one(rx.receive()).value(), 1);
}

TEST(BoundedQueue, StopValveEndsAParkedSendWithItsItem) {
  asio::io_context ioc;
  auto [tx, rx] = bounded_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  StopTrigger trigger;
  auto parked = start(ioc, tx.send(2, WaitLimit(1h).or_stop(trigger.valve())));
  ioc.poll();
  { auto fired = std::move(trigger); }  // dropping the trigger fires it
  ioc.run();
  EXPECT_EQ(parked->value().error().reason, WaitError::Stopped);
  EXPECT_EQ(parked->value().error().value, 2);
  // The stopped send got its item 2 back, and the queue holds only item 1.
  EXPECT_EQ(rx.try_receive().value(), 1);
  EXPECT_EQ(rx.try_receive().error(), TryError::Empty);
}

TEST(BoundedQueue, CapacityZeroIsRefused) {
  EXPECT_THROW(bounded_queue<int>(0), std::invalid_argument);
}

TEST(BoundedQueue, ManyProducersOnAMultiThreadRuntime) {
  constexpr int kProducers = 8, kItems = 1000;
  Runtime rt(4);
  auto [tx, rx] = bounded_queue<std::pair<int, int>>(4);
  for (int p = 0; p < kProducers; ++p) {
    spawn(rt.executor(), [tx = tx, p]() -> Task<void> {
      // Each producer task holds its own copy of tx, so the queue closes only when every producer
      // has finished and dropped its copy.
      for (int i = 0; i < kItems; ++i) EXPECT_TRUE((co_await tx.send({p, i})).has_value());
    });
  }
  { auto last = std::move(tx); }
  auto counts = block_on(rt.executor(), [](QueueReceiver<std::pair<int, int>> rx) -> Task<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    for (;;) {
      auto item = co_await rx.receive();
      if (!item) break;
      auto [p, i] = *item;
      // Producers interleave freely, but items from any one producer must arrive in the order it
      // sent them.
      EXPECT_EQ(i, next[p]) << "producer " << p;
      next[p] = i + 1;
    }
    co_return next;
  }(std::move(rx)));
  EXPECT_EQ(counts, std::vector<int>(kProducers, kItems));
}

TEST(UnboundedChannel, NeverFullAndDrainsWithoutWaiting) {
  auto [tx, rx] = unbounded_channel<Unit>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(Unit{}).has_value());
  int drained = 0;
  while (rx.try_receive()) ++drained;
  EXPECT_EQ(drained, 10000);
  EXPECT_EQ(rx.try_receive().error(), TryError::Empty);
  // On this channel an async send completes without waiting.
  ASSERT_TRUE(run_one(tx.send(Unit{})).has_value());
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.try_receive().has_value());
  // The item sent before the last sender went away can still be received; only then does the
  // channel report Closed.
  EXPECT_EQ(rx.try_receive().error(), TryError::Closed);
}

TEST(UnboundedChannel, ClosedReceiverFailsTrySend) {
  auto [tx, rx] = unbounded_channel<int>();
  { auto gone = std::move(rx); }
  auto r = tx.try_send(1);
  ASSERT_FALSE(r.has_value());
  // With no receiver, try_send fails with Closed; the queue is never Full here.
  EXPECT_EQ(r.error().reason, TryError::Closed);
}

// --- semaphore and mutex -----------------------------------------------------

TEST(Semaphore, PermitsGoToWaitersInOrder) {
  asio::io_context ioc;
  Semaphore sem(1);
  auto held = sem.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(sem.available(), 0u);

  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    spawn(ioc.get_executor(), [&sem, &order, i]() -> Task<void> {
      auto permit = co_await sem.acquire();
      EXPECT_TRUE(permit.has_value());
      order.push_back(i);
    });
    // Each poll parks waiter i before the next one is spawned, so the waiters queue up as 0, 1, 2.
    ioc.poll();
  }
  EXPECT_TRUE(order.empty());
  held.reset();  // hands the permit to waiter 0, never to a newcomer
  // The permit was handed straight to waiter 0 when `held` was reset, before any task ran, so
  // try_acquire finds none.
  EXPECT_FALSE(sem.try_acquire().has_value());
  ioc.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // Each waiter drops its permit when its task ends, passing it on to the next waiter; after the
  // last one, the count is back to 1.
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, TimedOutAcquireTakesNoPermit) {
  Semaphore sem(1);
  auto held = sem.try_acquire();
  auto r = run_one(sem.acquire(1ms));
  // The timed-out acquire takes no permit, so releasing `held` brings the count back to 1.
  EXPECT_EQ(r.error(), WaitError::TimedOut);
  held.reset();
  EXPECT_EQ(sem.available(), 1u);
  auto again = run_one(sem.acquire());
  EXPECT_TRUE(again.has_value());
  EXPECT_EQ(sem.available(), 0u);
}

TEST(Semaphore, ExplicitReleaseAndCounting) {
  Semaphore sem(2);
  auto a = sem.try_acquire();
  auto b = sem.try_acquire();
  EXPECT_FALSE(sem.try_acquire().has_value());
  a->release();
  EXPECT_FALSE(static_cast<bool>(*a));
  EXPECT_EQ(sem.available(), 1u);
  a.reset();  // releasing twice gives back nothing more
  // `b` is still held, so 1 is available; destroying an already released permit does not raise the
  // count again.
  EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncMutex, HeldAcrossSuspensionsExcludesOtherTasks) {
  constexpr int kTasks = 16, kRounds = 200;
  Runtime rt(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  long counter = 0;  // guarded by `mutex` only
  std::vector<std::future<void>> done;
  for (int t = 0; t < kTasks; ++t) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    asio::co_spawn(
        rt.executor(),
        [&, p]() -> Task<void> {
          for (int r = 0; r < kRounds; ++r) {
            auto guard = co_await mutex.lock();
            // `inside` would become 1 for a second holder, so this check catches any overlap
            // between tasks.
            EXPECT_EQ(inside.fetch_add(1), 0);
            // The post suspends the task while it holds the lock, and it may resume on another of
            // the four threads; the lock must still keep other tasks out.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            // counter is a plain long, so the final total of 16 × 200 holds only if the mutex
            // really kept the tasks apart.
            ++counter;
            inside.fetch_sub(1);
          }
          p->set_value();
        },
        asio::detached);
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(counter, long{kTasks} * kRounds);
  // try_lock succeeding at the end shows that every guard was released.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

// --- time ----------------------------------------------------------------------

TEST(Sleep, Completes) {
  // The sleep is wrapped in a task that returns an int because run_one cannot store a void result.
  run_one([]() -> Task<int> {
    co_await sleep(1ms);
    co_return 0;
  }());
  // With a default valve, the sleep runs its full time and gives true.
  EXPECT_TRUE(run_one(sleep(1ms, StopValve())));
}

TEST(Sleep, StopValveCutsItShort) {
  asio::io_context ioc;
  StopTrigger trigger;
  auto out = start(ioc, sleep(1h, trigger.valve()));
  ioc.poll();
  std::thread firer([&] { trigger.fire(); });
  ioc.run();
  firer.join();
  // The stopped sleep gives false, and a valve that has already fired makes the sleep give false
  // without waiting.
  EXPECT_FALSE(out->value());
  EXPECT_FALSE(run_one(sleep(1h, trigger.valve())));  // already fired
}

TEST(WithTimeout, BodyThatFinishesGivesItsValue) {
  // The body's result comes back on the success side of with_timeout's result, and a void body
  // works too.
  auto r = run_one(with_timeout([](StopValve) -> Task<int> { co_return 42; }, 1h));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  auto v = run_one(with_timeout([](StopValve) -> Task<void> { co_return; }, 1h));
  EXPECT_TRUE(v.has_value());
}

TEST(WithTimeout, DeadlineStopsTheBodyAndWaitsForIt) {
  auto [tx, rx] = oneshot<int>();
  auto seen = std::make_shared<std::optional<WaitError>>();
  // rx is captured by reference rather than moved, so the receiver outlives the body.
  auto r = run_one(with_timeout(
      [&rx = rx, seen](StopValve stop) -> Task<int> {
        auto v = co_await rx.receive(stop_on(stop));
        if (!v) *seen = v.error();
        co_return v ? *v : -1;
      },
      1ms));
  // The 1 ms deadline fires the valve, and the body's receive ends with Stopped.
  EXPECT_EQ(r.error(), TimedOut{});
  // with_timeout returned only after the body had seen the stop.
  EXPECT_EQ(*seen, WaitError::Stopped);
  // The receiver is still alive, so the sender is not closed.
  EXPECT_FALSE(tx.is_closed());
}

TEST(WithTimeout, BodyExceptionPassesThrough) {
  // The body's exception comes out through both with_timeout and run_one.
  EXPECT_THROW((void)run_one(with_timeout([](StopValve) -> Task<int> {
                 throw std::runtime_error("boom");
                 co_return 0;
               }, 1h)),
               std::runtime_error);
}

// --- tasks -----------------------------------------------------------------------

TEST(SpawnBlocking, RunsOffTheRunTimeThreadsAndReturns) {
  asio::io_context ioc;
  auto io_thread = std::this_thread::get_id();
  auto out = start(ioc, []() -> Task<std::pair<std::thread::id, std::thread::id>> {
    auto worker = co_await spawn_blocking([] { return std::this_thread::get_id(); });
    co_return std::pair{worker, std::this_thread::get_id()};
  }());
  ioc.run();  // keeps running until the blocking job is back
  auto [worker, resumed] = out->value();
  // The job ran on a thread other than the io_context's thread, and the task came back to the
  // io_context's thread afterwards.
  EXPECT_NE(worker, io_thread);
  EXPECT_EQ(resumed, io_thread);
  auto none = run_one([]() -> Task<int> {
    int ran = 0;
    co_await spawn_blocking([&] { ran = 1; });
    co_return ran;
  }());
  EXPECT_EQ(none, 1);
  // An exception thrown inside the blocking job is rethrown to whoever awaits it.
  EXPECT_THROW(run_one(spawn_blocking([]() -> int { throw std::runtime_error("blocking"); })),
               std::runtime_error);
}

// `started` tells the test that the job is running before the Runtime is dropped; the 200 ms sleep
// makes sure the drop happens while the job is still going.
Task<void> block_for_a_while(std::promise<void>& started, std::atomic<bool>& finished) {
  co_await spawn_blocking([&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    finished = true;
  });
}

// A run time dropped while a blocking job of one of its tasks still runs (a name lookup, say)
// waits for that job: the job completes on the run time's context, which must still be there.
TEST(SpawnBlocking, ARunTimeDroppedWhileAJobRunsWaitsForIt) {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  {
    Runtime rt(2);
    spawn(rt.executor(), block_for_a_while(started, finished));
    // The Runtime is destroyed at the end of this block while the job is still asleep.
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

// A bare io_context has no Runtime to wait for its blocking jobs: it may go as soon as its run
// returns, while the pool thread is still letting go of the finished job. Several contexts at
// once make that moment likely; the sanitizers see a job that still touches a context's parts.
TEST(SpawnBlocking, ABareContextMayGoAsSoonAsItsRunReturns) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each create 300 fresh io_contexts through run_one.
    threads.emplace_back([] {
      for (int i = 0; i < 300; ++i) EXPECT_EQ(run_one(spawn_blocking([i] { return i; })), i);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(Spawn, EscapingExceptionIsLogged) {
  struct Sink final : log::Sink {
    void write(const log::Record& r) noexcept override {
      // Only records with this target are taken, so other log output does not set the promise.
      if (r.target == "qm_common::async") got.set_value(std::string(r.message));
    }
    std::promise<std::string> got;
  };
  auto sink = std::make_shared<Sink>();
  auto line = sink->got.get_future();
  log::set_sink(sink);
  Runtime rt(2);
  spawn(rt.executor(), []() -> Task<void> {
    throw std::runtime_error("lost task");
    co_return;
  }());
  // The text is the fixed prefix followed by the exception's what().
  EXPECT_EQ(line.get(), "detached task failed: lost task");
  // The default sink is put back so that later tests log as usual.
  log::set_sink(log::stderr_sink());
}

TEST(BlockOn, ReturnsValueAndPassesExceptions) {
  Runtime rt(2);
  EXPECT_EQ(block_on(rt.executor(), []() -> Task<int> { co_return 5; }()), 5);
  EXPECT_THROW(block_on(rt.executor(), []() -> Task<void> {
                 throw std::logic_error("x");
                 co_return;
               }()),
               std::logic_error);
}

// Waiters parked on an io_context that is destroyed leave the primitives
// usable: nothing stays listed, nothing is handed to a dead task.
TEST(Shutdown, DestroyedIoContextUnlistsItsWaiters) {
  auto [qtx, qrx] = bounded_queue<int>(1);
  auto [otx, orx] = oneshot<int>();
  Semaphore sem(1);
  auto held = sem.try_acquire();
  {
    asio::io_context ioc;
    ASSERT_TRUE(qtx.try_send(1).has_value());
    // The slots that start returns are dropped; only the primitives are checked after `ioc` is
    // gone.
    start(ioc, qtx.send(2));
    start(ioc, orx.receive(1h));
    start(ioc, sem.acquire());
    ioc.poll();
  }
  EXPECT_EQ(qrx.try_receive().value(), 1);
  EXPECT_EQ(qrx.try_receive().error(), TryError::Empty);  // the dead sender's item is not let in
  ASSERT_TRUE(otx.send(9).has_value());
  EXPECT_EQ(orx.try_receive().value(), 9);
  held.reset();
  EXPECT_EQ(sem.available(), 1u);  // not handed to the dead waiter
}

}  // namespace
}  // namespace qm::async
