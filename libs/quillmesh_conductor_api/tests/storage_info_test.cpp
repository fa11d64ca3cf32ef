// Storage info on both reading paths, and through the admin response reader in both key orders.
#include "quillmesh_conductor_api/storage_info.hpp"

#include <gtest/gtest.h>

#include "quillmesh_conductor_api/admin_response.hpp"
#include "state_fixtures.hpp"

using namespace sfx;
using quillmesh_conductor_api::AdminResponse;
using quillmesh_conductor_api::DnaStorageInfo;
using quillmesh_conductor_api::StorageBlob;
using quillmesh_conductor_api::StorageInfo;

namespace {

// One DnaStorageInfo map with used_by [a], reused as the payload inside the blob and response
// cases.
const std::string kOne = dna_storage_hex("a");
const std::string kOneDebug = dna_storage_debug("a");
// A seven-entry map with every size 0 and an empty used_by, except authored_data_size, whose raw
// hex the caller supplies, so each case tests how a single value converts.
std::string sizes(const std::string& authored) {
  return "87" + s("authored_data_size") + authored + s("authored_data_size_on_disk") + "00" + s("dht_data_size") +
         "00" + s("dht_data_size_on_disk") + "00" + s("cache_data_size") + "00" + s("cache_data_size_on_disk") + "00" +
         s("used_by") + "90";
}

}  // namespace

