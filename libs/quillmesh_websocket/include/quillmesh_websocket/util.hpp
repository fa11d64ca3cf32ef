#pragma once
// Turning a "ws://host:port" URL into the one socket address to connect to.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qm_common/result.hpp"
#include "qm_common/url.hpp"
#include "quillmesh_websocket/error.hpp"
#include "quillmesh_websocket/task.hpp"

namespace quillmesh_websocket {

struct SocketAddress {
  std::string ip;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool is_v6 = false;
  // 127.0.0.1:4567, [::1]:4567
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Checks that the URL has exactly `scheme`, a host and an explicit port, then resolves
// "host:port" (a literal address directly, a name through the system's resolver on the pool
// for blocking work) and takes the first IPv4 address, or else the last address. Failures are
// I/O errors of kind InvalidInput:
//   "got: '<url>', expected: '<scheme>://host:port'"
//   "could not parse '<host:port>', as 'host:port'"
Task<qm::Result<SocketAddress, IoError>> url_to_addr(const qm::url::Url& url, std::string_view scheme);

// The same choice among resolved addresses, given in the resolver's order.
SocketAddress pick_address(const std::vector<SocketAddress>& resolved);

}  // namespace quillmesh_websocket
