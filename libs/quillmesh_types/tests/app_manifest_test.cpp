/*
 * Checks how app manifests, their roles, cell provisioning, DNA entries and app status reasons are
 * read from and written to their msgpack wire form. Inputs are hex strings assembled from shared
 * constants, and each expected result is either the value's debug text or an error text starting
 * with "ERR". The check template runs every case through both the direct and the buffered reader,
 * and expects the buffered reader to give the same text unless the case names a different one.
 * Writer tests encode values back to hex, compare them with the same constants, and decode the
 * written bytes again to compare them with the original value.
 */
#include "quillmesh_types/app_manifest.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"
#include "quillmesh_types/app_status_reasons.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh_types;

namespace {

// A four-entry map whose four modifiers are all nil. It is reused in kDna and in the Writer
// expectations, which shows that the writer emits all four keys even when none of them is set.
const std::string kNoModifiers =
    "84" + s("network_seed") + "c0" + s("properties") + "c0" + s("origin_time") + "c0" + s("quantum_time") + "c0";
// The same path text appears in the wire constant and in the expected debug text, so both must
// change together.
const std::string kDnaPath = "../dnas/vintor/workdir/vintor.dna";
// The DNA entry's location is carried under the lower-case bundled key, and its clone limit is the
// integer zero.
const std::string kDna = "84" + s("bundled") + s(kDnaPath) + s("modifiers") + kNoModifiers + s("installed_hash") +
                         "c0" + s("clone_limit") + "00";
// The strategy key comes first here, but the Provisioning cases show that it may also follow the
// variant's fields.
const std::string kCreate = "82" + s("strategy") + s("create") + s("deferred") + "c2";
const std::string kRole = "83" + s("name") + s("vintor") + s("provisioning") + kCreate + s("dna") + kDna;
// The version pair is kept on its own so that cases can put it at the front of a map, at the back,
// or twice.
const std::string kTag = s("manifest_version") + s("1");
// The embedded app's manifest, keys in wire order.
const std::string kManifest = "84" + kTag + s("name") + s("vintor") + s("description") + "c0" + s("roles") + "91" + kRole;

// Each text constant mirrors the hex constant with the same stem. Changing how one is read or
// written means changing both of them.
const std::string kNoModifiersText =
    "DnaModifiersOpt { network_seed: None, properties: None, origin_time: None, quantum_time: None }";
const std::string kDnaText = "AppRoleDnaManifest { location: Some(Bundled(\"" + kDnaPath + "\")), modifiers: " +
                             kNoModifiersText + ", installed_hash: None, clone_limit: 0 }";
const std::string kRoleText = "AppRoleManifest { name: \"vintor\", provisioning: Some(Create { deferred: false }), dna: " +
                              kDnaText + " }";
const std::string kManifestText =
    "V1(AppManifestV1 { name: \"vintor\", description: None, roles: [" + kRoleText + "] })";

// One table row: the hex input, the text the direct reader must produce, and the buffered reader's
// text when it differs.
struct Case {
  std::string hex;
  std::string want;
  std::string buffered;  // empty: as `want`
};

// Each failing expectation is streamed with the case's hex, so a failure names its input. An empty
// buffered field means both reading paths must agree on want.
template <class T>
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(direct<T>(hex(c->hex)), c->want) << c->hex;
    EXPECT_EQ(buffered<T>(hex(c->hex)), c->buffered.empty() ? c->want : c->buffered) << c->hex;
  }
}
// The array overload deduces N, so case tables need no separate count.
template <class T, std::size_t N>
void check(const Case (&cases)[N]) {
  check<T>(cases, cases + N);
}

// A DNA entry holding the given entries (count, then key/value hex).
std::string dna(int n, const std::string& entries) { return "8" + std::to_string(n) + entries; }
// The defaults match an entry with no modifiers, no installed hash and clone limit 0, so callers
// pass only the parts a case changes.
std::string dna_text(const std::string& location, const std::string& modifiers = kNoModifiersText,
                     const std::string& hash = "None", const std::string& limit = "0") {
  return "AppRoleDnaManifest { location: " + location + ", modifiers: " + modifiers + ", installed_hash: " + hash +
         ", clone_limit: " + limit + " }";
}

