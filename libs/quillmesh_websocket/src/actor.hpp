#pragma once
// A small actor: one state value owned by its own task. Callers send commands that run one at
// a time, in queue order, each with exclusive access to the state, and await their results.
// The command queue is bounded; a caller that finds it full waits for room.
//
// After `shutdown` the actor takes no new commands (they fail with `Disconnected`), still runs
// the ones already queued, then stops and destroys its state. A command that is dropped
// unrun fails with `Dropped`. When every handle is gone the actor stops as well.

#include <atomic>
#include <memory>
#include <type_traits>

#include "qm_common/oneshot.hpp"
#include "qm_common/queue.hpp"
#include "qm_common/stop.hpp"
#include "qm_common/task.hpp"
#include "qm_common/wait.hpp"
#include "quillmesh_websocket/error.hpp"

namespace quillmesh_websocket::detail {

namespace qa = qm::async;

template <class S>
class Actor {
  struct Command {
    virtual ~Command() = default;
    virtual void run(S& state) = 0;
  };
  using CommandPtr = std::unique_ptr<Command>;

  template <class F, class R>
  struct Call final : Command {
    Call(F f, qa::OneshotSender<R> tx) : f(std::move(f)), tx(std::move(tx)) {}
    void run(S& state) override { (void)tx.send(f(state)); }
    F f;
    qa::OneshotSender<R> tx;
  };

  struct Core {
    explicit Core(qa::QueueReceiver<CommandPtr> rx) : rx(std::move(rx)) {}
    qa::QueueReceiver<CommandPtr> rx;
    qa::StopTrigger stop;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};
  };

 public:
  static Actor start(const qa::Executor& ex, S state, std::size_t capacity = 32) {
    auto queue = qa::bounded_queue<CommandPtr>(capacity);
    auto core = std::make_shared<Core>(std::move(queue.second));
    qa::spawn(ex, run(core, std::make_unique<S>(std::move(state))));
    return Actor(std::move(core), std::move(queue.first));
  }

  bool is_active() const noexcept { return !core_->stopping.load() && !core_->ended.load(); }

  void shutdown() const {
    core_->stopping.store(true);
    core_->rx.close();
    core_->stop.fire();
  }

  // Runs `f(state)` on the actor and gives its result.
  template <class F>
  qa::Task<qm::Result<std::invoke_result_t<F&, S&>, ActorError>> invoke(F f) const {
    using R = std::invoke_result_t<F&, S&>;
    using Out = qm::Result<R, ActorError>;
    auto channel = qa::oneshot<R>();
    CommandPtr cmd = std::make_unique<Call<F, R>>(std::move(f), std::move(channel.first));
    auto sent = co_await tx_.send(std::move(cmd));
    if (!sent) {
      ActorError e;
      e.kind = ActorError::Kind::Disconnected;
      co_return Out(qm::Err(e));
    }
    auto got = co_await channel.second.receive();
    if (!got) {
      ActorError e;
      e.kind = ActorError::Kind::Dropped;
      co_return Out(qm::Err(e));
    }
    co_return Out(std::move(got.value()));
  }

 private:
  Actor(std::shared_ptr<Core> core, qa::QueueSender<CommandPtr> tx) : core_(std::move(core)), tx_(std::move(tx)) {}

  static qa::Task<void> run(std::shared_ptr<Core> core, std::unique_ptr<S> state) {
    const qa::StopValve stop = core->stop.valve();
    for (;;) {
      auto cmd = co_await core->rx.receive(qa::stop_on(stop));
      if (cmd) {
        cmd.value()->run(*state);
        continue;
      }
      if (cmd.error() == qa::WaitError::Stopped) {
        // Shut down: the queue takes nothing more; run what was queued before.
        for (auto rest = core->rx.try_receive(); rest; rest = core->rx.try_receive()) rest.value()->run(*state);
      }
      break;
    }
    core->ended.store(true);
    state.reset();
  }

  std::shared_ptr<Core> core_;
  qa::QueueSender<CommandPtr> tx_;
};

}  // namespace quillmesh_websocket::detail
