#pragma once
// The admin client's errors: `ConductorApiError` for a request, `ConnectError` for connecting.

#include <optional>
#include <string>
#include <variant>

#include "quillmesh_conductor_api/wire_error.hpp"
#include "quillmesh_websocket/error.hpp"

namespace quillmesh_client {

using quillmesh_conductor_api::ExternalApiWireError;
using quillmesh_websocket::WebsocketError;

// A failed admin request: the transport failed, or the conductor answered with its error.
// (Not the conductor-side error type of the same name.)
class ConductorApiError {
 public:
  ConductorApiError(WebsocketError e) : v_(std::move(e)) {}        // NOLINT: implicit by design
  ConductorApiError(ExternalApiWireError e) : v_(std::move(e)) {}  // NOLINT

  const WebsocketError* websocket_error() const { return std::get_if<WebsocketError>(&v_); }
  const ExternalApiWireError* external_api_wire_error() const { return std::get_if<ExternalApiWireError>(&v_); }

  // Its only text form: WebsocketError(Shutdown), ExternalApiWireError(InternalError("..."))
  std::string debug() const;

 private:
  std::variant<WebsocketError, ExternalApiWireError> v_;
};

// `AdminWebsocket::connect` failed: a message and, maybe, its cause.
struct ConnectError {
  std::string message;
  std::optional<std::string> cause;
  // The last attempt's error, when attempts were made.
  std::optional<WebsocketError> websocket_error;

  const std::string& display() const { return message; }
};

}  // namespace quillmesh_client
