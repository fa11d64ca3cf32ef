#pragma once
// What the stand-in conductor takes from its configuration file (the YAML document the launcher
// writes): where its state lives, the keystore to connect to, and its admin ports. The other
// sections (network, tuning, dpki, ...) are read over: the stand-in has no network.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qm_common/result.hpp"
#include "qm_common/url.hpp"

namespace quillmesh_conductor_standin {

struct StandinSettings {
  // The folder of the conductor's state.
  std::filesystem::path environment_path;
  // The running keystore ("oriel_server" and its connection URL).
  qm::url::Url keystore_url;
  // One admin websocket interface per port, in file order (0: a port the system picks).
  std::vector<std::uint16_t> admin_ports;
};

// Reads the configuration text. Fails with a text naming the key that is missing or wrong:
// `environment_path` must be a non-empty string, `keystore` a map of "type" "oriel_server" with
// a `connection_url` that parses as a URL, `admin_interfaces` absent, null or a sequence of
// {"driver": {"type": "websocket", "port": 0..65535}}.
qm::Result<StandinSettings, std::string> read_settings(std::string_view yaml_text);

}  // namespace quillmesh_conductor_standin
