/*
 * Turns a URL into the one socket address a connection uses. `url_to_addr` checks the scheme and
 * requires a host and a port. It takes a literal IPv4 or IPv6 host as it is and sends any other
 * host name to the system resolver on a blocking worker. From the results it picks one address,
 * preferring IPv4. Each failure comes back as an `InvalidInput` error whose message names the URL.
 */
#include "quillmesh_websocket/util.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <optional>
#include <vector>

#include "qm_common/blocking.hpp"

namespace quillmesh_websocket {

std::string SocketAddress::to_string() const {
  // IPv6 addresses are bracketed so the port's colon stays separate: "::1" with port 80 gives
  // "[::1]:80".
  std::string out = is_v6 ? "[" + ip + "]" : ip;
  out += ':';
  out += std::to_string(port);
  return out;
}

// Returns the first IPv4 entry, or else the last entry; `back()` needs a non-empty list, which
// `url_to_addr` checks before calling.
SocketAddress pick_address(const std::vector<SocketAddress>& resolved) {
  for (const auto& a : resolved)
    if (!a.is_v6) return a;
  return resolved.back();
}

namespace {

std::optional<SocketAddress> from_sockaddr(const sockaddr* sa) {
  // `INET6_ADDRSTRLEN` is large enough for the text form of either family.
  char text[INET6_ADDRSTRLEN] = {};
  SocketAddress out;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::nullopt;
    out.port = ntohs(in->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return std::nullopt;
    out.port = ntohs(in6->sin6_port);
    out.is_v6 = true;
  } else {
    // Families other than IPv4 and IPv6 yield nothing, and `resolve` skips them.
    return std::nullopt;
  }
  out.ip = text;
  return out;
}

// The system resolver; the error is of no interest (an empty list says it all).
std::vector<SocketAddress> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  std::vector<SocketAddress> out;
  // On failure `list` is not filled in, so returning before `freeaddrinfo` frees nothing; the
  // empty result is the only sign of the error.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (auto a = from_sockaddr(ai->ai_addr)) out.push_back(std::move(*a));
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace

Task<qm::Result<SocketAddress, IoError>> url_to_addr(const qm::url::Url& url, std::string_view scheme) {
  using Out = qm::Result<SocketAddress, IoError>;
  const auto host = url.host_str();
  const auto port = url.port();
  if (url.scheme() != scheme || !host || !port) {
    std::string text = "got: '" + url.as_str() + "', expected: '";
    text += scheme;
    text += "://host:port'";
    co_return Out(qm::Err(IoError::with_message(IoErrorKind::InvalidInput, std::move(text))));
  }
  const std::string host_port = std::string(*host) + ":" + std::to_string(*port);

  std::vector<SocketAddress> resolved;
  const auto kind = url.host_kind();
  if (kind == qm::url::HostKind::Ipv4 || kind == qm::url::HostKind::Ipv6) {
    // A literal address is used as it is, without a lookup.
    SocketAddress a;
    a.is_v6 = kind == qm::url::HostKind::Ipv6;
    // For an IPv6 literal the host text keeps its brackets, so the first and last characters are
    // dropped: "[::1]" becomes "::1".
    a.ip = a.is_v6 ? std::string(host->substr(1, host->size() - 2)) : std::string(*host);
    a.port = *port;
    resolved.push_back(std::move(a));
  } else {
    // A named function object: g++ 12 miscompiles a capturing lambda made inside co_await.
    auto lookup = [name = std::string(*host), p = *port] { return resolve(name, p); };
    // `getaddrinfo` blocks, so it runs through `spawn_blocking` rather than on the task's own
    // executor.
    resolved = co_await qm::async::spawn_blocking(std::move(lookup));
  }
  // The list is empty when resolution failed or gave only unsupported families.
  if (resolved.empty()) {
    co_return Out(qm::Err(IoError::with_message(IoErrorKind::InvalidInput,
                                                "could not parse '" + host_port + "', as 'host:port'")));
  }
  co_return Out(pick_address(resolved));
}

}  // namespace quillmesh_websocket
