// The source-chain dump of a full state dump, on both reading paths, and the texts of the two
// records that only print.
#include "quillmesh_state/source_chain.hpp"

#include <gtest/gtest.h>

#include "../../quillmesh_integrity_types/tests/entry_fixtures.hpp"

using namespace fx;
using quillmesh_state::AppSignal;
using quillmesh_state::HeadInfo;
using quillmesh_state::SourceChainJsonDump;
using quillmesh_state::SourceChainJsonRecord;

namespace {

// One action hash in two forms: as a value for the expected texts, and as encoded bytes for the
// inputs. Both are built from kActionP and "e9", so they must change together.
const ActionHash kAddress = hash<ActionHash>(kActionP, "e9");
const std::string ADDRESS = bin(kActionP, "e9");
// fixmap(8) counts the "type" tag plus the entries in kCreateEntries, so the count must follow any
// change to that fixture.
const std::string kAction = fixmap(8) + s("type") + s("Create") + kCreateEntries;
const std::string kEntryHex = entry_hex("App", "c40301abff");

// Each piece is a key name followed by its value. Cases join them after a map header in any order,
// so the header's count must equal the number of pieces used.
const std::string kSigEntry = s("signature") + SIG, kAddressEntry = s("action_address") + ADDRESS,
                  kActionEntry = s("action") + kAction;

// The expected debug text of a record built from the shared pieces. The signature prints as bare
// hex (64 copies of "5a") with no type name around it, and only the entry text varies.
std::string record_debug(const std::string& entry) {
  return "SourceChainJsonRecord { signature: " + rep("5a", 64) + ", action_address: " + dbg(kAddress) +
         ", action: " + dbg(Action::of(kCreate)) + ", entry: " + entry + " }";
}
// Expected both when the entry key is absent and when its value is nil, since either reads as
// none.
const std::string kNoEntry = record_debug("None");
const std::string kWithEntry = record_debug("Some(App(AppEntryBytes(0x01abff)))");

}  // namespace

