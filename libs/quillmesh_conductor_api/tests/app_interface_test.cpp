/*
 * Checks how AppInfo, CellInfo and AppInfoStatus are read from msgpack hex, and how AppInfo and
 * AppInfoStatus are written back. The hex fixtures are built bottom-up: hashes and modifiers
 * first, then cells, then a full AppInfo map. Each fixture is paired with the debug text its
 * decoded value must print. Every table goes through check, which decodes each case both directly
 * and through the buffered path and compares the printout or the error. A case names a separate
 * buffered expectation only where the two paths disagree.
 */
#include "quillmesh_conductor_api/app_interface.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh_conductor_api;

namespace {

// Builds a 32-byte core whose bytes count upward from seed*3. Seed 1 gives 3, 4, …, 34 and seed 2
// gives 6, …, 37, so the two hashes below differ in every core byte.
std::array<std::uint8_t, 32> core(std::uint8_t seed) {
  std::array<std::uint8_t, 32> c;
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return c;
}
// The two seeds keep the hash bodies apart. Putting kDnaHex where an agent key belongs is rejected
// for its prefix, as one AppInfo row checks.
const DnaHash kDna = DnaHash::from_core(core(1));
const AgentPubKey kAgent = AgentPubKey::from_core(core(2));
// Wraps raw bytes as a msgpack bin 8 value: c4 is the bin 8 marker and 27 is the length 39. The
// header therefore only matches inputs of exactly 39 bytes.
std::string bin39(std::span<const std::uint8_t> b) { return "c427" + to_hex({b.begin(), b.end()}); }
const std::string kDnaHex = bin39(kDna.bytes());
const std::string kAgentHex = bin39(kAgent.bytes());
// A CellId is a two-element array (92 is a fixarray of 2) holding the DNA hash and then the agent
// key.
const std::string kCellId = "92" + kDnaHex + kAgentHex;
const std::string kCellIdText = "CellId(" + kDna.debug() + ", " + kAgent.debug() + ")";

// A four-entry map (84). properties is a one-byte bin holding c0 and prints as null. origin_time
// 05 is 5, shown as 5 microseconds past the epoch. quantum_time is {secs: cd012c, nanos: 0}, where
// cd marks a uint16 and 012c is 300, hence 300s.
const std::string kMods = "84" + s("network_seed") + s("seed") + s("properties") + "c401c0" + s("origin_time") + "05" +
                          s("quantum_time") + "82" + s("secs") + "cd012c" + s("nanos") + "00";
const std::string kModsText = "DnaModifiers { network_seed: \"seed\", properties: null, origin_time: "
                              "Timestamp(1970-01-01T00:00:00.000005Z), quantum_time: 300s }";

const std::string kProvisioned = "83" + s("cell_id") + kCellId + s("dna_modifiers") + kMods + s("name") + s("vintor");
const std::string kProvisionedText =
    "ProvisionedCell { cell_id: " + kCellIdText + ", dna_modifiers: " + kModsText + ", name: \"vintor\" }";
// A cloned cell as a six-entry map (86), where enabled is c3, msgpack true. The CellInfo table
// cuts this string from its end, so enabled must stay the last field.
const std::string kCloned = "86" + s("cell_id") + kCellId + s("clone_id") + s("vintor.0") + s("original_dna_hash") +
                            kDnaHex + s("dna_modifiers") + kMods + s("name") + s("c") + s("enabled") + "c3";
const std::string kClonedText = "ClonedCell { cell_id: " + kCellIdText +
                                ", clone_id: CloneId(\"vintor.0\"), original_dna_hash: " + kDna.debug() +
                                ", dna_modifiers: " + kModsText + ", name: \"c\", enabled: true }";
// The name is passed in already formatted, as None or Some("…"), because the stem cell's name is
// optional.
std::string stem_text(const std::string& name) {
  return "StemCell { original_dna_hash: " + kDna.debug() + ", dna_modifiers: " + kModsText + ", name: " + name + " }";
}

// Every modifier is nil (c0), so it prints as DnaModifiersOpt with all fields None.
const std::string kNoModifiers =
    "84" + s("network_seed") + "c0" + s("properties") + "c0" + s("origin_time") + "c0" + s("quantum_time") + "c0";
// A manifest with one role (91 is a one-element array). deferred is c2, msgpack false, and
// clone_limit 00 is zero. manifest_version "1" selects the V1 form in the printout.
const std::string kManifest =
    "84" + s("manifest_version") + s("1") + s("name") + s("vintor") + s("description") + "c0" + s("roles") + "91" +
    "83" + s("name") + s("vintor") + s("provisioning") + "82" + s("strategy") + s("create") + s("deferred") + "c2" +
    s("dna") + "84" + s("bundled") + s("../dnas/vintor/workdir/vintor.dna") + s("modifiers") + kNoModifiers +
    s("installed_hash") + "c0" + s("clone_limit") + "00";
const std::string kManifestText =
    "V1(AppManifestV1 { name: \"vintor\", description: None, roles: [AppRoleManifest { name: \"vintor\", "
    "provisioning: Some(Create { deferred: false }), dna: AppRoleDnaManifest { location: "
    "Some(Bundled(\"../dnas/vintor/workdir/vintor.dna\")), modifiers: DnaModifiersOpt { network_seed: None, "
    "properties: None, origin_time: None, quantum_time: None }, installed_hash: None, clone_limit: 0 } }] })";

// Cells keyed by role: one role (81) holding a two-element list (92). Each list element is a
// one-key map from a variant name to its body.
const std::string kCells = "81" + s("vintor") + "92" + "81" + s("provisioned") + kProvisioned + "81" + s("cloned") + kCloned;
const std::string kCellsText = "{\"vintor\": [Provisioned(" + kProvisionedText + "), Cloned(" + kClonedText + ")]}";
// Running has no data, so its tagged form is a one-key map whose value is nil.
const std::string kRunning = "81" + s("running") + "c0";

// The fields as key/value hex, in declaration order.
const std::string kId = s("installed_app_id") + s("vintor");
const std::string kCellInfo = s("cell_info") + kCells;
const std::string kStatus = s("status") + kRunning;
const std::string kAgentKey = s("agent_pub_key") + kAgentHex;
const std::string kManifestKey = s("manifest") + kManifest;
// The full AppInfo as a five-entry map (85) with keys in declaration order. The round-trip test
// expects encoding to reproduce exactly this string.
const std::string kApp = "85" + kId + kCellInfo + kStatus + kAgentKey + kManifestKey;

// Rows that vary only the cell map or the status substitute that part and keep the rest of the
// expected text.
std::string app_text(const std::string& cells = kCellsText, const std::string& status = "Running") {
  return "AppInfo { installed_app_id: \"vintor\", cell_info: " + cells + ", status: " + status +
         ", agent_pub_key: " + kAgent.debug() + ", manifest: " + kManifestText + " }";
}

// One table row: the input hex, the expected printout or "ERR " message, and an optional differing
// expectation for the buffered decoder.
struct Case {
  std::string hex;
  std::string want;
  std::string buffered;  // empty: as `want`
};

// Each row is decoded both directly and buffered. The input hex is appended to any failure
// message, so a failing row can be found in a long table.
template <class T, std::size_t N>
void check(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(direct<T>(hex(c.hex)), c.want) << c.hex;
    EXPECT_EQ(buffered<T>(hex(c.hex)), c.buffered.empty() ? c.want : c.buffered) << c.hex;
  }
}

}  // namespace

