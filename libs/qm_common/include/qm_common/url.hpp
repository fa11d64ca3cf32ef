#pragma once
// URLs as the URL standard (WHATWG) parses and serialises them, for the few
// forms this program meets: the keystore's "unix:///path?k=..." connection URL,
// the conductor's "ws://host:port" admin URL and the "file:" URLs of local paths.
//
// Only absolute URLs are parsed (there is never a base URL here). Hosts with
// non-ASCII characters would need international domain name mapping, which is
// not available; they are refused with "invalid international domain name".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_common/result.hpp"

namespace qm::url {

// Why a text is not a URL: a short lower-case text such as "empty host".
struct UrlError {
  std::string message;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};

enum class HostKind : std::uint8_t {
  Domain,  // a special URL's lower-cased ASCII domain ("localhost")
  Ipv4,    // serialised as a.b.c.d
  Ipv6,    // serialised in square brackets, compressed ("[::1]")
  Opaque,  // a non-special URL's host, kept as written (percent-encoded)
  Empty,   // "unix:///path", "file:///path"
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  // Leading and trailing blanks and control characters are ignored, tabs and
  // line breaks anywhere are removed, as the standard's parser does.
  static Result<Url, UrlError> parse(std::string_view input);

  // The whole serialisation ("href").
  const std::string& as_str() const noexcept { return href_; }

  std::string_view scheme() const noexcept { return scheme_; }
  // ftp, file, http, https, ws and wss.
  bool is_special() const noexcept;
  std::string_view username() const noexcept { return username_; }
  std::string_view password() const noexcept { return password_; }

  // No host at all ("unix:/path", "unix:name") gives nullopt; an empty host "".
  // IPv6 hosts come with their square brackets.
  std::optional<std::string_view> host_str() const noexcept;
  std::optional<HostKind> host_kind() const noexcept;

  // The port as written, unless it is the scheme's default port (which the
  // standard drops: "ws://h:80" has no port).
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  std::optional<std::uint16_t> port_or_known_default() const noexcept;

  // "unix:name" has an opaque path (no segments); "unix:/a/b" and "unix:///a/b" do not.
  bool has_opaque_path() const noexcept { return opaque_path_; }
  // The serialised path ("/a/b", or the opaque path).
  std::string path() const;
  // The path segments, still percent-encoded; nullopt for an opaque path.
  std::optional<std::vector<std::string_view>> path_segments() const;

  // Without the leading "?" / "#"; nullopt when the URL has none.
  std::optional<std::string_view> query() const noexcept;
  std::optional<std::string_view> fragment() const noexcept;

  // The query read as application/x-www-form-urlencoded pairs (empty when
  // there is no query).
  QueryPairs query_pairs() const;

  // The local path named by the URL: every path segment percent-decoded and
  // prefixed by "/". nullopt when the URL has no path segments, or a host
  // other than none, empty or exactly "localhost". The bytes are returned as
  // decoded; they are not checked for NUL bytes or UTF-8.
  std::optional<std::string> to_file_path() const;

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class Parser;
  void serialise();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::pair<HostKind, std::string>> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> segments_;  // hierarchical path
  std::string opaque_;                 // opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// The default port of a special scheme ("ws" 80, "wss" 443, ...).
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// application/x-www-form-urlencoded parsing: split at "&", skip empty pieces,
// split each at its first "=", "+" becomes a blank, %XX escapes are decoded,
// and the bytes are read as UTF-8 with invalid sequences replaced by U+FFFD.
QueryPairs parse_form_urlencoded(std::string_view input);

// Decodes %XX escapes into bytes; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view input);

}  // namespace qm::url