// Builds a fixed 32-byte core so that the hashes built from it are the same on every run. Byte i
// is seed*3 + i, so seed 1 gives 3, 4, …, 34.
std::array<std::uint8_t, 32> core(std::uint8_t seed) {
  std::array<std::uint8_t, 32> c;
  // The cast keeps the low 8 bits, so large seeds wrap around instead of overflowing.
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return c;
}

}  // namespace

// Reads the full manifest on both paths, then checks fields through the v1 accessor. It re-encodes
// the value and expects the exact input hex back, so the writer's key order must match the order
// of kManifest.
TEST(AppManifest, EmbeddedManifest) {
  const auto bytes = hex(kManifest);
  EXPECT_EQ(direct<AppManifest>(bytes), kManifestText);
  EXPECT_EQ(buffered<AppManifest>(bytes), kManifestText);
  const auto m = sb::decode<AppManifest>(bytes).value();
  const auto& role = m.v1().roles.at(0);
  EXPECT_EQ(role.name, "vintor");
  EXPECT_EQ(role.dna.location, Location::bundled(kDnaPath));
  // Written again, key for key.
  EXPECT_EQ(to_hex(enc(m)), kManifest);
}

// The version key is accepted anywhere in the map, and as either the text "1" or the integer index
// 0. Other integers fail as out-of-range indexes, other texts fail as unknown variants, and
// booleans fail as a wrong identifier type.
TEST(AppManifest, VersionAndFields) {
  // The three fields that follow the version; cases put kTag before or after them.
  const std::string rest = s("name") + s("vintor") + s("description") + "c0" + s("roles") + "91" + kRole;
  const std::string empty = "V1(AppManifestV1 { name: \"x\", description: None, roles: [] })";
  // In array form, the first element is the version and the rest fill AppManifestV1 in order. Four
  // elements (version, name x, nil description, empty roles) read fine, while three or five are
  // rejected with lengths 2 and 4, counted after the tag. The description may be missing, and
  // unknown keys with nested values are skipped.
  const Case cases[] = {
      {"84" + rest + kTag, kManifestText, ""},
      {"84" + s("manifest_version") + "00" + rest, kManifestText, ""},
      {"84" + s("manifest_version") + s("2") + rest, "ERR unknown variant `2`, expected `1`", ""},
      {"84" + s("manifest_version") + "01" + rest, "ERR invalid value: integer `1`, expected variant index 0 <= i < 1",
       ""},
      {"84" + s("manifest_version") + "c3" + rest, "ERR invalid type: boolean `true`, expected variant identifier", ""},
      {"83" + rest, "ERR missing field `manifest_version`", ""},
      {"85" + kTag + rest + kTag, "ERR duplicate field `manifest_version`", ""},
      {"94" + s("1") + s("x") + "c090", empty, ""},
      {"93" + s("1") + s("x") + "c0", "ERR invalid length 2, expected struct AppManifestV1 with 3 elements", ""},
      {"95" + s("1") + s("x") + "c090c0", "ERR invalid length 4, expected 3 elements in sequence", ""},
      {"90", "ERR missing field `manifest_version`", ""},
      {s("1"), "ERR invalid type: string \"1\", expected internally tagged enum AppManifest", ""},
      {"83" + kTag + s("name") + s("x") + s("roles") + "90", empty, ""},
      {"83" + kTag + s("name") + s("x") + s("description") + "c0", "ERR missing field `roles`", ""},
      {"83" + kTag + s("description") + s("d") + s("roles") + "90", "ERR missing field `name`", ""},
      {"84" + kTag + s("name") + s("x") + s("description") + s("d") + s("roles") + "90",
       "V1(AppManifestV1 { name: \"x\", description: Some(\"d\"), roles: [] })", ""},
      {"84" + kTag + s("name") + s("x") + s("extra") + "82a1619190a162c0" + s("roles") + "90", empty, ""},
      {"83" + kTag + s("name") + s("x") + s("roles") + "80", "ERR invalid type: map, expected a sequence", ""},
      {"83" + kTag + s("name") + "05" + s("roles") + "90", "ERR invalid type: integer `5`, expected a string", ""},
      {"83" + kTag + s("name") + "c401ff" + s("roles") + "90", "ERR invalid value: byte array, expected a string", ""},
  };
  // No row sets buffered, so both paths must give identical results for every manifest case.
  check<AppManifest>(cases);
}

