#pragma once
// Log targets: the module path of the code that writes the record.

#include <string_view>

namespace quillmesh_websocket::targets {
inline constexpr std::string_view kRoot = "quillmesh_websocket";
inline constexpr std::string_view kWebsocket = "quillmesh_websocket::websocket";
inline constexpr std::string_view kSender = "quillmesh_websocket::websocket_sender";
inline constexpr std::string_view kReceiver = "quillmesh_websocket::websocket_receiver";
}  // namespace quillmesh_websocket::targets
