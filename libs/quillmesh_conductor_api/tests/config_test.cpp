/*
 * Checks the YAML that ConductorConfig serializes to in five ways: exact bytes against a golden
 * file, the shape and scalar types as yaml-cpp parses them back, the text each section writes, the
 * errors that stop writing, and that no string value can change the document's structure.
 * launcher_config builds the fully populated value most tests start from. yaml folds a failure
 * into an "ERR " string so results compare as text. tree renders a parsed node with each scalar's
 * resolved type, so quoting is checked without matching exact spacing.
 */
#include "quillmesh_conductor_api/config.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>

using namespace quillmesh_conductor_api;

namespace {

// Parses a hand-written URL and takes the value at once, so every literal passed here must parse.
qm::url::Url url(const char* text) { return qm::url::Url::parse(text).value(); }

// A websocket admin interface on the given port. The port is written as a plain scalar, so 8888
// reads back as int(8888).
AdminInterfaceConfig admin_ws(std::uint16_t port) {
  return AdminInterfaceConfig{AdminInterfaceTransport{admin_transport::Websocket{port}}};
}

// What the launcher writes: a keystore server, one admin interface, the default network with a
// webrtc transport and a bootstrap service.
ConductorConfig launcher_config() {
  // Every field set here appears in the golden file, so changing any of them means the golden file
  // must change too.
  ConductorConfig c;
  c.environment_path = "/home/ana/.local/share/org.vintor.app/profiles/default/conductor";
  // A socket URL with a query part; it is written as a string and reads back unchanged.
  c.keystore = keystore::OrielServer{url("unix:///tmp/oriel.Zq3xK9pLmN2aB/socket?k=4tQ-Lm_9")};
  c.admin_interfaces = std::vector<AdminInterfaceConfig>{admin_ws(8888)};
  KestrelP2pConfig net;
  // This URL and the bootstrap one below read back with a slash added after the host, so the tree
  // expectations include it.
  net.transport_pool.push_back(transport::WebRtc{url("wss://signal.example.org")});
  net.bootstrap_service = url("https://bootstrap.example.org");
  c.network = net;
  return c;
}

std::string golden_path() {
  // QM_TEST_DATA_DIR is a macro not defined in this file; building the path from it keeps the
  // lookup independent of the working directory.
  return (std::filesystem::path(QM_TEST_DATA_DIR) / "conductor-config.golden.yaml").string();
}

std::string read_file(const std::string& path) {
  // If the file cannot be opened, the copy below inserts nothing and the result is an empty string
  // rather than an error. The golden test turns that into a failure.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string yaml(const ConductorConfig& c) {
  // On error the result is "ERR " plus the message, so success and failure compare as plain
  // strings.
  auto r = to_yaml_string(c);
  return r ? *r : "ERR " + r.error().message;
}

// The tree as yaml-cpp reads it back, with each scalar's type as YAML resolves it: a quoted
// scalar is a string whatever it holds; a plain one is an integer when it spells one.
std::string tree(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null: return "null";
    case YAML::NodeType::Scalar: {
      const std::string& s = n.Scalar();
      // Only scalars carrying the non-specific tag "?" are resolved as int or bool; scalars with
      // any other tag fall through to str.
      if (n.Tag() == "?") {
        // Only runs of unsigned digits count as integers: 8888 gives int(8888), while -12 or 0x1f
        // stay str.
        if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) return "int(" + s + ")";
        // Only these lowercase words become booleans; other spellings such as No stay str.
        for (const char* w : {"true", "false", "yes", "no", "on", "off"}) {
          if (s == w) return "bool(" + s + ")";
        }
      }
      return "str(" + s + ")";
    }
    case YAML::NodeType::Sequence: {
      std::string out = "[";
      for (std::size_t i = 0; i < n.size(); ++i) out += (i ? ", " : "") + tree(n[i]);
      return out + "]";
    }
    case YAML::NodeType::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& kv : n) {
        // Keys are taken as scalars and entries are printed in iteration order. The expected
        // strings rely on that order to pin key order.
        out += (first ? "" : ", ") + kv.first.Scalar() + ": " + tree(kv.second);
        first = false;
      }
      return out + "}";
    }
    // Any other node type, such as Undefined, prints as undefined.
    default: return "undefined";
  }
}

