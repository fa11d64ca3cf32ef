// DHT ops as state dumps carry them: op lists on both reading paths, the op texts and the
// op-error texts.
#include "quillmesh_types/dht_op.hpp"

#include <gtest/gtest.h>

#include "dht_op_fixtures.hpp"
#include "quillmesh_types/dht_op_error.hpp"

using namespace fx;
using quillmesh_types::DhtOp;
using quillmesh_types::DhtOpError;
using quillmesh_types::DhtOps;
using quillmesh_types::DhtOpType;

namespace {

// The full variant list as it appears in unknown-variant errors, in declaration order.
const std::string kNine =
    "one of `StoreRecord`, `StoreEntry`, `RegisterAgentActivity`, `RegisterUpdatedContent`, `RegisterUpdatedRecord`, "
    "`RegisterDeletedBy`, `RegisterDeletedEntryAction`, `RegisterAddLink`, `RegisterRemoveLink`";

// The StoreRecord payload array on its own, so key-form cases can put different variant keys in
// front of it.
const std::string kStoreRecordPayload = "93" + SIG + kCreateAction + kNA;
const std::string kStoreRecordDebug = kOpSamples[0].debug;

}  // namespace

TEST(DhtOp, EveryKindOnBothPaths) {
  // The list header announces nine elements, one for each sample, and want collects their debug
  // texts in the same order.
  std::string list = fixarray(9), want = "[";
  for (const auto& k : kOpSamples) {
    EXPECT_EQ(sbt::direct<DhtOp>(hex(k.hex)), k.debug);
    EXPECT_EQ(sbt::buffered<DhtOp>(hex(k.hex)), k.debug);
    list += k.hex;
    // want starts as "[" (size 1), so the separator is added only from the second element on.
    want += (want.size() > 1 ? ", " : "") + k.debug;
  }
  want += "]";
  // The last row writes a one-op list with the 16-bit array header, to show that the wider count
  // form is accepted.
  run<DhtOps>({
      {"nine ops in order", list, want},
      {"empty list", "90", "[]"},
      {"list as array 16", "dc0001" + kOpSamples[0].hex, "[" + kStoreRecordDebug + "]"},
  });
}

