#include "quillmesh_keystore/meta_oriel_client.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "oriel_keystore_api/ipc_keystore.hpp"
#include "qm_common/log.hpp"

namespace quillmesh_keystore {

namespace asio = boost::asio;
namespace qa = qm::async;
using oka::OrielClient;
using oka::OrielError;
using qm::Err;
using qm::Result;
using qm::Unit;

namespace {

constexpr std::string_view kTarget = MetaOrielClient::kLogTarget;

// The current connection; the lock is held only to copy it out or to replace it.
class Slot {
 public:
  explicit Slot(OrielClient c) : client_(std::move(c)) {}
  OrielClient get() const {
    std::lock_guard lk(mu_);
    return client_;
  }
  // Puts `next` in place; gives the one it replaced.
  OrielClient replace(OrielClient next) {
    std::lock_guard lk(mu_);
    std::swap(client_, next);
    return next;
  }

 private:
  mutable std::mutex mu_;
  OrielClient client_;
};

using CheckReceiver = qa::QueueReceiver<Unit>;

// Takes every queued signal without waiting; false when the channel has closed.
bool drain(const CheckReceiver& rx) {
  for (;;) {
    auto r = rx.try_receive();
    if (r) continue;
    return r.error() != qa::TryError::Closed;
  }
}

oka::IpcKeystoreClientOptions options_for(const qm::url::Url& url, const oka::SecretBuffer& passphrase,
                                          const MetaOrielClientTimings& timings) {
  return oka::IpcKeystoreClientOptions{url, passphrase, true, timings.connection};
}

Task<void> ticker(CheckSender tx, qa::StopValve client_alive, std::chrono::milliseconds interval) {
  bool running = true;
  while (running) {
    const bool slept = co_await qa::sleep(interval, client_alive);  // false: the client is gone
    running = slept && tx.try_send(Unit{}).has_value();              // false: the check task is gone
  }
}

Task<void> check_and_reconnect(CheckReceiver rx, std::shared_ptr<Slot> slot, std::string tag, qm::url::Url url,
                               oka::SecretBuffer passphrase, MetaOrielClientTimings timings) {
  bool open = true;
  while (open) {
    auto signal = co_await rx.receive();
    if (!signal || !drain(rx)) break;

    OrielClient client = slot->get();  // serves every request of this check
    // (Results are named: g++ 12 miscompiles co_await inside a condition.)
    auto found = co_await client.get_entry(tag);
    if (found) continue;
    // A missing probe entry is made; whether that works does not matter, the second lookup decides.
    auto made = co_await client.new_seed(tag, std::nullopt, false);
    (void)made;
    auto found_again = co_await client.get_entry(tag);
    if (found_again) continue;

    auto backoff = timings.backoff_start;
    for (;;) {
      if (!drain(rx)) {
        open = false;
        break;
      }
      backoff = next_backoff(backoff, timings.backoff_max);
      if (timings.backoff_sleep) {
        co_await timings.backoff_sleep(backoff);
      } else {
        co_await qa::sleep(backoff);
      }
      auto options = options_for(url, passphrase, timings);
      qm::log::warn(kTarget, "oriel connection lost, attempting reconnect");
      auto next = co_await oka::ipc_keystore_connect_options(std::move(options));
      if (!next) {
        const std::string err = next.error().display();
        qm::log::error(kTarget, "oriel connect error", qm::log::field("err", err));
        continue;
      }
      // The replaced connection is given up for good: closing it ends its receive loop and
      // socket now, whatever the keystore on the other end does.
      slot->replace(std::move(*next)).close();
      qm::log::info(kTarget, "oriel reconnect success");
      break;
    }
  }
  slot->get().close();
}

// The signing deadlines of one client. One task (`keep_deadlines`) fires them, rather than a
// timer task per signing: starting and ending a task of its own cost every signing two
// hand-overs between run-time threads. A signing files its deadline at its first run and
// withdraws it when it ends, neither of which wakes anybody.
class Deadlines {
 public:
  using Key = std::pair<qa::Clock::time_point, std::uint64_t>;

  // `kept`: a keeping task is started for these deadlines.
  explicit Deadlines(bool kept) : keeper_gone_(!kept) {}

