/*
 * Checks that LinkType decodes only integers in the u8 range, and that LinkTag prints its bytes,
 * reads them from an integer array and writes them in byte-string form.
 */
#include "quill_hash/link.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh;

// Each decode helper gives either the value's debug text or "ERR " followed by the decoder's
// message.
TEST(Links, TypesAndTags) {
  EXPECT_EQ(sb::to_debug(LinkType{0}), "LinkType(0)");
  EXPECT_EQ(direct<LinkType>(hex("ccff")), "LinkType(255)");
  EXPECT_EQ(direct<LinkType>(hex("cd0100")), "ERR invalid value: integer `256`, expected u8");
  EXPECT_EQ(direct<LinkType>(hex("ff")), "ERR invalid value: integer `-1`, expected u8");
  EXPECT_EQ(buffered<LinkType>(hex("d5000005")), "ERR invalid type: sequence, expected u8");
  EXPECT_EQ(sb::to_debug(LinkTag{}), "LinkTag([])");
  EXPECT_EQ(direct<LinkTag>(hex("93010203")), "LinkTag([1, 2, 3])");
  EXPECT_EQ(enc(LinkTag{{1, 2}}), hex("c4020102"));
}