// On the direct path, the variant key may be the name as text or bytes, or an unsigned index in
// any width. Negative, signed-encoded, nil and float keys are rejected. The buffered path accepts
// only small indexes, which is why u16 and u32 index 3 fail there.
TEST(DhtOp, VariantKeys) {
  // For a key that is not valid UTF-8, the direct path fails while reading the string. The
  // buffered path replaces the bad byte with the replacement character and reports an unknown
  // variant, as both paths do for byte-array keys.
  run<DhtOp>({
      {"name as bytes", "81" "c40b" + sbt::to_hex({'S', 't', 'o', 'r', 'e', 'R', 'e', 'c', 'o', 'r', 'd'}) +
                            kStoreRecordPayload,
       kStoreRecordDebug},
      {"index 0", "8100" + kStoreRecordPayload, kStoreRecordDebug},
      {"index 0 as u64", "81cf0000000000000000" + kStoreRecordPayload, kStoreRecordDebug},
      {"lower-case first letter", "81" + s("storeRecord") + kStoreRecordPayload,
       "ERR unknown variant `storeRecord`, expected " + kNine},
      {"index 9", "8109" + kStoreRecordPayload, "ERR invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {"index -1", "81ff" + kStoreRecordPayload, "ERR invalid type: integer `-1`, expected variant identifier"},
      {"signed 0", "81d000" + kStoreRecordPayload, "ERR invalid type: integer `0`, expected variant identifier"},
      {"nil key", "81c0" + kStoreRecordPayload, "ERR invalid type: unit value, expected variant identifier"},
      {"float key", "81ca00000000" + kStoreRecordPayload,
       "ERR invalid type: floating point `0.0`, expected variant identifier"},
      {"index 3 as u16", "81cd0003" "93" + SIG + fixmap(9) + kUpdateEntries + kNA,
       "RegisterUpdatedContent(" + kSigDebug + ", " + dbg(kUpdate) + ", NA)",
       "ERR invalid type: integer `3`, expected variant identifier"},
      {"index 3 as u32", "81ce00000003" "93" + SIG + fixmap(9) + kUpdateEntries + kNA,
       "RegisterUpdatedContent(" + kSigDebug + ", " + dbg(kUpdate) + ", NA)",
       "ERR invalid type: integer `3`, expected variant identifier"},
      {"key not UTF-8", "81a2ff41" + kStoreRecordPayload,
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xEF\xBF\xBD" "A`, expected " + kNine},
      {"bytes naming nothing", "81c402ff41" + kStoreRecordPayload,
       "ERR unknown variant `\xEF\xBF\xBD" "A`, expected " + kNine},
  });
}

// Payload arrays shorter than the variant needs are errors on both paths. A surplus element is
// accepted by the direct path but rejected by the buffered one, and an element that fails is
// reported before any surplus. An empty payload reads as a unit value on the buffered path.
TEST(DhtOp, Shapes) {
  // RegisterDeletedBy takes two elements; the trailing integer is the surplus.
  const std::string deleted_by3 = op_hex("RegisterDeletedBy", 3, SIG + fixmap(7) + kDeleteEntries + "05");
  run<DhtOp>({
      {"payload of two for StoreRecord", op_hex("StoreRecord", 2, SIG + kCreateAction),
       "ERR invalid length 2, expected tuple variant DhtOp::StoreRecord with 3 elements"},
      {"empty payload", op_hex("StoreRecord", 0, ""),
       "ERR invalid length 0, expected tuple variant DhtOp::StoreRecord with 3 elements",
       "ERR invalid type: unit value, expected tuple variant DhtOp::StoreRecord"},
      {"payload of one", op_hex("RegisterAddLink", 1, SIG),
       "ERR invalid length 1, expected tuple variant DhtOp::RegisterAddLink with 2 elements"},
      {"surplus element", deleted_by3, kOpSamples[5].debug, "ERR invalid length 3, expected fewer elements in array"},
      {"surplus element after a bad one", op_hex("RegisterDeletedBy", 3, "c401ff" + fixmap(7) + kDeleteEntries + "05"),
       "ERR invalid value: byte array, expected 64 bytes, got 1 bytes"},
      {"two entries", "82" + s("StoreRecord") + kStoreRecordPayload + s("StoreRecord") + kStoreRecordPayload,
       "ERR array had incorrect length, expected 2", "ERR invalid value: map, expected map with a single key"},
      {"empty map", "80", "ERR array had incorrect length, expected 0",
       "ERR invalid value: map, expected map with a single key"},
      {"bare name", s("StoreEntry"), "ERR wrong msgpack marker FixStr(10)",
       "ERR invalid type: unit variant, expected tuple variant"},
      {"nil payload", "81" + s("RegisterRemoveLink") + "c0",
       "ERR invalid type: unit value, expected tuple variant DhtOp::RegisterRemoveLink",
       "ERR invalid type: unit value, expected tuple variant"},
      {"map payload", "81" + s("RegisterRemoveLink") + "80",
       "ERR invalid type: map, expected tuple variant DhtOp::RegisterRemoveLink",
       "ERR invalid type: map, expected tuple variant"},
      {"text payload", "81" + s("StoreEntry") + s("x"),
       "ERR invalid type: string \"x\", expected tuple variant DhtOp::StoreEntry",
       "ERR invalid type: string \"x\", expected tuple variant"},
      {"number", "07", "ERR wrong msgpack marker FixPos(7)", "ERR invalid type: integer `7`, expected string or map"},
      {"nil", "c0", "ERR wrong msgpack marker Null", "ERR invalid type: unit value, expected string or map"},
      {"array of one", "91" + s("StoreRecord"), "ERR wrong msgpack marker FixArray(1)",
       "ERR invalid type: sequence, expected string or map"},
  });
  // A list must be an array. With a surplus element the direct path still reads the following op
  // correctly, and the first failing op fails the whole list.
  run<DhtOps>({
      {"list as a map", "80", "ERR invalid type: map, expected a sequence"},
      {"list as nil", "c0", "ERR invalid type: unit value, expected a sequence"},
      {"list as text", s("x"), "ERR invalid type: string \"x\", expected a sequence"},
      // Surplus elements of the stream's payload are not taken for the next op.
      {"surplus then another op", "92" + deleted_by3 + kOpSamples[7].hex,
       "[" + kOpSamples[5].debug + ", " + kOpSamples[7].debug + "]", "ERR invalid length 3, expected fewer elements in array"},
      {"first failing op ends the list", "92" + kOpSamples[0].hex + "05", "ERR wrong msgpack marker FixPos(5)",
       "ERR invalid type: integer `5`, expected string or map"},
      // A count far beyond the input reserves little and fails where the input ends.
      {"announced million", "dd000f4240" + kOpSamples[0].hex,
       "ERR IO error while reading marker: failed to fill whole buffer"},
  });
}

// StoreEntry's action must be a one-entry map naming Create or Update, by text or by index. Both
// bare names and arrays are rejected. A bare NA, or NA holding a map, reads on the buffered path
// only, while Present always needs its value. Actions without a tag fail where the type field is
// required, and entry fields may come in either order.
TEST(DhtOp, ElementForms) {
  // Create's seven fields without the type key, the form that goes under a Create or Update
  // variant key.
  const std::string create_na = fixmap(7) + kCreateEntries;
  run<DhtOp>({
      {"new-entry action by index", op_hex("StoreEntry", 3, SIG + "8101" + fixmap(9) + kUpdateEntries +
                                                             entry_hex("App", "c40301abff")),
       "StoreEntry(" + kSigDebug + ", Update(" + dbg(kUpdate) + "), " + kAppDebug + ")"},
      {"new-entry action bare", op_hex("StoreEntry", 3, SIG + s("Create") + entry_hex("App", "c40301abff")),
       "ERR wrong msgpack marker FixStr(6)", "ERR invalid type: unit variant, expected newtype variant"},
      {"new-entry action as an array", op_hex("StoreEntry", 3, SIG + "92" + s("Create") + create_na +
                                                               entry_hex("App", "c40301abff")),
       "ERR array had incorrect length, expected 2", "ERR invalid type: sequence, expected string or map"},
      {"new-entry action Delete", op_hex("StoreEntry", 3, SIG + "81" + s("Delete") + create_na + entry_hex("App", "c40301abff")),
       "ERR unknown variant `Delete`, expected `Create` or `Update`"},
      {"new-entry action index 2", op_hex("StoreEntry", 3, SIG + "8102" + create_na + entry_hex("App", "c40301abff")),
       "ERR invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"record entry bare NA", op_hex("StoreRecord", 3, SIG + kCreateAction + s("NA")),
       "ERR wrong msgpack marker FixStr(2)", kStoreRecordDebug},
      {"record entry NA to an empty map", op_hex("StoreRecord", 3, SIG + kCreateAction + "81" + s("NA") + "80"),
       "ERR wrong msgpack marker FixMap(0)", kStoreRecordDebug},
      {"record entry bare Present", op_hex("StoreRecord", 3, SIG + kCreateAction + s("Present")),
       "ERR wrong msgpack marker FixStr(7)", "ERR invalid type: unit variant, expected newtype variant"},
      {"record entry index 4", op_hex("StoreRecord", 3, SIG + kCreateAction + "8104c0"),
       "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"record entry of two keys", op_hex("StoreRecord", 3, SIG + kCreateAction + "82" + s("NA") + "c0" + s("Hidden") + "c0"),
       "ERR array had incorrect length, expected 2", "ERR invalid value: map, expected map with a single key"},
      {"signature too short", op_hex("RegisterAgentActivity", 2, "c403010203" + kDnaAction),
       "ERR invalid value: byte array, expected 64 bytes, got 3 bytes"},
      {"action without tag", op_hex("RegisterAgentActivity", 2, SIG + fixmap(3) + kDnaEntries),
       "ERR missing field `type`"},
      {"update as a tagged action", op_hex("RegisterUpdatedRecord", 3, SIG + fixmap(10) + s("type") + s("Update") +
                                                                         kUpdateEntries + kNA),
       "RegisterUpdatedRecord(" + kSigDebug + ", " + dbg(kUpdate) + ", NA)"},
      {"delete missing a field", op_hex("RegisterDeletedBy", 2, SIG + fixmap(1) + s("author") + A),
       "ERR missing field `timestamp`"},
      {"entry payload first", op_hex("StoreEntry", 3, SIG + "81" + s("Create") + create_na + "82" + s("entry") +
                                                          "c40301abff" + s("entry_type") + s("App")),
       "StoreEntry(" + kSigDebug + ", Create(" + dbg(kCreate) + "), " + kAppDebug + ")"},
  });
}

// Nesting beyond the limit fails with the same text on both paths.
TEST(DhtOp, NestingBudget) {
  // The list and the payload array take one level each, the op's one-entry map none, the
  // action's map one: 1020 arrays fit under an unknown key of the action, 1021 do not.
  auto deep = [](int n) {
    // Nine entries: the type, Create's seven fields and the unknown key x. Its value is n nested
    // one-element arrays ending in nil.
    const std::string action = fixmap(9) + s("type") + s("Create") + kCreateEntries + s("x") + rep("91", n) + "c0";
    // The outer one-element array is the op list, the level counted first in the budget.
    return "91" + op_hex("StoreRecord", 3, SIG + action + kNA);
  };
  EXPECT_EQ(sbt::direct<DhtOps>(hex(deep(1020))), "[" + kStoreRecordDebug + "]");
  EXPECT_EQ(sbt::direct<DhtOps>(hex(deep(1021))), "ERR depth limit exceeded");
  EXPECT_EQ(sbt::buffered<DhtOps>(hex(deep(1021))), "ERR depth limit exceeded");
}

// Each sample is decoded, re-encoded and read again on the direct path. The comparison is on debug
// text, not on bytes.
TEST(DhtOp, RoundTrip) {
  for (const auto& k : kOpSamples) {
    const auto v = sb::decode<DhtOp>(hex(k.hex));
    ASSERT_TRUE(v) << k.debug;
    EXPECT_EQ(sbt::direct<DhtOp>(sbt::enc(*v)), k.debug);
  }
}

// For each op type, both display and debug must equal the variant's name.
TEST(DhtOpType, Texts) {
  const struct {
    DhtOpType t;
    const char* name;
  } cases[] = {
      {DhtOpType::StoreRecord, "StoreRecord"},
      {DhtOpType::StoreEntry, "StoreEntry"},
      {DhtOpType::RegisterAgentActivity, "RegisterAgentActivity"},
      {DhtOpType::RegisterUpdatedContent, "RegisterUpdatedContent"},
      {DhtOpType::RegisterUpdatedRecord, "RegisterUpdatedRecord"},
      {DhtOpType::RegisterDeletedBy, "RegisterDeletedBy"},
      {DhtOpType::RegisterDeletedEntryAction, "RegisterDeletedEntryAction"},
      {DhtOpType::RegisterAddLink, "RegisterAddLink"},
      {DhtOpType::RegisterRemoveLink, "RegisterRemoveLink"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display(c.t), c.name);
    EXPECT_EQ(dbg(c.t), c.name);
  }
}

// For each error, display, debug() and the dbg helper must agree with the table, and none of the
// five errors reports a source.
TEST(DhtOpError, Texts) {
  namespace e = quillmesh_types::dht_op_error;
  // The debug text of the Create action, reused in both texts of the first row.
  const std::string action = dbg(Action::of(kCreate));
  const struct {
    DhtOpError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {e::ActionWithoutEntry{Action::of(kCreate)},
       "Tried to create a DhtOp from a Record that requires an Entry. Action type " + action,
       "ActionWithoutEntry(" + action + ")"},
      {e::SerializedBytesError{sb::SerializedBytesError::deserialize("missing field `x`")},
       "Deserialize(\"missing field `x`\")", "SerializedBytesError(Deserialize(\"missing field `x`\"))"},
      {e::WrongActionError{quillmesh_integrity_types::WrongActionError{"Create"}},
       "Tried to unwrap an action to the wrong variant", "WrongActionError(WrongActionError(\"Create\"))"},
      {e::OpActionMismatch{DhtOpType::StoreEntry, quillmesh_integrity_types::ActionType::CreateLink},
       "Tried to create DhtOp type StoreEntry with action type CreateLink", "OpActionMismatch(StoreEntry, CreateLink)"},
      {e::LinkKeyTagMissing{}, "Link requests without tags require a tag in the response", "LinkKeyTagMissing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(dbg(c.error), c.debug);
    EXPECT_FALSE(c.error.source().has_value());
  }
}
