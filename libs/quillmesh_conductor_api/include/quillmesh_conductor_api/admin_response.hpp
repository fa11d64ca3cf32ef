/*
 * Declares every answer the conductor can give to an admin request as one struct in `response`,
 * and joins them into the tagged union `AdminResponse`. A variant declared with `newtype` carries
 * its payload directly as "data". One declared with `record` carries a map of named fields. A
 * `unit` variant carries nothing. The snake-case names in the `one_of` list follow the same order
 * as the union's alternatives, so the n-th name labels the n-th type. The read, write and debug
 * operations declared at the end are built from these descriptions.
 */
#pragma once
// `AdminResponse`: the conductor's one answer to each admin request. On the wire a map with
// "type" (the variant's snake-case tag, or its index) and "data" (the payload) in either order;
// a unit variant may leave "data" out. A two-element array [tag, data] is read as well.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrel_p2p_types/agent_info.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quill_hash/cell_id.hpp"
#include "quillmesh_conductor_api/app_interface.hpp"
#include "quillmesh_conductor_api/state_dump.hpp"
#include "quillmesh_conductor_api/storage_info.hpp"
#include "quillmesh_conductor_api/wire_error.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "quillmesh_zome_types/dna_def.hpp"

namespace quillmesh_conductor_api {

namespace sb = quillmesh_serialized_bytes;
using kestrel_p2p_types::AgentInfoSigned;

namespace response {
// Described as a newtype, so "data" is the wire error itself, with no record around it.
struct Error {
  ExternalApiWireError error;
};
QM_DESCRIBE(Error, newtype("Error", &Error::error))
struct DnaRegistered {
  DnaHash dna_hash;
};
QM_DESCRIBE(DnaRegistered, newtype("DnaRegistered", &DnaRegistered::dna_hash))
struct DnaDefinitionReturned {
  quillmesh_zome_types::DnaDef dna_def;
};
QM_DESCRIBE(DnaDefinitionReturned, newtype("DnaDefinitionReturned", &DnaDefinitionReturned::dna_def))
struct CoordinatorsUpdated {};
QM_DESCRIBE(CoordinatorsUpdated, unit("CoordinatorsUpdated"))
struct AppInstalled {
  AppInfo app_info;
};
QM_DESCRIBE(AppInstalled, newtype("AppInstalled", &AppInstalled::app_info))
struct AppUninstalled {};
QM_DESCRIBE(AppUninstalled, unit("AppUninstalled"))
struct AdminInterfacesAdded {};
QM_DESCRIBE(AdminInterfacesAdded, unit("AdminInterfacesAdded"))
struct AgentPubKeyGenerated {
  AgentPubKey agent_pub_key;
};
QM_DESCRIBE(AgentPubKeyGenerated, newtype("AgentPubKeyGenerated", &AgentPubKeyGenerated::agent_pub_key))
struct DnasListed {
  std::vector<DnaHash> dna_hashes;
};
QM_DESCRIBE(DnasListed, newtype("DnasListed", &DnasListed::dna_hashes))
struct CellIdsListed {
  std::vector<CellId> cell_ids;
};
QM_DESCRIBE(CellIdsListed, newtype("CellIdsListed", &CellIdsListed::cell_ids))
struct AppsListed {
  std::vector<AppInfo> apps;
};
QM_DESCRIBE(AppsListed, newtype("AppsListed", &AppsListed::apps))
struct AppInterfaceAttached {
  // A record rather than a newtype, so "data" is a map {"port": n}, not a bare number. The port
  // fits in 16 bits, and 0 is the value before decoding.
  std::uint16_t port = 0;
};
QM_DESCRIBE(AppInterfaceAttached, record("AppInterfaceAttached", field("port", &AppInterfaceAttached::port)))
struct AppInterfacesListed {
  std::vector<std::uint16_t> ports;
};
QM_DESCRIBE(AppInterfacesListed, newtype("AppInterfacesListed", &AppInterfacesListed::ports))
// Cells that could not be enabled, with the reason.
using CellErrors = std::vector<std::pair<CellId, std::string>>;
// One of only two records here with more than one field. "data" holds both "app" and "errors", and
// each error pairs a cell id with its reason text.
struct AppEnabled {
  AppInfo app;
  CellErrors errors;
};
QM_DESCRIBE(AppEnabled, record("AppEnabled", field("app", &AppEnabled::app), field("errors", &AppEnabled::errors)))
struct AppDisabled {};
QM_DESCRIBE(AppDisabled, unit("AppDisabled"))
struct StateDumped {
  // The plain dump arrives as one string. `FullStateDumped` below instead decodes into the
  // structured `FullStateDump`.
  std::string dump;
};
QM_DESCRIBE(StateDumped, newtype("StateDumped", &StateDumped::dump))
struct FullStateDumped {
  FullStateDump dump;
};
QM_DESCRIBE(FullStateDumped, newtype("FullStateDumped", &FullStateDumped::dump))
struct NetworkMetricsDumped {
  std::string dump;
};
QM_DESCRIBE(NetworkMetricsDumped, newtype("NetworkMetricsDumped", &NetworkMetricsDumped::dump))
struct NetworkStatsDumped {
  std::string dump;
};
QM_DESCRIBE(NetworkStatsDumped, newtype("NetworkStatsDumped", &NetworkStatsDumped::dump))
struct AgentInfoAdded {};
QM_DESCRIBE(AgentInfoAdded, unit("AgentInfoAdded"))
struct AgentInfo {
  std::vector<AgentInfoSigned> agent_infos;
};
QM_DESCRIBE(AgentInfo, newtype("AgentInfo", &AgentInfo::agent_infos))
struct RecordsGrafted {};
QM_DESCRIBE(RecordsGrafted, unit("RecordsGrafted"))
struct ZomeCallCapabilityGranted {};
QM_DESCRIBE(ZomeCallCapabilityGranted, unit("ZomeCallCapabilityGranted"))
struct CloneCellDeleted {};
QM_DESCRIBE(CloneCellDeleted, unit("CloneCellDeleted"))
struct StorageInfo {
  ::quillmesh_conductor_api::StorageInfo info;
};
// The member's type uses the full namespace because, inside `response`, the bare name
// `StorageInfo` refers to this struct.
QM_DESCRIBE(StorageInfo, newtype("StorageInfo", &StorageInfo::info))
}  // namespace response

// The alternatives' order must match the tag list in the description below, because names and
// types pair by position. A new response needs an entry in both, at the same place.
struct AdminResponse
    : sb::Union<response::Error, response::DnaRegistered, response::DnaDefinitionReturned,
                response::CoordinatorsUpdated, response::AppInstalled, response::AppUninstalled,
                response::AdminInterfacesAdded, response::AgentPubKeyGenerated, response::DnasListed,
                response::CellIdsListed, response::AppsListed, response::AppInterfaceAttached,
                response::AppInterfacesListed, response::AppEnabled, response::AppDisabled, response::StateDumped,
                response::FullStateDumped, response::NetworkMetricsDumped, response::NetworkStatsDumped,
                response::AgentInfoAdded, response::AgentInfo, response::RecordsGrafted,
                response::ZomeCallCapabilityGranted, response::CloneCellDeleted, response::StorageInfo> {
  using Union::Union;
};
// `adjacent("type", "data")` puts the tag and the payload under two separate keys of one map,
// rather than using the payload's key as the tag.
QM_DESCRIBE(AdminResponse,
            one_of("AdminResponse", "error", "dna_registered", "dna_definition_returned", "coordinators_updated",
                   "app_installed", "app_uninstalled", "admin_interfaces_added", "agent_pub_key_generated",
                   "dnas_listed", "cell_ids_listed", "apps_listed", "app_interface_attached", "app_interfaces_listed",
                   "app_enabled", "app_disabled", "state_dumped", "full_state_dumped", "network_metrics_dumped",
                   "network_stats_dumped", "agent_info_added", "agent_info", "records_grafted",
                   "zome_call_capability_granted", "clone_cell_deleted", "storage_info")
                .adjacent("type", "data"))
// The four operations are compiled once, in admin_response.cpp, from the description above.
void wire_write(sb::Writer& w, const AdminResponse& v);
// Decodes straight from the byte reader. The overload below decodes from a value that has already
// been parsed.
AdminResponse wire_read(sb::Reader& r, sb::tag<AdminResponse>);
AdminResponse wire_read(const sb::Value& v, sb::tag<AdminResponse>);
// Appends a readable form of the response to `out` rather than returning a new string.
void debug_fmt(std::string& out, const AdminResponse& v);

}  // namespace quillmesh_conductor_api