// A missing provisioning key and a nil value both read as None. Unknown keys are skipped, the
// three-element array form is accepted, and the dna field must be a map, not an array.
TEST(AppManifest, Roles) {
  // The unknown zzz key after the location shows that the DNA entry also skips keys it does not
  // know.
  const std::string dna_map = "82" + s("bundled") + s("a.dna") + s("zzz") + "c0";
  const std::string role_text =
      "AppRoleManifest { name: \"r\", provisioning: None, dna: " + dna_text("Some(Bundled(\"a.dna\"))") + " }";
  const Case cases[] = {
      {"82" + s("name") + s("r") + s("dna") + dna_map, role_text, ""},
      {"83" + s("name") + s("r") + s("provisioning") + "c0" + s("dna") + dna_map, role_text, ""},
      {"84" + s("name") + s("r") + s("x") + "91c0" + s("provisioning") + "c0" + s("dna") + dna_map, role_text, ""},
      {"93" + s("r") + "c0" + dna_map, role_text, ""},
      {"92" + s("r") + "c0", "ERR invalid length 2, expected struct AppRoleManifest with 3 elements", ""},
      {"93" + s("r") + "c0" + "91" + s("a.dna"), "ERR invalid type: sequence, expected struct AppRoleDnaManifest", ""},
      {"81" + s("name") + s("r"), "ERR missing field `dna`", ""},
      {"82" + s("dna") + dna_map + s("dna") + dna_map, "ERR duplicate field `dna`", ""},
      {s("r"), "ERR invalid type: string \"r\", expected struct AppRoleManifest", ""},
  };
  // Every row again expects the two paths to agree.
  check<AppRoleManifest>(cases);
}

// Provisioning is read as an optional, so a bare nil gives None rather than an error. The strategy
// may be a name or an integer index (1 picks clone_only). In array form the first element names
// the variant and the rest are its fields, and the counts are checked against each variant.
TEST(AppManifest, Provisioning) {
  using Opt = std::optional<CellProvisioning>;
  const Case cases[] = {
      {kCreate, "Some(Create { deferred: false })", ""},
      {"82" + s("deferred") + "c3" + s("strategy") + s("create"), "Some(Create { deferred: true })", ""},
      {"c0", "None", ""},
      {"81" + s("strategy") + s("create"), "ERR missing field `deferred`", ""},
      {"83" + s("strategy") + s("create") + s("deferred") + "c2" + s("deferred") + "c2", "ERR duplicate field `deferred`",
       ""},
      {"82" + s("strategy") + s("create") + s("deferred") + "01", "ERR invalid type: integer `1`, expected a boolean",
       ""},
      {"82" + s("strategy") + s("clone_only") + s("deferred") + "c3", "Some(CloneOnly)", ""},
      // A clone-only map is read over whatever it holds.
      {"83" + s("strategy") + s("clone_only") + "c3c3" + "cd0001c0", "Some(CloneOnly)", ""},
      {"81" + s("strategy") + "01", "Some(CloneOnly)", ""},
      {"92" + s("create") + "c3", "Some(Create { deferred: true })", ""},
      {"91" + s("create"), "ERR invalid length 0, expected struct variant CellProvisioning::Create with 1 element", ""},
      {"93" + s("create") + "c3c3", "ERR invalid length 2, expected 1 element in sequence", ""},
      {"91" + s("clone_only"), "Some(CloneOnly)", ""},
      {"92" + s("clone_only") + "c3", "ERR invalid length 1, expected 0 elements in sequence", ""},
      {"81" + s("strategy") + s("stem"), "ERR unknown variant `stem`, expected `create` or `clone_only`", ""},
      {"81" + s("strategy") + "02", "ERR invalid value: integer `2`, expected variant index 0 <= i < 2", ""},
      {"81" + s("deferred") + "c2", "ERR missing field `strategy`", ""},
      {"82" + s("strategy") + s("clone_only") + s("strategy") + s("clone_only"), "ERR duplicate field `strategy`", ""},
      {"05", "ERR invalid type: integer `5`, expected internally tagged enum CellProvisioning", ""},
  };
  // Instantiating check with the optional type exercises the nil-to-None path as well as the
  // variant reading.
  check<Opt>(cases);
}

