/*
 * Turns a ConductorConfig into YAML text. config_node and its helpers first build a small tree of
 * Node values, with each section's keys in a fixed order. emit_block then writes that tree in
 * block style, two spaces per level, quoting and escaping scalars that YAML would misread. Texts
 * are checked for valid UTF-8 while the tree is built. A bad text, or a transport with no YAML
 * form, throws Fail, which to_yaml_string turns into a ConfigError, so no partial text is
 * returned.
 */
#include "quillmesh_conductor_api/config.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "quillmesh_serialized_bytes/error.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_conductor_api {
namespace {

// ----- a small YAML tree and its block-style emitter -----

struct Node {
  enum class Kind : std::uint8_t { Null, Int, Str, Seq, Map };
  // Only the fields of the current kind are used: number for Int, text for Str, items for Seq, and
  // items with keys side by side for Map.
  Kind kind = Kind::Null;
  std::uint64_t number = 0;
  std::string text;
  std::vector<Node> items;        // Seq: the items; Map: the values
  std::vector<std::string> keys;  // Map: the keys, one per value

  static Node null() { return {}; }
  static Node integer(std::uint64_t n) { return {Kind::Int, n, {}, {}, {}}; }
  static Node str(std::string s) { return {Kind::Str, 0, std::move(s), {}, {}}; }
  static Node seq(std::vector<Node> v) { return {Kind::Seq, 0, {}, std::move(v), {}}; }
};

// A map's entries in the order they are added.
struct Entries {
  // Keeps keys in insertion order and does not check for duplicates, so the order of the
  // emplace_back calls is the order of the YAML output.
  Node node{Node::Kind::Map, 0, {}, {}, {}};
  void emplace_back(std::string key, Node value) {
    node.keys.push_back(std::move(key));
    node.items.push_back(std::move(value));
  }
};
Node map_of(Entries e) { return std::move(e.node); }

struct Fail {
  std::string message;
};

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`, or -1.
long next_code_point(std::string_view s, std::size_t& i) {
  // The lead byte gives the length. For "é" (0xC3 0xA9), len is 2, the lead keeps 0xC3 & 0x1f =
  // 0x03, and the one continuation byte gives (0x03 << 6) | 0x29 = 0xE9.
  const auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
  // Unknown lead bytes, and sequences that run past the end, return -1 without moving i.
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return -1;
  long cp = len == 1 ? c : c & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cc & 0xc0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3f);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Characters that YAML does not allow raw in a scalar, or that it reads as line breaks.
bool needs_escape(long cp) {
  // C0 controls, DEL, C1 controls, the Unicode line and paragraph separators, the byte-order mark
  // and the two noncharacters U+FFFE and U+FFFF.
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xfeff || cp == 0xfffe || cp == 0xffff;
}

bool is_reserved_word(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "true", "True", "TRUE", "false", "False",
      "FALSE", "on", "On", "ON", "off", "Off", "OFF", "null", "Null", "NULL", "~"};
  for (auto w : kWords) {
    if (s == w) return true;
  }
  // Words a number reader takes for infinity or not-a-number, any case, with or without a sign.
  std::string lower;
  // Lowercases ASCII letters only and drops one leading sign, so "-Inf", "+NaN" and "INFINITY" are
  // all caught.
  for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (!lower.empty() && (lower[0] == '+' || lower[0] == '-')) lower.erase(0, 1);
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

bool needs_quotes(std::string_view s) {
  // Empty text and text with a space at either end are quoted, because plain YAML would drop or
  // mangle the spaces.
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return true;
  if (is_reserved_word(s)) return true;
  // Indicators at the start, and anything that could start a number (digits, signs, dots).
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`.+0123456789").find(s.front()) != std::string_view::npos) return true;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    // These characters are checked anywhere in the text. For example "a:b" is quoted because of
    // its colon.
    if (std::string_view(":{}[],#`\"'\\").find(c) != std::string_view::npos) return true;
    const long cp = next_code_point(s, i);
    // Invalid UTF-8, or any character that needs an escape, forces quoting so that quoted() can
    // write it as an escape.
    if (cp < 0 || needs_escape(cp)) return true;
  }
  return false;
}

void quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    long cp = next_code_point(s, i);
    if (cp < 0) {  // never reached for checked texts; keeps the loop moving for any other
      i = at + 1;
      cp = 0xfffd;
    }
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1b: out += "\\e"; continue;
      default: break;
    }
    if (needs_escape(cp) || cp == 0xfffd) {
      char buf[8];
      std::snprintf(buf, sizeof buf, cp <= 0xff ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(at, i - at));
    }
  }
  out += '"';
}

// Writes a node that fits on one line: ~ for null, decimal for integers, plain or quoted text, and
// [] or {} for collections.
void scalar(std::string& out, const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: out += '~'; return;
    case Node::Kind::Int: out += std::to_string(n.number); return;
    case Node::Kind::Str:
      if (needs_quotes(n.text)) quoted(out, n.text);
      else out += n.text;
      return;
    case Node::Kind::Seq: out += "[]"; return;  // only ever asked for empty collections
    case Node::Kind::Map: out += "{}"; return;
  }
}

// An empty sequence or map is not a block; it is written inline as [] or {}.
bool is_block(const Node& n) {
  return (n.kind == Node::Kind::Seq || n.kind == Node::Kind::Map) && !n.items.empty();
}

void emit_block(std::string& out, const Node& n, std::size_t indent);

// A value after "key:" or "-": on the same line when it is a scalar, indented below otherwise.
void emit_value(std::string& out, const Node& n, std::size_t indent) {
  if (!is_block(n)) {
    out += ' ';
    scalar(out, n);
    out += '\n';
    return;
  }
  out += '\n';
  emit_block(out, n, indent + 2);
}

void emit_block(std::string& out, const Node& n, std::size_t indent) {
  const std::string pad(indent, ' ');
  if (n.kind == Node::Kind::Map) {
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      out += pad;
      // Keys go through the same quoting rules as values.
      scalar(out, Node::str(n.keys[i]));
      out += ':';
      emit_value(out, n.items[i], indent);
    }
    return;
  }
  for (const auto& item : n.items) {
    out += pad;
    out += '-';
    if (!is_block(item)) {
      emit_value(out, item, indent);
      continue;
    }
    // A collection inside a sequence item starts on the item's own line.
    std::string inner;
    // The collection is rendered two spaces deeper into a separate string. Its first indent + 2
    // padding characters are then dropped so that the first entry follows "- " on the same line.
    // Later lines keep that indent and line up under the first entry. For example, at indent 0,
    // the map {type: mem} gives "- type: mem".
    emit_block(inner, item, indent + 2);
    out += ' ';
    out.append(inner, indent + 2, std::string::npos);
  }
}

// ----- the configuration as a tree -----

void check_text(std::string_view s, const char* what) {
  // Any invalid UTF-8 in a text or path throws Fail, which aborts the whole conversion with this
  // message.
  if (!sb::is_utf8(s)) throw Fail{std::string(what) + " contains invalid UTF-8 characters"};
}

Node text(std::string s) {
  check_text(s, "text");
  return Node::str(std::move(s));
}

Node path(const std::filesystem::path& p) {
  // The path's native string form is used, so on a platform whose native paths are not UTF-8 text,
  // the check below can fail.
  std::string s = p.native();
  check_text(s, "path");
  return Node::str(std::move(s));
}

Node optional_text(const std::optional<std::string>& s) { return s ? text(*s) : Node::null(); }

Node keystore_node(const KeystoreConfig& k) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        Entries e;
        // The "type" key comes first in each keystore map. oriel_root is left out entirely when
        // unset, rather than written as null.
        if constexpr (std::is_same_v<T, keystore::DangerTestKeystore>) {
          e.emplace_back("type", Node::str("danger_test_keystore"));
        } else if constexpr (std::is_same_v<T, keystore::OrielServer>) {
          e.emplace_back("type", Node::str("oriel_server"));
          e.emplace_back("connection_url", Node::str(v.connection_url.as_str()));
        } else {
          e.emplace_back("type", Node::str("oriel_server_in_proc"));
          if (v.oriel_root) e.emplace_back("oriel_root", path(*v.oriel_root));
        }
        return map_of(std::move(e));
      },
      k);
}

