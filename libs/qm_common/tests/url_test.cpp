/*
 * Checks the URL parser against a table pairing each input with its serialised href or its error
 * message, and reparses each href to confirm it serialises the same again. Further tests read
 * components of unix and ws URLs, convert unix and file URLs to local paths, split form-urlencoded
 * queries, percent-decode bytes and look up default ports.
 */
#include "qm_common/url.hpp"

#include <gtest/gtest.h>

namespace qm::url {
namespace {

// An empty href marks a case that must fail with exactly the message in error.
struct ParseCase {
  std::string_view input;
  std::string_view href;  // empty: the parse fails with `error`
  std::string_view error = {};
};

const ParseCase kParseCases[] = {
    // Keystore connection URLs.
    {"unix:///tmp/oriel.x1/socket?k=abc", "unix:///tmp/oriel.x1/socket?k=abc"},
    {"unix://localhost/tmp/s?k=v", "unix://localhost/tmp/s?k=v"},
    {"UNIX:///tmp/s", "unix:///tmp/s"},
    {"unix:/tmp/s", "unix:/tmp/s"},
    {"unix:relative?k=1", "unix:relative?k=1"},
    {"unix:///tmp/a b/socket?x=1 2", "unix:///tmp/a%20b/socket?x=1%202"},
    {"unix:///tmp/a%20b/socket", "unix:///tmp/a%20b/socket"},
    {"unix:///tmp/./a/../b", "unix:///tmp/b"},
    {"unix:///tmp/x?k=a'b#frag ment", "unix:///tmp/x?k=a'b#frag%20ment"},
    {"unix://h:99/x", "unix://h:99/x"},
    {"unix://", "unix://"},
    {"unix://a b/x", "", "invalid domain character"},
    {"unix:/.//x", "unix:/.//x"},
    // Admin websocket URLs.
    {"ws://localhost:8888", "ws://localhost:8888/"},
    {"ws://LOCALHOST:8888/", "ws://localhost:8888/"},
    {"ws://localhost:80", "ws://localhost/"},
    {"ws://localhost:080/", "ws://localhost/"},
    {"ws://localhost", "ws://localhost/"},
    {"ws://localhost:", "ws://localhost/"},
    {"ws:localhost:1", "ws://localhost:1/"},
    {"ws:\\\\h:1\\a", "ws://h:1/a"},
    {"ws://127.0.0.1:4567", "ws://127.0.0.1:4567/"},
    {"ws://0x7f.1:1", "ws://127.0.0.1:1/"},
    {"ws://2130706433:1", "ws://127.0.0.1:1/"},
    {"ws://1.2.3.:1", "ws://1.2.0.3:1/"},
    {"ws://[::1]:9000/p?q=1", "ws://[::1]:9000/p?q=1"},
    {"ws://[0:0:0:0:0:0:0:1]:1", "ws://[::1]:1/"},
    {"ws://[1:0:0:2:0:0:0:3]:1", "ws://[1:0:0:2::3]:1/"},
    {"ws://[::ffff:127.0.0.1]:1", "ws://[::ffff:7f00:1]:1/"},
    {"ws://[FE80::1]:1", "ws://[fe80::1]:1/"},
    {"ws://u:p%40@h:1", "ws://u:p%40@h:1/"},
    {"ws://h:1/a b?c d'#e", "ws://h:1/a%20b?c%20d%27#e"},
    {"ws://h:1/\xC3\xA4", "ws://h:1/%C3%A4"},
    {"ws://h:0", "ws://h:0/"},
    {"ws://h:65535", "ws://h:65535/"},
    {"  ws://h:1 \n", "ws://h:1/"},
    {"ws://h:\t1", "ws://h:1/"},
    {"wss://h:443", "wss://h/"},
    {"http://h:80/", "http://h/"},
    {"ws://h:65536", "", "invalid port number"},
    {"ws://h:1a", "", "invalid port number"},
    {"ws://:1", "", "empty host"},
    {"ws://", "", "empty host"},
    {"ws://u@", "", "empty host"},
    {"ws://[::1:1", "", "invalid IPv6 address"},
    {"ws://[::1::2]:1", "", "invalid IPv6 address"},
    {"ws://[1:2:3:4:5:6:7:8:9]", "", "invalid IPv6 address"},
    {"ws://256.0.0.1:1", "", "invalid IPv4 address"},
    {"ws://1.2.3.4.5:1", "", "invalid IPv4 address"},
    {"ws://a b:1", "", "invalid domain character"},
    {"ws://a%25b:1", "", "invalid domain character"},
    {"ws://m\xC3\xBCnchen:1", "", "invalid international domain name"},
    {"not a url", "", "relative URL without a base"},
    {"", "", "relative URL without a base"},
    {"1ws://h", "", "relative URL without a base"},
    {"/tmp/socket", "", "relative URL without a base"},
    // Local files.
    {"file:///tmp/x", "file:///tmp/x"},
    {"file://localhost/tmp/x", "file:///tmp/x"},
    {"file:/tmp/x", "file:///tmp/x"},
    {"file:///C|/a/../..", "file:///C:/"},
};

TEST(UrlParse, TableOfCases) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(std::string(c.input));
    auto r = Url::parse(c.input);
    if (c.href.empty()) {
      // The message after an assertion is only evaluated when the assertion fails, so r is
      // dereferenced only if it unexpectedly holds a value.
      ASSERT_FALSE(r.has_value()) << r->as_str();
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->as_str(), c.href);
      // Serialising and parsing again is stable.
      auto again = Url::parse(r->as_str());
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->as_str(), c.href);
    }
  }
}

