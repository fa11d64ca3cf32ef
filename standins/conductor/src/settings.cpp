/*
 * Parses the conductor's YAML configuration text into StandinSettings, or into one error message.
 * read_settings checks the document in a fixed order: first `environment_path`, then the
 * `keystore` map (only type `oriel_server`, plus a URL), then the optional `admin_interfaces`,
 * where each websocket driver adds one port in sequence order. The helpers below throw Bad with a
 * message that names the offending key path. read_settings catches that, and any yaml-cpp
 * exception, and returns it on the Err side, so callers get a Result rather than an exception.
 */
#include "quillmesh_conductor_standin/settings.hpp"

#include <yaml-cpp/yaml.h>

#include <limits>

namespace quillmesh_conductor_standin {
namespace {

// The message travels from the helpers to read_settings' catch; it is its own type so it is never
// mixed up with yaml-cpp's exceptions.
struct Bad {
  std::string text;
};

// Absent and null keys both count as missing, and maps and sequences are refused; a YAML number or
// boolean comes back as its text.
std::string scalar(const YAML::Node& node, const std::string& where) {
  if (!node || node.IsNull()) throw Bad{"missing `" + where + "`"};
  if (!node.IsScalar()) throw Bad{"`" + where + "` must be a string"};
  return node.Scalar();
}

std::uint16_t port_of(const YAML::Node& node, const std::string& where) {
  const std::string text = scalar(node, where);
  // Digits only: YAML would also take hexadecimal, signs and exponents.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw Bad{"`" + where + "` must be a port number, got `" + text + "`"};
  }
  // The check above allows at most five digits, so stoul cannot overflow; for example "70000"
  // passes the digit check and is then refused by the range check.
  const unsigned long v = std::stoul(text);
  if (v > std::numeric_limits<std::uint16_t>::max()) throw Bad{"`" + where + "` is out of range: " + text};
  return static_cast<std::uint16_t>(v);
}

}  // namespace

qm::Result<StandinSettings, std::string> read_settings(std::string_view yaml_text) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml_text));
    if (!root.IsMap()) throw Bad{"the configuration is not a map"};
    StandinSettings out;

    const std::string env = scalar(root["environment_path"], "environment_path");
    // An empty string is a scalar, so scalar() lets it through; this line refuses it.
    if (env.empty()) throw Bad{"`environment_path` is empty"};
    out.environment_path = env;

    const YAML::Node keystore = root["keystore"];
    if (!keystore || !keystore.IsMap()) throw Bad{"`keystore` must be a map"};
    const std::string type = scalar(keystore["type"], "keystore.type");
    // The type is checked before the URL, so a wrong type is reported even when the URL is also
    // bad.
    if (type != "oriel_server") throw Bad{"keystore type `" + type + "` is not served here: only `oriel_server`"};
    const std::string url_text = scalar(keystore["connection_url"], "keystore.connection_url");
    auto url = qm::url::Url::parse(url_text);
    if (!url) throw Bad{"`keystore.connection_url` is not a URL: " + url.error().message};
    out.keystore_url = std::move(url.value());

    const YAML::Node admins = root["admin_interfaces"];
    // An absent or null key leaves admin_ports empty; it is not an error.
    if (admins && !admins.IsNull()) {
      if (!admins.IsSequence()) throw Bad{"`admin_interfaces` must be a sequence"};
      for (std::size_t i = 0; i < admins.size(); ++i) {
        const std::string where = "admin_interfaces[" + std::to_string(i) + "].driver";
        // The index is part of every message, e.g. "`admin_interfaces[1].driver.port` must be a
        // port number, got `0x50`".
        if (!admins[i].IsMap()) throw Bad{"`admin_interfaces[" + std::to_string(i) + "]` must be a map"};
        const YAML::Node driver = admins[i]["driver"];
        if (!driver || !driver.IsMap()) throw Bad{"`" + where + "` must be a map"};
        const std::string kind = scalar(driver["type"], where + ".type");
        if (kind != "websocket") throw Bad{"`" + where + ".type` must be `websocket`, got `" + kind + "`"};
        out.admin_ports.push_back(port_of(driver["port"], where + ".port"));
      }
    }
    return out;
  } catch (const Bad& b) {
    return qm::Err(b.text);
  } catch (const YAML::Exception& e) {
    return qm::Err("the configuration is not YAML: " + std::string(e.what()));
  }
}

}  // namespace quillmesh_conductor_standin