// Location keys are matched case-sensitively, so Bundled is not recognised. If the first location
// key holds a non-string, the location is None even when a later key such as path is valid.
// Integer keys wider than 8 bits and boolean keys are errors.
TEST(AppManifest, DnaEntry) {
  const std::string mods = s("modifiers");
  const std::string bundled = "Some(Bundled(\"a.dna\"))";
  // Building the hash from core(1) makes the text form and the raw form used below stable.
  const auto hash = quill_hash::DnaHash::from_core(core(1));
  // Worked values: origin_time as the unsigned 4294967297 microseconds reads as 4294.967297 s,
  // which is 01:11:34.967297. The two-element quantum_time array [5, 0] reads as 5s, as does its
  // secs/nanos map form, and that map rejects unknown keys. A clone limit of 16 reads, while
  // 4294967296 is one past the u32 range and fails.
  const Case cases[] = {
      // No location at all, or none readable: absent, no error.
      {dna(0, ""), dna_text("None"), ""},
      {dna(1, s("Bundled") + s("a.dna")), dna_text("None"), ""},
      {dna(1, s("bundled") + "05"), dna_text("None"), ""},
      {dna(2, s("bundled") + "05" + s("path") + s("b.dna")), dna_text("None"), ""},
      // The first location key in wire order wins; keys may be bins, and unsigned 8-bit keys are set aside.
      {dna(2, s("path") + s("/p.dna") + s("bundled") + s("a.dna")), dna_text("Some(Path(\"/p.dna\"))"), ""},
      {dna(2, "07c0" + s("url") + s("https://x/a.dna")), dna_text("Some(Url(\"https://x/a.dna\"))"), ""},
      {dna(1, "c407" + to_hex({'b', 'u', 'n', 'd', 'l', 'e', 'd'}) + "c405" + to_hex({'a', '.', 'd', 'n', 'a'})),
       dna_text(bundled), ""},
      {dna(1, "cd0001c0"), "ERR invalid type: integer `1`, expected field identifier", ""},
      {dna(1, "c3c0"), "ERR invalid type: boolean `true`, expected field identifier", ""},
      {"91" + s("a.dna"), "ERR invalid type: sequence, expected struct AppRoleDnaManifest", ""},
      // Modifiers.
      {dna(2, s("bundled") + s("a.dna") + mods + "80"), dna_text(bundled), ""},
      {dna(2, s("bundled") + s("a.dna") + mods + "c0"),
       "ERR invalid type: unit value, expected struct DnaModifiersOpt", ""},
      {dna(2, mods + "80" + mods + "80"), "ERR duplicate field `modifiers`", ""},
      {dna(1, mods + "81" + s("network_seed") + s("s")),
       dna_text("None", "DnaModifiersOpt { network_seed: Some(\"s\"), properties: None, origin_time: None, "
                        "quantum_time: None }"),
       ""},
      {dna(1, mods + "94" "c0c0" "cf0000000100000001" + "920500"),
       dna_text("None", "DnaModifiersOpt { network_seed: None, properties: None, origin_time: "
                        "Some(Timestamp(1970-01-01T01:11:34.967297Z)), quantum_time: Some(5s) }"),
       ""},
      {dna(1, mods + "81" + s("quantum_time") + "82" + s("secs") + "05" + s("nanos") + "00"),
       dna_text("None", "DnaModifiersOpt { network_seed: None, properties: None, origin_time: None, "
                        "quantum_time: Some(5s) }"),
       ""},
      {dna(1, mods + "81" + s("quantum_time") + "82" + s("secs") + "05" + s("nano") + "00"),
       "ERR unknown field `nano`, expected `secs` or `nanos`", ""},
      {dna(1, mods + "81" + s("origin_time") + s("2023-03-14T22:30:11Z")),
       "ERR invalid type: string \"2023-03-14T22:30:11Z\", expected i64", ""},
      {dna(1, mods + "81" + s("origin_time") + "cfffffffffffffffff"),
       "ERR invalid value: integer `18446744073709551615`, expected i64", ""},
      {dna(1, mods + "93c0c0c0"), "ERR invalid length 3, expected struct DnaModifiersOpt with 4 elements", ""},
      {dna(1, mods + "81" + s("properties") + "81" + s("k") + "91c40101"),
       "ERR invalid type: byte array, expected any YAML value", ""},
      {dna(1, mods + "81" + s("properties") + "82" + s("k") + "01" + s("k") + "02"),
       "ERR duplicate entry with key \"k\"", ""},
      // Installed hash: the text form (as written), the raw form, or nil.
      {dna(1, s("installed_hash") + s(hash.to_text())), dna_text("None", kNoModifiersText, "Some(" + hash.debug() + ")"),
       ""},
      {dna(1, s("installed_hash") + "c427" + to_hex({hash.raw().begin(), hash.raw().end()})),
       dna_text("None", kNoModifiersText, "Some(" + hash.debug() + ")"), ""},
      {dna(1, s("installed_hash") + "c0"), dna_text("None"), ""},
      {dna(1, s("installed_hash") + "05"), "ERR invalid type: integer `5`, expected a QuillHash of primitive hash_type",
       ""},
      // Clone limit.
      {dna(1, s("clone_limit") + "ce00000010"), dna_text("None", kNoModifiersText, "None", "16"), ""},
      {dna(1, s("clone_limit") + "cf0000000100000000"),
       "ERR invalid value: integer `4294967296`, expected u32", ""},
      {dna(1, s("clone_limit") + s("1")), "ERR invalid type: string \"1\", expected u32", ""},
  };
  // All DNA cases expect both reading paths to agree.
  check<AppRoleDnaManifest>(cases);
}