// AppInfo accepts its named map with keys in any order and skips unknown keys, even with nested
// values or an integer key outside 0 to 4. It also accepts integer field keys 0 to 4 and the
// positional array form. A six-element array passes only the direct decoder. Short arrays, boolean
// keys, and missing or repeated fields fail on both paths.
TEST(AppInfo, ReadTable) {
  const std::string fields = kCellInfo + kStatus + kAgentKey + kManifestKey;
  // Later rows vary one field inside an otherwise valid map. A role key sent as bin bytes is read
  // as a string if the bytes are valid UTF-8, and byte ff is refused. Sent as str, ff fails with a
  // UTF-8 error directly but a byte-array error when buffered. A repeated role keeps its last
  // list, and errors from nested status, key and manifest values pass through unchanged.
  const Case cases[] = {
      {kApp, app_text(), ""},
      {"85" + kManifestKey + kAgentKey + kStatus + kCellInfo + kId, app_text(), ""},
      {"86" + kId + s("extra") + "81a17882a179c0a17a90" + fields, app_text(), ""},
      {"86" + kId + "05" + "81a178c0" + fields, app_text(), ""},
      {"85" "00" + s("vintor") + "01" + kCells + "02" + kRunning + "03" + kAgentHex + "04" + kManifest, app_text(), ""},
      {"95" + s("vintor") + kCells + kRunning + kAgentHex + kManifest, app_text(), ""},
      {"96" + s("vintor") + kCells + kRunning + kAgentHex + kManifest + "c0", app_text(),
       "ERR invalid length 6, expected 5 elements in sequence"},
      {"94" + s("vintor") + kCells + kRunning + kAgentHex, "ERR invalid length 4, expected struct AppInfo with 5 elements",
       ""},
      {"92" + s("vintor") + kCells, "ERR invalid length 2, expected struct AppInfo with 5 elements", ""},
      {"86" + kId + "c3c0" + fields, "ERR invalid type: boolean `true`, expected field identifier", ""},
      {"84" + kId + kCellInfo + kStatus + kAgentKey, "ERR missing field `manifest`", ""},
      {"83" + kId + kCellInfo + kAgentKey, "ERR missing field `status`", ""},
      {"86" + kId + kId + fields, "ERR duplicate field `installed_app_id`", ""},
      {s("vintor"), "ERR invalid type: string \"vintor\", expected struct AppInfo", ""},
      // Cells by role: empty map and empty lists are valid; a repeated role keeps its last list.
      {"85" + kId + s("cell_info") + "80" + kStatus + kAgentKey + kManifestKey, app_text("{}"), ""},
      {"85" + kId + s("cell_info") + "81" + s("vintor") + "90" + kStatus + kAgentKey + kManifestKey,
       app_text("{\"vintor\": []}"), ""},
      {"85" + kId + s("cell_info") + "82" + s("vintor") + "90" + s("vintor") + "91" + "81" + s("cloned") + kCloned +
           kStatus + kAgentKey + kManifestKey,
       app_text("{\"vintor\": [Cloned(" + kClonedText + ")]}"), ""},
      {"85" + kId + s("cell_info") + "81" "c406" + to_hex({'v', 'i', 'n', 't', 'o', 'r'}) + "90" + kStatus + kAgentKey +
           kManifestKey,
       app_text("{\"vintor\": []}"), ""},
      {"85" + kId + s("cell_info") + "81" "c401ff" "90" + kStatus + kAgentKey + kManifestKey,
       "ERR invalid value: byte array, expected a string", ""},
      {"85" + kId + s("cell_info") + "81" "a1ff" "90" + kStatus + kAgentKey + kManifestKey,
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR invalid value: byte array, expected a string"},
      {"85" + kId + s("cell_info") + "90" + kStatus + kAgentKey + kManifestKey,
       "ERR invalid type: sequence, expected a map", ""},
      {"85" + kId + s("cell_info") + "81" + s("vintor") + "80" + kStatus + kAgentKey + kManifestKey,
       "ERR invalid type: map, expected a sequence", ""},
      {"85" + kId + kCellInfo + s("status") + "81" + s("paused") + "81" + s("reason") + "81" + s("error") + s("x") +
           kAgentKey + kManifestKey,
       app_text(kCellsText, "Paused { reason: Error(\"x\") }"), ""},
      {"85" + kId + kCellInfo + kStatus + s("agent_pub_key") + kDnaHex + kManifestKey,
       "ERR QuillHash error: BadPrefix(\"AgentPubKey\", [132, 45, 36])", ""},
      {"85" + kId + kCellInfo + kStatus + kAgentKey + s("manifest") + "80", "ERR missing field `manifest_version`", ""},
  };
  check<AppInfo>(cases);
}

// A list of AppInfo is an array: one bad element fails the whole list, and a bare map is not taken
// as a list.
TEST(AppInfo, ListAndRoundTrip) {
  using List = std::vector<AppInfo>;
  const Case cases[] = {
      {"90", "[]", ""},
      {"92" + kApp + kApp, "[" + app_text() + ", " + app_text() + "]", ""},
      {"92" + kApp + "84" + kId + kCellInfo + kAgentKey + kManifestKey, "ERR missing field `status`", ""},
      {kApp, "ERR invalid type: map, expected a sequence", ""},
  };
  check<List>(cases);

  // The stand-in conductor writes what the launcher reads: the named form, keys in field order.
  const auto app = sb::decode<AppInfo>(hex(kApp)).value();
  // The comparison is done on hex, so any change in the writer's key order or marker choice breaks
  // this line.
  EXPECT_EQ(to_hex(enc(app)), kApp);
  // The buffered path must produce a value equal to the direct one, not just the same printout.
  EXPECT_EQ(sb::decode_buffered<AppInfo>(hex(kApp)).value(), app);
  EXPECT_EQ(app.installed_app_id, "vintor");
}

// CellInfo is externally tagged: a one-key map from a variant name or index to its body. Names are
// case-sensitive and an index must be below 3. Bodies come as a named map with unknown keys
// skipped, or as a positional array.
TEST(CellInfo, ReadTable) {
  // A stem body with its optional name left out. Rows below append the name as nil or a string, or
  // give it positionally.
  const std::string stem = "82" + s("original_dna_hash") + kDnaHex + s("dna_modifiers") + kMods;
  // The two decoders disagree on some inputs. A two-key map is a length error directly but a
  // single-key error when buffered. A bare string or integer fails on the marker directly. A
  // seven-element cloned array is accepted only directly.
  const Case cases[] = {
      {"81" + s("provisioned") + kProvisioned, "Provisioned(" + kProvisionedText + ")", ""},
      {"8100" + kProvisioned, "Provisioned(" + kProvisionedText + ")", ""},
      {"81c40b" + to_hex({'p', 'r', 'o', 'v', 'i', 's', 'i', 'o', 'n', 'e', 'd'}) + kProvisioned,
       "Provisioned(" + kProvisionedText + ")", ""},
      {"81" + s("provisioned") + "84" + s("extra") + "9190" + kProvisioned.substr(2),
       "Provisioned(" + kProvisionedText + ")", ""},
      {"81" + s("provisioned") + "93" + kCellId + kMods + s("vintor"), "Provisioned(" + kProvisionedText + ")", ""},
      {"8103" + kProvisioned, "ERR invalid value: integer `3`, expected variant index 0 <= i < 3", ""},
      {"81" + s("Provisioned") + kProvisioned,
       "ERR unknown variant `Provisioned`, expected one of `provisioned`, `cloned`, `stem`", ""},
      {"81c0" + kProvisioned, "ERR invalid type: unit value, expected variant identifier", ""},
      {"82" + s("provisioned") + kProvisioned + s("cloned") + kCloned, "ERR array had incorrect length, expected 2",
       "ERR invalid value: map, expected map with a single key"},
      {s("cloned"), "ERR wrong msgpack marker FixStr(6)", "ERR invalid type: unit variant, expected newtype variant"},
      {"05", "ERR wrong msgpack marker FixPos(5)", "ERR invalid type: integer `5`, expected string or map"},
      {"81" + s("cloned") + kCloned, "Cloned(" + kClonedText + ")", ""},
      {"81" + s("cloned") + "85" + kCloned.substr(2, kCloned.size() - 2 - s("enabled").size() - 2),
       "ERR missing field `enabled`", ""},
      {"81" + s("cloned") + kCloned.substr(0, kCloned.size() - 2) + "01",
       "ERR invalid type: integer `1`, expected a boolean", ""},
      {"81" + s("cloned") + "97" + kCellId + s("vintor.0") + kDnaHex + kMods + s("c") + "c3" + "c0",
       "Cloned(" + kClonedText + ")", "ERR invalid length 7, expected 6 elements in sequence"},
      {"81" + s("stem") + stem, "Stem(" + stem_text("None") + ")", ""},
      {"81" + s("stem") + "83" + stem.substr(2) + s("name") + "c0", "Stem(" + stem_text("None") + ")", ""},
      {"81" + s("stem") + "83" + stem.substr(2) + s("name") + s("s"), "Stem(" + stem_text("Some(\"s\")") + ")", ""},
      {"81" + s("stem") + "92" + kDnaHex + kMods, "ERR invalid length 2, expected struct StemCell with 3 elements", ""},
      {"81" + s("stem") + "93" + kDnaHex + kMods + "c0", "Stem(" + stem_text("None") + ")", ""},
      {"81" + s("stem") + s("x"), "ERR invalid type: string \"x\", expected struct StemCell", ""},
  };
  check<CellInfo>(cases);
}

// AppInfoStatus has three variants in the order paused, disabled, running. As the index rows show,
// 8101 selects disabled, 8102 selects running, and 8103 is out of range.
TEST(AppInfoStatus, ReadTable) {
  // This pause reason in tagged form serves both the decoding rows and the expected encoding at
  // the end.
  const std::string error_reason = "81" + s("error") + s("boom");
  // Running is a unit variant. The buffered decoder also accepts it as a bare string or with an
  // empty-map body, which the direct decoder refuses by marker. Paused and Disabled carry one
  // reason field, given by name, by index 0 or positionally. A tag from the wrong enum, such as
  // paused inside a pause reason, is an unknown variant.
  const Case cases[] = {
      {kRunning, "Running", ""},
      {"8102c0", "Running", ""},
      {s("running"), "ERR wrong msgpack marker FixStr(7)", "Running"},
      {"81" + s("running") + "80", "ERR wrong msgpack marker FixMap(0)", "Running"},
      {"81" + s("running") + "05", "ERR wrong msgpack marker FixPos(5)", "ERR invalid type: integer `5`, expected unit"},
      {"81" + s("paused") + "81" + s("reason") + error_reason, "Paused { reason: Error(\"boom\") }", ""},
      {"81" + s("paused") + "83" + s("x") + "9190" + s("reason") + error_reason + "07c0",
       "Paused { reason: Error(\"boom\") }", ""},
      {"81" + s("paused") + "8100" + error_reason, "Paused { reason: Error(\"boom\") }", ""},
      {"81" + s("paused") + "81" + s("x") + "c0", "ERR missing field `reason`", ""},
      {"81" + s("paused") + "82" + s("reason") + error_reason + s("reason") + error_reason,
       "ERR duplicate field `reason`", ""},
      {"81" + s("paused") + "81c3c0", "ERR invalid type: boolean `true`, expected field identifier", ""},
      {"81" + s("disabled") + "91" + "81" + s("user") + "c0", "Disabled { reason: User }", ""},
      {"81" + s("disabled") + "90", "ERR invalid length 0, expected struct variant AppInfoStatus::Disabled with 1 element",
       ""},
      {"81" + s("paused") + "90", "ERR invalid length 0, expected struct variant AppInfoStatus::Paused with 1 element", ""},
      {"81" + s("disabled") + "92" + "81" + s("user") + "c0" + "c0", "Disabled { reason: User }",
       "ERR invalid length 2, expected 1 element in sequence"},
      {"81" + s("disabled") + "05", "ERR invalid type: integer `5`, expected struct variant AppInfoStatus::Disabled",
       "ERR invalid type: integer `5`, expected struct variant"},
      {s("paused"), "ERR wrong msgpack marker FixStr(6)", "ERR invalid type: unit variant, expected struct variant"},
      {"8101" "81" + s("reason") + "81" + s("never_started") + "c0", "Disabled { reason: NeverStarted }", ""},
      {"8103c0", "ERR invalid value: integer `3`, expected variant index 0 <= i < 3", ""},
      {"81" + s("stopped") + "c0", "ERR unknown variant `stopped`, expected one of `paused`, `disabled`, `running`", ""},
      {"80", "ERR array had incorrect length, expected 0", "ERR invalid value: map, expected map with a single key"},
      {"82" + s("running") + "c0" + s("running") + "c0", "ERR array had incorrect length, expected 2",
       "ERR invalid value: map, expected map with a single key"},
      {"81" + s("paused") + "81" + s("reason") + "81" + s("paused") + "c0",
       "ERR unknown variant `paused`, expected `error`", ""},
  };
  check<AppInfoStatus>(cases);
  // Writing uses the tagged named form: the variant name, then a map holding the reason key. This
  // matches the first Paused decoding row byte for byte.
  EXPECT_EQ(to_hex(enc(AppInfoStatus{StatusPaused{quillmesh_types::PausedAppReason{quillmesh_types::ReasonError{"boom"}}}})),
            "81" + s("paused") + "81" + s("reason") + error_reason);
  // A unit variant is written as a one-key map to nil rather than a bare string, although the
  // buffered decoder reads both.
  EXPECT_EQ(to_hex(enc(AppInfoStatus{StatusRunning{}})), kRunning);
}
