/*
 * Tests how AdminResponse is read and written. AdminResponse is a tagged reply whose envelope is a
 * map: a "type" key names the variant and a "data" key carries its payload. ExternalApiWireError,
 * nested inside the error variant, uses the same envelope. Test inputs are built as hex text from
 * small builders (type_first, data_first, bin and the fixture app), then read directly from the
 * byte stream and through a buffered tree. Each result is compared as debug text or as an "ERR "
 * message. The tables cover every variant, both key orders, the array form, tag encodings, record
 * fields, nesting depth, error payloads and round trips through the writer.
 */
#include "quillmesh_conductor_api/admin_response.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"
#include "state_fixtures.hpp"

#include <set>

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh_conductor_api;
namespace rs = quillmesh_conductor_api::response;

namespace {

// Builds a 32-byte core where byte i is seed * 5 + i, wrapping modulo 256. Seed 1 gives 5, 6, …,
// 36 and seed 2 gives 10, 11, …, 41, so the agent core and the DNA core always differ.
std::array<std::uint8_t, 32> core(std::uint8_t seed) {
  std::array<std::uint8_t, 32> c;
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(seed * 5 + i);
  return c;
}
// The fixtures below are built once at static initialisation and shared by every test; kCell pairs
// the two so expected debug text can be compared byte for byte.
const AgentPubKey kAgent = AgentPubKey::from_core(core(1));
const DnaHash kDna = DnaHash::from_core(core(2));
const CellId kCell{kDna, kAgent};

// Writes the bytes as one binary value through the serializer's writer and returns the hex of the
// whole encoding, length header included, so it can be spliced between other hex pieces.
std::string bin(std::span<const std::uint8_t> b) {
  sb::Writer w;
  w.bin(b);
  return to_hex(w.bytes());
}

// An installed app as the conductor reports it: one provisioned cell, running.
AppInfo app_info() {
  // The manifest name, app id and role name all share one value, so a wrong field pick would still
  // show up only through the debug text, not the id check in LauncherResponses.
  quillmesh_types::AppManifestV1 m;
  m.name = "vintor";
  AppInfo a;
  a.installed_app_id = "vintor";
  quillmesh_integrity_types::DnaModifiers mods;
  mods.network_seed = "seed";
  // The properties carry a single nil byte as an already-serialized payload, kept opaque rather
  // than decoded.
  mods.properties = sb::SerializedBytes{{0xc0}};
  mods.origin_time = quillmesh::Timestamp{1700000000000000};
  a.cell_info["vintor"] = {CellInfo{CellProvisioned{ProvisionedCell{kCell, mods, "vintor"}}}};
  a.status = AppInfoStatus{StatusRunning{}};
  a.agent_pub_key = kAgent;
  a.manifest = quillmesh_types::AppManifest{quillmesh_types::AppManifestCurrent{m}};
  return a;
}
// kApp and kAppDebug are derived from the same app_info() call result, so an encoder change and
// its expected debug text move together.
const std::string kApp = to_hex(enc(app_info()));
const std::string kAppDebug = sb::to_debug(app_info());

// T and D are the two envelope keys, built once and spliced into every hex input below.
const std::string T = s("type"), D = s("data");
// Both builders open a two-entry map ("82"), so the envelope claims exactly the two keys written;
// only the key order differs between them.
std::string type_first(const char* tag, const std::string& data) { return "82" + T + s(tag) + D + data; }
std::string data_first(const char* tag, const std::string& data) { return "82" + D + data + T + s(tag); }

// The variant names in declaration order; position in this list is also the numeric tag, e.g.
// index 10 is apps_listed and 14 is app_disabled, which the integer-tag cases below rely on.
const char* const kAllTags =
    "expected one of `error`, `dna_registered`, `dna_definition_returned`, `coordinators_updated`, "
    "`app_installed`, `app_uninstalled`, `admin_interfaces_added`, `agent_pub_key_generated`, `dnas_listed`, "
    "`cell_ids_listed`, `apps_listed`, `app_interface_attached`, `app_interfaces_listed`, `app_enabled`, "
    "`app_disabled`, `state_dumped`, `full_state_dumped`, `network_metrics_dumped`, `network_stats_dumped`, "
    "`agent_info_added`, `agent_info`, `records_grafted`, `zome_call_capability_granted`, `clone_cell_deleted`, "
    "`storage_info`";

// Reads on the direct, streaming path only; the buffered path is called explicitly where a test
// needs it.
std::string read(const std::string& h) { return direct<AdminResponse>(hex(h)); }

// A single input and the exact text the direct read must produce: the variant's debug form, or
// "ERR " followed by the decoder's message.
struct Case {
  std::string hex;
  std::string want;
};

// Every case is checked even after a failure, and the hex is printed with each mismatch so the
// failing row can be found.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(read(c.hex), c.want) << c.hex;
}

// One input read on both paths; `buffered` empty: the same result as the direct path.
struct BothCase {
  // Hex input read by both the direct and the buffered path.
  std::string hex;
  // Expected text from the direct read.
  std::string direct;
  // Defaulted so aggregate initialisation with two values leaves it empty and means "same as
  // direct".
  std::string buffered = {};
  // Returns the direct expectation when no separate buffered one was given, e.g. {"90", msg}
  // expects msg on both paths.
  const std::string& want_buffered() const { return buffered.empty() ? direct : buffered; }
};

