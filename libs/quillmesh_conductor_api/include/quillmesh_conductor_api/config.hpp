#pragma once
// The conductor's configuration, as the launcher writes it to "conductor-config.yaml" before it
// starts the conductor.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qm_common/result.hpp"
#include "qm_common/url.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_conductor_api {

namespace sb = quillmesh_serialized_bytes;

// ----- admin interfaces (also carried by the add_admin_interfaces request) -----

namespace admin_transport {
struct Websocket {
  std::uint16_t port = 0;
  friend bool operator==(const Websocket&, const Websocket&) = default;
};
QM_DESCRIBE(Websocket, record("Websocket", field("port", &Websocket::port)))
}  // namespace admin_transport

struct AdminInterfaceTransport : sb::Union<admin_transport::Websocket> {
  using Union::Union;
};
QM_DESCRIBE(AdminInterfaceTransport, one_of("AdminInterfaceTransport", "websocket").internal("type"))

struct AdminInterfaceConfig {
  AdminInterfaceTransport driver;
  friend bool operator==(const AdminInterfaceConfig&, const AdminInterfaceConfig&) = default;
};
QM_DESCRIBE(AdminInterfaceConfig, record("AdminInterfaceConfig", field("driver", &AdminInterfaceConfig::driver)))

// ----- keystore -----

namespace keystore {
struct DangerTestKeystore {};
struct OrielServer {
  qm::url::Url connection_url;
};
struct OrielServerInProc {
  std::optional<std::filesystem::path> oriel_root;  // the key is left out when absent
};
}  // namespace keystore
using KeystoreConfig = std::variant<keystore::DangerTestKeystore, keystore::OrielServer, keystore::OrielServerInProc>;

struct DpkiSettings {
  std::string instance_id;
  std::string init_params;
};

// ----- network -----

namespace transport {
struct Mem {};
struct Mock {};  // has no written form: a configuration holding it cannot be written
struct WebRtc {
  qm::url::Url signal_url;
};
}  // namespace transport
using TransportConfig = std::variant<transport::Mem, transport::Mock, transport::WebRtc>;

enum class NetworkMode : std::uint8_t { QuicBootstrap, QuicMdns };
enum class DatabaseSyncMode : std::uint8_t { Fast, Resilient };

// The network's tuning values; written under `tuning_params` in this order, every value as text.
struct KestrelP2pTuningParams {
  std::string gossip_strategy = "sharded-gossip";
  std::uint32_t gossip_loop_iteration_delay_ms = 1000;
  double gossip_outbound_target_mbps = 100.0;
  double gossip_inbound_target_mbps = 100.0;
  double gossip_historic_outbound_target_mbps = 100.0;
  double gossip_historic_inbound_target_mbps = 100.0;
  double gossip_burst_ratio = 100.0;
  std::uint32_t gossip_peer_on_success_next_gossip_delay_ms = 60000;
  std::uint32_t gossip_peer_on_error_next_gossip_delay_ms = 300000;
  std::uint32_t gossip_agent_info_update_interval_ms = 300000;
  std::uint64_t gossip_round_timeout_ms = 60000;
  double gossip_redundancy_target = 100.0;
  std::uint32_t gossip_max_batch_size = 1000000;
  bool gossip_dynamic_arcs = true;
  std::string gossip_arc_clamping = "none";
  std::uint32_t default_rpc_single_timeout_ms = 60000;
  std::uint8_t default_rpc_multi_remote_agent_count = 3;
  std::uint64_t default_rpc_multi_remote_request_grace_ms = 3000;
  std::uint32_t agent_info_expires_after_ms = 1200000;
  std::uint32_t tls_in_mem_session_storage = 512;
  std::uint32_t proxy_keepalive_ms = 120000;
  std::uint32_t proxy_to_expire_ms = 300000;
  std::uint64_t concurrent_limit_per_thread = 4096;
  std::uint32_t tx2_quic_max_idle_timeout_ms = 60000;
  std::uint64_t tx2_pool_max_connection_count = 4096;
  std::uint64_t tx2_channel_count_per_connection = 2;
  std::uint32_t tx2_implicit_timeout_ms = 60000;
  std::uint64_t tx2_initial_connect_retry_delay_ms = 200;
  std::uint32_t tx5_max_send_bytes = 16777216;
  std::uint32_t tx5_max_recv_bytes = 16777216;
  std::uint32_t tx5_max_conn_count = 255;
  std::uint32_t tx5_max_conn_init_s = 60;
  std::uint32_t tx5_ban_time_s = 10;
  std::string danger_tls_keylog = "no_keylog";
  std::uint64_t danger_gossip_recent_threshold_secs = 900;
  bool disable_publish = false;
  bool disable_recent_gossip = false;
  bool disable_historical_gossip = false;
  std::uint32_t bootstrap_check_delay_backoff_multiplier = 2;
};

// The network section; a default-built one has no transports, no bootstrap service, fresh
// default tuning values and the bootstrap network mode.
struct KestrelP2pConfig {
  std::vector<TransportConfig> transport_pool;
  std::optional<qm::url::Url> bootstrap_service;
  std::shared_ptr<const KestrelP2pTuningParams> tuning_params = std::make_shared<const KestrelP2pTuningParams>();
  NetworkMode network_type = NetworkMode::QuicBootstrap;
};

// ----- the whole file -----

struct ConductorConfig {
  std::optional<std::string> tracing_override;
  std::filesystem::path environment_path;  // the conductor's database root
  KeystoreConfig keystore = keystore::OrielServerInProc{};
  std::optional<DpkiSettings> dpki;
  std::optional<std::vector<AdminInterfaceConfig>> admin_interfaces;
  std::optional<KestrelP2pConfig> network;
  DatabaseSyncMode db_sync_strategy = DatabaseSyncMode::Fast;
};

struct ConfigError {
  std::string message;
  const std::string& display() const { return message; }
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

// The whole YAML document: "---", the seven sections in order, a final newline. Texts that YAML
// would read as something else, or that hold indicator or control characters, are written
// double-quoted with every special character escaped, so no value can add keys of its own.
qm::Result<std::string, ConfigError> to_yaml_string(const ConductorConfig& config);

}  // namespace quillmesh_conductor_api