// Three-slash unix URLs have an empty host, which differs from "unix:/tmp/s" having none at all.
// Unix is not a special scheme, so it has no port. Without a slash after the scheme the path is
// opaque and has no segments.
TEST(UrlParse, KeystoreUrlComponents) {
  auto u = Url::parse("unix:///tmp/oriel.x1/socket?a=1&k=KEY#f");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme(), "unix");
  EXPECT_FALSE(u->is_special());
  EXPECT_EQ(u->host_str(), std::optional<std::string_view>(""));
  EXPECT_EQ(u->host_kind(), HostKind::Empty);
  EXPECT_FALSE(u->port().has_value());
  EXPECT_FALSE(u->has_opaque_path());
  EXPECT_EQ(u->path(), "/tmp/oriel.x1/socket");
  EXPECT_EQ(u->path_segments(), (std::vector<std::string_view>{"tmp", "oriel.x1", "socket"}));
  EXPECT_EQ(u->query(), std::optional<std::string_view>("a=1&k=KEY"));
  EXPECT_EQ(u->fragment(), std::optional<std::string_view>("f"));

  auto bare = Url::parse("unix:/tmp/s");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->host_str().has_value());
  EXPECT_FALSE(bare->query().has_value());
  EXPECT_TRUE(bare->query_pairs().empty());

  auto opaque = Url::parse("unix:name?k=1");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->path(), "name");
  EXPECT_FALSE(opaque->path_segments().has_value());
}

// port() is empty when the written port equals the scheme's default, even if it was written out
// ("localhost:80"). port_or_known_default() fills in 80 or 443 again, and an IPv6 host string
// keeps its brackets.
TEST(UrlParse, WsUrlComponents) {
  struct C {
    std::string_view input;
    std::string_view host;
    HostKind kind;
    std::optional<std::uint16_t> port;
    std::uint16_t port_or_default;
  };
  const C cases[] = {
      {"ws://localhost:8888", "localhost", HostKind::Domain, 8888, 8888},
      {"ws://localhost", "localhost", HostKind::Domain, std::nullopt, 80},
      {"ws://localhost:80", "localhost", HostKind::Domain, std::nullopt, 80},
      {"ws://127.0.0.1:1", "127.0.0.1", HostKind::Ipv4, 1, 1},
      {"ws://[::1]:2", "[::1]", HostKind::Ipv6, 2, 2},
      {"wss://h", "h", HostKind::Domain, std::nullopt, 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u.has_value());
    EXPECT_TRUE(u->is_special());
    EXPECT_EQ(u->host_str(), std::optional<std::string_view>(c.host));
    EXPECT_EQ(u->host_kind(), c.kind);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->port_or_known_default(), std::optional<std::uint16_t>(c.port_or_default));
    EXPECT_EQ(u->path(), "/");
  }
  auto u = Url::parse("ws://user:pw@h:1");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->username(), "user");
  EXPECT_EQ(u->password(), "pw");
}

