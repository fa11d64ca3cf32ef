#pragma once
// DNA and coordinator bundles: the manifests that the DNA registration and the coordinator
// update requests carry, with their zome entries. Only written (and printed) by this program.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qm_bundle/bundle.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_integrity_types/zome.hpp"
#include "quillmesh_types/yaml.hpp"

namespace quillmesh_types {

namespace sb = quillmesh_serialized_bytes;
using qm_bundle::Location;
using quill_hash::WasmHash;
using quillmesh::HumanTimestamp;
using quillmesh_integrity_types::ZomeName;

// A manifest time on the wire: `Micros` as the integer, `RFC3339` as the UTC text with "Z".
struct HumanTimestampCodec {
  static void write(sb::Writer& w, const HumanTimestamp& t);
  static void debug(std::string& out, const HumanTimestamp& t) { out += t.debug(); }
};
// RFC 3339 in UTC: a four-digit year (signed and five characters outside 0 to 9999), the
// fraction with 3, 6 or 9 digits (the fewest that hold it, none when zero), a leap second as :60.
std::string rfc3339_utc(const quillmesh::DateTimeUtc& t);

struct ZomeDependency {
  ZomeName name;
  friend bool operator==(const ZomeDependency&, const ZomeDependency&) = default;
};
QM_DESCRIBE(ZomeDependency, record("ZomeDependency", field("name", &ZomeDependency::name)))

// One zome entry: five keys, the location flattened in the middle.
struct ZomeManifest {
  ZomeName name;
  std::optional<WasmHash> hash;  // travels as its text form
  Location location;
  std::optional<std::vector<ZomeDependency>> dependencies;
  std::optional<std::filesystem::path> dylib;
  friend bool operator==(const ZomeManifest&, const ZomeManifest&) = default;
};
void wire_write(sb::Writer& w, const ZomeManifest& z);
void debug_fmt(std::string& out, const ZomeManifest& z);

struct IntegrityManifest {
  std::optional<std::string> network_seed;
  std::optional<YamlProperties> properties;
  HumanTimestamp origin_time;
  std::vector<ZomeManifest> zomes;
};
QM_DESCRIBE(IntegrityManifest, record("IntegrityManifest",
    field("network_seed", &IntegrityManifest::network_seed),
    field("properties", &IntegrityManifest::properties),
    field<HumanTimestampCodec>("origin_time", &IntegrityManifest::origin_time),
    field("zomes", &IntegrityManifest::zomes)))

struct CoordinatorManifest {
  std::vector<ZomeManifest> zomes;
};
QM_DESCRIBE(CoordinatorManifest, record("CoordinatorManifest", field("zomes", &CoordinatorManifest::zomes)))

struct DnaManifestV1 {
  std::string name;
  IntegrityManifest integrity;
  CoordinatorManifest coordinator;
};
QM_DESCRIBE(DnaManifestV1, record("DnaManifestV1",
    field("name", &DnaManifestV1::name),
    field("integrity", &DnaManifestV1::integrity),
    field("coordinator", &DnaManifestV1::coordinator)))

struct DnaManifestCurrent {
  DnaManifestV1 v1;
};
QM_DESCRIBE(DnaManifestCurrent, newtype("V1", &DnaManifestCurrent::v1))

// `DnaManifest`: versioned by the tag "manifest_version" ("1"), as the app manifest.
struct DnaManifest : sb::Union<DnaManifestCurrent> {
  using Union::Union;
};
QM_DESCRIBE(DnaManifest, one_of("DnaManifest", "1").internal("manifest_version"))

struct ValidatedDnaManifest {
  DnaManifest manifest;
};
QM_DESCRIBE(ValidatedDnaManifest, newtype("ValidatedDnaManifest", &ValidatedDnaManifest::manifest))

// On the wire each bundle is its bundle map; the wrapper adds nothing.
struct DnaBundle {
  qm_bundle::Bundle<ValidatedDnaManifest> bundle;
};
QM_DESCRIBE(DnaBundle, newtype("DnaBundle", &DnaBundle::bundle))

struct CoordinatorBundle {
  qm_bundle::Bundle<CoordinatorManifest> bundle;
};
QM_DESCRIBE(CoordinatorBundle, newtype("CoordinatorBundle", &CoordinatorBundle::bundle))

// `DnaSource`: where a DNA registration takes its DNA from. Flattened into the request payload
// as one entry "path", "bundle" or "hash".
struct DnaSource {
  std::variant<std::filesystem::path, DnaBundle, quill_hash::DnaHash> value;  // Path, Bundle, Hash
};
void write_source_entry(sb::Writer& w, const DnaSource& s);
void debug_fmt(std::string& out, const DnaSource& s);

}  // namespace quillmesh_types
