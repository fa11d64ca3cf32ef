#pragma once
// `AdminRequest`: one call on the conductor's admin interface. On the wire a map with "type" (the
// variant's snake-case tag) first and, for a variant with a payload, "data" second.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrel_p2p_types/agent_info.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quill_hash/cell_id.hpp"
#include "quill_hash/clone_id.hpp"
#include "quillmesh_conductor_api/config.hpp"
#include "quillmesh_conductor_api/flatten.hpp"
#include "quillmesh_integrity_types/capability_grant.hpp"
#include "quillmesh_integrity_types/info.hpp"
#include "quillmesh_integrity_types/record.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "quillmesh_types/app_bundle.hpp"
#include "quillmesh_types/dna_manifest.hpp"

namespace quillmesh_conductor_api {

namespace sb = quillmesh_serialized_bytes;
using kestrel_p2p_types::AgentInfoSigned;
using quill_hash::AgentPubKey;
using quill_hash::DnaHash;
using quillmesh::CellId;
using quillmesh::CloneId;
using quillmesh_types::AppBundleSource;
using quillmesh_types::DnaSource;

using InstalledAppId = std::string;
using RoleName = std::string;
// Membrane proofs by role name; kept ordered so a request is always written the same way.
using MembraneProofs = std::map<RoleName, sb::SerializedBytes>;

// `CoordinatorSource`: where a coordinator update takes its zomes from; flattened into the
// payload as one entry "path" or "bundle".
struct CoordinatorSource {
  std::variant<std::filesystem::path, quillmesh_types::CoordinatorBundle> value;  // Path, Bundle
};
void write_source_entry(sb::Writer& w, const CoordinatorSource& s);
void debug_fmt(std::string& out, const CoordinatorSource& s);

// `CloneCellId`: a clone cell named by its cell id (written as the two-element array) or by its
// clone id (written as its plain text); no tag.
struct CloneCellId {
  std::variant<CellId, CloneId> value;
  std::string display() const;  // the display form of the id it holds
  friend bool operator==(const CloneCellId&, const CloneCellId&) = default;
};
void wire_write(sb::Writer& w, const CloneCellId& c);
CloneCellId wire_read(sb::Reader& r, sb::tag<CloneCellId>);
CloneCellId wire_read(const sb::Value& v, sb::tag<CloneCellId>);
void debug_fmt(std::string& out, const CloneCellId& c);  // CellId(…) or CloneId(…)

// ----- payload records -----

// Requests are written by this program; the few that a stand-in conductor reads back are read by
// the same descriptions. Payloads whose records have no reader refuse with
// "<what> payloads are not read by this program".
[[noreturn]] void payload_not_read(std::string_view what);

// A field that is only ever written (its type has no reader); `What` names the request.
template <class T, class What>
struct WriteOnly {
  static void write(sb::Writer& w, const T& v) { sb::write(w, v); }
  static T read(sb::Reader&) { payload_not_read(What::name); }
  static T read(const sb::Value&) { payload_not_read(What::name); }
  static void debug(std::string& out, const T& v) { sb::debug(out, v); }
};
struct GraftRecordsName {
  static constexpr std::string_view name = "graft_records";
};

// How each source travels flattened (see flatten.hpp). Registration and update sources are only
// written: their bundles have no reader.
struct DnaSourceEntry {
  using type = DnaSource;
  static constexpr std::string_view name = "DnaSource";
  static void write(sb::Writer& w, const DnaSource& s) { write_source_entry(w, s); }
};
struct CoordinatorSourceEntry {
  using type = CoordinatorSource;
  static constexpr std::string_view name = "CoordinatorSource";
  static void write(sb::Writer& w, const CoordinatorSource& s) { write_source_entry(w, s); }
};
struct AppBundleSourceEntry {
  using type = AppBundleSource;
  static constexpr std::string_view name = "AppBundleSource";
  static void write(sb::Writer& w, const AppBundleSource& s) { write_source_entry(w, s); }
  static std::optional<AppBundleSource> read(std::string_view key, const sb::Value& v) {
    return quillmesh_types::read_source_entry(key, v);
  }
};

struct RegisterDnaPayload {
  quillmesh_integrity_types::DnaModifiersOpt<quillmesh_types::YamlProperties> modifiers;
  DnaSource source;  // flattened
};
struct UpdateCoordinatorsPayload {
  DnaHash dna_hash;
  CoordinatorSource source;  // flattened
};
struct InstallAppPayload {
  AppBundleSource source;  // flattened
  AgentPubKey agent_key;
  std::optional<InstalledAppId> installed_app_id;
  MembraneProofs membrane_proofs;
  std::optional<std::string> network_seed;
};
// A flattened payload is one map: its source contributes the entry "path", "bundle" or "hash".
// Reading it takes a map only; a DNA registration and a coordinator update are not read here
// (their bundles have no reader).
QM_DESCRIBE(RegisterDnaPayload,
            record("RegisterDnaPayload", field("modifiers", &RegisterDnaPayload::modifiers),
                   field<flat::Flatten<DnaSourceEntry>>("source", &RegisterDnaPayload::source)))
QM_DESCRIBE(UpdateCoordinatorsPayload,
            record("UpdateCoordinatorsPayload", field("dna_hash", &UpdateCoordinatorsPayload::dna_hash),
                   field<flat::Flatten<CoordinatorSourceEntry>>("source", &UpdateCoordinatorsPayload::source)))
QM_DESCRIBE(InstallAppPayload,
            record("InstallAppPayload", field<flat::Flatten<AppBundleSourceEntry>>("source", &InstallAppPayload::source),
                   field("agent_key", &InstallAppPayload::agent_key),
                   field("installed_app_id", &InstallAppPayload::installed_app_id),
                   field("membrane_proofs", &InstallAppPayload::membrane_proofs),
                   field("network_seed", &InstallAppPayload::network_seed)))
#define QM_FLATTENED_PAYLOAD(T)                      \
  void wire_write(sb::Writer& w, const T& p);        \
  T wire_read(sb::Reader& r, sb::tag<T>);            \
  T wire_read(const sb::Value& v, sb::tag<T>);
QM_FLATTENED_PAYLOAD(RegisterDnaPayload)
QM_FLATTENED_PAYLOAD(UpdateCoordinatorsPayload)
QM_FLATTENED_PAYLOAD(InstallAppPayload)
#undef QM_FLATTENED_PAYLOAD

struct GrantZomeCallCapabilityPayload {
  CellId cell_id;
  quillmesh_integrity_types::ZomeCallCapGrant cap_grant;
};
QM_DESCRIBE(GrantZomeCallCapabilityPayload,
            record("GrantZomeCallCapabilityPayload", field("cell_id", &GrantZomeCallCapabilityPayload::cell_id),
                   field("cap_grant", &GrantZomeCallCapabilityPayload::cap_grant)))

struct DisableCloneCellPayload {
  InstalledAppId app_id;
  CloneCellId clone_cell_id;
};
QM_DESCRIBE(DisableCloneCellPayload,
            record("DisableCloneCellPayload", field("app_id", &DisableCloneCellPayload::app_id),
                   field("clone_cell_id", &DisableCloneCellPayload::clone_cell_id)))

// `AppListFilter`: written as {name: nil}.
namespace app_list_filter {
struct Enabled {};
QM_DESCRIBE(Enabled, unit("Enabled"))
struct Disabled {};
QM_DESCRIBE(Disabled, unit("Disabled"))
struct Running {};
QM_DESCRIBE(Running, unit("Running"))
struct Stopped {};
QM_DESCRIBE(Stopped, unit("Stopped"))
struct Paused {};
QM_DESCRIBE(Paused, unit("Paused"))
}  // namespace app_list_filter
struct AppListFilter : sb::Union<app_list_filter::Enabled, app_list_filter::Disabled, app_list_filter::Running,
                                 app_list_filter::Stopped, app_list_filter::Paused> {
  using Union::Union;
};
QM_DESCRIBE(AppListFilter, one_of("AppListFilter", "Enabled", "Disabled", "Running", "Stopped", "Paused"))

// ----- the variants -----

namespace request {
struct AddAdminInterfaces {
  std::vector<AdminInterfaceConfig> configs;
};
QM_DESCRIBE(AddAdminInterfaces, newtype("AddAdminInterfaces", &AddAdminInterfaces::configs))
struct RegisterDna {
  RegisterDnaPayload payload;
};
QM_DESCRIBE(RegisterDna, newtype("RegisterDna", &RegisterDna::payload))
struct GetDnaDefinition {
  DnaHash dna_hash;
};
QM_DESCRIBE(GetDnaDefinition, newtype("GetDnaDefinition", &GetDnaDefinition::dna_hash))
struct UpdateCoordinators {
  UpdateCoordinatorsPayload payload;
};
QM_DESCRIBE(UpdateCoordinators, newtype("UpdateCoordinators", &UpdateCoordinators::payload))
struct InstallApp {
  InstallAppPayload payload;
};
QM_DESCRIBE(InstallApp, newtype("InstallApp", &InstallApp::payload))
struct UninstallApp {
  InstalledAppId installed_app_id;
};
QM_DESCRIBE(UninstallApp, record("UninstallApp", field("installed_app_id", &UninstallApp::installed_app_id)))
struct ListDnas {};
QM_DESCRIBE(ListDnas, unit("ListDnas"))
struct GenerateAgentPubKey {};
QM_DESCRIBE(GenerateAgentPubKey, unit("GenerateAgentPubKey"))
struct ListCellIds {};
QM_DESCRIBE(ListCellIds, unit("ListCellIds"))
struct ListApps {
  std::optional<AppListFilter> status_filter;
};
QM_DESCRIBE(ListApps, record("ListApps", field("status_filter", &ListApps::status_filter)))
struct EnableApp {
  InstalledAppId installed_app_id;
};
QM_DESCRIBE(EnableApp, record("EnableApp", field("installed_app_id", &EnableApp::installed_app_id)))
struct DisableApp {
  InstalledAppId installed_app_id;
};
QM_DESCRIBE(DisableApp, record("DisableApp", field("installed_app_id", &DisableApp::installed_app_id)))
struct AttachAppInterface {
  std::optional<std::uint16_t> port;
};
QM_DESCRIBE(AttachAppInterface, record("AttachAppInterface", field("port", &AttachAppInterface::port)))
struct ListAppInterfaces {};
QM_DESCRIBE(ListAppInterfaces, unit("ListAppInterfaces"))
struct DumpState {
  CellId cell_id;
};
QM_DESCRIBE(DumpState, record("DumpState", field("cell_id", &DumpState::cell_id)))
struct DumpFullState {
  CellId cell_id;
  std::optional<std::uint64_t> dht_ops_cursor;
};
QM_DESCRIBE(DumpFullState, record("DumpFullState", field("cell_id", &DumpFullState::cell_id),
                                  field("dht_ops_cursor", &DumpFullState::dht_ops_cursor)))
struct DumpNetworkMetrics {
  std::optional<DnaHash> dna_hash;
};
QM_DESCRIBE(DumpNetworkMetrics, record("DumpNetworkMetrics", field("dna_hash", &DumpNetworkMetrics::dna_hash)))
struct DumpNetworkStats {};
QM_DESCRIBE(DumpNetworkStats, unit("DumpNetworkStats"))
struct AddAgentInfo {
  std::vector<AgentInfoSigned> agent_infos;
};
QM_DESCRIBE(AddAgentInfo, record("AddAgentInfo", field("agent_infos", &AddAgentInfo::agent_infos)))
struct AgentInfo {
  std::optional<CellId> cell_id;
};
QM_DESCRIBE(AgentInfo, record("AgentInfo", field("cell_id", &AgentInfo::cell_id)))
struct GraftRecords {
  CellId cell_id;
  bool validate = false;
  std::vector<quillmesh_integrity_types::Record> records;  // written only: a record has no reader
};
QM_DESCRIBE(GraftRecords,
            record("GraftRecords", field("cell_id", &GraftRecords::cell_id), field("validate", &GraftRecords::validate),
                   field<WriteOnly<std::vector<quillmesh_integrity_types::Record>, GraftRecordsName>>(
                       "records", &GraftRecords::records)))
struct GrantZomeCallCapability {
  GrantZomeCallCapabilityPayload payload;
};
QM_DESCRIBE(GrantZomeCallCapability, newtype("GrantZomeCallCapability", &GrantZomeCallCapability::payload))
struct DeleteCloneCell {
  DisableCloneCellPayload payload;
};
QM_DESCRIBE(DeleteCloneCell, newtype("DeleteCloneCell", &DeleteCloneCell::payload))
struct StorageInfo {};
QM_DESCRIBE(StorageInfo, unit("StorageInfo"))
}  // namespace request

struct AdminRequest
    : sb::Union<request::AddAdminInterfaces, request::RegisterDna, request::GetDnaDefinition,
                request::UpdateCoordinators, request::InstallApp, request::UninstallApp, request::ListDnas,
                request::GenerateAgentPubKey, request::ListCellIds, request::ListApps, request::EnableApp,
                request::DisableApp, request::AttachAppInterface, request::ListAppInterfaces, request::DumpState,
                request::DumpFullState, request::DumpNetworkMetrics, request::DumpNetworkStats, request::AddAgentInfo,
                request::AgentInfo, request::GraftRecords, request::GrantZomeCallCapability,
                request::DeleteCloneCell, request::StorageInfo> {
  using Union::Union;
};
QM_DESCRIBE(AdminRequest,
            one_of("AdminRequest", "add_admin_interfaces", "register_dna", "get_dna_definition", "update_coordinators",
                   "install_app", "uninstall_app", "list_dnas", "generate_agent_pub_key", "list_cell_ids", "list_apps",
                   "enable_app", "disable_app", "attach_app_interface", "list_app_interfaces", "dump_state",
                   "dump_full_state", "dump_network_metrics", "dump_network_stats", "add_agent_info", "agent_info",
                   "graft_records", "grant_zome_call_capability", "delete_clone_cell", "storage_info")
                .adjacent("type", "data"))
// The four operations are compiled once, in admin_request.cpp, from the description above.
void wire_write(sb::Writer& w, const AdminRequest& v);
AdminRequest wire_read(sb::Reader& r, sb::tag<AdminRequest>);
AdminRequest wire_read(const sb::Value& v, sb::tag<AdminRequest>);
void debug_fmt(std::string& out, const AdminRequest& v);

}  // namespace quillmesh_conductor_api