// Only an empty host or "localhost" yields a path, and uppercase "LOCALHOST" is rejected. Segments
// are percent-decoded, so "%2F" turns into a real slash. An opaque path or a missing path gives no
// result.
TEST(UrlFilePath, HostsAndSegments) {
  struct C {
    std::string_view input;
    std::optional<std::string> path;
  };
  const C cases[] = {
      {"unix:///tmp/oriel.x1/socket?k=1", "/tmp/oriel.x1/socket"},
      {"unix://localhost/tmp/oriel.x1/socket", "/tmp/oriel.x1/socket"},
      {"unix:/tmp/s", "/tmp/s"},
      {"unix:///tmp/a%20b/socket", "/tmp/a b/socket"},
      {"unix:///tmp/a b/socket", "/tmp/a b/socket"},
      {"unix:///tmp/a%2Fb", "/tmp/a/b"},
      {"unix:///", "/"},
      {"unix://other/tmp/s", std::nullopt},
      {"unix://LOCALHOST/tmp/s", std::nullopt},
      {"unix://tmp/oriel.x1/socket", std::nullopt},  // relative path read as host "tmp"
      {"unix:relative", std::nullopt},
      {"unix://", std::nullopt},
      {"file:///tmp/x", "/tmp/x"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file://server/tmp/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->to_file_path(), c.path);
  }
}

// Pieces are split on '&' with empty ones skipped, and only the first '=' splits name from value.
// '+' becomes a space before percent decoding, so "%2b" stays a plus. A broken escape is kept as
// it is, and decoded bytes that are not valid UTF-8 become the replacement character.
TEST(FormUrlencoded, Pairs) {
  struct C {
    std::string_view query;
    QueryPairs pairs;
  };
  const C cases[] = {
      {"", {}},
      {"k=v", {{"k", "v"}}},
      {"a=1&&k=KEY1&k=KEY2", {{"a", "1"}, {"k", "KEY1"}, {"k", "KEY2"}}},
      {"k", {{"k", ""}}},
      {"k=", {{"k", ""}}},
      {"=v", {{"", "v"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"k=a+b", {{"k", "a b"}}},
      {"k=a%2Db", {{"k", "a-b"}}},
      {"k=a%2bb", {{"k", "a+b"}}},
      {"k%3D=1", {{"k=", "1"}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},
      {"k=%C3%A4", {{"k", "\xC3\xA4"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"&&", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    EXPECT_EQ(parse_form_urlencoded(c.query), c.pairs);
  }
  auto u = Url::parse("unix:///s?a=1&k=x+y&k=z");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->query_pairs(), (QueryPairs{{"a", "1"}, {"k", "x y"}, {"k", "z"}}));
}

// Only a complete '%' with two hex digits in either case is decoded, and "%00" gives a NUL byte.
// Unlike form decoding, '+' is left alone.
TEST(PercentDecode, Bytes) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%41%6a"), "Aj");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%2"), "%2");
  EXPECT_EQ(percent_decode("%g0"), "%g0");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

// Of these schemes, only ws and wss have a default port.
TEST(DefaultPort, SpecialSchemes) {
  EXPECT_EQ(default_port("ws"), std::optional<std::uint16_t>(80));
  EXPECT_EQ(default_port("wss"), std::optional<std::uint16_t>(443));
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("unix"), std::nullopt);
}

}  // namespace
}  // namespace qm::url
