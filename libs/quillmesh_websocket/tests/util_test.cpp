#include "quillmesh_websocket/util.hpp"

#include <gtest/gtest.h>

#include "quillmesh_websocket/testing/harness.hpp"

namespace quillmesh_websocket {
namespace {

using testing::TestRuntime;

// Host-name lookups run on the pool for blocking work, whose job still releases its hold on
// the run time just after handing the result back; a run time destroyed at once can be gone
// by then. This one lives as long as the process.
TestRuntime& lookup_runtime() {
  static TestRuntime* rt = new TestRuntime;
  return *rt;
}

std::string addr_or_error(TestRuntime& rt, std::string_view text, std::string_view scheme = "ws") {
  auto url = qm::url::Url::parse(text);
  if (!url) return "bad url";
  auto r = rt.run(url_to_addr(url.value(), scheme));
  if (!r) return std::string("ERR ") + std::string(kind_name(r.error().kind())) + ": " + r.error().display();
  return r.value().to_string();
}

TEST(UrlToAddr, ChecksSchemeHostAndPortBeforeAnyLookup) {
  TestRuntime& rt = lookup_runtime();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://127.0.0.1:4567", "127.0.0.1:4567"},
      {"ws://[::1]:4567", "[::1]:4567"},
      {"ws://localhost:4567", "127.0.0.1:4567"},  // IPv4 first, whatever the resolver's order
      {"wss://127.0.0.1:4567", "ERR InvalidInput: got: 'wss://127.0.0.1:4567/', expected: 'ws://host:port'"},
      {"http://localhost:4567/x", "ERR InvalidInput: got: 'http://localhost:4567/x', expected: 'ws://host:port'"},
      {"ws://localhost", "ERR InvalidInput: got: 'ws://localhost/', expected: 'ws://host:port'"},
      // The scheme's default port is dropped by the URL standard: no explicit port.
      {"ws://localhost:80", "ERR InvalidInput: got: 'ws://localhost/', expected: 'ws://host:port'"},
      {"unix:///tmp/socket", "ERR InvalidInput: got: 'unix:///tmp/socket', expected: 'ws://host:port'"},
      {"ws://nonexistent.invalid:4567", "ERR InvalidInput: could not parse 'nonexistent.invalid:4567', as 'host:port'"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(addr_or_error(rt, url), expected) << url;
  // The expected scheme is the configured one.
  EXPECT_EQ(addr_or_error(rt, "ws://127.0.0.1:1", "wss"), "ERR InvalidInput: got: 'ws://127.0.0.1:1/', expected: 'wss://host:port'");
}

TEST(UrlToAddr, PicksTheFirstIpv4ElseTheLast) {
  const SocketAddress v6a{"::1", 1, true}, v6b{"fe80::1", 1, true}, v4a{"127.0.0.1", 1, false}, v4b{"10.0.0.1", 1, false};
  EXPECT_EQ(pick_address({v6a, v4a, v6b, v4b}), v4a);
  EXPECT_EQ(pick_address({v4b, v4a}), v4b);
  EXPECT_EQ(pick_address({v6a, v6b}), v6b);
}

}  // namespace
}  // namespace quillmesh_websocket
