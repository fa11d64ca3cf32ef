#pragma once
// The keystore connection URL and the options of one connection attempt.
//
// The URL is "unix://" + the absolute path of the keystore's socket + "?k=" + the server public
// key in base64url (other query pairs are ignored). A connection attempt checks it in this
// order, and the first failure is its result: the server key, the scheme, the socket path.

#include <chrono>
#include <string>
#include <string_view>

#include "oriel_keystore_api/encoding_types.hpp"
#include "oriel_keystore_api/error.hpp"
#include "oriel_keystore_api/secret_buffer.hpp"
#include "qm_common/result.hpp"
#include "qm_common/url.hpp"

namespace oriel_keystore_api {

// The one version of the keystore this client speaks to when the exact version is asked for.
inline constexpr std::string_view kExactServerVersion = "0.3.0";

// How long the steps of a connection may take. Only tests change them.
struct KeystoreTimings {
  // A request's wait for its reply, counted from the end of its send.
  std::chrono::milliseconds request_timeout{30000};
  // The socket connection and the four handshake messages together.
  std::chrono::milliseconds connect_timeout{30000};
  // How long the receiving side keeps polling the socket after each frame (see `PollWindow`):
  // a reply that follows its request within this window is read without putting the thread
  // to sleep.
  std::chrono::microseconds reply_poll_window{200};
};

// The input of one connection attempt; built anew for every attempt.
struct IpcKeystoreClientOptions {
  qm::url::Url connection_url;
  // The keystore passphrase's bytes, for the unlock request.
  SecretBuffer passphrase;
  // The keystore must report exactly `kExactServerVersion`.
  bool exact_server_version = true;
  KeystoreTimings timings{};
};

// The server public key of the URL's first "k" query pair: "no server_pub_key on
// connection_url" without one, the base64url decoder's message for a value that does not
// decode, "invalid buffer length" for other than 32 bytes.
qm::Result<BinDataSized<32>, OrielError> get_server_pub_key_from_connection_url(const qm::url::Url& url);

// The scheme must be "unix".
qm::Result<qm::Unit, OrielError> check_connection_scheme(const qm::url::Url& url);

// The socket's path: the URL's percent-decoded path segments, each after a "/". A URL without
// path segments, or with a host other than none, empty or "localhost", fails with the
// invalid-URL text.
qm::Result<std::string, OrielError> get_connection_path(const qm::url::Url& url);

// A Unix socket address holds a path of at most this many bytes (its terminating NUL aside).
std::size_t max_socket_path_len();

// A socket path must fit a Unix socket address whole and hold no NUL byte, so that it is never
// cut short and names exactly the file it says: "InvalidInput" with the reason as the message.
qm::Result<qm::Unit, OrielError> check_socket_path(std::string_view path);

}  // namespace oriel_keystore_api
