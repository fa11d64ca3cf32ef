#pragma once
// An outline of an encoded message for the INFO log: its structure and tags, with every byte
// string and every text that is not a map key or a "type" tag replaced by its size. Install
// requests carry megabytes of bundle and the profile's network seed; neither belongs in a log.

#include <cstdint>
#include <span>
#include <string>

namespace quillmesh_websocket::detail {

// {type: "install_app", data: {bundle: {…}, agent_key: <39 bytes>, network_seed: <text of 12 bytes>}}
std::string outline_msgpack(std::span<const std::uint8_t> bytes);

}  // namespace quillmesh_websocket::detail