// run reads each input on both reading paths. A case with one expectation must give that text on
// both. A case with two expectations is accepted by one reader and refused by the other with the
// given error; "positional of five" is one such case, where the surplus element is stepped over or
// refused. Keys may be names, bytes or field indexes. Indexes follow declaration order: 0
// signature, 1 action_address, 2 action, 3 entry. Index 4 is unknown, and its value is skipped
// whole.
TEST(SourceChainJsonRecord, Readers) {
  run<SourceChainJsonRecord>({
      {"without entry", "83" + kSigEntry + kAddressEntry + kActionEntry, kNoEntry},
      {"entry nil", "84" + kSigEntry + kAddressEntry + kActionEntry + s("entry") + "c0", kNoEntry},
      {"with entry", "84" + kSigEntry + kAddressEntry + kActionEntry + s("entry") + kEntryHex, kWithEntry},
      {"any order", "84" + s("entry") + kEntryHex + kActionEntry + kAddressEntry + kSigEntry, kWithEntry},
      {"keys by index", "84" "00" + SIG + "01" + ADDRESS + "02" + kAction + "03" + kEntryHex, kWithEntry},
      {"key 4 skipped", "84" + kSigEntry + "04" "81c0c0" + kAddressEntry + kActionEntry, kNoEntry},
      {"key as bin", "83" "c409" + sbt::to_hex({'s', 'i', 'g', 'n', 'a', 't', 'u', 'r', 'e'}) + SIG + kAddressEntry +
                         kActionEntry,
       kNoEntry},
      {"index as u16", "83" "cd0000" + SIG + kAddressEntry + kActionEntry, kNoEntry,
       "ERR invalid type: integer `0`, expected field identifier"},
      {"no action_address", "82" + kSigEntry + kActionEntry, "ERR missing field `action_address`"},
      {"only action_address", "81" + kAddressEntry, "ERR missing field `signature`"},
      {"signature twice", "82" + kSigEntry + kSigEntry, "ERR duplicate field `signature`"},
      {"negative key", "81ff05", "ERR invalid type: integer `-1`, expected field identifier"},
      {"positional of four, entry nil", "94" + SIG + ADDRESS + kAction + "c0", kNoEntry},
      {"positional with entry", "94" + SIG + ADDRESS + kAction + kEntryHex, kWithEntry},
      {"positional of three", "93" + SIG + ADDRESS + kAction,
       "ERR invalid length 3, expected struct SourceChainJsonRecord with 4 elements"},
      {"positional of five", "95" + SIG + ADDRESS + kAction + "c0" "07", kNoEntry,
       "ERR invalid length 5, expected 4 elements in sequence"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct SourceChainJsonRecord"},
      {"wrong hash kind", "83" + kSigEntry + s("action_address") + bin(kEntryP, "e9") + kActionEntry,
       "ERR QuillHash error: BadPrefix(\"ActionHash\", [132, 33, 36])"},
      {"entry unreadable", "84" + kSigEntry + kAddressEntry + kActionEntry + s("entry") + "80",
       "ERR missing field `entry_type`"},
      {"action unreadable", "83" + kSigEntry + kAddressEntry + s("action") + "05",
       "ERR invalid type: integer `5`, expected internally tagged enum Action"},
  });
}

// The same double run for the dump. Field 0 is records and field 1 is published_ops_count. In
// "keys by index, key 2 skipped" the map gives field 1 first, then an unknown key 2 whose nested
// value is stepped over, then field 0, and the result still holds one record and a count of 7.
TEST(SourceChainJsonDump, Readers) {
  // A record without an entry. It is reused to build the two-record input and the expected text.
  const std::string one = "83" + kSigEntry + kAddressEntry + kActionEntry;
  const std::string two_records = "[" + kNoEntry + ", " + kNoEntry + "]";
  // The count accepts any integer encoding whose value fits in u64. A 16-bit signed 5 reads as 5,
  // and the largest u64 reads in full, but -1 and text are refused. An announced record count does
  // not fail by itself: the reader fails only when the input runs out.
  run<SourceChainJsonDump>({
      {"named", "82" + s("records") + "92" + one + one + s("published_ops_count") + "07",
       "SourceChainJsonDump { records: " + two_records + ", published_ops_count: 7 }"},
      {"empty", "82" + s("records") + "90" + s("published_ops_count") + "00",
       "SourceChainJsonDump { records: [], published_ops_count: 0 }"},
      {"keys by index, key 2 skipped", "83" "01" "07" "02" "82c0c0c391c0" "00" "91" + one,
       "SourceChainJsonDump { records: [" + kNoEntry + "], published_ops_count: 7 }"},
      {"positional", "92" "90" "cfffffffffffffffff",
       "SourceChainJsonDump { records: [], published_ops_count: 18446744073709551615 }"},
      {"positional of three", "93" "90" "00" "c0", "SourceChainJsonDump { records: [], published_ops_count: 0 }",
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"positional of one", "91" "90", "ERR invalid length 1, expected struct SourceChainJsonDump with 2 elements"},
      {"records a map", "82" + s("records") + "80" + s("published_ops_count") + "00",
       "ERR invalid type: map, expected a sequence"},
      {"records twice", "83" + s("records") + "90" + s("records") + "90" + s("published_ops_count") + "00",
       "ERR duplicate field `records`"},
      {"no count", "81" + s("records") + "90", "ERR missing field `published_ops_count`"},
      {"nothing", "80", "ERR missing field `records`"},
      {"count -1", "82" + s("records") + "90" + s("published_ops_count") + "ff",
       "ERR invalid value: integer `-1`, expected u64"},
      {"count as text", "82" + s("records") + "90" + s("published_ops_count") + s("7"),
       "ERR invalid type: string \"7\", expected u64"},
      {"count as a 16-bit signed 5", "82" + s("records") + "90" + s("published_ops_count") + "d10005",
       "SourceChainJsonDump { records: [], published_ops_count: 5 }"},
      {"a million announced, input ends early", "82" + s("records") + "dd000f4240" + one,
       "ERR IO error while reading marker: failed to fill whole buffer"},
      {"a text", s("x"), "ERR invalid type: string \"x\", expected struct SourceChainJsonDump"},
      {"a bad record", "82" + s("records") + "91" "93" + SIG + ADDRESS + kAction + s("published_ops_count") + "00",
       "ERR invalid length 3, expected struct SourceChainJsonRecord with 4 elements"},
  });
}

// Each signature byte is set to its own index, so the text shows the bytes in order and shows that
// they print as plain hex.
TEST(SourceChainJsonRecord, SignatureText) {
  SourceChainJsonRecord r{kSig, kAddress, Action::of(kDna), std::nullopt};
  for (std::size_t i = 0; i < 64; ++i) r.signature.bytes[i] = static_cast<std::uint8_t>(i);
  std::string want;
  for (int i = 0; i < 64; ++i) want += sbt::to_hex({static_cast<std::uint8_t>(i)});
  // rfind with position 0 only matches at the start, so this checks a prefix. want.substr(6) drops
  // the six hex digits already spelled out as "000102".
  EXPECT_EQ(dbg(r).rfind("SourceChainJsonRecord { signature: 000102" + want.substr(6) + ", action_address: ActionHash(u",
                         0),
            0u);
  // What a dump reads is written back the same way (the stand-ins' and the round trips' use).
  const SourceChainJsonDump d{{r, SourceChainJsonRecord{kSig, kAddress, Action::of(kCreate), Entry{entry::App{kAppBytes}}}},
                              3};
  // The record with no entry and the record with an App entry must both come back equal, field by
  // field, from the stream decoder and from the buffered decoder.
  EXPECT_EQ(sb::decode<SourceChainJsonDump>(sbt::enc(d)).value(), d);
  EXPECT_EQ(sb::decode_buffered<SourceChainJsonDump>(sbt::enc(d)).value(), d);
}

TEST(HeadInfoAndAppSignal, Texts) {
  const HeadInfo head{kAddress, 3, kTs};
  // Fields print in declaration order, each as its own debug text.
  const std::string text = "HeadInfo { action: " + dbg(kAddress) + ", seq: 3, timestamp: " + dbg(kTs) + " }";
  EXPECT_EQ(dbg(head), text);
  // The timestamp must print as a date, here one starting with 2023 for kTs, and sit right after
  // its label.
  EXPECT_EQ(dbg(head).find("timestamp: Timestamp(2023-"), text.find("timestamp: "));
  // An optional prints as Some(...) around the inner text, or as None when empty.
  EXPECT_EQ(dbg(std::optional<HeadInfo>{head}), "Some(" + text + ")");
  EXPECT_EQ(dbg(std::optional<HeadInfo>{}), "None");
  // The newtype wraps its payload's text, and ExternIO prints its bytes as decimals. An empty
  // payload still prints its brackets.
  EXPECT_EQ(dbg(AppSignal{{{1, 2, 255}}}), "AppSignal(ExternIO([1, 2, 255]))");
  EXPECT_EQ(dbg(AppSignal{}), "AppSignal(ExternIO([]))");
}
