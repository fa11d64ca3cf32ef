// The connection URL: server key, scheme and socket path, checked in that order.
#include "oriel_keystore_api/config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace oriel_keystore_api {
namespace {

// 32 bytes of 0xfb: "-_v7" repeated, so "-" stands at offsets 0, 4, 8, ...
const std::string kKey = to_base64_url(std::array<std::uint8_t, 32>{0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb,
                                                                    0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb,
                                                                    0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb,
                                                                    0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb, 0xfb});
const std::string kOtherKey(43, 'A');

// The three checks in the order a connection attempt makes them: "<path> <key>" or the first
// error's kind text.
std::string check(const std::string& text) {
  auto url = qm::url::Url::parse(text);
  if (!url) return "URL ERR " + url.error().message;
  auto key = get_server_pub_key_from_connection_url(*url);
  if (!key) return key.error().kind_text();
  if (auto s = check_connection_scheme(*url); !s) return s.error().kind_text();
  auto path = get_connection_path(*url);
  if (!path) return path.error().kind_text();
  return *path + " " + key->display();
}

const std::string kNotAbsolute =
    "The connection url is invalid, as it does not decode to\n"
    "an absolute file path. The likely cause is that a relative path was used instead of an absolute one.\n"
    "If that's the case, try using an absolute one instead.";

TEST(ConnectionUrl, Table) {
  std::string plus_key = kKey;
  plus_key[0] = '+';
  std::string escaped_key = "%2D" + kKey.substr(1);
  struct Case {
    std::string url;
    std::string expected;
  } cases[] = {
      {"unix:///tmp/oriel.x1/socket?k=" + kKey, "/tmp/oriel.x1/socket " + kKey},
      {"unix://localhost/tmp/oriel.x1/socket?k=" + kKey, "/tmp/oriel.x1/socket " + kKey},
      {"unix://elsewhere/tmp/oriel.x1/socket?k=" + kKey, kNotAbsolute},
      // Two slashes and a relative path: its first name is taken for the host.
      {"unix://tmp/oriel.x1/socket?k=" + kKey, kNotAbsolute},
      {"unix:socket?k=" + kKey, kNotAbsolute},
      // The first "k" decides; empty pieces and other names are skipped.
      {"unix:///s?a=1&&k=" + kKey + "&k=" + kOtherKey, "/s " + kKey},
      {"unix:///s?k=%%%&k=" + kKey, "Invalid byte 37, offset 0."},
      {"unix:///s?k=", "invalid buffer length"},
      {"unix:///s?k=AAAA", "invalid buffer length"},
      // "+" is a blank in a query.
      {"unix:///s?k=" + plus_key, "Invalid byte 32, offset 0."},
      {"unix:///s?k=" + escaped_key, "/s " + kKey},
      {"unix:///s", "no server_pub_key on connection_url"},
      {"unix:///s?x=1#k=" + kKey, "no server_pub_key on connection_url"},
      // The key is looked for before the scheme.
      {"file:///tmp/socket?k=" + kKey, "IpcKeystore connection on unix/macOs must be 'unix:' scheme."},
      {"file:///tmp/socket", "no server_pub_key on connection_url"},
      {"unix:///tmp/a%20b/socket?k=" + kKey, "/tmp/a b/socket " + kKey},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.url), c.expected) << c.url;
}

TEST(ConnectionUrl, SocketPathMustFitWhole) {
  EXPECT_EQ(max_socket_path_len(), 107u);
  EXPECT_TRUE(check_socket_path("/" + std::string(106, 'a')));
  auto long_path = check_socket_path("/" + std::string(107, 'a'));
  ASSERT_FALSE(long_path);
  EXPECT_EQ(long_path.error().display(),
            R"j({"error":"InvalidInput","message":"the socket path is 108 bytes long, longer than the 107 bytes a Unix socket address holds"})j");
  // A NUL byte would cut the path short where the kernel reads it.
  auto url = qm::url::Url::parse("unix:///tmp/a%00b/socket?k=" + kKey).value();
  auto path = get_connection_path(url);
  ASSERT_TRUE(path);
  auto nul = check_socket_path(*path);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), R"j({"error":"InvalidInput","message":"the socket path holds a NUL byte"})j");
}

TEST(IoErrors, KeepTheirKind) {
  EXPECT_EQ(io_error(EPIPE).display(), R"j({"error":"BrokenPipe","message":"Broken pipe (os error 32)"})j");
  EXPECT_EQ(io_error(ECONNRESET).kind_text(), "ConnectionReset");
  EXPECT_EQ(io_error(EIO).kind_text(), "Other");
  EXPECT_EQ(unexpected_eof().display(), R"j({"error":"UnexpectedEof","message":"early eof"})j");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace oriel_keystore_api