// Index 0 names blobs. In the three-entry map, key 5 and the unknown text key total are skipped
// with their values, and 0090 supplies an empty blobs list. The positional 9190 is a one-element
// array holding an empty list.
TEST(StorageInfo, Readers) {
  run<StorageInfo>({
      {"the fixture", kStorageInfo, kStorageInfoDebug},
      {"no blobs", "81" + s("blobs") + "90", "StorageInfo { blobs: [] }"},
      {"by index, others skipped", "83" "05c0" + s("total") + "81c0c0" "0090", "StorageInfo { blobs: [] }"},
      {"key as bin", "81" "c405" + sbt::to_hex({'b', 'l', 'o', 'b', 's'}) + "90", "StorageInfo { blobs: [] }"},
      {"positional", "9190", "StorageInfo { blobs: [] }"},
      {"empty array", "90", "ERR invalid length 0, expected struct StorageInfo with 1 element"},
      {"positional of two", "9290c0", "StorageInfo { blobs: [] }", "ERR invalid length 2, expected 1 element in sequence"},
      {"blobs twice", "82" + s("blobs") + "90" + s("blobs") + "05", "ERR duplicate field `blobs`"},
      {"no blobs key", "81" + s("total") + "00", "ERR missing field `blobs`"},
      {"nil key", "81c090", "ERR invalid type: unit value, expected field identifier"},
      {"blobs a map", "81" + s("blobs") + "80", "ERR invalid type: map, expected a sequence"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct StorageInfo"},
      {"a text", s("blobs"), "ERR invalid type: string \"blobs\", expected struct StorageInfo"},
  });
}

// A blob is a one-key map whose key names the variant. Only lower-case dna matches, whether given
// as text, as the bytes 646e61 or as index 0, and a map with any other number of keys is refused.
TEST(StorageBlob, Readers) {
  const std::string dna = "Dna(" + kOneDebug + ")";
  // Where two errors are listed, the two reading paths word the same bad input differently, as
  // with a map of two keys or an empty map.
  run<StorageBlob>({
      {"dna", "81" + s("dna") + kOne, dna},
      {"index 0", "8100" + kOne, dna},
      {"dna as bytes", "81c403646e61" + kOne, dna},
      {"Dna", "81" + s("Dna") + kOne, "ERR unknown variant `Dna`, expected `dna`"},
      {"bytes not UTF-8", "81c402ff61" + kOne, "ERR unknown variant `\xEF\xBF\xBD" "a`, expected `dna`"},
      {"index 1", "8101" + kOne, "ERR invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"index 0 as u16", "81cd0000" + kOne, dna, "ERR invalid type: integer `0`, expected variant identifier"},
      {"signed key", "81d000" + kOne, "ERR invalid type: integer `0`, expected variant identifier"},
      {"nil key", "81c0" + kOne, "ERR invalid type: unit value, expected variant identifier"},
      {"second key", "82" + s("dna") + kOne + s("x") + "01", "ERR array had incorrect length, expected 2",
       "ERR invalid value: map, expected map with a single key"},
      {"empty map", "80", "ERR array had incorrect length, expected 0",
       "ERR invalid value: map, expected map with a single key"},
      {"bare dna", s("dna"), "ERR wrong msgpack marker FixStr(3)", "ERR invalid type: unit variant, expected newtype variant"},
      {"a number", "07", "ERR wrong msgpack marker FixPos(7)", "ERR invalid type: integer `7`, expected string or map"},
  });
}

// kOne.substr(2, kOne.find(s("used_by")) - 2) drops the two hex digits of the 87 header and stops
// before used_by, leaving the six size entries to splice into a new map.
TEST(DnaStorageInfo, Readers) {
  // Sizes accept any non-negative MessagePack integer but refuse -1 and floats. A used_by item may
  // be bin bytes if they are valid UTF-8, so c40161 reads as a and c401ff is refused. Index 7 lies
  // past the fields 0 to 6 and is skipped.
  run<DnaStorageInfo>({
      {"named", kOne, kOneDebug},
      {"another order with an extra key", "88" + s("used_by") + "91" + s("a") + s("total") + "05" +
                                              kOne.substr(2, kOne.find(s("used_by")) - 2),
       kOneDebug},
      {"positional", "97" "01" "cd1000" "ce00010000" "cfffffffffffffffff" "00" "d10005" "91" + s("a"), kOneDebug},
      {"positional of six", "96000000000000", "ERR invalid length 6, expected struct DnaStorageInfo with 7 elements"},
      {"positional of eight", "98" "01" "cd1000" "ce00010000" "cfffffffffffffffff" "00" "d10005" "91" + s("a") + "c0",
       kOneDebug, "ERR invalid length 8, expected 7 elements in sequence"},
      {"no used_by", "86" + kOne.substr(2, kOne.find(s("used_by")) - 2), "ERR missing field `used_by`"},
      {"size -1", sizes("ff"), "ERR invalid value: integer `-1`, expected u64"},
      {"size 0", sizes("00"),
       "DnaStorageInfo { authored_data_size: 0, authored_data_size_on_disk: 0, dht_data_size: 0, "
       "dht_data_size_on_disk: 0, cache_data_size: 0, cache_data_size_on_disk: 0, used_by: [] }"},
      {"size a float", sizes("ca3f800000"), "ERR invalid type: floating point `1.0`, expected u64"},
      {"used_by a text", "87" + kOne.substr(2, kOne.find(s("used_by")) - 2) + s("used_by") + s("a"),
       "ERR invalid type: string \"a\", expected a sequence"},
      {"used_by as bytes", "87" + kOne.substr(2, kOne.find(s("used_by")) - 2) + s("used_by") + "91c40161", kOneDebug},
      {"used_by not UTF-8", "87" + kOne.substr(2, kOne.find(s("used_by")) - 2) + s("used_by") + "91c401ff",
       "ERR invalid value: byte array, expected a string"},
      {"key 7 skipped", "88" "07c0" + kOne.substr(2), kOneDebug},
      {"nil", "c0", "ERR invalid type: unit value, expected struct DnaStorageInfo"},
  });
}

// The integer 0x18 selects storage_info as the tag, both as a map value and as the first element
// of a two-element array.
TEST(StorageInfo, ThroughTheAdminResponse) {
  const std::string T = s("type"), D = s("data");
  const std::string want = "StorageInfo(" + kStorageInfoDebug + ")";
  for (const std::string& h : {"82" + T + s("storage_info") + D + kStorageInfo,
                               "82" + D + kStorageInfo + T + s("storage_info"),
                               "82" + D + kStorageInfo + T + "18", "92" "18" + kStorageInfo}) {
    EXPECT_EQ(sbt::direct<AdminResponse>(hex(h)), want);
    EXPECT_EQ(sbt::buffered<AdminResponse>(hex(h)), want);
  }
  // A blob of two keys fails as each path says.
  const std::string bad = "81" + s("blobs") + "91" "82" + s("dna") + kOne + s("x") + "01";
  EXPECT_EQ(sbt::direct<AdminResponse>(hex("82" + T + s("storage_info") + D + bad)),
            "ERR array had incorrect length, expected 2");
  EXPECT_EQ(sbt::direct<AdminResponse>(hex("82" + D + bad + T + s("storage_info"))),
            "ERR invalid value: map, expected map with a single key");
  // Decoding data first and then reaching into the second blob shows that the quoted used_by text
  // comes through unchanged.
  const auto v = sb::decode<AdminResponse>(hex("82" + D + kStorageInfo + T + s("storage_info")));
  ASSERT_TRUE(v);
  const auto& info = std::get<quillmesh_conductor_api::response::StorageInfo>(v->as_variant()).info;
  ASSERT_EQ(info.blobs.size(), 2u);
  EXPECT_EQ(std::get<quillmesh_conductor_api::storage_blob::Dna>(info.blobs[1].as_variant()).info.used_by[0], "x\"y");
}
