// Records as the graft-records request writes them, and the record entry readers.
#include <gtest/gtest.h>

#include <vector>

#include "entry_fixtures.hpp"
#include "quillmesh_integrity_types/record.hpp"

using namespace fx;
using sbt::enc;
using sbt::to_hex;

namespace {

// This is the hash carried by the record's signed action. record_hex writes the same bytes through
// bin(kActionP, "e9").
const ActionHash kActionHash = hash<ActionHash>(kActionP, "e9");
// A tagged Create is an eight-entry map: the "type" tag followed by the seven Create entries.
const std::string kCreateHex = fixmap(8) + s("type") + s("Create") + kCreateEntries;

// Every test record shares the one Create action, hash and signature, so only the entry differs
// between cases.
Record record(RecordEntry entry) {
  return Record{SignedActionHashed{{Action::of(kCreate), kActionHash}, kSig}, std::move(entry)};
}
// The expected record is a two-entry map of signed_action and entry. signed_action is a map of
// hashed and signature, and hashed is a map of content and hash.
std::string record_hex(const std::string& entry_value) {
  return "82" + s("signed_action") + "82" + s("hashed") + "82" + s("content") + kCreateHex + s("hash") +
         bin(kActionP, "e9") + s("signature") + SIG + s("entry") + entry_value;
}

}  // namespace

// Entries without a payload are written as a one-entry map from the variant name to nil (c0).
// Their debug form is the bare name.
TEST(Record, WrittenForms) {
  const struct {
    RecordEntry entry;
    std::string hex;
    std::string debug;
  } cases[] = {
      {record_entry::Hidden{}, "81" + s("Hidden") + "c0", "Hidden"},
      {record_entry::NA{}, "81" + s("NA") + "c0", "NA"},
      {record_entry::NotStored{}, "81" + s("NotStored") + "c0", "NotStored"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(enc(record(c.entry))), record_hex(c.hex));
    EXPECT_EQ(dbg(c.entry), c.debug);
  }
  // Every kind of entry inside a record.
  for (const auto& e : entry_samples()) {
    // Present wraps each sample entry, and its expected bytes are the Present key followed by the
    // entry's own tagged form.
    const Record r = record(record_entry::Present{e.entry});
    // The streamed variant name identifies which entry kind failed.
    EXPECT_EQ(to_hex(enc(r)), record_hex("81" + s("Present") + entry_hex(e.variant, e.payload))) << e.variant;
  }
  const Record r = record(record_entry::Present{entry::App{kAppBytes}});
  // The debug text nests each wrapper's name: SignedHashed, then QuillHashed, then the entry. The
  // 64-byte signature shows as the repeated 5a text.
  EXPECT_EQ(dbg(r), "Record { signed_action: SignedHashed { hashed: QuillHashed { content: " + dbg(Action::of(kCreate)) +
                        ", hash: " + dbg(kActionHash) + " }, signature: " + rep("5a", 64) +
                        " }, entry: Present(App(AppEntryBytes(0x01abff))) }");
}

TEST(Record, ListWriter) {
  const std::vector<Record> records = {record(record_entry::Hidden{}),
                                       record(record_entry::Present{entry::App{kAppBytes}})};
  // A list is written as an array header (92 for two) followed by each record's bytes back to
  // back, with no separators.
  EXPECT_EQ(to_hex(enc(records)), "92" + record_hex("81" + s("Hidden") + "c0") +
                                      record_hex("81" + s("Present") + entry_hex("App", "c40301abff")));
  // An empty list is just the fixarray header 90.
  EXPECT_EQ(to_hex(enc(std::vector<Record>{})), "90");
  const std::vector<Record> many(16, record(record_entry::NA{}));
  const std::string bytes = to_hex(enc(many));
  // Sixteen records exceed the fixarray limit of 15, so the header becomes array16: dc followed by
  // the count 0010.
  EXPECT_EQ(bytes.substr(0, 6), "dc0010");
}

// Variant indexes follow the order in `four`, so 3 is NotStored and 4 is out of range. Only a
// positive fixint index or a name, as string or binary, selects a variant. Unit variants need a
// nil value, and Present needs a map holding entry_type and entry in either order. A bare name or
// more than one key fails on both paths, with different messages.
TEST(RecordEntry, Readers) {
  const std::string four = "one of `Present`, `Hidden`, `NA`, `NotStored`";
  const std::string app = "Present(App(AppEntryBytes(0x01abff)))";
  run<RecordEntry>({
      {"NotStored", "81" + s("NotStored") + "c0", "NotStored"},
      {"index 3", "8103c0", "NotStored"},
      {"index 4", "8104c0", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"index as u16", "81cd0001c0", "Hidden", "ERR invalid type: integer `1`, expected variant identifier"},
      {"signed index", "81d001c0", "ERR invalid type: integer `1`, expected variant identifier"},
      {"binary name", "81c4024e41c0", "NA"},
      {"unknown name", "81" + s("Gone") + "c0", "ERR unknown variant `Gone`, expected " + four},
      {"name not UTF-8", "81a1ffc0", "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xef\xbf\xbd`, expected " + four},
      {"Present", "81" + s("Present") + entry_hex("App", "c40301abff"), app},
      {"Present, payload first", "81" + s("Present") + "82" + s("entry") + "c40301abff" + s("entry_type") + s("App"), app},
      {"Present by index", "8100" + entry_hex("App", "c40301abff"), app},
      {"bare NA", s("NA"), "ERR wrong msgpack marker FixStr(2)", "NA"},
      {"NA to an empty map", "81" + s("NA") + "80", "ERR wrong msgpack marker FixMap(0)", "NA"},
      {"NA to a value", "81" + s("NA") + "00", "ERR wrong msgpack marker FixPos(0)",
       "ERR invalid type: integer `0`, expected unit"},
      {"bare Present", s("Present"), "ERR wrong msgpack marker FixStr(7)",
       "ERR invalid type: unit variant, expected newtype variant"},
      {"Present to nil", "81" + s("Present") + "c0", "ERR invalid type: unit value, expected adjacently tagged enum Entry"},
      {"two keys", "82" + s("Present") + entry_hex("App", "c40301abff") + s("NA") + "c0",
       "ERR array had incorrect length, expected 2", "ERR invalid value: map, expected map with a single key"},
      {"integer", "01", "ERR wrong msgpack marker FixPos(1)", "ERR invalid type: integer `1`, expected string or map"},
  });
}
