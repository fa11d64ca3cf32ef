#pragma once
// `OrielClient`: request and reply over one encrypted keystore connection.
//
// A request files a pending entry under its message id and sends; the connection's receive
// loop (one detached task) hands each incoming message to the entry with the same id. A request
// waits for its reply at most the reply time-out, counted from the end of its send. When the
// connection ends, every waiting request ends with "ConnectionAborted".
//
// Asio coroutines, but no sockets: the channel types are only named here.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "oriel_keystore_api/encoding_types.hpp"
#include "oriel_keystore_api/error.hpp"
#include "oriel_keystore_api/oriel_api.hpp"
#include "oriel_keystore_api/secret_buffer.hpp"
#include "oriel_keystore_api/task.hpp"
#include "qm_common/result.hpp"
#include "qm_common/stop.hpp"

namespace oriel_keystore_api {

// The client's context keys are derived from the connection's session keys; the keystore
// derives the same two from its own.
struct ContextKeySpec {
  std::uint64_t subkey_id;
  const char* context;  // 8 bytes
};
class S3Sender;
class S3Receiver;
class OrielClient;

// Derives the client's context keys from the channel's (encrypting: subkey 142, context
// "ToSrvCxK"; decrypting: subkey 42, "ToCliCxK"), starts the receive loop on the calling task's
// executor and gives the client. The reply time-out is 30 s outside tests.
Task<qm::Result<OrielClient, OrielError>> new_async_io_oriel_client(
    S3Sender sender, S3Receiver receiver, std::chrono::milliseconds request_timeout = std::chrono::seconds(30));

// Encrypts what the program sends under a context key (the unlock passphrase), from the
// program's sending session key.
inline constexpr ContextKeySpec kToServerContextKey{142, "ToSrvCxK"};
// The keystore's counterpart, from the program's receiving session key.
inline constexpr ContextKeySpec kToClientContextKey{42, "ToCliCxK"};

// A 32-byte context key in guarded memory; "InternalSodium" on failure.
qm::Result<SecretBuffer, OrielError> derive_context_key(const SecretBuffer& parent, ContextKeySpec spec);

class OrielClient {
 public:
  struct Cli;

  SecretBuffer get_enc_ctx_key() const;
  SecretBuffer get_dec_ctx_key() const;

  // Closes the sending direction once the send lane is free.
  Task<qm::Result<qm::Unit, OrielError>> shutdown() const;
  // Ends the connection now (both directions): the receive loop ends and every waiting request
  // fails with "ConnectionAborted". For connections that are given up or replaced.
  void close() const;

  // Files the pending entry at once (an entry under the same id is replaced, and the request
  // that filed it ends with "ConnectionAborted"); the task sends and waits for the reply. A
  // resError reply is a reply here. `stop` ends the wait early (the caller's own deadline).
  Task<qm::Result<OrielApiEnum, OrielError>> request(OrielApiEnum msg, qm::async::StopValve stop = {}) const;

  // ----- typed requests: a resError reply gives its error, another variant than expected
  // "Invalid response type: " and the reply's debug text. -----

  // reqHello; checks that the keystore holds `expected_server_pub_key` ("ServerPubKeyMismatch",
  // "expected <URL key> != returned <reply key>") and gives its version.
  Task<qm::Result<std::string, OrielError>> hello(BinDataSized<32> expected_server_pub_key) const;
  // reqUnlock with the BLAKE2b-512 hash of the passphrase, encrypted under the encrypting
  // context key.
  Task<qm::Result<qm::Unit, OrielError>> unlock(SecretBuffer passphrase) const;
  Task<qm::Result<OrielEntryInfo, OrielError>> get_entry(std::string tag) const;
  // A deep-lock passphrase, when given, travels hashed and encrypted like the unlock passphrase,
  // with the calling thread's password-hash limits.
  Task<qm::Result<SeedInfo, OrielError>> new_seed(std::string tag, std::optional<SecretBuffer> deep_lock_passphrase,
                                                  bool exportable) const;
  Task<qm::Result<BinDataSized<64>, OrielError>> sign_by_pub_key(BinDataSized<32> pub_key,
                                                                 std::optional<SecretBuffer> deep_lock_passphrase,
                                                                 sb::Bytes data, qm::async::StopValve stop = {}) const;

 private:
  friend Task<qm::Result<OrielClient, OrielError>> new_async_io_oriel_client(S3Sender, S3Receiver,
                                                                            std::chrono::milliseconds);
  explicit OrielClient(std::shared_ptr<Cli> cli) : cli_(std::move(cli)) {}
  std::shared_ptr<Cli> cli_;
};

// With `exact` set the version must be "0.3.0" byte for byte: "Invalid oriel server version,
// this client requires '0.3.0', but got '<version>'.".
qm::Result<qm::Unit, OrielError> priv_check_hello_ver(bool exact, std::string_view version);

// The typed request routine: sends `req` and gives the record of the expected reply `R`.
template <class R>
Task<qm::Result<R, OrielError>> priv_oriel_api_request(OrielClient client, OrielApiEnum req,
                                                       qm::async::StopValve stop = {}) {
  auto reply = co_await client.request(std::move(req), std::move(stop));
  if (!reply) co_return qm::Result<R, OrielError>(qm::Err(std::move(reply).error()));
  if (const auto* e = reply->template get_if<OrielApiResError>()) {
    co_return qm::Result<R, OrielError>(qm::Err(e->error));
  }
  co_return try_from<R>(std::move(*reply));
}

}  // namespace oriel_keystore_api
