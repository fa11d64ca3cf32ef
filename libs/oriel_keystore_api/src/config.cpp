/*
 * Validates and unpacks a keystore connection URL: the server public key comes from the "k" query
 * pair, the scheme must be "unix", and the URL must turn into a file path that fits a Unix socket
 * address. Each check returns an OrielError result rather than throwing, so a caller runs them in
 * turn and stops at the first failure.
 */
#include "oriel_keystore_api/config.hpp"

#include <sys/un.h>

namespace oriel_keystore_api {
namespace {

constexpr std::string_view kNoServerPubKey = "no server_pub_key on connection_url";
constexpr std::string_view kBadScheme = "IpcKeystore connection on unix/macOs must be 'unix:' scheme.";
constexpr std::string_view kNotAbsolutePath =
    "The connection url is invalid, as it does not decode to\n"
    "an absolute file path. The likely cause is that a relative path was used instead of an absolute one.\n"
    "If that's the case, try using an absolute one instead.";

}  // namespace

qm::Result<BinDataSized<32>, OrielError> get_server_pub_key_from_connection_url(const qm::url::Url& url) {
  // Only the first "k" pair counts: a malformed first value fails at once, and later "k" pairs are
  // never examined.
  for (const auto& [name, value] : url.query_pairs()) {
    if (name != "k") continue;
    auto bytes = from_base64_url(value);
    if (!bytes) return qm::Err{std::move(bytes).error()};
    return BinDataSized<32>::from_bytes(*bytes);
  }
  return qm::Err{OrielError(kNoServerPubKey)};
}

qm::Result<qm::Unit, OrielError> check_connection_scheme(const qm::url::Url& url) {
  if (url.scheme() != "unix") return qm::Err{OrielError(kBadScheme)};
  return qm::Unit{};
}

qm::Result<std::string, OrielError> get_connection_path(const qm::url::Url& url) {
  auto path = url.to_file_path();
  if (!path) return qm::Err{OrielError(kNotAbsolutePath)};
  return std::move(*path);
}

// sun_path must also hold the terminating NUL, so one byte is held back; a 108-byte array, for
// example, allows paths of up to 107 bytes.
std::size_t max_socket_path_len() { return sizeof(sockaddr_un::sun_path) - 1; }

qm::Result<qm::Unit, OrielError> check_socket_path(std::string_view path) {
  // The NUL check runs first, so a path that has a NUL and is also too long reports the NUL;
  // emptiness is tested last.
  if (path.find('\0') != std::string_view::npos) {
    return qm::Err{OrielError("InvalidInput", "the socket path holds a NUL byte")};
  }
  if (path.size() > max_socket_path_len()) {
    return qm::Err{OrielError("InvalidInput", "the socket path is " + std::to_string(path.size()) +
                                                  " bytes long, longer than the " +
                                                  std::to_string(max_socket_path_len()) +
                                                  " bytes a Unix socket address holds")};
  }
  if (path.empty()) return qm::Err{OrielError("InvalidInput", "the socket path is empty")};
  return qm::Unit{};
}

}  // namespace oriel_keystore_api
