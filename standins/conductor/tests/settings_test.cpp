/*
 * Checks read_settings against the YAML the launcher writes. A complete configuration yields the
 * environment path, the keystore URL and the admin ports, and an absent, null or empty
 * admin_interfaces yields no ports. Each malformed or missing key gives an error whose text names
 * that key.
 */
#include "quillmesh_conductor_standin/settings.hpp"

#include <gtest/gtest.h>

#include "quillmesh_conductor_standin/testing.hpp"

namespace quillmesh_conductor_standin {
namespace {

// The tests compare this URL back through as_str, so read_settings must keep it exactly as
// written.
constexpr std::string_view kUrl = "unix:///tmp/ks/socket?k=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

TEST(Settings, ReadsWhatTheLauncherWrites) {
  // config_yaml comes from the shared testing helpers; its three arguments come back as the three
  // fields checked below.
  const std::string yaml = testing::config_yaml("/home/u/profile/conductor", std::string(kUrl), 41234);
  auto s = read_settings(yaml);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->environment_path, "/home/u/profile/conductor");
  EXPECT_EQ(s->keystore_url.as_str(), kUrl);
  EXPECT_EQ(s->admin_ports, std::vector<std::uint16_t>{41234});
}

TEST(Settings, NoAdminInterfacesIsNone) {
  // The key is absent, YAML null, or an empty sequence; all three must give an empty port list,
  // not an error.
  for (const char* admins : {"", "admin_interfaces: ~\n", "admin_interfaces: []\n"}) {
    auto s = read_settings(std::string("environment_path: /x\nkeystore:\n  type: oriel_server\n  connection_url: \"") +
                           std::string(kUrl) + "\"\n" + admins);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(s->admin_ports.empty());
  }
}

TEST(Settings, EachFaultNamesItsKey) {
  const std::string keystore = "keystore:\n  type: oriel_server\n  connection_url: \"" + std::string(kUrl) + "\"\n";
  const std::string admin = "admin_interfaces:\n  - driver:\n      type: websocket\n      port: 8888\n";
  struct Case {
    std::string yaml;
    std::string error;
  };
  // A null environment_path counts as missing, not as a wrong type. Port 65536, one past the
  // 16-bit range, is reported out of range, while 0x50 is refused as not a port number at all.
  const Case cases[] = {
      {"- a list\n", "the configuration is not a map"},
      {"{{{", "the configuration is not YAML"},
      {keystore + admin, "missing `environment_path`"},
      {"environment_path: ~\n" + keystore, "missing `environment_path`"},
      {"environment_path: \"\"\n" + keystore, "`environment_path` is empty"},
      {"environment_path: [a]\n" + keystore, "`environment_path` must be a string"},
      {"environment_path: /x\n", "`keystore` must be a map"},
      {"environment_path: /x\nkeystore:\n  type: danger_test_keystore\n", "keystore type `danger_test_keystore`"},
      {"environment_path: /x\nkeystore:\n  type: oriel_server\n", "missing `keystore.connection_url`"},
      {"environment_path: /x\nkeystore:\n  type: oriel_server\n  connection_url: \"not a url\"\n",
       "`keystore.connection_url` is not a URL"},
      {"environment_path: /x\n" + keystore + "admin_interfaces: 5\n", "`admin_interfaces` must be a sequence"},
      {"environment_path: /x\n" + keystore + "admin_interfaces: [5]\n", "`admin_interfaces[0]` must be a map"},
      {"environment_path: /x\n" + keystore + "admin_interfaces:\n  - driver:\n      type: http\n      port: 1\n",
       "`admin_interfaces[0].driver.type` must be `websocket`"},
      {"environment_path: /x\n" + keystore + "admin_interfaces:\n  - driver:\n      type: websocket\n      port: 65536\n",
       "`admin_interfaces[0].driver.port` is out of range"},
      {"environment_path: /x\n" + keystore + "admin_interfaces:\n  - driver:\n      type: websocket\n      port: 0x50\n",
       "`admin_interfaces[0].driver.port` must be a port number"},
  };
  // Only a substring is matched, so read_settings may wrap each message in more context.
  for (const auto& c : cases) {
    auto s = read_settings(c.yaml);
    ASSERT_FALSE(s) << c.yaml;
    EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
  }
}

}  // namespace
}  // namespace quillmesh_conductor_standin
