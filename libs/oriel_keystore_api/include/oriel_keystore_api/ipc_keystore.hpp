#pragma once
// Connecting to the keystore: from the connection URL and the passphrase to a ready, unlocked
// `OrielClient`.
//
// Transport code only (Asio coroutines and sockets).

#include "oriel_keystore_api/config.hpp"
#include "oriel_keystore_api/oriel_client.hpp"
#include "oriel_keystore_api/sodium_secretstream.hpp"
#include "qm_common/url.hpp"

namespace oriel_keystore_api {

// The scheme check, the socket path (which must fit a Unix socket address whole and hold no NUL
// byte), and the connection to it on the calling task's executor. A socket that does not
// connect gives the platform's text with the error number as the kind text
// ("No such file or directory (os error 2)").
Task<qm::Result<SocketHalves, OrielError>> ipc_connect(qm::url::Url connection_url);

// One connection attempt, in order: the server key of the URL, `ipc_connect`, the handshake
// (the two bounded together by `connect_timeout`: "TimedOut"), the client, hello (the server
// key must match the URL's), the version check and unlock. The first failure is the result;
// a connection that was opened and then failed is closed.
Task<qm::Result<OrielClient, OrielError>> ipc_keystore_connect_options(IpcKeystoreClientOptions options);

}  // namespace oriel_keystore_api
