#pragma once
// `AdminWebsocket`: the program's client of the conductor's admin interface.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "qm_common/result.hpp"
#include "quillmesh_client/error.hpp"
#include "quillmesh_conductor_api/admin_request.hpp"
#include "quillmesh_conductor_api/admin_response.hpp"
#include "quillmesh_websocket/task.hpp"
#include "quillmesh_websocket/websocket_config.hpp"
#include "quillmesh_websocket/websocket_receiver.hpp"
#include "quillmesh_websocket/websocket_sender.hpp"

namespace quillmesh_client {

using quillmesh_conductor_api::AdminRequest;
using quillmesh_conductor_api::AdminResponse;
using quillmesh_websocket::Task;

// How `AdminWebsocket::connect` tries. The defaults are the real schedule: 6 attempts, waiting
// 1 s after the first failure and twice as long after each further one (1, 2, 4, 8, 16 s).
struct ConnectOptions {
  using Wait = std::chrono::milliseconds;
  // Shared by every attempt of one call; null: the default configuration.
  std::shared_ptr<const quillmesh_websocket::WebsocketConfig> config;
  int attempts = 6;
  Wait first_wait = std::chrono::seconds(1);
  // Waits between attempts without blocking a thread; null: a timer.
  std::function<Task<void>(Wait)> sleep;
};

class AdminWebsocket {
 public:
  // Connects to the admin interface at `url` ("ws://host:port"), retrying as `ConnectOptions`
  // says. A text that is not a URL fails at once with "invalid ws:// URL"; when every attempt
  // fails, the error is the last attempt's.
  static Task<qm::Result<AdminWebsocket, ConnectError>> connect(std::string url);
  static Task<qm::Result<AdminWebsocket, ConnectError>> connect(std::string url, ConnectOptions options);

  // One request, one response. The conductor's error response comes back as the error
  // `ExternalApiWireError`, never as a response; any other variant is returned as it is.
  Task<qm::Result<AdminResponse, ConductorApiError>> send(AdminRequest msg);

  AdminWebsocket(AdminWebsocket&&) noexcept = default;
  AdminWebsocket& operator=(AdminWebsocket&&) noexcept = default;
  // Dropping the client closes its connection.
  ~AdminWebsocket() = default;

 private:
  AdminWebsocket(quillmesh_websocket::WebsocketSender sender, quillmesh_websocket::WebsocketReceiver receiver)
      : sender_(std::move(sender)), receiver_(std::move(receiver)) {}

  quillmesh_websocket::WebsocketSender sender_;
  // Never read: it only keeps the connection open.
  quillmesh_websocket::WebsocketReceiver receiver_;
};

}  // namespace quillmesh_client
