#pragma once
// Opening a websocket connection: `connect` gives the two ends of one connection.

#include <memory>
#include <utility>

#include "qm_common/result.hpp"
#include "qm_common/url.hpp"
#include "quillmesh_websocket/error.hpp"
#include "quillmesh_websocket/task.hpp"
#include "quillmesh_websocket/websocket_config.hpp"
#include "quillmesh_websocket/websocket_receiver.hpp"
#include "quillmesh_websocket/websocket_sender.hpp"
#include "quillmesh_websocket/wire_message.hpp"

namespace quillmesh_websocket {

// Connects to a "ws://host:port" URL: address check and lookup, TCP connection, opening
// handshake (bounded by the configuration's handshake time limit; running out is an `Io`
// error of kind TimedOut), then the connection's tasks. Runs on the caller's executor; the
// connection's tasks start there too.
Task<qm::Result<std::pair<WebsocketSender, WebsocketReceiver>, WebsocketError>> connect(
    qm::url::Url url, std::shared_ptr<const WebsocketConfig> config);

}  // namespace quillmesh_websocket
