/*
 * Runs a request and reply client over an encrypted message channel. Each request files a one-shot
 * reply slot under its message id, sends the message, and waits for either the reply or a time-out
 * shared by the whole connection. A single receive loop is started when the client is built. It
 * matches each incoming message to the slot filed under its id, and when the channel ends it drops
 * every remaining slot so that waiting requests finish. The client state (derived context keys,
 * sender, pending map, token counter) sits behind one shared mutex and is shared by every copy of
 * the client, by each request's cleanup guard and by the receive loop. Passphrases are hashed with
 * BLAKE2b-512 and encrypted under the to-server context key before they are sent. The high-level
 * calls each build one request, hand it to the typed request helper and return one field of the
 * reply.
 */
#include "oriel_keystore_api/oriel_client.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "oriel_keystore_api/config.hpp"
#include "oriel_keystore_api/pw_hash_limits.hpp"
#include "oriel_keystore_api/sodium_secretstream.hpp"
#include "qm_common/blocking.hpp"
#include "qm_common/deadline_keeper.hpp"
#include "qm_common/log.hpp"
#include "qm_common/oneshot.hpp"

namespace oriel_keystore_api {

namespace asio = boost::asio;
namespace qa = qm::async;
using qm::Err;
using qm::Result;
using qm::Unit;

namespace {

// Log target for the receive loop's warnings.
constexpr std::string_view kTarget = "oriel_keystore_api::oriel_client::async_io";
// Passphrases longer than this are hashed on the pool for blocking work.
constexpr std::size_t kInlineHashLimit = 51200;

// One filed reply slot, kept in `Cli::pending` under a message id; sending into `tx` delivers the
// reply to the waiting request, and dropping `tx` ends that request with "ConnectionAborted" (see
// `run_request`).
struct Pending {
  // Which request filed the entry: a replaced id must not take another request's entry away.
  std::uint64_t token;
  qa::OneshotSender<OrielApiEnum> tx;
};

// Hashes into a fresh 64-byte guarded buffer and opens the passphrase for reading only inside the
// fill callback. libsodium's return code is carried out of the callback through `rc`, so a buffer
// that was allocated but not filled still fails with "InternalSodium".
Result<SecretBuffer, OrielError> blake2b_512(const SecretBuffer& passphrase) {
  int rc = -1;
  auto hash = SecretBuffer::create(64, [&](std::span<std::uint8_t> out) {
    const auto p = passphrase.read();
    rc = crypto_generichash(out.data(), out.size(), p.bytes().data(), p.bytes().size(), nullptr, 0);
  });
  if (!hash) return Err(std::move(hash).error());
  if (rc != 0) return Err(OrielError("InternalSodium"));
  return std::move(*hash);
}

// The passphrase as it leaves the program: its BLAKE2b-512 hash, encrypted under `key`.
Task<Result<EncryptedPassphrase, OrielError>> encrypt_passphrase(SecretBuffer key, SecretBuffer passphrase) {
  using R = Result<EncryptedPassphrase, OrielError>;
  // Set on either branch. The large-input branch awaits the blocking pool with a lambda that
  // captures `passphrase` by reference; the coroutine frame keeps it alive across that wait.
  std::optional<Result<SecretBuffer, OrielError>> hash;
  if (passphrase.size() <= kInlineHashLimit) {
    hash.emplace(blake2b_512(passphrase));
  } else {
    auto hashed = co_await qa::spawn_blocking([&] { return blake2b_512(passphrase); });
    hash.emplace(std::move(hashed));
  }
  if (!*hash) co_return R(Err(std::move(*hash).error()));
  co_return EncryptedPassphrase::encrypt(key, **hash);
}

}  // namespace

struct OrielClient::Cli {
  Cli(SecretBuffer enc, SecretBuffer dec, S3Sender s)
      : enc_key(std::move(enc)), dec_key(std::move(dec)), sender(std::move(s)) {}