// The default tuning values, as the table of the network section lists them.
const char* const kTuningDefaults[][2] = {
    {"gossip_strategy", "sharded-gossip"},
    {"gossip_loop_iteration_delay_ms", "1000"},
    {"gossip_outbound_target_mbps", "100"},
    {"gossip_inbound_target_mbps", "100"},
    {"gossip_historic_outbound_target_mbps", "100"},
    {"gossip_historic_inbound_target_mbps", "100"},
    {"gossip_burst_ratio", "100"},
    {"gossip_peer_on_success_next_gossip_delay_ms", "60000"},
    {"gossip_peer_on_error_next_gossip_delay_ms", "300000"},
    {"gossip_agent_info_update_interval_ms", "300000"},
    {"gossip_round_timeout_ms", "60000"},
    {"gossip_redundancy_target", "100"},
    {"gossip_max_batch_size", "1000000"},
    {"gossip_dynamic_arcs", "true"},
    {"gossip_arc_clamping", "none"},
    {"default_rpc_single_timeout_ms", "60000"},
    {"default_rpc_multi_remote_agent_count", "3"},
    {"default_rpc_multi_remote_request_grace_ms", "3000"},
    {"agent_info_expires_after_ms", "1200000"},
    {"tls_in_mem_session_storage", "512"},
    {"proxy_keepalive_ms", "120000"},
    {"proxy_to_expire_ms", "300000"},
    {"concurrent_limit_per_thread", "4096"},
    {"tx2_quic_max_idle_timeout_ms", "60000"},
    {"tx2_pool_max_connection_count", "4096"},
    {"tx2_channel_count_per_connection", "2"},
    {"tx2_implicit_timeout_ms", "60000"},
    {"tx2_initial_connect_retry_delay_ms", "200"},
    {"tx5_max_send_bytes", "16777216"},
    {"tx5_max_recv_bytes", "16777216"},
    {"tx5_max_conn_count", "255"},
    {"tx5_max_conn_init_s", "60"},
    {"tx5_ban_time_s", "10"},
    {"danger_tls_keylog", "no_keylog"},
    {"danger_gossip_recent_threshold_secs", "900"},
    {"disable_publish", "false"},
    {"disable_recent_gossip", "false"},
    {"disable_historical_gossip", "false"},
    {"bootstrap_check_delay_backoff_multiplier", "2"},
};

// Every value is expected as str(...) because the writer quotes each tuning value, numbers and
// true/false included. The first entry renders as gossip_strategy: str(sharded-gossip).
std::string default_tuning_tree() {
  std::string out = "{";
  for (std::size_t i = 0; i < std::size(kTuningDefaults); ++i) {
    out += std::string(i ? ", " : "") + kTuningDefaults[i][0] + ": str(" + kTuningDefaults[i][1] + ")";
  }
  return out + "}";
}

}  // namespace

// The launcher's config must serialize to the golden file byte for byte, and repeated calls must
// give identical output.
TEST(ConductorConfigYaml, GoldenFile) {
  const std::string golden = read_file(golden_path());
  // Stops the test at once if the golden file is missing or empty, instead of reporting one long
  // mismatch.
  ASSERT_FALSE(golden.empty()) << golden_path();
  EXPECT_EQ(yaml(launcher_config()), golden);
  // The same value gives the same bytes every time.
  EXPECT_EQ(yaml(launcher_config()), yaml(launcher_config()));
}

