// Entry types, app entry definitions and visibility on both reading paths.
#include "quillmesh_integrity_types/entry_def.hpp"

#include <gtest/gtest.h>

#include "action_fixtures.hpp"

using namespace fx;
using sbt::enc;
using sbt::to_hex;

namespace {

// Builds an App entry type from an entry index, a zome index and a visibility, wrapping each index
// in its one-byte newtype.
EntryType app(std::uint8_t entry, std::uint8_t zome, EntryVisibility v) {
  return entry_type::App{AppEntryDef{EntryDefIndex{entry}, ZomeIndex{zome}, v}};
}
// The same 4/1 definition under both visibilities, so a case expecting priv or pub shows which
// visibility the reader picked.
const EntryType kApp41Private = app(4, 1, entry_visibility::Private{});
const EntryType kApp41Public = app(4, 1, entry_visibility::Public{});
// Tail of every unknown-name error below, naming the four EntryType variants in declared order.
const std::string kVariants = "one of `AgentPubKey`, `App`, `CapClaim`, `CapGrant`";

}  // namespace

// Each unit variant is a one-entry map ("81") from its name to nil ("c0"); App maps its name to a
// three-key map of the definition, keys in field order.
TEST(EntryType, WrittenForms) {
  EXPECT_EQ(to_hex(enc(EntryType{entry_type::AgentPubKey{}})), "81" + s("AgentPubKey") + "c0");
  EXPECT_EQ(to_hex(enc(EntryType{entry_type::CapClaim{}})), "81" + s("CapClaim") + "c0");
  EXPECT_EQ(to_hex(enc(EntryType{entry_type::CapGrant{}})), "81" + s("CapGrant") + "c0");
  EXPECT_EQ(to_hex(enc(kApp41Private)), kAppEntryType);
  // 200 is above 127 and needs the uint8 form "ccc8", while 127 stays a one-byte positive fixint
  // "7f".
  EXPECT_EQ(to_hex(enc(app(200, 127, entry_visibility::Public{}))),
            "81" + s("App") + "83" + s("entry_index") + "ccc8" + s("zome_index") + "7f" + s("visibility") + "81" +
                s("Public") + "c0");
  // Spelled out: {"App": {"entry_index": 4, "zome_index": 1, "visibility": {"Private": nil}}}.
  EXPECT_EQ(to_hex(enc(kApp41Private)),
            "81a3417070" "83ab656e7472795f696e64657804aa7a6f6d655f696e64657801aa7669736962696c697479"
            "81a750726976617465c0");
}

// Unit variants print as their bare name, App nests its definition in struct style, and the index
// newtypes print as Name(value).
TEST(EntryType, DebugTexts) {
  EXPECT_EQ(sb::to_debug(EntryType{entry_type::AgentPubKey{}}), "AgentPubKey");
  EXPECT_EQ(sb::to_debug(EntryType{entry_type::CapClaim{}}), "CapClaim");
  EXPECT_EQ(sb::to_debug(kApp41Private),
            "App(AppEntryDef { entry_index: EntryDefIndex(4), zome_index: ZomeIndex(1), visibility: Private })");
  EXPECT_EQ(sb::to_debug(ZomeIndex{255}), "ZomeIndex(255)");
  EXPECT_EQ(sb::to_debug(EntryVisibility{entry_visibility::Public{}}), "Public");
}

