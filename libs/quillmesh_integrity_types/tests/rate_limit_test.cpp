// Rate-limit weights on both reading paths.
#include "quillmesh_integrity_types/rate_limit.hpp"

#include <gtest/gtest.h>

#include "action_fixtures.hpp"

using namespace fx;
using sbt::enc;
using sbt::to_hex;

// Each value is written as a map keyed by field name, and every number takes the shortest
// MessagePack form that holds it.
TEST(RateWeight, WrittenForms) {
  sb::Writer w;
  w.str("weight");
  // The writer already holds the string "weight", so the expected hex begins with that six-byte
  // fixstr (a6 header). After it comes the 82 header of a two-entry map, which shows that writing
  // a value appends to the writer's contents.
  sb::write(w, RateWeight{0, 1});
  // Both 0 and 1 are positive fixints, so bucket_id and units each take one byte, 00 and 01.
  EXPECT_EQ(to_hex(w.take()), "a6776569676874" "82" "a96275636b65745f6964" "00" "a5756e697473" "01");
  // The last pair of an EntryRateWeight 0, 1, 200: the ten-byte key, then cc c8.
  const auto bytes = to_hex(enc(EntryRateWeight{0, 1, 200}));
  // 83 is the header of a three-entry map: an EntryRateWeight writes bucket_id, units and
  // rate_bytes, all by name.
  EXPECT_EQ(bytes.substr(0, 2), "83");
  // The last 26 hex digits are 13 bytes. They are the aa header of a ten-byte fixstr, then the ten
  // key bytes, then cc c8, which is 200 written as a u8 because it is above 127.
  EXPECT_EQ(bytes.substr(bytes.size() - 26), "aa726174655f6279746573ccc8");
  // 127 is the largest positive fixint, so it is the single byte 7f. 128 needs the u8 prefix,
  // giving cc80.
  EXPECT_EQ(to_hex(enc(RateWeight{127, 128})), "82" + s("bucket_id") + "7f" + s("units") + "cc80");
  // b takes the values 0, 51, 102, 153, 204 and 255, and units is 255 - b. Both ends of the u8
  // range are therefore covered in each field, and every value must decode back equal to itself.
  for (int b = 0; b < 256; b += 51) {
    const EntryRateWeight w3{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(255 - b), 128};
    EXPECT_EQ(sb::decode<EntryRateWeight>(enc(w3)).value(), w3);
  }
  // Debug forms list the fields in declaration order with their names.
  EXPECT_EQ(sb::to_debug(RateWeight{0, 1}), "RateWeight { bucket_id: 0, units: 1 }");
  EXPECT_EQ(sb::to_debug(EntryRateWeight{0, 1, 200}), "EntryRateWeight { bucket_id: 0, units: 1, rate_bytes: 200 }");
}

// Each row gives a name, the input hex and the expected debug text or "ERR " message. Where a row
// has a second outcome, the two reading paths disagree, as for the u16 key or the three-element
// array.
TEST(RateWeight, Readers) {
  const std::string w01 = "RateWeight { bucket_id: 0, units: 1 }";
  // Keys may be field names in any order, or field indexes as positive fixints (0 for bucket_id, 1
  // for units). Unknown keys such as 7, "x" or a binary rate_bytes are skipped together with their
  // values, even arrays. Missing or repeated fields fail, and arrays must hold exactly two
  // elements. Integers of any width are accepted only if they fit a u8, so 255 as u64 reads but
  // 256 and -1 fail.
  run<RateWeight>({
      {"written order", kRateWeight01, w01},
      {"reverse order", "82" + s("units") + "01" + s("bucket_id") + "00", w01},
      {"keys by index", "82" "00" "00" "01" "01", w01},
      {"key 7 and an unknown name with an array skipped", "84" "00" "00" "07" "c3" + s("x") + "920102" + "01" "01", w01},
      {"bytes key rate_bytes skipped", "83" + s("bucket_id") + "00" + s("units") + "01" + "c40a726174655f6279746573" "05",
       w01},
      {"key as u16", "82" "cd0000" "00" "01" "01", w01, "ERR invalid type: integer `0`, expected field identifier"},
      {"key -1", "81" "ff" "00", "ERR invalid type: integer `-1`, expected field identifier"},
      {"key float", "81" "ca3f800000" "00", "ERR invalid type: floating point `1.0`, expected field identifier"},
      {"only bucket_id", "81" + s("bucket_id") + "00", "ERR missing field `units`"},
      {"empty map", "80", "ERR missing field `bucket_id`"},
      {"units twice", "83" + s("units") + "01" + s("bucket_id") + "00" + s("units") + "01", "ERR duplicate field `units`"},
      {"array", "920001", w01},
      {"one element", "9100", "ERR invalid length 1, expected struct RateWeight with 2 elements"},
      {"no element", "90", "ERR invalid length 0, expected struct RateWeight with 2 elements"},
      {"three elements", "93000100", w01, "ERR invalid length 3, expected 2 elements in sequence"},
      {"255 as u64", "92cf00000000000000ff01", "RateWeight { bucket_id: 255, units: 1 }"},
      {"256", "92cd010001", "ERR invalid value: integer `256`, expected u8"},
      {"-1", "92ff01", "ERR invalid value: integer `-1`, expected u8"},
      {"1.0", "92cb3ff000000000000001", "ERR invalid type: floating point `1.0`, expected u8"},
      {"string", s("w"), "ERR invalid type: string \"w\", expected struct RateWeight"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct RateWeight"},
      {"integer", "01", "ERR invalid type: integer `1`, expected struct RateWeight"},
  });
}

// Index 2 names rate_bytes, so an index key map reads in any order. Key 3 lies past the last field
// and is skipped with its value. Arrays need exactly three elements.
TEST(EntryRateWeight, Readers) {
  const std::string w = "EntryRateWeight { bucket_id: 0, units: 1, rate_bytes: 200 }";
  run<EntryRateWeight>({
      {"written order", kEntryWeight, w},
      {"bytes key rate_bytes", "83" + s("bucket_id") + "00" + s("units") + "01" + "c40a726174655f6279746573" "ccc8", w},
      {"keys by index", "83" "02" "ccc8" "01" "01" "00" "00", w},
      {"key 3 skipped", "84" "02" "ccc8" "03" "ff" "01" "01" "00" "00", w},
      {"missing rate_bytes", "82" "00" "00" "01" "01", "ERR missing field `rate_bytes`"},
      {"two elements", "920001", "ERR invalid length 2, expected struct EntryRateWeight with 3 elements"},
      {"array", "930001ccc8", w},
      {"string", s("w"), "ERR invalid type: string \"w\", expected struct EntryRateWeight"},
  });
}