// An error payload read alone on both paths, and inside an error response: with "type" first
// the payload is read from the stream, with "data" first from its buffered copy.
void check_wire_error(const std::vector<BothCase>& cases) {
  // A successful payload read appears inside the outer response as Error(...), while a failure
  // string passes through unchanged because the outer read reports the inner error as its own.
  auto in_error = [](const std::string& r) { return r.starts_with("ERR") ? r : "Error(" + r + ")"; };
  for (const auto& c : cases) {
    // The first two checks read the error on its own; the last two wrap it in an outer envelope in
    // each key order, so the type-first outer read follows the direct expectation and the
    // data-first one the buffered expectation.
    EXPECT_EQ(direct<ExternalApiWireError>(hex(c.hex)), c.direct) << "direct: " << c.hex;
    EXPECT_EQ(buffered<ExternalApiWireError>(hex(c.hex)), c.want_buffered()) << "buffered: " << c.hex;
    EXPECT_EQ(read(type_first("error", c.hex)), in_error(c.direct)) << "type first: " << c.hex;
    EXPECT_EQ(read(data_first("error", c.hex)), in_error(c.want_buffered())) << "data first: " << c.hex;
  }
}

}  // namespace

// What the launcher reads at start-up, in both key orders, and through a whole buffered read.
TEST(AdminResponseRead, LauncherResponses) {
  // One error entry: an array holding one pair of a cell id (itself a two-element array of DNA
  // hash and agent key) and a text.
  const std::string errors_one = "91" + std::string("92") + "92" + bin(kDna.bytes()) + bin(kAgent.bytes()) + s("no");
  const struct {
    const char* tag;
    std::string data;
    std::string want;
  } cases[] = {
      {"app_interfaces_listed", "91cd7530", "AppInterfacesListed([30000])"},
      {"app_interfaces_listed", "90", "AppInterfacesListed([])"},
      {"app_interface_attached", "81" + s("port") + "cd7530", "AppInterfaceAttached { port: 30000 }"},
      {"apps_listed", "91" + kApp, "AppsListed([" + kAppDebug + "])"},
      {"agent_pub_key_generated", bin(kAgent.bytes()), "AgentPubKeyGenerated(" + sb::to_debug(kAgent) + ")"},
      {"app_installed", kApp, "AppInstalled(" + kAppDebug + ")"},
      {"app_enabled", "82" + s("app") + kApp + s("errors") + "90", "AppEnabled { app: " + kAppDebug + ", errors: [] }"},
      {"app_enabled", "82" + s("errors") + errors_one + s("app") + kApp,
       "AppEnabled { app: " + kAppDebug + ", errors: [(" + sb::to_debug(kCell) + ", \"no\")] }"},
  };
  // Each launcher response is read four ways: direct and buffered, each with "type" first and with
  // "data" first. All four must give the same text.
  for (const auto& c : cases) {
    EXPECT_EQ(read(type_first(c.tag, c.data)), c.want) << c.tag;
    EXPECT_EQ(read(data_first(c.tag, c.data)), c.want) << c.tag;
    EXPECT_EQ(buffered<AdminResponse>(hex(type_first(c.tag, c.data))), c.want) << c.tag;
    EXPECT_EQ(buffered<AdminResponse>(hex(data_first(c.tag, c.data))), c.want) << c.tag;
  }
  // The launcher takes the ids out of the list.
  auto r = sb::decode<AdminResponse>(hex(type_first("apps_listed", "91" + kApp)));
  // The typed value is checked too, not just its debug text, so the id is taken from the decoded
  // AppsListed payload rather than from a printed form.
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<rs::AppsListed>(r->as_variant()).apps.at(0).installed_app_id, "vintor");
}

