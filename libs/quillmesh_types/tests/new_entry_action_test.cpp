// New-entry actions as the store-entry operation carries them.
#include "quillmesh_types/new_entry_action.hpp"

#include <gtest/gtest.h>

#include "../../quillmesh_integrity_types/tests/action_fixtures.hpp"

using namespace fx;
using quillmesh_types::NewEntryAction;

namespace {
// The list of expected variants that every unknown-variant error below ends with.
const std::string kBoth = "`Create` or `Update`";
}

TEST(NewEntryAction, WrittenFormAndDebug) {
  // A new-entry action writes as a one-entry map from the variant name to its payload map, with 7
  // fields for Create and 9 for Update.
  EXPECT_EQ(sbt::to_hex(sbt::enc(NewEntryAction::of(kCreate))), "81" + s("Create") + fixmap(7) + kCreateEntries);
  EXPECT_EQ(sbt::to_hex(sbt::enc(NewEntryAction::of(kUpdate))), "81" + s("Update") + fixmap(9) + kUpdateEntries);
  EXPECT_EQ(sb::to_debug(NewEntryAction::of(kCreate)), "Create(" + sb::to_debug(kCreate) + ")");
  // `rfind(prefix, 0) == 0` holds only when the text begins with the prefix.
  EXPECT_EQ(sb::to_debug(NewEntryAction::of(kUpdate)).rfind("Update(Update { author: AgentPubKey(", 0), 0u);
  // The same text as the Create kind of a tagged action.
  EXPECT_EQ(sb::to_debug(NewEntryAction::of(kCreate)), sb::to_debug(Action::of(kCreate)));
}

TEST(NewEntryAction, Readers) {
  // `ok` gives the reading of the canonical bytes, so a case that takes another input form but
  // means the same value expects the same text.
  const std::string create = ok(NewEntryAction::of(kCreate)), update = ok(NewEntryAction::of(kUpdate));
  // These payload maps are reused across many cases, so only the variant key varies between them.
  const std::string create_map = fixmap(7) + kCreateEntries, update_map = fixmap(9) + kUpdateEntries;
  // Each case has a name, input hex and expected result; a fourth string gives a second expected
  // result for the same input. A variant is accepted as a string, as bytes or as an unsigned index
  // 0 or 1; index 2, signed integers, nil and arrays are refused. An index 1 written as u16 or u32
  // gives the Update under the first result but an "expected variant identifier" error under the
  // second. The payload may be a map or an array. Fields not in the struct are skipped: an Update
  // map read as Create keeps its seven Create fields, and an extra "type" key is ignored.
  run<NewEntryAction>({
      {"Create map", "81" + s("Create") + create_map, create},
      {"Create array", "81" + s("Create") + fixarray(7) + kCreateElements, create},
      {"Update array under bytes", "81" "c406557064617465" + fixarray(9) + kUpdateElements, update},
      {"Update map under 1", "81" "01" + update_map, update},
      {"Create under 0 as u64", "81" "cf0000000000000000" + create_map, create},
      {"Update under 1 as u16", "81" "cd0001" + update_map, update,
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"Update under 1 as u32", "81" "ce00000001" + update_map, update,
       "ERR invalid type: integer `1`, expected variant identifier"},
      // Read as a Create, an Update's seven Create fields are there and its other two are skipped.
      {"Update map under Create", "81" + s("Create") + update_map,
       ok(NewEntryAction::of(Create{kAuthor, kTs, 10, kPrev, entry_type::CapGrant{}, kEntry, EntryRateWeight{2, 3, 4}}))},
      {"index 2", "81" "02" + create_map, "ERR invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"Delete", "81" + s("Delete") + "c0", "ERR unknown variant `Delete`, expected " + kBoth},
      {"name as bytes", "81" "c406437265617465" + create_map, create},
      {"bytes naming nothing", "81" "c402ff41" "c0", "ERR unknown variant `\xEF\xBF\xBD" "A`, expected " + kBoth},
      {"name not UTF-8", "81" "a2ff41" "c0",
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xEF\xBF\xBD" "A`, expected " + kBoth},
      {"signed index", "81" "d000" + create_map, "ERR invalid type: integer `0`, expected variant identifier"},
      {"nil key", "81" "c0" "c0", "ERR invalid type: unit value, expected variant identifier"},
      {"array key", "81" "90" "c0", "ERR invalid type: sequence, expected variant identifier"},
      {"bare name", s("Create"), "ERR wrong msgpack marker FixStr(6)",
       "ERR invalid type: unit variant, expected newtype variant"},
      {"empty map", "80", "ERR array had incorrect length, expected 0",
       "ERR invalid value: map, expected map with a single key"},
      {"two entries", "82" + s("Create") + create_map + s("Update") + update_map,
       "ERR array had incorrect length, expected 2", "ERR invalid value: map, expected map with a single key"},
      {"number", "05", "ERR wrong msgpack marker FixPos(5)", "ERR invalid type: integer `5`, expected string or map"},
      {"nil", "c0", "ERR wrong msgpack marker Null", "ERR invalid type: unit value, expected string or map"},
      {"one-element array", "91" + s("Create"), "ERR wrong msgpack marker FixArray(1)",
       "ERR invalid type: sequence, expected string or map"},
      {"reserved", "c1", "ERR wrong msgpack marker Reserved"},
      {"payload nil", "81" + s("Create") + "c0", "ERR invalid type: unit value, expected struct Create"},
      {"payload empty array", "81" + s("Update") + "90",
       "ERR invalid length 0, expected struct Update with 9 elements"},
      {"payload error", "81" + s("Update") + fixmap(1) + s("author") + "05",
       "ERR invalid type: integer `5`, expected a QuillHash of primitive hash_type"},
      {"payload with a tag", "81" + s("Create") + fixmap(8) + s("type") + s("Create") + kCreateEntries, create},
  });
}
