#pragma once
// `AppManifest`: one packaged app's name, description and roles. A role is a named slot for one
// DNA: how its cells are provisioned, where its DNA comes from (a flattened location), the DNA
// modifiers that override the DNA's own, the DNA hash an installed cell must have and how many
// clone cells may be made from it. Everything below the version tag is read from buffered
// content on both paths; the reader checks no relation between fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_bundle/location.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quillmesh_integrity_types/info.hpp"
#include "quillmesh_types/yaml.hpp"

namespace quillmesh_types {

namespace sb = quillmesh_serialized_bytes;
using qm_bundle::Location;
using quill_hash::DnaHash;
using quillmesh_integrity_types::DnaModifiersOpt;

// `CellProvisioning`, internally tagged by "strategy".
struct ProvisionCreate {
  bool deferred = false;
  friend bool operator==(const ProvisionCreate&, const ProvisionCreate&) = default;
};
QM_DESCRIBE(ProvisionCreate, record("Create", field("deferred", &ProvisionCreate::deferred)))

// Clone cells only. Whatever else its map holds is ignored; its array form must be empty.
struct CloneOnlyFields {
  friend bool operator==(CloneOnlyFields, CloneOnlyFields) = default;
};
QM_DESCRIBE(CloneOnlyFields, record("CloneOnly"))
CloneOnlyFields wire_read(sb::Reader& r, sb::tag<CloneOnlyFields>);
CloneOnlyFields wire_read(const sb::Value& v, sb::tag<CloneOnlyFields>);

struct ProvisionCloneOnly {
  CloneOnlyFields fields;
  friend bool operator==(const ProvisionCloneOnly&, const ProvisionCloneOnly&) = default;
};
QM_DESCRIBE(ProvisionCloneOnly, newtype("CloneOnly", &ProvisionCloneOnly::fields))
inline void debug_fmt(std::string& out, const ProvisionCloneOnly&) { out += "CloneOnly"; }

struct CellProvisioning : sb::Union<ProvisionCreate, ProvisionCloneOnly> {
  using Union::Union;
};
QM_DESCRIBE(CellProvisioning, one_of("CellProvisioning", "create", "clone_only").internal("strategy"))

// `AppRoleDnaManifest`: the role's DNA entry, a map in which the location is one entry of its own
// ("bundled", "path" or "url"), written first.
struct AppRoleDnaManifest {
  std::optional<Location> location;
  DnaModifiersOpt<YamlProperties> modifiers;
  std::optional<DnaHash> installed_hash;  // travels as its text form
  std::uint32_t clone_limit = 0;
  friend bool operator==(const AppRoleDnaManifest&, const AppRoleDnaManifest&) = default;
};
void wire_write(sb::Writer& w, const AppRoleDnaManifest& d);
AppRoleDnaManifest wire_read(sb::Reader& r, sb::tag<AppRoleDnaManifest>);
AppRoleDnaManifest wire_read(const sb::Value& v, sb::tag<AppRoleDnaManifest>);
void debug_fmt(std::string& out, const AppRoleDnaManifest& d);

struct AppRoleManifest {
  std::string name;
  std::optional<CellProvisioning> provisioning;
  AppRoleDnaManifest dna;
  friend bool operator==(const AppRoleManifest&, const AppRoleManifest&) = default;
};
QM_DESCRIBE(AppRoleManifest, record("AppRoleManifest",
    field("name", &AppRoleManifest::name),
    field("provisioning", &AppRoleManifest::provisioning),
    field("dna", &AppRoleManifest::dna)))

struct AppManifestV1 {
  std::string name;
  std::optional<std::string> description;
  std::vector<AppRoleManifest> roles;
  friend bool operator==(const AppManifestV1&, const AppManifestV1&) = default;
};
QM_DESCRIBE(AppManifestV1, record("AppManifestV1",
    field("name", &AppManifestV1::name),
    field("description", &AppManifestV1::description),
    field("roles", &AppManifestV1::roles)))

struct AppManifestCurrent {
  AppManifestV1 v1;
  friend bool operator==(const AppManifestCurrent&, const AppManifestCurrent&) = default;
};
QM_DESCRIBE(AppManifestCurrent, newtype("V1", &AppManifestCurrent::v1))

// `AppManifest`: versioned by the tag "manifest_version" ("1") in the same map as the fields.
struct AppManifest : sb::Union<AppManifestCurrent> {
  using Union::Union;
  const AppManifestV1& v1() const { return std::get<0>(*this).v1; }
  AppManifestV1& v1() { return std::get<0>(*this).v1; }
};
QM_DESCRIBE(AppManifest, one_of("AppManifest", "1").internal("manifest_version"))

}  // namespace quillmesh_types