TEST(ConductorConfigYaml, ReadsBackAsTheSameTree) {
  const YAML::Node doc = YAML::Load(yaml(launcher_config()));
  // The admin port is the only int. URLs, paths and every tuning value are strings, unset
  // optionals are null, and the keys come in a fixed order ending with db_sync_strategy.
  EXPECT_EQ(tree(doc),
            "{tracing_override: null, "
            "environment_path: str(/home/ana/.local/share/org.vintor.app/profiles/default/conductor), "
            "keystore: {type: str(oriel_server), "
            "connection_url: str(unix:///tmp/oriel.Zq3xK9pLmN2aB/socket?k=4tQ-Lm_9)}, "
            "dpki: null, "
            "admin_interfaces: [{driver: {type: str(websocket), port: int(8888)}}], "
            "network: {transport_pool: [{type: str(webrtc), signal_url: str(wss://signal.example.org/)}], "
            "bootstrap_service: str(https://bootstrap.example.org/), "
            "tuning_params: " +
                default_tuning_tree() +
                ", network_type: str(quic_bootstrap)}, "
                "db_sync_strategy: str(Fast)}");
}

// A config with only a path set. Unset optional sections are written as ~, the keystore defaults
// to the in-process server with no root, db_sync_strategy defaults to Fast, and the output opens
// with a --- marker.
TEST(ConductorConfigYaml, AbsentSectionsAndDefaults) {
  ConductorConfig c;
  c.environment_path = "/db";
  EXPECT_EQ(yaml(c),
            "---\ntracing_override: ~\nenvironment_path: /db\nkeystore:\n  type: oriel_server_in_proc\n"
            "dpki: ~\nadmin_interfaces: ~\nnetwork: ~\ndb_sync_strategy: Fast\n");

  // A default network section still writes every key: an empty pool, a null bootstrap service, the
  // full tuning defaults and quic_bootstrap.
  c.network = KestrelP2pConfig{};
  const YAML::Node net = YAML::Load(yaml(c))["network"];
  EXPECT_EQ(tree(net), "{transport_pool: [], bootstrap_service: null, tuning_params: " + default_tuning_tree() +
                           ", network_type: str(quic_bootstrap)}");
  // Also checks the literal text: the empty pool is written in flow form as [] and the null as ~,
  // indented two spaces under network.
  EXPECT_NE(yaml(c).find("  transport_pool: []\n  bootstrap_service: ~\n"), std::string::npos);

  // A network section whose tuning values were dropped writes the defaults.
  c.network->tuning_params.reset();
  EXPECT_EQ(tree(YAML::Load(yaml(c))["network"]["tuning_params"]), default_tuning_tree());
}