// One row per variant: each decodes completely with "type" first and with "data" first, on the
// stream and from a buffered envelope.
TEST(AdminResponseRead, EveryVariant) {
  // A hand-written DNA definition map; the wasm hash is a 39-byte binary (c4 27), three leading
  // bytes then 36 repeated ones, matching the 39-byte size a hash must have.
  const std::string dna_def = "84" + s("name") + s("vintor") + s("modifiers") + "84" + s("network_seed") + s("s") +
                              s("properties") + "c401c0" + s("origin_time") + "00" + s("quantum_time") + "82" +
                              s("secs") + "01" + s("nanos") + "00" + s("integrity_zomes") + "91" "92" + s("z") + "82" +
                              s("wasm_hash") + "c427842a24" + sfx::rep("7e", 36) + s("dependencies") + "90" +
                              s("coordinator_zomes") + "90";
  // The expected text comes from decoding the payload on its own, so the test checks that the
  // envelope passes the payload through rather than re-checking DnaDef formatting.
  const std::string dna_def_debug = sb::to_debug(sb::decode<quillmesh_zome_types::DnaDef>(hex(dna_def)).value());
  // A signed agent info in its encoded form.
  namespace k = kestrel_p2p_types;
  // Agent and space keys are 36 bytes and the signature 64; the info is encoded first and embedded
  // as bytes inside the signed record.
  const auto agent = std::make_shared<k::KestrelAgent>(k::KestrelAgent{sb::Bytes(36, 0x11)});
  const auto space = std::make_shared<k::KestrelSpace>(k::KestrelSpace{sb::Bytes(36, 0x22)});
  const k::AgentInfoEncode info{space, agent, {}, 1000, 2000, enc(k::AgentMetaInfoEncode{10})};
  const std::string signed_info =
      to_hex(enc(k::AgentInfoSignedEncode{agent, std::make_shared<k::KestrelSignature>(k::KestrelSignature{sb::Bytes(64, 1)}),
                                          enc(info)}));
  const std::string signed_debug = sb::to_debug(sb::decode<AgentInfoSigned>(hex(signed_info)).value());
  // Guards the signed-info expectation: if the decoded debug text did not start with the type
  // name, the agent_info row would compare against something meaningless.
  ASSERT_EQ(signed_debug.rfind("AgentInfoSigned", 0), 0u) << signed_debug;
  // A cell id as the two-element array of DNA hash then agent key, reused by the list and
  // app_enabled rows.
  const std::string cell = "92" + bin(kDna.bytes()) + bin(kAgent.bytes());
  const struct {
    const char* tag;
    // Rows are in variant declaration order; the index check below fails if a row is moved or a
    // variant is added out of place.
    std::string data;  // empty: a unit variant, written without "data"
    std::string want;
  } rows[] = {
      {"error", "82" + T + s("internal_error") + D + s("boom"), "Error(InternalError(\"boom\"))"},
      {"dna_registered", bin(kDna.bytes()), "DnaRegistered(" + sb::to_debug(kDna) + ")"},
      {"dna_definition_returned", dna_def, "DnaDefinitionReturned(" + dna_def_debug + ")"},
      {"coordinators_updated", "", "CoordinatorsUpdated"},
      {"app_installed", kApp, "AppInstalled(" + kAppDebug + ")"},
      {"app_uninstalled", "", "AppUninstalled"},
      {"admin_interfaces_added", "", "AdminInterfacesAdded"},
      {"agent_pub_key_generated", bin(kAgent.bytes()), "AgentPubKeyGenerated(" + sb::to_debug(kAgent) + ")"},
      {"dnas_listed", "92" + bin(kDna.bytes()) + bin(kDna.bytes()),
       "DnasListed([" + sb::to_debug(kDna) + ", " + sb::to_debug(kDna) + "])"},
      {"cell_ids_listed", "91" + cell, "CellIdsListed([" + sb::to_debug(kCell) + "])"},
      {"apps_listed", "91" + kApp, "AppsListed([" + kAppDebug + "])"},
      {"app_interface_attached", "81" + s("port") + "cd7530", "AppInterfaceAttached { port: 30000 }"},
      {"app_interfaces_listed", "920102", "AppInterfacesListed([1, 2])"},
      {"app_enabled", "82" + s("app") + kApp + s("errors") + "91" "92" + cell + s("no"),
       "AppEnabled { app: " + kAppDebug + ", errors: [(" + sb::to_debug(kCell) + ", \"no\")] }"},
      {"app_disabled", "", "AppDisabled"},
      {"state_dumped", s("{}"), "StateDumped(\"{}\")"},
      {"full_state_dumped", sfx::kFullStateDump, "FullStateDumped(" + sfx::kFullStateDumpDebug + ")"},
      {"network_metrics_dumped", s("m"), "NetworkMetricsDumped(\"m\")"},
      {"network_stats_dumped", s("n"), "NetworkStatsDumped(\"n\")"},
      {"agent_info_added", "", "AgentInfoAdded"},
      {"agent_info", "91" + signed_info, "AgentInfo([" + signed_debug + "])"},
      {"records_grafted", "", "RecordsGrafted"},
      {"zome_call_capability_granted", "", "ZomeCallCapabilityGranted"},
      {"clone_cell_deleted", "", "CloneCellDeleted"},
      {"storage_info", sfx::kStorageInfo, "StorageInfo(" + sfx::kStorageInfoDebug + ")"},
  };
  // Collects the variant index of each row so the final count proves all variants were decoded,
  // none twice.
  std::set<std::size_t> covered;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    // A unit variant gets three forms: the tag alone, the tag with nil data, and nil data before
    // the tag. Every other variant gets both key orders.
    const std::vector<std::string> forms =
        r.data.empty() ? std::vector<std::string>{"81" + T + s(r.tag), type_first(r.tag, "c0"), data_first(r.tag, "c0")}
                       : std::vector<std::string>{type_first(r.tag, r.data), data_first(r.tag, r.data)};
    for (const auto& f : forms) {
      EXPECT_EQ(read(f), r.want) << r.tag << " " << f.substr(0, 40);
      EXPECT_EQ(buffered<AdminResponse>(hex(f)), r.want) << r.tag;
    }
    // forms[0] is the type-first form, so the index check does not depend on key order.
    const auto v = sb::decode<AdminResponse>(hex(forms[0]));
    ASSERT_TRUE(v) << r.tag;
    EXPECT_EQ(v->index(), i) << r.tag;
    covered.insert(v->index());
    // What decodes is written back as it reads (the stand-in conductor's writer).
    EXPECT_EQ(read(to_hex(enc(*v))), r.want) << r.tag;
  }
  // Ties the table to the variant type itself; the literal 25 also catches a variant added to both
  // the type and the table.
  EXPECT_EQ(covered.size(), std::variant_size_v<AdminResponse::variant_type>);
  EXPECT_EQ(covered.size(), 25u);
}