Node admin_interface_node(const AdminInterfaceConfig& a) {
  // Reads the driver as a Websocket; the only driver written has type "websocket" and a port.
  const auto& ws = std::get<admin_transport::Websocket>(a.driver.as_variant());
  Entries driver;
  driver.emplace_back("type", Node::str("websocket"));
  driver.emplace_back("port", Node::integer(ws.port));
  Entries e;
  e.emplace_back("driver", map_of(std::move(driver)));
  return map_of(std::move(e));
}

Node transport_node(const TransportConfig& t) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        Entries e;
        if constexpr (std::is_same_v<T, transport::Mem>) {
          e.emplace_back("type", Node::str("mem"));
        } else if constexpr (std::is_same_v<T, transport::Mock>) {
          // A Mock transport has no YAML form, so finding one in the pool fails the whole
          // conversion.
          throw Fail{"the enum variant TransportConfig::Mock cannot be serialized"};
        } else {
          e.emplace_back("type", Node::str("webrtc"));
          e.emplace_back("signal_url", Node::str(v.signal_url.as_str()));
        }
        return map_of(std::move(e));
      },
      t);
}

// The tuning values as text: integers in decimal, booleans as words, floats in their shortest
// round-trip form without exponent ("100", "0.5"), texts unchanged.
using KP = KestrelP2pTuningParams;
using TuningMember = std::variant<std::string KP::*, std::uint8_t KP::*, std::uint32_t KP::*, std::uint64_t KP::*,
                                  double KP::*, bool KP::*>;
struct TuningEntry {
  std::string_view key;
  TuningMember member;
};
// Order of this table is the order of keys under tuning_params.
const TuningEntry kTuning[] = {
    {"gossip_strategy", &KP::gossip_strategy},
    {"gossip_loop_iteration_delay_ms", &KP::gossip_loop_iteration_delay_ms},
    {"gossip_outbound_target_mbps", &KP::gossip_outbound_target_mbps},
    {"gossip_inbound_target_mbps", &KP::gossip_inbound_target_mbps},
    {"gossip_historic_outbound_target_mbps", &KP::gossip_historic_outbound_target_mbps},
    {"gossip_historic_inbound_target_mbps", &KP::gossip_historic_inbound_target_mbps},
    {"gossip_burst_ratio", &KP::gossip_burst_ratio},
    {"gossip_peer_on_success_next_gossip_delay_ms", &KP::gossip_peer_on_success_next_gossip_delay_ms},
    {"gossip_peer_on_error_next_gossip_delay_ms", &KP::gossip_peer_on_error_next_gossip_delay_ms},
    {"gossip_agent_info_update_interval_ms", &KP::gossip_agent_info_update_interval_ms},
    {"gossip_round_timeout_ms", &KP::gossip_round_timeout_ms},
    {"gossip_redundancy_target", &KP::gossip_redundancy_target},
    {"gossip_max_batch_size", &KP::gossip_max_batch_size},
    {"gossip_dynamic_arcs", &KP::gossip_dynamic_arcs},
    {"gossip_arc_clamping", &KP::gossip_arc_clamping},
    {"default_rpc_single_timeout_ms", &KP::default_rpc_single_timeout_ms},
    {"default_rpc_multi_remote_agent_count", &KP::default_rpc_multi_remote_agent_count},
    {"default_rpc_multi_remote_request_grace_ms", &KP::default_rpc_multi_remote_request_grace_ms},
    {"agent_info_expires_after_ms", &KP::agent_info_expires_after_ms},
    {"tls_in_mem_session_storage", &KP::tls_in_mem_session_storage},
    {"proxy_keepalive_ms", &KP::proxy_keepalive_ms},
    {"proxy_to_expire_ms", &KP::proxy_to_expire_ms},
    {"concurrent_limit_per_thread", &KP::concurrent_limit_per_thread},
    {"tx2_quic_max_idle_timeout_ms", &KP::tx2_quic_max_idle_timeout_ms},
    {"tx2_pool_max_connection_count", &KP::tx2_pool_max_connection_count},
    {"tx2_channel_count_per_connection", &KP::tx2_channel_count_per_connection},
    {"tx2_implicit_timeout_ms", &KP::tx2_implicit_timeout_ms},
    {"tx2_initial_connect_retry_delay_ms", &KP::tx2_initial_connect_retry_delay_ms},
    {"tx5_max_send_bytes", &KP::tx5_max_send_bytes},
    {"tx5_max_recv_bytes", &KP::tx5_max_recv_bytes},
    {"tx5_max_conn_count", &KP::tx5_max_conn_count},
    {"tx5_max_conn_init_s", &KP::tx5_max_conn_init_s},
    {"tx5_ban_time_s", &KP::tx5_ban_time_s},
    {"danger_tls_keylog", &KP::danger_tls_keylog},
    {"danger_gossip_recent_threshold_secs", &KP::danger_gossip_recent_threshold_secs},
    {"disable_publish", &KP::disable_publish},
    {"disable_recent_gossip", &KP::disable_recent_gossip},
    {"disable_historical_gossip", &KP::disable_historical_gossip},
    {"bootstrap_check_delay_backoff_multiplier", &KP::bootstrap_check_delay_backoff_multiplier},
};

