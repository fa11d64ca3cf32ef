#pragma once
// Serving websocket connections: a listener on one local address hands out the TCP connections
// it accepts, and each one, once its opening handshake is accepted, becomes a connection with
// the same two ends that `connect` gives.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "qm_common/result.hpp"
#include "quillmesh_websocket/error.hpp"
#include "quillmesh_websocket/task.hpp"
#include "quillmesh_websocket/util.hpp"
#include "quillmesh_websocket/websocket_config.hpp"
#include "quillmesh_websocket/websocket_receiver.hpp"
#include "quillmesh_websocket/websocket_sender.hpp"

namespace quillmesh_websocket {

namespace detail {
struct PendingState;
struct ListenerState;
}  // namespace detail

class WebsocketListener;

// Decides on an opening handshake by its "Origin" header (nullopt when the request carries
// none). Browsers always send one; other clients usually do not.
using OriginCheck = std::function<bool(std::optional<std::string_view> origin)>;

// One accepted TCP connection whose opening handshake has not been read yet.
class PendingConnection {
 public:
  PendingConnection(PendingConnection&&) noexcept;
  PendingConnection& operator=(PendingConnection&&) noexcept;
  // Closes the TCP connection unless it was upgraded.
  ~PendingConnection();

  const SocketAddress& peer() const;

  // Reads the opening handshake request (bounded by the handshake time limit). A request whose
  // Origin `allow_origin` refuses is answered "403 Forbidden" and fails with an `Io` error of
  // kind PermissionDenied; a request that is no websocket upgrade is answered "400 Bad Request".
  // Otherwise the handshake is accepted and the connection's tasks start on the caller's
  // executor, as `connect`'s do. The connection closes when both ends are dropped.
  Task<qm::Result<std::pair<WebsocketSender, WebsocketReceiver>, WebsocketError>> upgrade(
      const OriginCheck& allow_origin) &&;

 private:
  friend class WebsocketListener;
  explicit PendingConnection(std::unique_ptr<detail::PendingState> st);
  std::unique_ptr<detail::PendingState> st_;
};

class WebsocketListener {
 public:
  // Listens on `addr` (port 0: a port the system picks) and starts accepting on the caller's
  // executor. A port that is taken fails with the `Io` error of the operating system
  // ("Address already in use (os error 98)").
  static Task<qm::Result<WebsocketListener, WebsocketError>> bind(SocketAddress addr,
                                                                  std::shared_ptr<const WebsocketConfig> config);

  // Copies share one listener; when the last is gone, it closes.
  WebsocketListener(const WebsocketListener&);
  WebsocketListener& operator=(const WebsocketListener&);
  WebsocketListener(WebsocketListener&&) noexcept;
  WebsocketListener& operator=(WebsocketListener&&) noexcept;
  ~WebsocketListener();

  // The port it listens on.
  std::uint16_t port() const;
  // The next accepted connection (one caller at a time); `Shutdown` once the listener is closed.
  Task<qm::Result<PendingConnection, WebsocketError>> accept() const;
  // Stops listening, so the port is free again; waiting and later `accept` calls get
  // `Shutdown`. Connections already accepted stay. Idempotent; any thread.
  void close() const;

 private:
  explicit WebsocketListener(std::shared_ptr<detail::ListenerState> st);
  std::shared_ptr<detail::ListenerState> st_;
};

}  // namespace quillmesh_websocket