// Every edge case of the envelope, in the order the reading rules give them.
TEST(AdminResponseRead, EnvelopeRules) {
  // Covers, in order: unit variants, which accept a missing or nil "data" but reject any other
  // value, and a missing "data" on a payload variant. Then come missing "type", duplicate keys,
  // and unknown keys skipped even with nested values. Last come non-string keys, trailing bytes,
  // non-map envelopes and empty input.
  check({
      {"81" + T + s("app_disabled"), "AppDisabled"},
      {type_first("app_disabled", "c0"), "AppDisabled"},
      {type_first("app_disabled", "00"), "ERR invalid type: integer `0`, expected unit variant AdminResponse::AppDisabled"},
      {data_first("app_disabled", "00"), "ERR invalid type: integer `0`, expected unit variant AdminResponse::AppDisabled"},
      {type_first("coordinators_updated", "80"),
       "ERR invalid type: map, expected unit variant AdminResponse::CoordinatorsUpdated"},
      {"81" + T + s("apps_listed"), "ERR missing field `data`"},
      {type_first("apps_listed", "90"), "AppsListed([])"},
      {data_first("apps_listed", "90"), "AppsListed([])"},
      {"81" + D + "90", "ERR missing field `type`"},
      {"80", "ERR missing field `type`"},
      {"83" + D + "01" + D + "02" + T + s("state_dumped"), "ERR duplicate field `data`"},
      {"82" + T + s("app_disabled") + T + s("app_disabled"), "ERR duplicate field `type`"},
      {"83" + T + s("state_dumped") + D + s("x") + D + s("y"), "ERR duplicate field `data`"},
      {"83" + D + s("x") + T + s("state_dumped") + T + s("x"), "ERR duplicate field `type`"},
      {"84" + s("id") + "07" + T + s("state_dumped") + s("extra") + "920102" + D + s("x"), "StateDumped(\"x\")"},
      {"83" + D + s("x") + s("extra") + "81c0c0" + T + s("state_dumped"), "StateDumped(\"x\")"},
      {"8101c0", "ERR invalid type: integer `1`, expected \"type\", \"data\", or other ignored fields"},
      {"82" + T + s("app_disabled") + "c0c0",
       "ERR invalid type: unit value, expected \"type\", \"data\", or other ignored fields"},
      // Bytes after the envelope are not looked at.
      {"81" + T + s("app_disabled") + "c1c1", "AppDisabled"},
      // Other envelope kinds.
      {"c0", "ERR invalid type: unit value, expected adjacently tagged enum AdminResponse"},
      {"c3", "ERR invalid type: boolean `true`, expected adjacently tagged enum AdminResponse"},
      {s("apps_listed"), "ERR invalid type: string \"apps_listed\", expected adjacently tagged enum AdminResponse"},
      {"c40100", "ERR invalid type: byte array, expected adjacently tagged enum AdminResponse"},
      {"cb3ff8000000000000", "ERR invalid type: floating point `1.5`, expected adjacently tagged enum AdminResponse"},
      {"d40100", "ERR invalid type: newtype struct, expected adjacently tagged enum AdminResponse"},
      {"", "ERR IO error while reading marker: failed to fill whole buffer"},
  });
}

// [tag, data] on both paths: the tag is read first, so a lone tag that names no variant fails
// on the tag; only a lone good tag is a short array, unit variants included.
TEST(AdminResponseRead, ArrayFormReadsTheTagFirst) {
  // In the array form the first element is the tag and the second the payload, e.g. "920a90" is
  // tag 10 (apps_listed) with an empty list. A one-element array with a valid tag is kShort even
  // for unit variants, while a bad tag is reported before the length.
  const std::string kShort = "ERR invalid length 1, expected adjacently tagged enum AdminResponse";
  const std::string kUnknown = "ERR unknown variant `nope`, " + std::string(kAllTags);
  const std::string kThree = "ERR invalid length 3, expected 2 elements in sequence";
  const std::string kNotUnit = "ERR invalid type: integer `0`, expected unit variant AdminResponse::AppDisabled";
  const BothCase cases[] = {
      {"92" + s("app_interface_attached") + "81" + s("port") + "cd7530", "AppInterfaceAttached { port: 30000 }"},
      {"920a90", "AppsListed([])"},
      {"90", "ERR invalid length 0, expected adjacently tagged enum AdminResponse"},
      {"91" + s("app_disabled"), kShort},
      {"91" + s("apps_listed"), kShort},
      {"910e", kShort},
      {"91" + s("nope"), kUnknown},
      {"9119", "ERR invalid value: integer `25`, expected variant index 0 <= i < 25"},
      {"91c0", "ERR invalid type: unit value, expected variant identifier"},
      {"91ff", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"91cd000e", kShort, "ERR invalid type: integer `14`, expected variant identifier"},
      {"92" + s("nope") + "c0", kUnknown},
      {"92" + s("app_disabled") + "00", kNotUnit},
      // Surplus elements: stepped over from the stream, refused buffered once the data is read.
      {"93" + s("app_disabled") + "c005", "AppDisabled", kThree},
      {"93" + s("nope") + "c005", kUnknown},
      {"93" + s("app_disabled") + "0005", kNotUnit},
  };
  // Buffered and direct differ in two places: a 16-bit integer tag is refused from the tree, and
  // surplus elements are refused after the payload instead of being skipped.
  for (const auto& c : cases) {
    EXPECT_EQ(direct<AdminResponse>(hex(c.hex)), c.direct) << "direct: " << c.hex;
    EXPECT_EQ(buffered<AdminResponse>(hex(c.hex)), c.want_buffered()) << "buffered: " << c.hex;
  }
}