std::string tuning_text(const KP& p, const TuningMember& m) {
  return std::visit(
      [&](auto ptr) -> std::string {
        // Each entry is a pointer to a member, so visiting it reads the matching field of p,
        // whatever that field's type.
        const auto& v = p.*ptr;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, double>) {
          std::string s;
          // Floats use display_float. For example, 0.5 becomes "0.5".
          sb::display_float(s, v);
          return s;
        } else {
          return std::to_string(v);
        }
      },
      m);
}

Node network_node(const KestrelP2pConfig& n) {
  std::vector<Node> pool;
  for (const auto& t : n.transport_pool) pool.push_back(transport_node(t));
  // A section built without tuning values writes the defaults.
  const KP defaults;
  const KP& params = n.tuning_params ? *n.tuning_params : defaults;
  Entries tuning;
  // Every value becomes a text node, so values that look like numbers or booleans come out quoted.
  // For example, gossip_burst_ratio 0.5 is written as "0.5" with quotes, and true as "true".
  for (const auto& t : kTuning) tuning.emplace_back(std::string(t.key), text(tuning_text(params, t.member)));
  Entries e;
  e.emplace_back("transport_pool", Node::seq(std::move(pool)));
  // An unset bootstrap service is written as null, while the key itself stays.
  e.emplace_back("bootstrap_service", n.bootstrap_service ? Node::str(n.bootstrap_service->as_str()) : Node::null());
  e.emplace_back("tuning_params", map_of(std::move(tuning)));
  e.emplace_back("network_type",
                 Node::str(n.network_type == NetworkMode::QuicBootstrap ? "quic_bootstrap" : "quic_mdns"));
  return map_of(std::move(e));
}

Node config_node(const ConductorConfig& c) {
  // Every top-level key is always written, in this order; absent optional sections become ~.
  Entries e;
  e.emplace_back("tracing_override", optional_text(c.tracing_override));
  e.emplace_back("environment_path", path(c.environment_path));
  e.emplace_back("keystore", keystore_node(c.keystore));
  if (c.dpki) {
    Entries d;
    d.emplace_back("instance_id", text(c.dpki->instance_id));
    d.emplace_back("init_params", text(c.dpki->init_params));
    e.emplace_back("dpki", map_of(std::move(d)));
  } else {
    e.emplace_back("dpki", Node::null());
  }
  if (c.admin_interfaces) {
    std::vector<Node> list;
    for (const auto& a : *c.admin_interfaces) list.push_back(admin_interface_node(a));
    e.emplace_back("admin_interfaces", Node::seq(std::move(list)));
  } else {
    e.emplace_back("admin_interfaces", Node::null());
  }
  e.emplace_back("network", c.network ? network_node(*c.network) : Node::null());
  // Unlike the other enum values, this one is written capitalised: "Fast", otherwise "Resilient".
  e.emplace_back("db_sync_strategy", Node::str(c.db_sync_strategy == DatabaseSyncMode::Fast ? "Fast" : "Resilient"));
  return map_of(std::move(e));
}

}  // namespace

qm::Result<std::string, ConfigError> to_yaml_string(const ConductorConfig& config) {
  try {
    const Node root = config_node(config);
    // The output starts with a YAML document marker. Only Fail is caught here, so any other
    // exception passes out to the caller.
    std::string out = "---\n";
    emit_block(out, root, 0);
    return out;
  } catch (const Fail& f) {
    return qm::Err{ConfigError{f.message}};
  }
}

}  // namespace quillmesh_conductor_api