// Each case gives a name, the input hex, the direct stream reader's result and, when it differs,
// the buffered reader's result as a fourth element.
TEST(EntryType, Readers) {
  const std::string priv = ok(kApp41Private), pub = ok(kApp41Public);
  // Definition keys in reverse field order; the map form is matched by key name, so this reads
  // like the ordered form.
  const std::string def_keyed_reversed =
      "83" + s("visibility") + "81" + s("Private") + "c0" + s("zome_index") + "01" + s("entry_index") + "04";
  // The paths part where one reader is looser: "index as u16" reads App on the stream but buffered
  // refuses a 16-bit variant identifier; "unit with an empty map" and "bare unit name" fail on the
  // stream and pass buffered; "long definition" steps over the fourth element on the stream and
  // fails buffered.
  run<EntryType>({
      {"keys in any order", "81" + s("App") + def_keyed_reversed, priv},
      {"positional definition", "81" + s("App") + "9304" "01" "81" + s("Public") + "c0", pub},
      {"variant and visibility by index", "81" "01" "9304" "01" "81" "00" "c0", pub},
      {"variant name as bytes", "81" "c403417070" "9304" "01" "81" "00" "c0", pub},
      {"index as u64", "81" "cf0000000000000001" "9304" "01" "81" "00" "c0", pub},
      {"index as u16", "81" "cd0001" "9304" "01" "81" "00" "c0", pub,
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"extra key skipped", "81" + s("App") + "84" + s("note") + "92c0c0" + s("entry_index") + "04" + s("zome_index") +
                                "01" + s("visibility") + "81" + s("Private") + "c0",
       priv},
      {"field keys by index", "81" + s("App") + "83" "00" "04" "01" "01" "02" "81" + s("Private") + "c0", priv},
      {"field key as u16", "81" + s("App") + "83" "cd0000" "04" "01" "01" "02" "81" + s("Private") + "c0", priv,
       "ERR invalid type: integer `0`, expected field identifier"},
      {"field key signed", "81" + s("App") + "81" "d000" "04", "ERR invalid type: integer `0`, expected field identifier"},
      {"missing visibility", "81" + s("App") + "82" + s("entry_index") + "04" + s("zome_index") + "01",
       "ERR missing field `visibility`"},
      {"duplicate zome_index", "81" + s("App") + "82" + s("zome_index") + "04" + s("zome_index") + "01",
       "ERR duplicate field `zome_index`"},
      {"short definition", "81" + s("App") + "920401", "ERR invalid length 2, expected struct AppEntryDef with 3 elements"},
      {"long definition", "81" + s("App") + "94" "04" "01" "81" "00" "c0" "00", pub,
       "ERR invalid length 4, expected 3 elements in sequence"},
      {"definition of another kind", "81" + s("App") + "c3", "ERR invalid type: boolean `true`, expected struct AppEntryDef"},
      {"index 4", "8104c0", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"unknown name", "81" + s("Agent") + "c0", "ERR unknown variant `Agent`, expected " + kVariants},
      {"signed index", "81" "d000" "c0", "ERR invalid type: integer `0`, expected variant identifier"},
      {"nil key", "81" "c0" "c0", "ERR invalid type: unit value, expected variant identifier"},
      {"key not UTF-8", "81" "a1ff" "c0", "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xEF\xBF\xBD`, expected " + kVariants},
      {"unit with a value", "81" + s("AgentPubKey") + "00", "ERR wrong msgpack marker FixPos(0)",
       "ERR invalid type: integer `0`, expected unit"},
      {"unit with an empty map", "81" + s("CapClaim") + "80", "ERR wrong msgpack marker FixMap(0)", "CapClaim"},
      {"bare unit name", s("CapGrant"), "ERR wrong msgpack marker FixStr(8)", "CapGrant"},
      {"bare App", s("App"), "ERR wrong msgpack marker FixStr(3)",
       "ERR invalid type: unit variant, expected newtype variant"},
      {"two entries", "82" + s("CapClaim") + "c0" + s("CapGrant") + "c0", "ERR array had incorrect length, expected 2",
       "ERR invalid value: map, expected map with a single key"},
      {"empty map", "80", "ERR array had incorrect length, expected 0",
       "ERR invalid value: map, expected map with a single key"},
      {"number", "05", "ERR wrong msgpack marker FixPos(5)", "ERR invalid type: integer `5`, expected string or map"},
      {"nil", "c0", "ERR wrong msgpack marker Null", "ERR invalid type: unit value, expected string or map"},
      {"reserved", "c1", "ERR wrong msgpack marker Reserved"},
      {"reserved key", "81c1c0", "ERR wrong msgpack marker Reserved"},
      {"reserved in a definition", "81" + s("App") + "93c10100", "ERR wrong msgpack marker Reserved"},
      {"visibility index 2", "81" + s("App") + "9304" "01" "81" "02" "c0",
       "ERR invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"visibility unknown", "81" + s("App") + "9304" "01" "81" + s("Hidden") + "c0",
       "ERR unknown variant `Hidden`, expected `Public` or `Private`"},
      {"visibility bare name", "81" + s("App") + "9304" "01" + s("Public"), "ERR wrong msgpack marker FixStr(6)", pub},
  });
}

// A bare variant name is a string only: both readers refuse bytes in its place.
TEST(EntryType, BareBytesAreNoVariantName) {
  // Both readers fail on the binary marker before looking at its contents, whether the binary is
  // empty or eight bytes long.
  run<EntryType>({
      {"empty bytes", "c400", "ERR wrong msgpack marker Bin8", "ERR invalid type: byte array, expected string or map"},
      {"bytes naming a variant", "c408" "4361704772616e74", "ERR wrong msgpack marker Bin8",
       "ERR invalid type: byte array, expected string or map"},
  });
}

// Any integer encoding whose value fits 0..255 is accepted, including u64 and signed 8-bit forms;
// 256 and -1 fail on range, while strings and floats fail on type.
TEST(EntryDefIndexes, OneByteNewtypes) {
  run<EntryDefIndex>({
      {"255", "ccff", "EntryDefIndex(255)"},
      {"255 as u64", "cf00000000000000ff", "EntryDefIndex(255)"},
      {"signed 5", "d005", "EntryDefIndex(5)"},
      {"256", "cd0100", "ERR invalid value: integer `256`, expected u8"},
      {"-1", "ff", "ERR invalid value: integer `-1`, expected u8"},
      {"string", s("1"), "ERR invalid type: string \"1\", expected u8"},
      {"float", "ca3f800000", "ERR invalid type: floating point `1.0`, expected u8"},
  });
  // nil is refused rather than read as zero.
  run<ZomeIndex>({{"0", "00", "ZomeIndex(0)"}, {"nil", "c0", "ERR invalid type: unit value, expected u8"}});
  // Writing uses the smallest form: 127 fits a positive fixint, while 128 needs the "cc" uint8
  // marker.
  EXPECT_EQ(to_hex(enc(EntryDefIndex{127})), "7f");
  EXPECT_EQ(to_hex(enc(ZomeIndex{128})), "cc80");
}