// The tag may be an integer index in any unsigned width from fixint to 64-bit, or a name sent as a
// binary (c4 0b then the eleven characters of apps_listed). Names are case-sensitive, and a binary
// that is not UTF-8 shows a replacement character. Signed encodings, even of 5, are rejected along
// with nil, boolean, float and container tags.
TEST(AdminResponseRead, TagRules) {
  std::string tag_bytes = "c40b";
  // Appends the hex of each character's byte, giving the name as raw bytes after the binary
  // header.
  for (char ch : std::string("apps_listed")) tag_bytes += to_hex({static_cast<std::uint8_t>(ch)});
  check({
      {"82" + T + "0a" + D + "90", "AppsListed([])"},
      {"82" + T + "cc0a" + D + "90", "AppsListed([])"},
      {"82" + T + "cd000a" + D + "90", "AppsListed([])"},
      {"82" + T + "ce0000000a" + D + "90", "AppsListed([])"},
      {"82" + T + "cf000000000000000a" + D + "90", "AppsListed([])"},
      {"82" + D + "90" + T + "cd000a", "AppsListed([])"},
      {"82" + T + tag_bytes + D + "90", "AppsListed([])"},
      {"82" + T + s("AppsListed") + D + "90", "ERR unknown variant `AppsListed`, " + std::string(kAllTags)},
      {"82" + T + s("Apps_listed") + D + "90", "ERR unknown variant `Apps_listed`, " + std::string(kAllTags)},
      {"82" + T + "c402ff61" + D + "90", "ERR unknown variant `\xef\xbf\xbd" "a`, " + std::string(kAllTags)},
      {"82" + T + "a2ff61" + D + "90",
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"82" + T + "19" + D + "90", "ERR invalid value: integer `25`, expected variant index 0 <= i < 25"},
      {"82" + T + "cdffff" + D + "90", "ERR invalid value: integer `65535`, expected variant index 0 <= i < 25"},
      {"82" + T + "ff" + D + "90", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"82" + T + "d005" + D + "90", "ERR invalid type: integer `5`, expected variant identifier"},
      {"82" + T + "c0" + D + "90", "ERR invalid type: unit value, expected variant identifier"},
      {"82" + T + "c2" + D + "90", "ERR invalid type: boolean `false`, expected variant identifier"},
      {"82" + T + "ca3f800000" + D + "90", "ERR invalid type: floating point `1.0`, expected variant identifier"},
      {"82" + T + "90" + D + "90", "ERR invalid type: sequence, expected variant identifier"},
      {"82" + T + "80" + D + "90", "ERR invalid type: map, expected variant identifier"},
      {"82" + T + "d40100" + D + "90", "ERR invalid type: newtype struct, expected variant identifier"},
      // With "data" first the tag is still read from the input: its unknown name is reported.
      {"82" + D + "90" + T + s("nope"), "ERR unknown variant `nope`, " + std::string(kAllTags)},
  });
}

// A struct variant's payload must be a map. Its keys may be names, field indices (0 for port) or
// names sent as binary, and unknown integer keys are skipped. Each field must be present exactly
// once and within range, e.g. 70000 does not fit a u16 port. In app_enabled, key 1 is errors and
// key 0 is app, and each error entry must be a two-element tuple.
TEST(AdminResponseRead, RecordVariants) {
  check({
      {type_first("app_interface_attached", "91cd7530"),
       "ERR invalid type: sequence, expected struct variant AdminResponse::AppInterfaceAttached"},
      {data_first("app_interface_attached", "91cd7530"),
       "ERR invalid type: sequence, expected struct variant AdminResponse::AppInterfaceAttached"},
      {type_first("app_interface_attached", "c0"),
       "ERR invalid type: unit value, expected struct variant AdminResponse::AppInterfaceAttached"},
      {type_first("app_interface_attached", "81" + s("0") + "01"), "ERR missing field `port`"},
      {type_first("app_interface_attached", "8100cd7530"), "AppInterfaceAttached { port: 30000 }"},
      {type_first("app_interface_attached", "820501" + s("port") + "01"), "AppInterfaceAttached { port: 1 }"},
      {type_first("app_interface_attached", "81c40470 6f72 74 02"), "AppInterfaceAttached { port: 2 }"},
      {type_first("app_interface_attached", "81c001"), "ERR invalid type: unit value, expected field identifier"},
      {type_first("app_interface_attached", "81ff01"), "ERR invalid type: integer `-1`, expected field identifier"},
      {type_first("app_interface_attached", "81" + s("port") + "ce00011170"),
       "ERR invalid value: integer `70000`, expected u16"},
      {type_first("app_interface_attached", "82" + s("port") + "01" + s("port") + "02"), "ERR duplicate field `port`"},
      {type_first("app_interface_attached", "80"), "ERR missing field `port`"},
      {type_first("app_enabled", "81" + s("errors") + "90"), "ERR missing field `app`"},
      {type_first("app_enabled", "80"), "ERR missing field `app`"},
      {type_first("app_enabled", "81" + s("app") + kApp), "ERR missing field `errors`"},
      {type_first("app_enabled", "82" + s("app") + kApp + s("app") + kApp), "ERR duplicate field `app`"},
      {type_first("app_enabled", "82" + s("errors") + "90" + s("errors") + "90"), "ERR duplicate field `errors`"},
      {type_first("app_enabled", "82019000" + kApp), "AppEnabled { app: " + kAppDebug + ", errors: [] }"},
      {type_first("app_enabled", "92" + kApp + "90"),
       "ERR invalid type: sequence, expected struct variant AdminResponse::AppEnabled"},
      {type_first("app_enabled", "82" + s("app") + kApp + s("errors") + "9191" + "92" + bin(kDna.bytes()) +
                                     bin(kAgent.bytes())),
       "ERR invalid length 1, expected a tuple of size 2"},
      {type_first("app_enabled", "82" + s("app") + kApp + s("errors") + "9190"),
       "ERR invalid length 0, expected a tuple of size 2"},
      {type_first("app_enabled", "82" + s("app") + kApp + s("errors") + "9105"),
       "ERR invalid type: integer `5`, expected a tuple of size 2"},
      {type_first("app_enabled", "82" + s("app") + kApp + s("errors") + "80"),
       "ERR invalid type: map, expected a sequence"},
  });
}