// The writer emits the role's three keys even when provisioning is unset. An unset location is
// omitted, which leaves a three-entry DNA map; once a URL is set it is written first in a
// four-entry map.
TEST(AppManifest, Writer) {
  AppRoleManifest role;
  role.name = "r";
  EXPECT_EQ(to_hex(enc(role)), "83" + s("name") + s("r") + s("provisioning") + "c0" + s("dna") + "83" + s("modifiers") +
                                   kNoModifiers + s("installed_hash") + "c0" + s("clone_limit") + "00");
  // The clone-only variant is written as a one-entry map holding only the strategy.
  role.provisioning = CellProvisioning{ProvisionCloneOnly{}};
  role.dna.location = Location::at_url("https://x/a.dna");
  // The hash is expected on the wire in its text form, not as raw bytes.
  role.dna.installed_hash = quill_hash::DnaHash::from_core(core(1));
  // 300 does not fit one byte, so the expected hex uses the 16-bit integer form with bytes 01 2c.
  role.dna.clone_limit = 300;
  const auto bytes = enc(role);
  EXPECT_EQ(to_hex(bytes), "83" + s("name") + s("r") + s("provisioning") + "81" + s("strategy") + s("clone_only") +
                               s("dna") + "84" + s("url") + s("https://x/a.dna") + s("modifiers") + kNoModifiers +
                               s("installed_hash") + s(role.dna.installed_hash->to_text()) + s("clone_limit") +
                               "cd012c");
  // Decoding the written bytes on both paths must give back a value equal to the one that was
  // written.
  EXPECT_EQ(sb::decode<AppRoleManifest>(bytes).value(), role);
  EXPECT_EQ(sb::decode_buffered<AppRoleManifest>(bytes).value(), role);

  AppRoleDnaManifest bad;
  // A lone 0xff byte is never valid UTF-8, so this path cannot be written as text.
  bad.location = Location::local(std::string("/tmp/\xff.dna"));
  auto err = sb::encode(bad);
  // The result must report failure before error() is read below; ASSERT stops the test otherwise.
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text, "path contains invalid UTF-8 characters");
}

