// The tagged action reader: the tag anywhere in the map or first in an array, on both paths.
#include "quillmesh_integrity_types/action.hpp"

#include <gtest/gtest.h>

#include "action_fixtures.hpp"

using namespace fx;

namespace {

// The Dna hash as one MessagePack binary value. Besides filling the `hash` field, it serves as an
// author of the wrong hash type in FieldValues.
const std::string D = bin(kDnaP, "c3");
// The tail of every unknown-variant error. It lists the kinds in tag-index order, where index 3 is
// CreateLink and index 7 is Create. That differs from the ActionType order checked in action_test.
const std::string kTenKinds =
    "one of `Dna`, `AgentValidationPkg`, `InitZomesComplete`, `CreateLink`, `DeleteLink`, `OpenChain`, "
    "`CloseChain`, `Create`, `Update`, `Delete`";

// Writes the tag first, as the writer does. The map header counts the fields plus one for the
// `type` entry, so a Dna with 3 fields gets header 84.
std::string tagged(std::string_view kind, int fields, const std::string& entries) {
  return fixmap(fields + 1) + s("type") + s(kind) + entries;
}
// `extra` must equal the number of entries in `extra_entries`, or the map header misstates the
// count. For example, one extra entry gives 4 + 1 = 5 and header 85.
std::string dna_with(const std::string& extra_entries, int extra) {
  return fixmap(4 + extra) + s("type") + s("Dna") + kDnaEntries + extra_entries;
}
// 39 hash bytes as an array of integers.
std::string int_array(const std::string& raw_hex) {
  // An array16 header with length 0x27, which is 39, one element per hash byte.
  std::string out = "dc0027";
  // Bytes below 0x80 fit as a positive fixint. Larger ones need the cc (uint8) marker, so a prefix
  // byte 0x84 becomes cc84.
  for (auto b : hex(raw_hex)) out += sbt::to_hex(b < 0x80 ? sb::Bytes{b} : sb::Bytes{0xcc, b});
  return out;
}

}  // namespace

// The tag is found wherever it sits in a map: first, last or between fields. Its key or value may
// be a binary instead of a string. In array form the tag is the first element, given as a name or
// as an index.
TEST(ActionReader, TagFormsAndPlaces) {
  const std::string dna = ok(Action::of(kDna));
  const std::string create = ok(Action::of(kCreate));
  // Create has seven fields, so its map holds eight entries with the tag.
  const std::string create8 = fixmap(8) + s("type");
  // Cases with a fourth string differ between paths. The buffered path accepts a tag index only as
  // a fixint, u8 or u64, so 7 as u16 or u32 is refused there but read on the direct path.
  run<Action>({
      {"written form", tagged("Dna", 3, kDnaEntries), dna},
      {"tag last", fixmap(4) + kDnaEntries + s("type") + s("Dna"), dna},
      {"tag between fields", fixmap(4) + s("author") + A + s("type") + s("Dna") + s("timestamp") + TS + s("hash") + D,
       dna},
      {"tag key as bytes", "84c40474797065" + s("Dna") + kDnaEntries, dna},
      {"tag value as bytes", "84" + s("type") + "c403446e61" + kDnaEntries, dna},
      {"array", fixarray(4) + s("Dna") + kDnaElements, dna},
      {"array, tag by index", fixarray(4) + "00" + kDnaElements, dna},
      {"index 7", create8 + "07" + kCreateEntries, create},
      {"index 7 as u8", create8 + "cc07" + kCreateEntries, create},
      {"index 7 as u64", create8 + "cf0000000000000007" + kCreateEntries, create},
      {"index 7 as u16", create8 + "cd0007" + kCreateEntries, create,
       "ERR invalid type: integer `7`, expected variant identifier"},
      {"index 7 as u32", create8 + "ce00000007" + kCreateEntries, create,
       "ERR invalid type: integer `7`, expected variant identifier"},
      {"index 3 is CreateLink", fixmap(11) + s("type") + "03" + kCreateLinkEntries, ok(Action::of(kCreateLink))},
      {"every kind by name", tagged("AgentValidationPkg", 5, kAvpEntries), ok(Action::of(kAvp))},
      {"", tagged("InitZomesComplete", 4, kInitEntries), ok(Action::of(kInit))},
      {"", tagged("DeleteLink", 6, kDeleteLinkEntries), ok(Action::of(kDeleteLink))},
      {"", tagged("OpenChain", 5, kOpenEntries), ok(Action::of(kOpen))},
      {"", tagged("CloseChain", 5, kCloseEntries), ok(Action::of(kClose))},
      {"", tagged("Update", 9, kUpdateEntries), ok(Action::of(kUpdate))},
      {"", tagged("Delete", 7, kDeleteEntries), ok(Action::of(kDelete))},
      {"every kind as an array", fixarray(11) + s("CreateLink") + kCreateLinkElements, ok(Action::of(kCreateLink))},
      {"", fixarray(10) + s("Update") + kUpdateElements, ok(Action::of(kUpdate))},
      {"", fixarray(6) + s("AgentValidationPkg") + kAvpElements, ok(Action::of(kAvp))},
  });
}