  // Guards every field below. The key getters and the sender copies take it shared; the pending
  // map and the token counter change only under an exclusive lock.
  std::shared_mutex mu;
  SecretBuffer enc_key;
  SecretBuffer dec_key;
  S3Sender sender;
  // Reply slots by message id, at most one per id; a newer request with the same id takes the
  // older one's place (see `request`).
  std::unordered_map<std::string, Pending> pending;
  // Incremented under the lock for each request, so every entry this client files carries its own
  // token.
  std::uint64_t next_token = 1;
  // The reply time-outs, fired by one task for the whole connection (see `DeadlineKeeper`).
  std::shared_ptr<qa::DeadlineKeeper> timeouts;
  // Fires when the client is gone: the time-out task then ends.
  qa::StopTrigger alive;
};

namespace {

using Cli = OrielClient::Cli;

// Owned by each request's task: removes the request's own pending entry on every way out.
class Clean {
 public:
  Clean(std::shared_ptr<Cli> cli, std::string id, std::uint64_t token)
      : cli_(std::move(cli)), id_(std::move(id)), token_(token) {}
  Clean(Clean&&) noexcept = default;
  Clean(const Clean&) = delete;
  Clean& operator=(const Clean&) = delete;
  Clean& operator=(Clean&&) = delete;
  // A moved-from guard has no `cli_` and does nothing. `dropped` is declared before `lk`, so it is
  // destroyed after the lock is released.
  ~Clean() {
    if (!cli_) return;
    std::optional<qa::OneshotSender<OrielApiEnum>> dropped;  // released after the lock
    std::unique_lock lk(cli_->mu);
    auto it = cli_->pending.find(id_);
    // Example: request A files id "x" with token 3, then request B files "x" with token 4 and
    // replaces A's entry. When A's guard runs it finds token 4 and leaves B's entry in place.
    if (it != cli_->pending.end() && it->second.token == token_) {
      dropped.emplace(std::move(it->second.tx));
      cli_->pending.erase(it);
    }
  }