  // Files a deadline; nothing when the keeping task has ended (the caller keeps it itself).
  std::optional<Key> add(qa::Clock::time_point at, std::shared_ptr<qa::StopTrigger> trigger) {
    std::lock_guard lk(mu_);
    if (keeper_gone_) return std::nullopt;
    const Key key{at, next_id_++};
    due_.emplace(key, std::move(trigger));
    return key;
  }
  void withdraw(const Key& key) {
    std::shared_ptr<qa::StopTrigger> dropped;  // released after the lock
    std::lock_guard lk(mu_);
    auto it = due_.find(key);
    if (it == due_.end()) return;
    dropped = std::move(it->second);
    due_.erase(it);
  }
  // Fires every deadline that has passed; gives the next one. With `last`, the keeper ends
  // here when none is left.
  std::optional<qa::Clock::time_point> fire_due(qa::Clock::time_point now, bool last) {
    std::vector<std::shared_ptr<qa::StopTrigger>> fired;
    std::optional<qa::Clock::time_point> next;
    {
      std::lock_guard lk(mu_);
      while (!due_.empty() && due_.begin()->first.first <= now) {
        fired.push_back(std::move(due_.begin()->second));
        due_.erase(due_.begin());
      }
      if (!due_.empty()) next = due_.begin()->first.first;
      if (last && !next) keeper_gone_ = true;
    }
    for (auto& t : fired) t->fire();  // stop callbacks run here, not under the lock
    return next;
  }

 private:
  std::mutex mu_;
  std::map<Key, std::shared_ptr<qa::StopTrigger>> due_;
  std::uint64_t next_id_ = 0;
  bool keeper_gone_;
};

// Sleeps until the earliest filed deadline and fires what is due. With nothing filed it sleeps
// one signing deadline: whatever is filed meanwhile is due later than that, so a new deadline
// never needs an earlier wake. Once the client is gone it keeps the deadlines still filed and
// then ends.
Task<void> keep_deadlines(std::shared_ptr<Deadlines> deadlines, qa::StopValve client_alive,
                          std::chrono::milliseconds period) {
  for (;;) {
    const bool alive = !client_alive.fired();
    const auto next = deadlines->fire_due(qa::Clock::now(), !alive);
    if (!alive && !next) co_return;
    const qa::Duration wait = next ? *next - qa::Clock::now() : qa::Duration(period);
    if (alive) {
      co_await qa::sleep(wait, client_alive);
    } else {
      co_await qa::sleep(wait);
    }
  }
}

// A deadline beyond what the clock can count means none.
bool has_deadline(std::chrono::milliseconds deadline) {
  return deadline < std::chrono::duration_cast<std::chrono::milliseconds>(qa::Duration::max()) / 2;
}

// The keeper wakes once per signing deadline when idle; shorter deadlines than this (tests
// only) are kept by a timer of each signing's own instead.
constexpr std::chrono::milliseconds kShortestKeptDeadline{50};

bool keeps_deadlines(std::chrono::milliseconds deadline) {
  return has_deadline(deadline) && deadline >= kShortestKeptDeadline;
}

}  // namespace

std::chrono::milliseconds next_backoff(std::chrono::milliseconds last, std::chrono::milliseconds max) {
  return std::min(last * 2, max);
}

struct MetaOrielClient::Shared {
  Shared(std::shared_ptr<Slot> s, CheckSender tx, MetaOrielClientTimings t)
      : slot(std::move(s)), check_sender(std::move(tx)), timings(t) {}
  std::shared_ptr<Slot> slot;
  CheckSender check_sender;
  MetaOrielClientTimings timings;
  std::shared_ptr<Deadlines> deadlines = std::make_shared<Deadlines>(keeps_deadlines(timings.sign_deadline));
  // Fires when the last copy of the client is dropped: the ticker ends.
  qa::StopTrigger alive;
};

Task<Result<MetaOrielClient, OrielError>> MetaOrielClient::connect_and_start(qm::url::Url url,
                                                                             Result<oka::SecretBuffer, OrielError> passphrase,
                                                                             MetaOrielClientTimings timings) {
  using R = Result<MetaOrielClient, OrielError>;
  if (!passphrase) co_return R(Err(std::move(passphrase).error()));
  auto options = options_for(url, *passphrase, timings);
  auto client = co_await oka::ipc_keystore_connect_options(std::move(options));
  if (!client) co_return R(Err(std::move(client).error()));

  auto slot = std::make_shared<Slot>(std::move(*client));
  auto [tx, rx] = qa::unbounded_channel<Unit>();
  // The first check runs as soon as the check task starts.
  (void)tx.try_send(Unit{});
  auto shared = std::make_shared<Shared>(slot, tx, timings);
  auto ex = co_await asio::this_coro::executor;
  qa::spawn(ex, ticker(tx, shared->alive.valve(), timings.check_interval));
  if (keeps_deadlines(timings.sign_deadline)) {
    qa::spawn(ex, keep_deadlines(shared->deadlines, shared->alive.valve(), timings.sign_deadline));
  }
  qa::spawn(ex, check_and_reconnect(std::move(rx), std::move(slot), std::string(kProbeTag), std::move(url),
                                    std::move(*passphrase), timings));
  co_return R(MetaOrielClient(std::move(shared)));
}

Task<Result<MetaOrielClient, OrielError>> MetaOrielClient::create(qm::url::Url connection_url,
                                                                  std::string_view passphrase,
                                                                  MetaOrielClientTimings timings) {
  // Copied into guarded memory before the caller's text can go away.
  auto bytes = oka::SecretBuffer::copy_of(
      std::span(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()));
  return connect_and_start(std::move(connection_url), std::move(bytes), timings);
}

OrielClient MetaOrielClient::current_client() const { return shared_->slot->get(); }

CheckSender MetaOrielClient::check_sender() const { return shared_->check_sender; }

void MetaOrielClient::request_check() const { (void)shared_->check_sender.try_send(Unit{}); }

const MetaOrielClientTimings& MetaOrielClient::timings() const { return shared_->timings; }

namespace {

// Fires `deadline` unless `done` fires first.
Task<void> deadline_timer(std::chrono::milliseconds after, std::shared_ptr<qa::StopTrigger> deadline, qa::StopValve done) {
  const bool elapsed = co_await qa::sleep(after, std::move(done));  // named, see above
  if (elapsed) deadline->fire();
}

// Withdraws a filed deadline on every way out of the signing.
class FiledDeadline {
 public:
  FiledDeadline(std::shared_ptr<Deadlines> deadlines, Deadlines::Key key)
      : deadlines_(std::move(deadlines)), key_(key) {}
  FiledDeadline(const FiledDeadline&) = delete;
  FiledDeadline& operator=(const FiledDeadline&) = delete;
  ~FiledDeadline() { deadlines_->withdraw(key_); }