// Variant keys may be text, an integer index or a byte array. A bare variant name fails on the
// direct path with a marker error, while the buffered path reads it as a unit variant.
// PausedAppReason has only error, so index 2 is out of range there.
TEST(AppStatusReasons, ReadTable) {
  const std::string err = "81" + s("error") + s("boom");
  const Case paused[] = {
      {err, "Error(\"boom\")", ""},
      {"8100" + s("boom"), "Error(\"boom\")", ""},
      {"81c405" + to_hex({'e', 'r', 'r', 'o', 'r'}) + "c404" + to_hex({'b', 'o', 'o', 'm'}), "Error(\"boom\")", ""},
      {"8102" + s("boom"), "ERR invalid value: integer `2`, expected variant index 0 <= i < 1", ""},
      {s("error"), "ERR wrong msgpack marker FixStr(5)", "ERR invalid type: unit variant, expected newtype variant"},
      {"81" + s("error") + "05", "ERR invalid type: integer `5`, expected a string", ""},
      {"81" + s("user") + "c0", "ERR unknown variant `user`, expected `error`", ""},
  };
  // These rows keep both paths in agreement except where a row gives its own buffered text.
  check<PausedAppReason>(paused);
  // For DisabledAppReason the index order is never_started, user, error, so 2 gives Error and 0
  // gives NeverStarted. The buffered path accepts user with an empty map or as a bare name, where
  // the direct path wants nil. Maps with zero or two entries are rejected on both paths.
  const Case disabled[] = {
      {err, "Error(\"boom\")", ""},
      {"8102" + s("boom"), "Error(\"boom\")", ""},
      {"81" + s("user") + "c0", "User", ""},
      {"81" + s("never_started") + "c0", "NeverStarted", ""},
      {"8100c0", "NeverStarted", ""},
      {"81" + s("user") + "05", "ERR wrong msgpack marker FixPos(5)", "ERR invalid type: integer `5`, expected unit"},
      {"81" + s("user") + "80", "ERR wrong msgpack marker FixMap(0)", "User"},
      {s("user"), "ERR wrong msgpack marker FixStr(4)", "User"},
      {s("error"), "ERR wrong msgpack marker FixStr(5)", "ERR invalid type: unit variant, expected newtype variant"},
      {"80", "ERR array had incorrect length, expected 0", "ERR invalid value: map, expected map with a single key"},
      {"82" + s("user") + "c0" + s("user") + "c0", "ERR array had incorrect length, expected 2",
       "ERR invalid value: map, expected map with a single key"},
      {"81" + s("paused") + "c0", "ERR unknown variant `paused`, expected one of `never_started`, `user`, `error`", ""},
      {"8103c0", "ERR invalid value: integer `3`, expected variant index 0 <= i < 3", ""},
      {"81c3c0", "ERR invalid type: boolean `true`, expected variant identifier", ""},
      {"05", "ERR wrong msgpack marker FixPos(5)", "ERR invalid type: integer `5`, expected string or map"},
  };
  check<DisabledAppReason>(disabled);
  // Unit variants are written as a one-entry map holding nil, and the error variant as a one-entry
  // map holding its text.
  EXPECT_EQ(to_hex(enc(DisabledAppReason{NeverStarted{}})), "81" + s("never_started") + "c0");
  EXPECT_EQ(to_hex(enc(PausedAppReason{ReasonError{"boom"}})), err);
}