 private:
  std::shared_ptr<Cli> cli_;
  std::string id_;
  std::uint64_t token_;
};

// Sends the message, then waits for the reply under a limit that fires on either the connection's
// time-out or the caller's `stop`. `clean` is a parameter and so lives in the coroutine frame; the
// pending entry is removed however the coroutine ends.
Task<Result<OrielApiEnum, OrielError>> run_request(Clean clean, S3Sender sender, OrielApiEnum msg,
                                                   qa::OneshotReceiver<OrielApiEnum> rx,
                                                   std::shared_ptr<qa::DeadlineKeeper> timeouts, qa::StopValve stop) {
  using R = Result<OrielApiEnum, OrielError>;
  // If the send fails or is stopped while it waits for the lane, the request ends with the
  // sender's error, and `clean` removes the reply slot.
  auto sent = co_await sender.send(std::move(msg), qa::stop_on(stop));
  if (!sent) co_return R(Err(std::move(sent).error()));
  // The reply time-out counts from the end of the send.
  auto timed_out = std::make_shared<qa::StopTrigger>();
  const auto ex = co_await asio::this_coro::executor;
  // Registers `timed_out` with the connection's keeper; the handle in `filed` is held until the
  // coroutine returns.
  const auto filed = timeouts->file(ex, timed_out);
  qa::WaitLimit limit = qa::stop_on(timed_out->valve());
  limit.or_stop(stop);
  auto reply = co_await rx.receive(std::move(limit));
  if (reply) co_return R(std::move(*reply));
  // A stop is attributed to whichever trigger fired, and the time-out wins when both did. A Closed
  // receiver, which is what a dropped sender gives, ends the request as "ConnectionAborted", and
  // so does TimedOut.
  switch (reply.error()) {
    case qa::WaitError::Stopped:
      if (timed_out->valve().fired()) co_return R(Err(OrielError("TimedOut")));
      co_return R(Err(OrielError("Interrupted", "the request was abandoned")));
    case qa::WaitError::TimedOut:
    case qa::WaitError::Closed: break;
  }
  co_return R(Err(OrielError("ConnectionAborted")));
}

// Lives as long as the connection. It reads messages until the receiver reports its end, hands
// each one to the slot filed under its id, then shuts down sending and empties the pending map.
Task<void> receive_loop(std::shared_ptr<Cli> cli, S3Sender sender, S3Receiver receiver) {
  for (;;) {
    auto item = co_await receiver.next();
    // An empty optional comes only once the channel has ended.
    if (!item) break;
    if (!*item) {
      qm::log::warn(kTarget, "incoming channel error: ", item->error().display());
      continue;  // the channel has ended; the next item says so
    }
    OrielApiEnum& msg = **item;
    std::optional<qa::OneshotSender<OrielApiEnum>> tx;
    {
      std::unique_lock lk(cli->mu);
      // The entry is removed here, so a second reply with the same id finds nothing and is
      // dropped.
      auto it = cli->pending.find(msg.msg_id());
      if (it != cli->pending.end()) {
        tx.emplace(std::move(it->second.tx));
        cli->pending.erase(it);
      }
    }
    // A reply nobody waits for (late, unknown or answered already) is dropped without a word.
    // The request's task runs on from here, on this thread, until it next waits (typically for
    // its next reply): handing it to another thread would cost more than the rest of the round
    // trip. Nothing is locked here.
    if (tx) (void)tx->send_resuming_here(std::move(msg));
  }
  (void)co_await sender.shutdown();
  qm::log::warn(kTarget, "oriel connection recv loop ended");
  // The map is swapped out under the lock and destroyed when the coroutine ends, after the lock
  // has been released.
  std::unordered_map<std::string, Pending> waiting;
  {
    std::unique_lock lk(cli->mu);
    waiting.swap(cli->pending);
  }
  // Dropping the one-shot senders ends every waiting request with "ConnectionAborted".
}

// Requires the server's reported public key to equal `expected` before it returns the version
// string; the version itself is checked elsewhere (see `priv_check_hello_ver`).
Task<Result<std::string, OrielError>> hello_impl(OrielClient client, BinDataSized<32> expected) {
  using R = Result<std::string, OrielError>;
  OrielApiEnum req(OrielApiReqHello{new_msg_id()});
  auto res = co_await priv_oriel_api_request<OrielApiResHello>(client, std::move(req));
  if (!res) co_return R(Err(std::move(res).error()));
  if (!(res->server_pub_key == expected)) {
    co_return R(Err(OrielError("ServerPubKeyMismatch",
                               "expected " + expected.display() + " != returned " + res->server_pub_key.display())));
  }
  co_return R(std::move(res->version));
}

// The passphrase is hashed and encrypted under the to-server context key before the request is
// built; the reply's contents are not used.
Task<Result<Unit, OrielError>> unlock_impl(OrielClient client, SecretBuffer passphrase) {
  using R = Result<Unit, OrielError>;
  auto encrypted = co_await encrypt_passphrase(client.get_enc_ctx_key(), std::move(passphrase));
  if (!encrypted) co_return R(Err(std::move(encrypted).error()));
  OrielApiEnum req(OrielApiReqUnlock::make(std::move(*encrypted)));
  auto res = co_await priv_oriel_api_request<OrielApiResUnlock>(client, std::move(req));
  if (!res) co_return R(Err(std::move(res).error()));
  co_return R(Unit{});
}

Task<Result<OrielEntryInfo, OrielError>> get_entry_impl(OrielClient client, std::string tag) {
  using R = Result<OrielEntryInfo, OrielError>;
  OrielApiEnum req(OrielApiReqGetEntry{new_msg_id(), std::move(tag)});
  auto res = co_await priv_oriel_api_request<OrielApiResGetEntry>(client, std::move(req));
  if (!res) co_return R(Err(std::move(res).error()));
  co_return R(std::move(res->entry_info));
}

// The password-hash limits are sent only together with a deep-lock passphrase; without one, the
// request carries no deep-lock record.
Task<Result<SeedInfo, OrielError>> new_seed_impl(OrielClient client, std::string tag,
                                                 std::optional<SecretBuffer> deep_lock_passphrase, bool exportable,
                                                 PwHashLimits limits) {
  using R = Result<SeedInfo, OrielError>;
  OrielApiReqNewSeed record;
  record.msg_id = new_msg_id();
  record.tag = std::move(tag);
  record.exportable = exportable;
  if (deep_lock_passphrase) {
    auto encrypted = co_await encrypt_passphrase(client.get_enc_ctx_key(), std::move(*deep_lock_passphrase));
    if (!encrypted) co_return R(Err(std::move(encrypted).error()));
    DeepLockPassphrase deep;
    deep.ops_limit = limits.ops_limit;
    deep.mem_limit = limits.mem_limit;
    deep.passphrase = std::move(*encrypted);
    record.deep_lock_passphrase.emplace(std::move(deep));
  }
  OrielApiEnum req(std::move(record));
  auto res = co_await priv_oriel_api_request<OrielApiResNewSeed>(client, std::move(req));
  if (!res) co_return R(Err(std::move(res).error()));
  co_return R(std::move(res->seed_info));
}

// Of the high-level calls, only this one forwards a caller's `stop` to the request.
Task<Result<BinDataSized<64>, OrielError>> sign_impl(OrielClient client, BinDataSized<32> pub_key,
                                                     std::optional<SecretBuffer> deep_lock_passphrase, sb::Bytes data,
                                                     qa::StopValve stop) {
  using R = Result<BinDataSized<64>, OrielError>;
  OrielApiReqSignByPubKey record;
  record.msg_id = new_msg_id();
  record.pub_key = std::move(pub_key);
  record.data = std::move(data);
  if (deep_lock_passphrase) {
    auto encrypted = co_await encrypt_passphrase(client.get_enc_ctx_key(), std::move(*deep_lock_passphrase));
    if (!encrypted) co_return R(Err(std::move(encrypted).error()));
    record.deep_lock_passphrase.emplace(std::move(*encrypted));
  }
  OrielApiEnum req(std::move(record));
  auto res = co_await priv_oriel_api_request<OrielApiResSignByPubKey>(client, std::move(req), std::move(stop));
  if (!res) co_return R(Err(std::move(res).error()));
  co_return R(std::move(res->signature));
}

}  // namespace

// Derives the to-server key from the sender's encrypting key and the to-client key from its
// decrypting key. It then starts the time-out keeper and the receive loop on the current executor.
// The loop holds a reference to `Cli`, so the state outlives every client copy until the loop
// ends.
Task<Result<OrielClient, OrielError>> new_async_io_oriel_client(S3Sender sender, S3Receiver receiver,
                                                                std::chrono::milliseconds request_timeout) {
  using R = Result<OrielClient, OrielError>;
  auto enc = derive_context_key(sender.get_enc_ctx_key(), kToServerContextKey);
  if (!enc) co_return R(Err(std::move(enc).error()));
  auto dec = derive_context_key(sender.get_dec_ctx_key(), kToClientContextKey);
  if (!dec) co_return R(Err(std::move(dec).error()));
  // `sender` is copied into `Cli` here and moved into the loop below; both copies share one
  // `Inner` and so one connection.
  auto cli = std::make_shared<Cli>(std::move(*enc), std::move(*dec), sender);
  auto ex = co_await asio::this_coro::executor;
  cli->timeouts = qa::DeadlineKeeper::start(ex, request_timeout, cli->alive.valve());
  qa::spawn(ex, receive_loop(cli, std::move(sender), std::move(receiver)));
  co_return R(OrielClient(std::move(cli)));
}

SecretBuffer OrielClient::get_enc_ctx_key() const {
  std::shared_lock lk(cli_->mu);
  return cli_->enc_key;
}

SecretBuffer OrielClient::get_dec_ctx_key() const {
  std::shared_lock lk(cli_->mu);
  return cli_->dec_key;
}

// The sender is copied under the lock and its shutdown runs outside it, because the returned task
// runs after this function has returned.
Task<Result<Unit, OrielError>> OrielClient::shutdown() const {
  std::optional<S3Sender> sender;
  {
    std::shared_lock lk(cli_->mu);
    sender.emplace(cli_->sender);
  }
  return sender->shutdown();
}

// Does not wait for the send lane, unlike `shutdown` (see `S3Sender::close`).
void OrielClient::close() const {
  std::shared_lock lk(cli_->mu);
  cli_->sender.close();
}

// Files the reply slot under the message's id before anything is sent, so a reply that arrives
// quickly already finds it. A slot already filed under the same id is taken out, and it is
// destroyed only after the lock is released. The token ties the cleanup guard to this request's
// own entry.
Task<Result<OrielApiEnum, OrielError>> OrielClient::request(OrielApiEnum msg, qa::StopValve stop) const {
  auto [tx, rx] = qa::oneshot<OrielApiEnum>();
  std::string id = msg.msg_id();
  std::optional<qa::OneshotSender<OrielApiEnum>> replaced;
  std::optional<S3Sender> sender;
  std::uint64_t token;
  std::shared_ptr<qa::DeadlineKeeper> timeouts;
  {
    std::unique_lock lk(cli_->mu);
    token = cli_->next_token++;
    auto it = cli_->pending.find(id);
    if (it != cli_->pending.end()) {
      replaced.emplace(std::move(it->second.tx));
      cli_->pending.erase(it);
    }
    cli_->pending.emplace(id, Pending{token, std::move(tx)});
    sender.emplace(cli_->sender);
    timeouts = cli_->timeouts;
  }
  // The request that filed the replaced entry ends now, with "ConnectionAborted".
  replaced.reset();
  // The guard, the sender copy and the reply receiver all move into the returned task.
  return run_request(Clean(cli_, std::move(id), token), std::move(*sender), std::move(msg), std::move(rx),
                     std::move(timeouts), std::move(stop));
}

Task<Result<std::string, OrielError>> OrielClient::hello(BinDataSized<32> expected_server_pub_key) const {
  return hello_impl(*this, std::move(expected_server_pub_key));
}

Task<Result<Unit, OrielError>> OrielClient::unlock(SecretBuffer passphrase) const {
  return unlock_impl(*this, std::move(passphrase));
}

Task<Result<OrielEntryInfo, OrielError>> OrielClient::get_entry(std::string tag) const {
  return get_entry_impl(*this, std::move(tag));
}

Task<Result<SeedInfo, OrielError>> OrielClient::new_seed(std::string tag, std::optional<SecretBuffer> deep_lock_passphrase,
                                                         bool exportable) const {
  // The limits are those of the thread that asks.
  return new_seed_impl(*this, std::move(tag), std::move(deep_lock_passphrase), exportable,
                       pw_hash_limits(pw_hash_limits_level()));
}

Task<Result<BinDataSized<64>, OrielError>> OrielClient::sign_by_pub_key(BinDataSized<32> pub_key,
                                                                        std::optional<SecretBuffer> deep_lock_passphrase,
                                                                        sb::Bytes data, qa::StopValve stop) const {
  return sign_impl(*this, std::move(pub_key), std::move(deep_lock_passphrase), std::move(data), std::move(stop));
}

// Derives a 32-byte subkey from `parent` with libsodium's KDF, using the spec's subkey id and
// context. A parent of the wrong length is refused before anything is allocated.
Result<SecretBuffer, OrielError> derive_context_key(const SecretBuffer& parent, ContextKeySpec spec) {
  if (parent.size() != crypto_kdf_KEYBYTES) return Err(OrielError("InternalSodium"));
  int rc = -1;
  auto key = SecretBuffer::create(32, [&](std::span<std::uint8_t> out) {
    const auto p = parent.read();
    rc = crypto_kdf_derive_from_key(out.data(), out.size(), spec.subkey_id, spec.context, p.bytes().data());
  });
  if (!key) return Err(std::move(key).error());
  if (rc != 0) return Err(OrielError("InternalSodium"));
  return std::move(*key);
}

// Passes when exact matching is off, or when the version equals kExactServerVersion byte for byte;
// even a trailing space makes it fail.
Result<Unit, OrielError> priv_check_hello_ver(bool exact, std::string_view version) {
  if (!exact || version == kExactServerVersion) return Unit{};
  return Err(OrielError("Invalid oriel server version, this client requires '" + std::string(kExactServerVersion) +
                        "', but got '" + std::string(version) + "'."));
}

}  // namespace oriel_keystore_api
