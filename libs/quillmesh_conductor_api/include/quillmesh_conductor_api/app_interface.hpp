#pragma once
// What the admin interface reports about installed apps: `AppInfo` with its cells by role
// (`CellInfo`), its status (`AppInfoStatus`), its agent key and its manifest. The launcher only
// looks at `installed_app_id` and `status`, but every record must decode in full for a response
// to arrive.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quill_hash/hash_codec.hpp"
#include "quill_hash/cell_id.hpp"
#include "quill_hash/clone_id.hpp"
#include "quillmesh_integrity_types/info.hpp"
#include "quillmesh_types/app_manifest.hpp"
#include "quillmesh_types/app_status_reasons.hpp"

namespace quillmesh_conductor_api {

namespace sb = quillmesh_serialized_bytes;
using quill_hash::AgentPubKey;
using quill_hash::DnaHash;
using quillmesh::CellId;
using quillmesh::CloneId;
using quillmesh_integrity_types::DnaModifiers;

using InstalledAppId = std::string;
using RoleName = std::string;

// ----- cells -----

struct ProvisionedCell {
  CellId cell_id;
  DnaModifiers dna_modifiers;
  std::string name;
  friend bool operator==(const ProvisionedCell&, const ProvisionedCell&) = default;
};
QM_DESCRIBE(ProvisionedCell, record("ProvisionedCell",
    field("cell_id", &ProvisionedCell::cell_id),
    field("dna_modifiers", &ProvisionedCell::dna_modifiers),
    field("name", &ProvisionedCell::name)))

struct ClonedCell {
  CellId cell_id;
  CloneId clone_id;
  DnaHash original_dna_hash;
  DnaModifiers dna_modifiers;
  std::string name;
  bool enabled = false;
  friend bool operator==(const ClonedCell&, const ClonedCell&) = default;
};
QM_DESCRIBE(ClonedCell, record("ClonedCell",
    field("cell_id", &ClonedCell::cell_id),
    field("clone_id", &ClonedCell::clone_id),
    field("original_dna_hash", &ClonedCell::original_dna_hash),
    field("dna_modifiers", &ClonedCell::dna_modifiers),
    field("name", &ClonedCell::name),
    field("enabled", &ClonedCell::enabled)))

// The only cell without a cell id; its name may be absent (nil).
struct StemCell {
  DnaHash original_dna_hash;
  DnaModifiers dna_modifiers;
  std::optional<std::string> name;
  friend bool operator==(const StemCell&, const StemCell&) = default;
};
QM_DESCRIBE(StemCell, record("StemCell",
    field("original_dna_hash", &StemCell::original_dna_hash),
    field("dna_modifiers", &StemCell::dna_modifiers),
    field("name", &StemCell::name)))

struct CellProvisioned {
  ProvisionedCell cell;
  friend bool operator==(const CellProvisioned&, const CellProvisioned&) = default;
};
QM_DESCRIBE(CellProvisioned, newtype("Provisioned", &CellProvisioned::cell))
struct CellCloned {
  ClonedCell cell;
  friend bool operator==(const CellCloned&, const CellCloned&) = default;
};
QM_DESCRIBE(CellCloned, newtype("Cloned", &CellCloned::cell))
struct CellStem {
  StemCell cell;
  friend bool operator==(const CellStem&, const CellStem&) = default;
};
QM_DESCRIBE(CellStem, newtype("Stem", &CellStem::cell))

// `CellInfo`: a one-entry map from "provisioned", "cloned" or "stem" to the cell's record.
struct CellInfo : sb::Union<CellProvisioned, CellCloned, CellStem> {
  using Union::Union;
};
QM_DESCRIBE(CellInfo, one_of("CellInfo", "provisioned", "cloned", "stem"))

// ----- status -----

struct StatusPaused {
  quillmesh_types::PausedAppReason reason;
  friend bool operator==(const StatusPaused&, const StatusPaused&) = default;
};
QM_DESCRIBE(StatusPaused, record("Paused", field("reason", &StatusPaused::reason)))

struct StatusDisabled {
  quillmesh_types::DisabledAppReason reason;
  friend bool operator==(const StatusDisabled&, const StatusDisabled&) = default;
};
QM_DESCRIBE(StatusDisabled, record("Disabled", field("reason", &StatusDisabled::reason)))

struct StatusRunning {
  friend bool operator==(StatusRunning, StatusRunning) = default;
};
QM_DESCRIBE(StatusRunning, unit("Running"))

// `AppInfoStatus`: {"paused": {"reason": …}}, {"disabled": {"reason": …}} or {"running": nil}.
struct AppInfoStatus : sb::Union<StatusPaused, StatusDisabled, StatusRunning> {
  using Union::Union;
};
QM_DESCRIBE(AppInfoStatus, one_of("AppInfoStatus", "paused", "disabled", "running"))

// ----- app info -----

// Cells by role; a role named twice keeps its last list. Kept in role order so the record
// always prints and writes the same way.
using CellInfoMap = std::map<RoleName, std::vector<CellInfo>>;

struct AppInfo {
  InstalledAppId installed_app_id;
  CellInfoMap cell_info;
  AppInfoStatus status;
  AgentPubKey agent_pub_key;
  quillmesh_types::AppManifest manifest;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};
QM_DESCRIBE(AppInfo, record("AppInfo",
    field("installed_app_id", &AppInfo::installed_app_id),
    field("cell_info", &AppInfo::cell_info),
    field("status", &AppInfo::status),
    field("agent_pub_key", &AppInfo::agent_pub_key),
    field("manifest", &AppInfo::manifest)))

// ----- role assignment -----

// `AppRoleAssignment`: the state of one role inside an installed app. The conductor keeps it;
// this program only prints it, inside the app-record error `CloneLimitExceeded`. Clones are kept
// in clone-id order so the same state always prints the same way.
struct AppRoleAssignment {
  CellId base_cell_id;
  bool is_provisioned = false;
  std::uint32_t clone_limit = 0;
  std::uint32_t next_clone_index = 0;
  std::map<CloneId, CellId> clones;
  std::map<CloneId, CellId> disabled_clones;
  friend bool operator==(const AppRoleAssignment&, const AppRoleAssignment&) = default;
};
QM_DESCRIBE(AppRoleAssignment, record("AppRoleAssignment",
    field("base_cell_id", &AppRoleAssignment::base_cell_id),
    field("is_provisioned", &AppRoleAssignment::is_provisioned),
    field("clone_limit", &AppRoleAssignment::clone_limit),
    field("next_clone_index", &AppRoleAssignment::next_clone_index),
    field("clones", &AppRoleAssignment::clones),
    field("disabled_clones", &AppRoleAssignment::disabled_clones)))

}  // namespace quillmesh_conductor_api
