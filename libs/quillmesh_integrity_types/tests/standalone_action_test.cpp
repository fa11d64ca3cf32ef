// The five entry and link kinds read alone, without a tag, as the operations carry them.
#include "quillmesh_integrity_types/action.hpp"

#include <gtest/gtest.h>

#include "action_fixtures.hpp"

using namespace fx;

namespace {

// These are the same seven Create entries in reverse key order, with weight first and author last.
const std::string kCreateReversed = fixmap(7) + s("weight") + kEntryWeight + s("entry_hash") + bin(kEntryP, "d4") +
                                    s("entry_type") + kAppEntryType + s("prev_action") + PREV + s("action_seq") +
                                    "09" + s("timestamp") + TS + s("author") + A;
// The Create entries without the weight, for keys given other ways.
const std::string kCreateNoWeight =
    header("09") + s("entry_type") + kAppEntryType + s("entry_hash") + bin(kEntryP, "d4");

}  // namespace

// Rows with a second outcome expect the two reading paths to disagree.
TEST(StandaloneCreate, Forms) {
  const std::string create = ok(kCreate);
  const std::string bad_key = "expected field identifier";
  // cap_grant differs from kCreate only in its entry type. It is what one path yields when
  // entry_type is the bare name "CapGrant".
  Create cap_grant = kCreate;
  cap_grant.entry_type = entry_type::CapGrant{};
  // A "type" entry is skipped wherever it appears, even when it names another kind. Field indexes
  // are accepted as positive fixints, while wider unsigned keys split the paths and signed, nil,
  // map or extension keys always fail. Unknown keys such as 7 or a non-UTF-8 string are skipped
  // with their values, however nested, until the depth limit. Arrays must hold exactly seven
  // elements, and the first missing field reported for an empty map is author.
  run<Create>({
      {"declaration order", fixmap(7) + kCreateEntries, create},
      {"reverse order", kCreateReversed, create},
      {"with a tag naming another kind", fixmap(8) + s("type") + s("Update") + kCreateEntries, create},
      {"tag last", fixmap(8) + kCreateEntries + s("type") + s("Delete"), create},
      {"weight by index 6, key 7 skipped", fixmap(8) + kCreateNoWeight + "06" + kEntryWeight + "07" + "93c0c0c0",
       create},
      {"weight by index as u16", fixmap(7) + kCreateNoWeight + "cd0006" + kEntryWeight, create,
       "ERR invalid type: integer `6`, " + bad_key},
      {"weight by index as u32", fixmap(7) + kCreateNoWeight + "ce00000006" + kEntryWeight, create,
       "ERR invalid type: integer `6`, " + bad_key},
      {"weight by bytes", fixmap(7) + kCreateNoWeight + "c406776569676874" + kEntryWeight, create},
      {"key that is not UTF-8 skipped", fixmap(8) + kCreateEntries + "a1ff" + "c0", create},
      {"signed key 8", fixmap(8) + "d008" "03" + kCreateEntries, "ERR invalid type: integer `8`, " + bad_key},
      {"signed key 0", fixmap(1) + "d000" + A, "ERR invalid type: integer `0`, " + bad_key},
      {"key nil", fixmap(1) + "c0" "00", "ERR invalid type: unit value, " + bad_key},
      {"key map", fixmap(1) + "80" "00", "ERR invalid type: map, " + bad_key},
      {"key extension", fixmap(1) + "d40105" "00", "ERR invalid type: newtype struct, " + bad_key},
      {"array", fixarray(7) + kCreateElements, create},
      {"array of 6", fixarray(6) + header_seq("09") + kAppEntryType + bin(kEntryP, "d4"),
       "ERR invalid length 6, expected struct Create with 7 elements"},
      {"array of 8", fixarray(8) + kCreateElements + "c0", create, "ERR invalid length 8, expected 7 elements in sequence"},
      {"empty map", "80", "ERR missing field `author`"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct Create"},
      {"string", s("Create"), "ERR invalid type: string \"Create\", expected struct Create"},
      {"integer", "07", "ERR invalid type: integer `7`, expected struct Create"},
      {"reserved marker", "c1", "ERR wrong msgpack marker Reserved"},
      {"bare entry type name", fixmap(7) + header("09") + s("entry_type") + s("CapGrant") + s("entry_hash") +
                                   bin(kEntryP, "d4") + s("weight") + kEntryWeight,
       "ERR wrong msgpack marker FixStr(8)", ok(cap_grant)},
      {"weight of another kind", fixmap(7) + kCreateNoWeight + s("weight") + s("x"),
       "ERR invalid type: string \"x\", expected struct EntryRateWeight"},
      {"nested too deep", fixmap(8) + kCreateEntries + s("x") + nested(1100), "ERR depth limit exceeded"},
  });
}

// Update carries nine fields. A repeated key fails as soon as the second one is seen, even when
// both values are equal.
TEST(StandaloneUpdate, Forms) {
  run<Update>({
      {"map", fixmap(9) + kUpdateEntries, ok(kUpdate)},
      {"array of 9", fixarray(9) + kUpdateElements, ok(kUpdate)},
      // The second author fails before its value or any later entry is read.
      {"author twice", fixmap(3) + s("author") + A + s("author") + "c0" + s("timestamp") + "c3",
       "ERR duplicate field `author`"},
      {"author twice, equal values", fixmap(10) + kUpdateEntries + s("author") + A, "ERR duplicate field `author`"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct Update"},
      {"array of 4", fixarray(4) + header_seq("0a"), "ERR invalid length 4, expected struct Update with 9 elements"},
      {"missing weight", fixmap(8) + header("0a") + s("original_action_address") + bin(kActionP, "f8") +
                             s("original_entry_address") + bin(kEntryP, "d5") + s("entry_type") + "81" +
                             s("CapGrant") + "c0" + s("entry_hash") + bin(kEntryP, "d4"),
       "ERR missing field `weight`"},
  });
}

// The weight error names RateWeight, not EntryRateWeight, so a Delete carries the two-field
// weight.
TEST(StandaloneDelete, Forms) {
  run<Delete>({
      {"map", fixmap(7) + kDeleteEntries, ok(kDelete)},
      {"array", fixarray(7) + kDeleteElements, ok(kDelete)},
      {"empty map", "80", "ERR missing field `author`"},
      {"empty array", "90", "ERR invalid length 0, expected struct Delete with 7 elements"},
      {"weight of another kind", fixmap(7) + header("0b") + s("deletes_address") + bin(kActionP, "f9") +
                                     s("deletes_entry_address") + bin(kEntryP, "d6") + s("weight") + s("x"),
       "ERR invalid type: string \"x\", expected struct RateWeight"},
      {"boolean", "c2", "ERR invalid type: boolean `false`, expected struct Delete"},
  });
}

TEST(StandaloneCreateLink, Forms) {
  // Builds a full CreateLink map where only the bytes after zome_index vary.
  const auto with_zome = [](const std::string& zome) {
    return fixmap(10) + header("05") + s("base_address") + bin(kEntryP, "e5") + s("target_address") +
           bin(kActionP, "f6") + s("zome_index") + zome + s("link_type") + "07" + s("tag") + "c403010203" +
           s("weight") + kRateWeight01;
  };
  // These are the values expected when zome_index reads as 255 or 5, with every other field taken
  // from kCreateLink.
  CreateLink z255 = kCreateLink, z5 = kCreateLink;
  z255.zome_index = ZomeIndex{255};
  z5.zome_index = ZomeIndex{5};
  // The tag key may be given as binary bytes. zome_index accepts any integer width or sign, but
  // only values 0 to 255. A lone weight holding a boolean fails on its type before any missing
  // field is reported.
  run<CreateLink>({
      {"map", fixmap(10) + kCreateLinkEntries, ok(kCreateLink)},
      {"array", fixarray(10) + kCreateLinkElements, ok(kCreateLink)},
      {"tag key as bytes", fixmap(10) + header("05") + s("base_address") + bin(kEntryP, "e5") + s("target_address") +
                               bin(kActionP, "f6") + s("zome_index") + "ccc8" + s("link_type") + "07" + "c403746167" +
                               "c403010203" + s("weight") + kRateWeight01,
       ok(kCreateLink)},
      {"zome index 255", with_zome("ccff"), ok(z255)},
      {"zome index 256", with_zome("cd0100"), "ERR invalid value: integer `256`, expected u8"},
      {"zome index signed 5", with_zome("d005"), ok(z5)},
      {"zome index as u64", with_zome("cf0000000000000005"), ok(z5)},
      {"zome index nil", with_zome("c0"), "ERR invalid type: unit value, expected u8"},
      {"weight of another kind", fixmap(1) + s("weight") + "c3", "ERR invalid type: boolean `true`, expected struct RateWeight"},
  });
}

TEST(StandaloneDeleteLink, Forms) {
  // As with Create, a "type" tag is skipped, and a non-map, non-array value is rejected as the
  // wrong type.
  run<DeleteLink>({
      {"map", fixmap(6) + kDeleteLinkEntries, ok(kDeleteLink)},
      {"array", fixarray(6) + kDeleteLinkElements, ok(kDeleteLink)},
      {"empty array", "90", "ERR invalid length 0, expected struct DeleteLink with 6 elements"},
      {"with a tag", fixmap(7) + s("type") + s("DeleteLink") + kDeleteLinkEntries, ok(kDeleteLink)},
      {"map", s("x"), "ERR invalid type: string \"x\", expected struct DeleteLink"},
  });
}

// The direct reader steps over surplus elements so the reading after the record stays in step.
TEST(StandaloneKinds, SurplusElementsAreSteppedOverOnTheDirectPath) {
  // An outer two-element array holds a nine-element Create array, made of the seven elements, a
  // two-nil array and true, followed by 2a (42). Reading 42 correctly proves that both surplus
  // elements were consumed.
  const auto bytes = hex("92" + fixarray(9) + kCreateElements + "92c0c0" + "c3" + "2a");
  auto r = sb::decode<std::pair<Create, std::uint8_t>>(bytes);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->first, kCreate);
  EXPECT_EQ(r->second, 42);
  // The buffered path rejects the same nine-element array instead of stepping over it.
  EXPECT_EQ(sbt::buffered<Create>(hex(fixarray(9) + kCreateElements + "92c0c0" + "c3")),
            "ERR invalid length 9, expected 7 elements in sequence");
}
