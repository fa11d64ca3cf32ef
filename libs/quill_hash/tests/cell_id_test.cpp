/*
 * Tests CellId's wire encoding, its debug and display forms, and its decoding errors through both
 * the direct and buffered decoders. It also checks that surplus elements are skipped on the direct
 * path, that long lists round-trip, and how CellId is read from JSON arrays.
 */
#include "quill_hash/cell_id.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cell_fixtures.hpp"
#include "quill_hash/json.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh;
using namespace fx;

TEST(CellId, WireForm) {
  const sb::Bytes b = enc(kCell);
  // 83 bytes are one array header byte plus two hashes of 41 bytes each, each hash being a 2-byte
  // header c4 27 and then 39 bytes. The second header therefore sits at offset 1 + 41 = 42.
  ASSERT_EQ(b.size(), 83u);
  EXPECT_EQ(b[0], 0x92);
  EXPECT_EQ(sb::Bytes(b.begin() + 1, b.begin() + 3), hex("c427"));
  EXPECT_EQ(sb::Bytes(b.begin() + 42, b.begin() + 44), hex("c427"));
  const std::string want = "CellId(" + kCell.dna_hash.debug() + ", " + kCell.agent_pub_key.debug() + ")";
  EXPECT_EQ(direct<CellId>(b), want);
  EXPECT_EQ(buffered<CellId>(b), want);
  EXPECT_EQ(kCell.display(), "Cell(" + kCell.dna_hash.to_text() + ", " + kCell.agent_pub_key.to_text() + ")");
  // The same cell written with hash texts instead of binaries decodes to the same value.
  const sb::Bytes texts = hex("92" + s(kCell.dna_hash.to_text()) + s(kCell.agent_pub_key.to_text()));
  EXPECT_EQ(direct<CellId>(texts), want);
  const struct {
    sb::Bytes bytes;
    const char* direct;
    const char* buffered;
  } cases[] = {
      {hex("92" + s(kCell.agent_pub_key.to_text()) + s(kCell.dna_hash.to_text())),
       "ERR QuillHash error: BadPrefix(\"DnaHash\", [132, 32, 36])", nullptr},
      {hex("90"), "ERR invalid length 0, expected tuple struct CellId with 2 elements", nullptr},
      {hex("91" + s(kCell.dna_hash.to_text())), "ERR invalid length 1, expected tuple struct CellId with 2 elements", nullptr},
      {hex("80"), "ERR invalid type: map, expected tuple struct CellId", nullptr},
      {hex("c0"), "ERR invalid type: unit value, expected tuple struct CellId", nullptr},
      {hex("93" + s(kCell.dna_hash.to_text()) + s(kCell.agent_pub_key.to_text()) + "c0"), nullptr,
       "ERR invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) {
    // A null `direct` means only the buffered path is checked for that case; a null `buffered`
    // means both paths expect the `direct` text. Three elements are skipped here because the
    // direct path accepts surplus elements.
    if (c.direct) {
      EXPECT_EQ(direct<CellId>(c.bytes), c.direct);
    }
    EXPECT_EQ(buffered<CellId>(c.bytes), c.buffered ? c.buffered : c.direct);
  }
  // Surplus elements are stepped over whole on the direct path: the next value stays in step.
  using Two = std::pair<CellId, std::uint8_t>;
  // The outer two-element array holds a CellId array with an extra one-element array, followed by
  // 7. Reading 7 in second place shows the extra element was consumed whole.
  auto two = sb::decode<Two>(hex("92 93" + s(kCell.dna_hash.to_text()) + s(kCell.agent_pub_key.to_text()) + "9101 07"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->second, 7);
}

TEST(CellId, ListsAndJson) {
  std::vector<CellId> many(10000, kCell);
  // Changing the last of the 10000 copies checks that a long list round-trips element for element.
  many[9999].agent_pub_key = AgentPubKey::from_core(core(9));
  auto back = sb::decode<std::vector<CellId>>(enc(many));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, many);
  EXPECT_EQ(direct<std::vector<CellId>>(hex("9180")), "ERR invalid type: map, expected tuple struct CellId");
  // A map where the list itself is expected is reported against the sequence, not against CellId.
  EXPECT_EQ(direct<std::vector<CellId>>(hex("80")), "ERR invalid type: map, expected a sequence");
  auto json = [](const nlohmann::json& j) {
    try {
      return sb::to_debug(json::read_cell_id(j));
    } catch (const sb::DecodeError& e) {
      return "ERR " + e.message();
    }
  };
  const std::string d = kCell.dna_hash.to_text(), a = kCell.agent_pub_key.to_text();
  EXPECT_EQ(json({d, a}), sb::to_debug(kCell));
  // JSON reading rejects surplus elements and reports the full count, unlike the direct wire path.
  EXPECT_EQ(json({d, a, a}), "ERR invalid length 3, expected fewer elements in array");
  EXPECT_EQ(json({d}), "ERR invalid length 1, expected tuple struct CellId with 2 elements");
  EXPECT_EQ(json(nlohmann::json::array()), "ERR invalid length 0, expected tuple struct CellId with 2 elements");
  EXPECT_EQ(json(nlohmann::json::object()), "ERR invalid type: map, expected tuple struct CellId");
}