 private:
  std::shared_ptr<Deadlines> deadlines_;
  Deadlines::Key key_;
};

Task<Result<quillmesh::Signature, OrielError>> sign_with(OrielClient client, CheckSender check,
                                                         std::shared_ptr<Deadlines> deadlines,
                                                         quillmesh::AgentPubKey key,
                                                         std::shared_ptr<const sb::Bytes> data,
                                                         std::chrono::milliseconds deadline) {
  using R = Result<quillmesh::Signature, OrielError>;
  // The deadline runs from here, the first run of the task. It stops the request's waits (for
  // the send lane and for the reply) rather than running the request as a task of its own, so
  // that a signing costs no extra hand-over between threads.
  auto expired = std::make_shared<qa::StopTrigger>();
  qa::StopTrigger done;
  std::optional<FiledDeadline> filed;
  if (has_deadline(deadline)) {
    if (auto key = deadlines->add(qa::Clock::now() + deadline, expired)) {
      filed.emplace(deadlines, *key);
    } else {
      // The client's deadline keeper has ended already: this signing keeps its own.
      const auto ex = co_await asio::this_coro::executor;
      qa::spawn(ex, deadline_timer(deadline, expired, done.valve()));
    }
  }

  std::array<std::uint8_t, 32> core{};
  std::copy(key.core().begin(), key.core().end(), core.begin());
  const oka::BinDataSized<32> pub_key(core);
  auto signed_data = co_await client.sign_by_pub_key(pub_key, std::nullopt, *data, expired->valve());
  done.fire();
  if (!signed_data) {
    // An abandoned request asks for no check: the ticker covers a keystore that stopped answering.
    if (expired->valve().fired()) co_return R(Err(OrielError("deadline has elapsed")));
    // The connection may be gone: have it checked now rather than at the next tick.
    (void)check.try_send(Unit{});
    co_return R(Err(std::move(signed_data).error()));
  }
  quillmesh::Signature sig;
  const auto& bytes = signed_data->bytes();
  std::copy(bytes.begin(), bytes.end(), sig.bytes.begin());
  co_return R(sig);
}

}  // namespace

Task<Result<quillmesh::Signature, OrielError>> MetaOrielClient::sign(quillmesh::AgentPubKey key,
                                                                     std::shared_ptr<const sb::Bytes> data) const {
  return sign_with(current_client(), check_sender(), shared_->deadlines, std::move(key), std::move(data),
                   shared_->timings.sign_deadline);
}

}  // namespace quillmesh_keystore