// Shows where the two paths differ below the envelope: surplus positional fields and invalid UTF-8
// strings. It also covers range and shape checks on lists, hashes and cell ids, the remaining unit
// variants, and the DNA definition, state dump and storage info payloads.
TEST(AdminResponseRead, PayloadsOnBothPaths) {
  // AppInfo as a positional array: exact on the buffered path, surplus stepped over on the direct one.
  auto app_array = [](int extra) {
    // Writes AppInfo in field order as an array, then pads it with `extra` nil values.
    const AppInfo a = app_info();
    sb::Writer w;
    // The declared length counts the padding, so with extra = 1 the header claims 6 elements.
    w.array(static_cast<std::uint32_t>(5 + extra));
    sb::write(w, a.installed_app_id);
    sb::write(w, a.cell_info);
    sb::write(w, a.status);
    sb::write(w, a.agent_pub_key);
    sb::write(w, a.manifest);
    for (int i = 0; i < extra; ++i) w.nil();
    return to_hex(w.bytes());
  };
  // Stops one field short, so both paths must reject the length before reading a manifest.
  const std::string four = [&] {
    const AppInfo a = app_info();
    sb::Writer w;
    w.array(4);
    sb::write(w, a.installed_app_id);
    sb::write(w, a.cell_info);
    sb::write(w, a.status);
    sb::write(w, a.agent_pub_key);
    return to_hex(w.bytes());
  }();
  check({
      {type_first("app_installed", app_array(0)), "AppInstalled(" + kAppDebug + ")"},
      {data_first("app_installed", app_array(0)), "AppInstalled(" + kAppDebug + ")"},
      {type_first("app_installed", app_array(1)), "AppInstalled(" + kAppDebug + ")"},
      {data_first("app_installed", app_array(1)), "ERR invalid length 6, expected 5 elements in sequence"},
      {type_first("app_installed", four), "ERR invalid length 4, expected struct AppInfo with 5 elements"},
      {data_first("app_installed", four), "ERR invalid length 4, expected struct AppInfo with 5 elements"},
      {type_first("app_installed", "c0"), "ERR invalid type: unit value, expected struct AppInfo"},
      // Texts: a str, or a bin of valid UTF-8; a str that is not UTF-8 fails differently per path.
      {type_first("state_dumped", "c40178"), "StateDumped(\"x\")"},
      {data_first("state_dumped", "c40178"), "StateDumped(\"x\")"},
      {type_first("network_metrics_dumped", "a1ff"),
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {data_first("network_stats_dumped", "a1ff"), "ERR invalid value: byte array, expected a string"},
      {type_first("state_dumped", "05"), "ERR invalid type: integer `5`, expected a string"},
      // Port lists.
      {type_first("app_interfaces_listed", "92" + std::string("01") + "ce00010000"),
       "ERR invalid value: integer `65536`, expected u16"},
      {type_first("app_interfaces_listed", "80"), "ERR invalid type: map, expected a sequence"},
      // Hashes and cell ids.
      {type_first("dna_registered", bin(kDna.bytes())), "DnaRegistered(" + sb::to_debug(kDna) + ")"},
      {type_first("dnas_listed", "91" + bin(kDna.bytes())), "DnasListed([" + sb::to_debug(kDna) + "])"},
      {type_first("cell_ids_listed", "91" + std::string("92") + bin(kDna.bytes()) + bin(kAgent.bytes())),
       "CellIdsListed([" + sb::to_debug(kCell) + "])"},
      {type_first("cell_ids_listed", "9190"), "ERR invalid length 0, expected tuple struct CellId with 2 elements"},
      {type_first("agent_pub_key_generated", "c403010203"),
       "ERR QuillHash serialized representation must be exactly 39 bytes"},
      // The other unit variants.
      {"81" + T + s("agent_info_added"), "AgentInfoAdded"},
      {"81" + T + s("clone_cell_deleted"), "CloneCellDeleted"},
      {"81" + T + s("records_grafted"), "RecordsGrafted"},
      {"81" + T + s("zome_call_capability_granted"), "ZomeCallCapabilityGranted"},
      {"81" + T + s("app_uninstalled"), "AppUninstalled"},
      {"81" + T + s("admin_interfaces_added"), "AdminInterfacesAdded"},
      // The DNA definition, the state dump and the storage info payloads.
      {type_first("dna_definition_returned", "81" + s("name") + s("d")), "ERR missing field `modifiers`"},
      {data_first("full_state_dumped", "93010203"), "ERR invalid type: integer `1`, expected struct P2pAgentsDump"},
      {type_first("storage_info", "81" + s("blobs") + "90"), "StorageInfo(StorageInfo { blobs: [] })"},
      {"81" + T + s("storage_info"), "ERR missing field `data`"},
  });
}

// Each one-element array adds one nesting level and the nil ends the chain, so n arrays reach n
// levels below where they start.
TEST(AdminResponseRead, NestingLimit) {
  auto arrays = [](int n) {
    std::string h;
    for (int i = 0; i < n; ++i) h += "91";
    return h + "c0";
  };
  // The envelope and the payload's map are one level each: 1021 arrays under an unknown key of
  // the payload still read, 1022 do not.
  auto storage = [&](int n) { return "82" + s("x") + arrays(n) + s("blobs") + "90"; };
  // 1021 arrays is the deepest that still reads beneath the envelope and the payload map, and one
  // more fails whichever key order is used.
  EXPECT_EQ(read(type_first("storage_info", storage(1021))), "StorageInfo(StorageInfo { blobs: [] })");
  EXPECT_EQ(read(type_first("storage_info", storage(1022))), "ERR depth limit exceeded");
  EXPECT_EQ(read(data_first("storage_info", storage(1022))), "ERR depth limit exceeded");
  // Here the unknown key sits in the envelope itself, one level shallower, so 1023 arrays are
  // needed to exceed the limit.
  EXPECT_EQ(read("83" + s("x") + arrays(1023) + T + s("app_disabled")), "ERR depth limit exceeded");
  // With "data" first the tree fails while it is built, before the (unknown) tag is looked at.
  EXPECT_EQ(read(data_first("no_such_tag", arrays(1023))), "ERR depth limit exceeded");
}

// The inner error uses the same envelope as the response, with seven variants indexed from 0, e.g.
// 03 is ribosome_error. Unknown keys are skipped, required and duplicate keys are enforced, and
// each payload must be a string.
TEST(WireError, Reading) {
  // err puts the outer "type" first so the inner error is read from the stream; err_first puts
  // "data" first so it is read from the buffered copy.
  auto err = [](const std::string& inner) { return type_first("error", inner); };
  auto err_first = [](const std::string& inner) { return data_first("error", inner); };
  check({
      {err("82" + T + s("internal_error") + D + s("boom")), "Error(InternalError(\"boom\"))"},
      {err("82" + D + s("boom") + T + s("ribosome_error")), "Error(RibosomeError(\"boom\"))"},
      {err_first("82" + T + s("internal_error") + D + s("boom")), "Error(InternalError(\"boom\"))"},
      {err_first("82" + D + s("boom") + T + s("ribosome_error")), "Error(RibosomeError(\"boom\"))"},
      {err("82" + T + "03" + D + s("b")), "Error(RibosomeError(\"b\"))"},
      {err("82" + T + "07" + D + s("b")), "ERR invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {err("83" + T + s("activate_app") + s("x") + "93c0c0c0" + D + s("b")), "Error(ActivateApp(\"b\"))"},
      {err("81" + T + s("internal_error")), "ERR missing field `data`"},
      {err("81" + D + s("b")), "ERR missing field `type`"},
      {err("83" + T + s("internal_error") + T + s("internal_error") + D + s("b")), "ERR duplicate field `type`"},
      {err("82" + T + s("oops") + D + s("b")),
       "ERR unknown variant `oops`, expected one of `internal_error`, `deserialization`, `dna_read_error`, "
       "`ribosome_error`, `activate_app`, `zome_call_unauthorized`, `countersigning_session_error`"},
      {err("c0"), "ERR invalid type: unit value, expected adjacently tagged enum ExternalApiWireError"},
      {err("82" + T + s("deserialization") + D + "05"), "ERR invalid type: integer `5`, expected a string"},
      {err("82" + T + s("countersigning_session_error") + D + s("c")), "Error(CountersigningSessionError(\"c\"))"},
      {err("82" + T + s("dna_read_error") + D + s("d")), "Error(DnaReadError(\"d\"))"},
      // Buffered: the error payload is read from the tree, where tags count only as u8 or u64.
      {err_first("82" + T + "cc03" + D + s("b")), "Error(RibosomeError(\"b\"))"},
      {err_first("82" + T + "cd0003" + D + s("b")), "ERR invalid type: integer `3`, expected variant identifier"},
      {err("82" + T + "cd0003" + D + s("b")), "Error(RibosomeError(\"b\"))"},
  });
  // The typed check goes through text(), which returns the message held by whichever error variant
  // was decoded.
  const auto e = sb::decode<AdminResponse>(hex(err("82" + T + s("activate_app") + D + s("why"))));
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<rs::Error>(e->as_variant()).error.text(), "why");
}

// [tag, text] on both paths: the tag is read first, so a lone tag that names no variant fails on
// the tag; only a lone good tag is a short array.
TEST(WireError, ArrayFormReadsTheTagFirst) {
  // The wire error mirrors the response array rules: tag first, then text. A valid tag alone is
  // kShort, an unknown tag fails on its name, and index 7 is out of range. Surplus elements are
  // skipped directly and refused buffered.
  const std::string kShort = "ERR invalid length 1, expected adjacently tagged enum ExternalApiWireError";
  const std::string kUnknown =
      "ERR unknown variant `nope`, expected one of `internal_error`, `deserialization`, `dna_read_error`, "
      "`ribosome_error`, `activate_app`, `zome_call_unauthorized`, `countersigning_session_error`";
  const std::string kThree = "ERR invalid length 3, expected 2 elements in sequence";
  check_wire_error({
      {"92" + s("zome_call_unauthorized") + s("no"), "ZomeCallUnauthorized(\"no\")"},
      {"9203" + s("b"), "RibosomeError(\"b\")"},
      {"90", "ERR invalid length 0, expected adjacently tagged enum ExternalApiWireError"},
      {"91" + s("zome_call_unauthorized"), kShort},
      {"91" + s("deserialization"), kShort},
      {"9103", kShort},
      {"91" + s("nope"), kUnknown},
      {"9107", "ERR invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"91c0", "ERR invalid type: unit value, expected variant identifier"},
      {"91cd0003", kShort, "ERR invalid type: integer `3`, expected variant identifier"},
      {"92" + s("nope") + s("b"), kUnknown},
      {"92" + s("internal_error") + "05", "ERR invalid type: integer `5`, expected a string"},
      // Surplus elements: stepped over from the stream, refused buffered once the text is read.
      {"9303" + s("b") + "c0", "RibosomeError(\"b\")", kThree},
      {"93" + s("nope") + s("b") + "c0", kUnknown},
      {"93" + s("internal_error") + "05c0", "ERR invalid type: integer `5`, expected a string"},
  });
}

// The map is read in the order of its entries on both paths: the text is read as soon as the
// tag and it have both come, so a bad text fails before a later repeated or ill-typed key.
TEST(WireError, MapFailsAlikeOnBothPaths) {
  // The text is checked the moment both tag and data have been seen, so an integer text fails
  // ahead of a later duplicate or integer key. When data is still buffered without a tag, a
  // missing "type" is reported first instead and the bad text is never read.
  const std::string kNotText = "ERR invalid type: integer `5`, expected a string";
  check_wire_error({
      {"83" + T + s("internal_error") + D + "05" + D + s("y"), kNotText},
      {"83" + T + s("internal_error") + D + "05" + T + s("internal_error"), kNotText},
      {"83" + T + s("internal_error") + D + "05" + "01c0", kNotText},
      {"83" + D + "05" + T + s("internal_error") + D + s("y"), kNotText},
      {"83" + D + "05" + T + s("internal_error") + T + s("internal_error"), kNotText},
      {"83" + D + s("x") + T + s("internal_error") + D + s("y"), "ERR duplicate field `data`"},
      {"83" + D + "05" + D + s("y") + T + s("internal_error"), "ERR duplicate field `data`"},
      {"83" + T + s("internal_error") + T + "07" + D + s("y"), "ERR duplicate field `type`"},
      {"82" + T + "07" + D + "05", "ERR invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"82" + D + "05" + T + "07", "ERR invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"82" + T + s("internal_error") + s("x") + "05", "ERR missing field `data`"},
      {"82" + D + "05" + s("x") + "05", "ERR missing field `type`"},
  });
}

// The stand-in conductor writes responses; what it writes reads back the same.
TEST(AdminResponseWrite, RoundTrip) {
  // Each value is encoded and read back on both paths; the decoded debug text must equal that of
  // the value written.
  const AdminResponse responses[] = {
      rs::AppInterfacesListed{{30000, 1}},
      rs::AppInterfaceAttached{30000},
      rs::AppsListed{{app_info()}},
      rs::AgentPubKeyGenerated{kAgent},
      rs::AppInstalled{app_info()},
      rs::AppEnabled{app_info(), {{kCell, "failed"}}},
      rs::AppDisabled{},
      rs::Error{ExternalApiWireError{wire_error::InternalError{"boom"}}},
      rs::DnasListed{{kDna}},
      rs::StateDumped{"{}"},
      rs::StorageInfo{StorageInfo{{StorageBlob{storage_blob::Dna{DnaStorageInfo{1, 2, 3, 4, 5, 6, {"app"}}}}}}},
  };
  for (const auto& r : responses) {
    const auto bytes = enc(r);
    EXPECT_EQ(direct<AdminResponse>(bytes), sb::to_debug(r));
    EXPECT_EQ(buffered<AdminResponse>(bytes), sb::to_debug(r));
  }
  // Exact byte checks on the writer's output: a unit variant is written as a one-entry map with no
  // "data", a struct variant's payload as a named-field map, and the nested error with "type"
  // before "data".
  EXPECT_EQ(enc(AdminResponse{rs::AppDisabled{}}), hex("81" + T + s("app_disabled")));
  EXPECT_EQ(enc(AdminResponse{rs::AppInterfaceAttached{30000}}),
            hex(type_first("app_interface_attached", "81" + s("port") + "cd7530")));
  EXPECT_EQ(enc(AdminResponse{rs::Error{ExternalApiWireError{wire_error::ActivateApp{"x"}}}}),
            hex(type_first("error", "82" + T + s("activate_app") + D + s("x"))));
}
