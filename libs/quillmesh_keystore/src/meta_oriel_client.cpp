#include "quillmesh_keystore/meta_oriel_client.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "oriel_keystore_api/ipc_keystore.hpp"
#include "qm_common/deadline_keeper.hpp"
#include "qm_common/log.hpp"
#include "qm_common/queue.hpp"
#include "qm_common/sleep.hpp"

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
  // Fires when the last copy of the client is dropped: the ticker ends.
  qa::StopTrigger alive;
  // The signings' deadlines: one task fires them, rather than a timer task per signing, whose
  // start and end cost every signing two hand-overs between run-time threads.
  std::shared_ptr<qa::DeadlineKeeper> deadlines;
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
  shared->deadlines = qa::DeadlineKeeper::start(ex, timings.sign_deadline, shared->alive.valve());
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

Task<Result<quillmesh::Signature, OrielError>> sign_with(OrielClient client, CheckSender check,
                                                         std::shared_ptr<qa::DeadlineKeeper> deadlines,
                                                         quillmesh::AgentPubKey key,
                                                         std::shared_ptr<const sb::Bytes> data) {
  using R = Result<quillmesh::Signature, OrielError>;
  // The deadline runs from here, the first run of the task. It stops the request's waits (for
  // the send lane and for the reply) rather than running the request as a task of its own, so
  // that a signing costs no extra hand-over between threads.
  auto expired = std::make_shared<qa::StopTrigger>();
  const auto ex = co_await asio::this_coro::executor;
  const auto filed = deadlines->file(ex, expired);

  std::array<std::uint8_t, 32> core{};
  std::copy(key.core().begin(), key.core().end(), core.begin());
  const oka::BinDataSized<32> pub_key(core);
  auto signed_data = co_await client.sign_by_pub_key(pub_key, std::nullopt, *data, expired->valve());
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
  return sign_with(current_client(), check_sender(), shared_->deadlines, std::move(key), std::move(data));
}

}  // namespace quillmesh_keystore