// Each row edits a default config, serializes it, looks for a text fragment and checks that the
// output parses. Fragments ending with the start of the next key (dpki, admin) also pin what
// follows the section.
TEST(ConductorConfigYaml, SectionForms) {
  struct Case {
    const char* what;
    ConductorConfig config;
    const char* fragment;
  };
  // Starts from a config with only environment_path set, so each row differs from the default in
  // one section.
  auto with = [](auto edit) {
    ConductorConfig c;
    c.environment_path = "/db";
    edit(c);
    return c;
  };
  const Case cases[] = {
      {"test keystore", with([](auto& c) { c.keystore = keystore::DangerTestKeystore{}; }),
       "keystore:\n  type: danger_test_keystore\ndpki"},
      {"in-process keystore with root", with([](auto& c) { c.keystore = keystore::OrielServerInProc{"/keys"}; }),
       "keystore:\n  type: oriel_server_in_proc\n  oriel_root: /keys\ndpki"},
      {"keystore server", with([](auto& c) { c.keystore = keystore::OrielServer{url("unix:///s?k=1")}; }),
       "keystore:\n  type: oriel_server\n  connection_url: \"unix:///s?k=1\"\n"},
      {"dpki", with([](auto& c) { c.dpki = DpkiSettings{"id-1", "{}"}; }),
       "dpki:\n  instance_id: id-1\n  init_params: \"{}\"\nadmin"},
      {"two admin interfaces", with([](auto& c) { c.admin_interfaces = {{admin_ws(1), admin_ws(65535)}}; }),
       "admin_interfaces:\n  - driver:\n      type: websocket\n      port: 1\n"
       "  - driver:\n      type: websocket\n      port: 65535\n"},
      {"no admin interfaces", with([](auto& c) { c.admin_interfaces = std::vector<AdminInterfaceConfig>{}; }),
       "admin_interfaces: []\n"},
      {"mem transport and mdns", with([](auto& c) {
         KestrelP2pConfig n;
         n.transport_pool = {transport::Mem{}};
         // This row also sets mdns, but its fragment checks only the transport pool.
         n.network_type = NetworkMode::QuicMdns;
         c.network = n;
       }),
       "  transport_pool:\n    - type: mem\n"},
      {"mdns", with([](auto& c) {
         KestrelP2pConfig n;
         n.network_type = NetworkMode::QuicMdns;
         c.network = n;
       }),
       "  network_type: quic_mdns\n"},
      {"resilient", with([](auto& c) { c.db_sync_strategy = DatabaseSyncMode::Resilient; }),
       "db_sync_strategy: Resilient\n"},
      {"tracing", with([](auto& c) { c.tracing_override = "debug"; }), "tracing_override: debug\n"},
      {"tuning floats", with([](auto& c) {
         // Overrides a few tuning values with floats and a digit-only strategy string. The rest
         // keep their defaults, as the quoted 1000 in the fragment shows.
         KestrelP2pTuningParams p;
         p.gossip_burst_ratio = 0.5;
         p.gossip_redundancy_target = 100.0;
         // 1e21 is written as its full 22-digit expansion in quotes, not in exponent form.
         p.gossip_outbound_target_mbps = 1e21;
         // A digit-only string is quoted so it cannot read back as an integer.
         p.gossip_strategy = "42";
         KestrelP2pConfig n;
         // The params are stored behind a shared pointer to const, built from p.
         n.tuning_params = std::make_shared<const KestrelP2pTuningParams>(p);
         c.network = n;
       }),
       "    gossip_strategy: \"42\"\n    gossip_loop_iteration_delay_ms: \"1000\"\n"
       "    gossip_outbound_target_mbps: \"1000000000000000000000\"\n"},
  };
  for (const auto& c : cases) {
    const auto text = yaml(c.config);
    EXPECT_NE(text.find(c.fragment), std::string::npos) << c.what << "\n" << text;
    // Every row's output must also be YAML that yaml-cpp can parse.
    EXPECT_NO_THROW(YAML::Load(text)) << c.what;
  }
  // Reads back the tuning floats row, which must stay last in the table: 0.5 keeps its fraction,
  // and 100.0 is written as 100.
  const auto floats = YAML::Load(yaml(cases[std::size(cases) - 1].config))["network"]["tuning_params"];
  EXPECT_EQ(floats["gossip_burst_ratio"].as<std::string>(), "0.5");
  EXPECT_EQ(floats["gossip_redundancy_target"].as<std::string>(), "100");
}