TEST(ActionReader, TagRefusals) {
  // There are ten kinds, so 10 is the first index out of range.
  const std::string bad_index = "ERR invalid value: integer `10`, expected variant index 0 <= i < 10";
  // A four-entry map: the tag, with its value given as raw hex, then the three Dna fields.
  const auto with_tag = [](const std::string& tag_value) { return "84" + s("type") + tag_value + kDnaEntries; };
  // A second `type` key is refused even when its value could not be read, so the duplicate check
  // comes before that value. An empty array is reported as a missing tag, like an empty map. A
  // non-UTF-8 string fails the UTF-8 check on the direct path. The buffered path replaces the byte
  // with U+FFFD and reports an unknown variant, which both paths do for non-UTF-8 binary.
  run<Action>({
      {"two tags", dna_with(s("type") + s("Dna"), 1), "ERR duplicate field `type`"},
      {"second tag as bytes", dna_with("c40474797065" + s("Create"), 1), "ERR duplicate field `type`"},
      {"second tag with a bad value", dna_with(s("type") + "c0", 1), "ERR duplicate field `type`"},
      {"no tag", "83" + kDnaEntries, "ERR missing field `type`"},
      {"empty map", "80", "ERR missing field `type`"},
      {"empty array", "90", "ERR missing field `type`"},
      {"index 10", with_tag("0a"), bad_index},
      {"index 10 as u16", with_tag("cd000a"), bad_index, "ERR invalid type: integer `10`, expected variant identifier"},
      {"lower-case name", with_tag(s("create")), "ERR unknown variant `create`, expected " + kTenKinds},
      {"name as bytes", with_tag("c403444e41"), "ERR unknown variant `DNA`, expected " + kTenKinds},
      {"-1", with_tag("ff"), "ERR invalid type: integer `-1`, expected variant identifier"},
      {"signed 7", with_tag("d007"), "ERR invalid type: integer `7`, expected variant identifier"},
      {"nil", with_tag("c0"), "ERR invalid type: unit value, expected variant identifier"},
      {"boolean", with_tag("c3"), "ERR invalid type: boolean `true`, expected variant identifier"},
      {"float", with_tag("cb3ff0000000000000"), "ERR invalid type: floating point `1.0`, expected variant identifier"},
      {"sequence", with_tag("91" + s("Dna")), "ERR invalid type: sequence, expected variant identifier"},
      {"map", with_tag("80"), "ERR invalid type: map, expected variant identifier"},
      {"extension", with_tag("d40105"), "ERR invalid type: newtype struct, expected variant identifier"},
      {"string that is not UTF-8", with_tag("a1ff"),
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xEF\xBF\xBD`, expected " + kTenKinds},
      {"bytes that are not UTF-8", with_tag("c401ff"), "ERR unknown variant `\xEF\xBF\xBD`, expected " + kTenKinds},
      {"array, bad tag", "91c0", "ERR invalid type: unit value, expected variant identifier"},
  });
}

// Any top-level value other than a map or array fails with the enum's own expectation text. The
// reserved c1 marker and input that ends early fail at marker reading instead. In "cut short", a
// map announces four entries but stops after the `author` key.
TEST(ActionReader, NotAMapOrArray) {
  const std::string expected = ", expected internally tagged enum Action";
  run<Action>({
      {"string", s("Dna"), "ERR invalid type: string \"Dna\"" + expected},
      {"number", "05", "ERR invalid type: integer `5`" + expected},
      {"nil", "c0", "ERR invalid type: unit value" + expected},
      {"boolean", "c2", "ERR invalid type: boolean `false`" + expected},
      {"bytes", "c400", "ERR invalid type: byte array" + expected},
      {"extension", "d40105", "ERR invalid type: newtype struct" + expected},
      {"reserved marker", "c1", "ERR wrong msgpack marker Reserved"},
      {"nothing", "", "ERR IO error while reading marker: failed to fill whole buffer"},
      {"cut short", "84" + s("type") + s("Dna") + s("author"),
       "ERR IO error while reading marker: failed to fill whole buffer"},
  });
}

// Field keys may be names, binaries or the indices 0, 1 and 2. Unknown keys are skipped together
// with their value, whatever its shape, including nested arrays and maps. Names are
// case-sensitive. Index keys other than fixint, u8 or u64 are refused. A repeat is caught across
// all key forms.
TEST(ActionReader, FieldKeys) {
  const std::string dna = ok(Action::of(kDna));
  // Keys 00, 01 and 02 stand for author, timestamp and hash, in that order.
  const std::string by_index = "84" + s("type") + s("Dna") + "00" + A + "01" + TS + "02" + D;
  // Appends a fifth entry with the given key and the value 00. Each case using it must fail on the
  // key before the value matters.
  const auto key = [](const std::string& k) { return dna_with(k + "00", 1); };
  const std::string bad = "expected field identifier";
  run<Action>({
      {"keys by index", by_index, dna},
      {"index as u8 and u64", "84" + s("type") + s("Dna") + "cc00" + A + "cf0000000000000001" + TS + "02" + D, dna},
      {"key by bytes", "84" + s("type") + s("Dna") + "c406617574686f72" + A + s("timestamp") + TS + s("hash") + D,
       dna},
      {"unknown index and name skipped", dna_with("03" "92c0c3" + s("note") + "81a178" "9100", 2), dna},
      {"unknown name that differs in case", dna_with(s("Author") + "05", 1), dna},
      {"key that is not UTF-8 skipped", dna_with("a1ff" "c3", 1), dna},
      {"key as u16", key("cd0000"), "ERR invalid type: integer `0`, " + bad},
      {"key as u32", key("ce00000009"), "ERR invalid type: integer `9`, " + bad},
      {"key nil", key("c0"), "ERR invalid type: unit value, " + bad},
      {"key true", key("c3"), "ERR invalid type: boolean `true`, " + bad},
      {"key -1", key("ff"), "ERR invalid type: integer `-1`, " + bad},
      {"key signed 0", key("d000"), "ERR invalid type: integer `0`, " + bad},
      {"key float", key("ca3f800000"), "ERR invalid type: floating point `1.0`, " + bad},
      {"key sequence", key("90"), "ERR invalid type: sequence, " + bad},
      {"key map", key("80"), "ERR invalid type: map, " + bad},
      {"author twice", dna_with(s("author") + A, 1), "ERR duplicate field `author`"},
      {"author by name then by index", dna_with("00" + A, 1), "ERR duplicate field `author`"},
      {"author by bytes second", dna_with("c406617574686f72" "c0", 1), "ERR duplicate field `author`"},
      {"missing field", "83" + s("type") + s("Dna") + s("author") + A + s("hash") + D,
       "ERR missing field `timestamp`"},
      {"missing is reported after the last entry", "83" + s("type") + s("Dna") + s("author") + A + s("author") + A,
       "ERR duplicate field `author`"},
  });
}

// The membrane proof is optional. A missing key or nil gives none, and a binary, a string or an
// array of integers each give the proof bytes. zome_index is bounded to u8 and action_seq to u32,
// so 4294967295 is read and 4294967296 refused. An entry type may be its bare name, a weight may
// be an array, and a hash may be an integer array or text.
TEST(ActionReader, FieldValues) {
  const auto avp_map = [](const std::string& proof_entry, int n) {
    return fixmap(5 + n) + s("type") + s("AgentValidationPkg") + header("03") + proof_entry;
  };
  const auto link_with = [](const std::string& zome, const std::string& tag) {
    return fixmap(11) + s("type") + s("CreateLink") + header("05") + s("base_address") + bin(kEntryP, "e5") +
           s("target_address") + bin(kActionP, "f6") + s("zome_index") + zome + s("link_type") + "07" + s("tag") +
           tag + s("weight") + kRateWeight01;
  };
  const auto init_seq = [](const std::string& seq) { return tagged("InitZomesComplete", 4, header(seq)); };
  // Expected records: kCreateLink with an empty tag, and kCreateLink with zome index 5, as read
  // from the signed int8 d005.
  CreateLink empty_tag = kCreateLink;
  empty_tag.tag = LinkTag{};
  CreateLink zome5 = kCreateLink;
  zome5.zome_index = ZomeIndex{5};
  // action_seq at the u32 maximum, read from the cf (u64) marker in "largest action_seq".
  InitZomesComplete max_seq = kInit;
  max_seq.action_seq = 4294967295u;
  // A key built from core bytes, whose text form is written as a string in "hash as text". The
  // result must equal this record, not kDna.
  const auto text_author = AgentPubKey::from_core(std::array<std::uint8_t, 32>{7, 7, 7});
  Dna dna_text = kDna;
  dna_text.author = text_author;

  // "array without proof" refuses five elements, so in array form the proof slot must be present
  // even though nil is allowed there. For "hash of another type", the expected text is taken from
  // the AgentPubKey reader itself, so this case only checks that the action reader passes that
  // error through unchanged.
  run<Action>({
      {"no proof key", avp_map("", 0), ok(Action::of(avp(std::nullopt)))},
      {"nil proof", avp_map(s("membrane_proof") + "c0", 1), ok(Action::of(avp(std::nullopt)))},
      {"empty proof", avp_map(s("membrane_proof") + "c400", 1), ok(Action::of(avp("")))},
      {"proof as a string", avp_map(s("membrane_proof") + "a3616263", 1), ok(Action::of(avp("616263")))},
      {"proof as integers", avp_map(s("membrane_proof") + "93010203", 1), ok(Action::of(avp("010203")))},
      {"proof of another kind", avp_map(s("membrane_proof") + "c3", 1),
       "ERR invalid type: boolean `true`, expected byte array"},
      {"array without proof", fixarray(5) + s("AgentValidationPkg") + header_seq("03"),
       "ERR invalid length 4, expected struct AgentValidationPkg with 5 elements"},
      {"array with nil proof", fixarray(6) + s("AgentValidationPkg") + header_seq("03") + "c0",
       ok(Action::of(avp(std::nullopt)))},
      {"zome index 256", link_with("cd0100", "c403010203"), "ERR invalid value: integer `256`, expected u8"},
      {"zome index -1", link_with("ff", "c403010203"), "ERR invalid value: integer `-1`, expected u8"},
      {"zome index as a string", link_with(s("5"), "c403010203"), "ERR invalid type: string \"5\", expected u8"},
      {"zome index signed 5", link_with("d005", "c403010203"), ok(Action::of(zome5))},
      {"empty tag", link_with("ccc8", "c400"), ok(Action::of(empty_tag))},
      {"tag as a string", link_with("ccc8", "a3010203"), ok(Action::of(kCreateLink))},
      {"tag of another kind", link_with("ccc8", "c0"), "ERR invalid type: unit value, expected byte array"},
      {"largest action_seq", init_seq("cf00000000ffffffff"), ok(Action::of(max_seq))},
      {"action_seq too large", init_seq("cf0000000100000000"),
       "ERR invalid value: integer `4294967296`, expected u32"},
      {"action_seq -1", init_seq("ff"), "ERR invalid value: integer `-1`, expected u32"},
      {"action_seq as a string", init_seq(s("4")), "ERR invalid type: string \"4\", expected u32"},
      {"bare entry type name", tagged("Update", 9, header("0a") + s("original_action_address") + bin(kActionP, "f8") +
                                                       s("original_entry_address") + bin(kEntryP, "d5") +
                                                       s("entry_type") + s("CapGrant") + s("entry_hash") +
                                                       bin(kEntryP, "d4") + s("weight") + "93020304"),
       ok(Action::of(kUpdate))},
      {"weight of another kind", tagged("Create", 7, header("09") + s("entry_type") + kAppEntryType + s("entry_hash") +
                                                        bin(kEntryP, "d4") + s("weight") + s("x")),
       "ERR invalid type: string \"x\", expected struct EntryRateWeight"},
      {"hash as integers", "84" + s("type") + s("Dna") + s("author") + int_array(raw(kAgentP, "a1")) + s("timestamp") +
                               TS + s("hash") + D,
       ok(Action::of(kDna))},
      {"hash as text", "84" + s("type") + s("Dna") + s("author") + s(text_author.to_text()) + s("timestamp") + TS +
                           s("hash") + D,
       ok(Action::of(dna_text))},
      {"hash of another type", "84" + s("type") + s("Dna") + s("author") + D + s("timestamp") + TS + s("hash") + D,
       sbt::direct<AgentPubKey>(hex(D))},
      {"hash too short", "84" + s("type") + s("Dna") + s("author") + "c401a1" + s("timestamp") + TS + s("hash") + D,
       "ERR QuillHash serialized representation must be exactly 39 bytes"},
  });
}

// A short array reports how many elements follow the tag. fixarray(3) holds the tag plus 2, giving
// "invalid length 2". A long array reports the full count after the tag, so fixarray(5) gives 4
// against the expected 3.
TEST(ActionReader, ArrayLengths) {
  run<Action>({
      {"short", fixarray(3) + s("Dna") + A + TS, "ERR invalid length 2, expected struct Dna with 3 elements"},
      {"tag alone", fixarray(1) + s("Dna"), "ERR invalid length 0, expected struct Dna with 3 elements"},
      {"long", fixarray(5) + s("Dna") + kDnaElements + "00", "ERR invalid length 4, expected 3 elements in sequence"},
      {"short CreateLink", fixarray(10) + s("CreateLink") + header_seq("05") + bin(kEntryP, "e5") +
                               bin(kActionP, "f6") + "ccc8" "07" "c403010203",
       "ERR invalid length 9, expected struct CreateLink with 10 elements"},
      {"long Delete", fixarray(9) + s("Delete") + kDeleteElements + "c0",
       "ERR invalid length 8, expected 7 elements in sequence"},
      {"short InitZomesComplete", fixarray(1) + "02", "ERR invalid length 0, expected struct InitZomesComplete with 4 elements"},
  });
}

// Maps are first walked for the tag alone. A tag error, a duplicate tag, a missing tag or a depth
// overflow found in that walk wins over an earlier bad author. After that, fields fail in entry
// order. At the depth limit, the top map plus 1022 nested arrays is read, while 1023 arrays fail.
TEST(ActionReader, TheTagWalkEndsBeforeAnyFieldIsRead) {
  const std::string bad_author = s("author") + "05";
  run<Action>({
      // A bad author comes first, but the tag is looked at before any field.
      {"bad tag after a bad field", "83" + bad_author + s("type") + "0a" + s("x") + "00",
       "ERR invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"second tag after a bad field", "83" + s("type") + s("Dna") + bad_author + s("type") + s("Dna"),
       "ERR duplicate field `type`"},
      {"missing tag after a bad field", "81" + bad_author, "ERR missing field `type`"},
      {"nesting after a bad field", "83" + s("type") + s("Dna") + bad_author + s("x") + nested(1100),
       "ERR depth limit exceeded"},
      // Fields then fail in the order of their entries.
      {"first bad field wins", "84" + s("type") + s("Dna") + s("timestamp") + "c3" + bad_author + s("hash") + "c0",
       "ERR invalid type: boolean `true`, expected i64"},
      {"bad field before a missing one", "82" + s("type") + s("Dna") + bad_author,
       "ERR invalid type: integer `5`, expected a QuillHash of primitive hash_type"},
  });
  // The top map takes one level, and the deepest value may use what is left.
  run<Action>({
      {"deepest accepted", dna_with(s("x") + nested(1022), 1), ok(Action::of(kDna))},
      {"one deeper", dna_with(s("x") + nested(1023), 1), "ERR depth limit exceeded"},
  });
}
