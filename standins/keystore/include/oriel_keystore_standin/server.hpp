#pragma once
// The stand-in keystore's server: listens on its Unix socket (mode 0600, in a folder only its
// owner can enter) and serves the keystore protocol over the encrypted channel: hello, unlock,
// get-entry, new-seed and sign-by-public-key. Every connection must unlock before anything but
// hello; other requests are answered with an error.

#include <chrono>
#include <memory>
#include <string>

#include "oriel_keystore_api/oriel_api.hpp"
#include "oriel_keystore_standin/store.hpp"
#include "qm_common/result.hpp"
#include "qm_common/task.hpp"

namespace oriel_keystore_standin {

// The version this keystore reports in its hello reply.
inline constexpr std::string_view kServerVersion = "0.3.0";

struct ServerOptions {
  // Accept connections and never answer anything (not even the handshake): a keystore that hangs.
  bool mute = false;
  // How long a connection keeps polling for the next request after each reply (see
  // `oriel_keystore_api::PollWindow`).
  std::chrono::microseconds request_poll_window{200};
};

class KeystoreServer {
 public:
  struct State;

  // Starts listening on `socket_path` and serving on `ex`. A socket file left behind by a
  // keystore that is gone is replaced; a live one, or another kind of file, is an error.
  static qm::Result<KeystoreServer, std::string> start(const qm::async::Executor& ex, KeystoreStore store,
                                                       const std::string& socket_path, ServerOptions options = {});

  KeystoreServer(KeystoreServer&&) noexcept = default;
  KeystoreServer& operator=(KeystoreServer&& o) noexcept;
  KeystoreServer(const KeystoreServer&) = delete;
  KeystoreServer& operator=(const KeystoreServer&) = delete;
  // Stops.
  ~KeystoreServer();

  const std::string& socket_path() const;
  // "unix://" + the socket path + "?k=" + the server key.
  std::string connection_url() const;

  // Stops listening, ends every open connection and removes the socket file; idempotent.
  void stop();

  // How many requests of the variant of `kind` were answered so far (for tests).
  std::size_t served(const oriel_keystore_api::OrielApiEnum& kind) const;

 private:
  explicit KeystoreServer(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace oriel_keystore_standin