// Serialization fails as a whole, with an error and no YAML, when a Mock transport is anywhere in
// the pool or a path or text field holds invalid UTF-8.
TEST(ConductorConfigYaml, Refusals) {
  ConductorConfig c = launcher_config();
  // A Mock transport cannot be written, even after a valid one; nothing is returned.
  c.network->transport_pool = {transport::WebRtc{url("wss://s.example")}, transport::Mock{}};
  auto r = to_yaml_string(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the enum variant TransportConfig::Mock cannot be serialized");
  // A pool holding only Mock fails with the same message.
  c.network->transport_pool = {transport::Mock{}};
  EXPECT_EQ(yaml(c), "ERR the enum variant TransportConfig::Mock cannot be serialized");

  ConductorConfig p = launcher_config();
  // Bytes ff and fe never occur in UTF-8, so this environment path is refused.
  p.environment_path = std::string("/data/\xff\xfe");
  EXPECT_EQ(yaml(p), "ERR path contains invalid UTF-8 characters");
  p = launcher_config();
  // A path ending in a two-byte lead byte with no continuation byte is refused the same way.
  p.keystore = keystore::OrielServerInProc{std::filesystem::path(std::string("/k\xc3"))};
  EXPECT_EQ(yaml(p), "ERR path contains invalid UTF-8 characters");
  p = launcher_config();
  // For text fields the message says text instead of path. Byte 80 is a continuation byte with no
  // lead byte.
  p.tracing_override = std::string("a\x80");
  EXPECT_EQ(yaml(p), "ERR text contains invalid UTF-8 characters");
}

// No text can add keys or change the document's shape: whatever a value holds reads back as the
// same string in the same place.
TEST(ConductorConfigYaml, HostileTextsStayStrings) {
  // Each text goes into tracing_override and both dpki fields. The texts cover line breaks,
  // control and Unicode separator characters, YAML indicator characters, the empty string, and
  // words or numbers that a plain scalar would resolve to another type.
  const std::string texts[] = {
      "x\nadmin_interfaces: evil",
      "\"quoted\" and \\back\\slashes\\",
      "tab\there, cr\r, nul" + std::string(1, '\0') + ", bell\a, esc\x1b, del\x7f",
      "next\xc2\x85line \xe2\x80\xa8sep\xe2\x80\xa9 bom\xef\xbb\xbf c1\xc2\x9b",
      "key: value",
      "# comment",
      "- item",
      "[1, 2]",
      "{a: b}",
      "&anchor",
      "*alias",
      "!tag",
      "|",
      ">",
      "%directive",
      "@at",
      "`tick",
      "'single'",
      " leading",
      "trailing ",
      "",
      "~",
      "null",
      "true",
      "No",
      "0x1f",
      "1e5",
      "-12",
      "+3",
      ".inf",
      "-.nan",
      "NaN",
      "Infinity",
      "1:20",
      "...",
      "---",
      "ünïcødé ✓",
      "plain text",
  };
  for (const auto& t : texts) {
    ConductorConfig c = launcher_config();
    c.tracing_override = t;
    c.dpki = DpkiSettings{t, t};
    const auto text = yaml(c);
    // rfind starting at position 0 tests only the start, so the output must begin with the
    // document marker.
    ASSERT_EQ(text.rfind("---\n", 0), 0u) << text;
    YAML::Node doc;
    ASSERT_NO_THROW(doc = YAML::Load(text)) << text;
    std::vector<std::string> keys;
    for (const auto& kv : doc) keys.push_back(kv.first.Scalar());
    // Exactly these seven top-level keys in this order: an injected line break must not add a key.
    EXPECT_EQ(keys, (std::vector<std::string>{"tracing_override", "environment_path", "keystore", "dpki",
                                              "admin_interfaces", "network", "db_sync_strategy"}))
        << text;
    EXPECT_EQ(doc["tracing_override"].Type(), YAML::NodeType::Scalar) << text;
    // The value reads back identical, NUL and the empty string included, so no character is
    // dropped or changed.
    EXPECT_EQ(doc["tracing_override"].Scalar(), t) << text;
    EXPECT_EQ(doc["dpki"]["init_params"].Scalar(), t);
    // dpki keeps exactly two keys, so a text such as "key: value" added none inside the section.
    EXPECT_EQ(doc["dpki"].size(), 2u);
  }
  // Escapes are the standard ones.
  ConductorConfig c;
  c.environment_path = "/db";
  // Quote, backslash, newline, tab, NUL, the C0 control 01 and U+2028 each must appear as their
  // standard YAML double-quoted escape.
  c.tracing_override = std::string("a\"b\\c\nd\te") + '\0' + "\x01\xe2\x80\xa8";
  EXPECT_NE(yaml(c).find("tracing_override: \"a\\\"b\\\\c\\nd\\te\\0\\x01\\u2028\"\n"), std::string::npos) << yaml(c);
}
