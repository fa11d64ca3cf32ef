/*
 * Checks that CloneId display drops leading zeros and a plus sign from the number after the last
 * dot, keeps text without such a number, and that the wire form is a plain string.
 */
#include "quill_hash/clone_id.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh;

TEST(CloneId, DisplayAndWire) {
  const struct {
    const char* text;
    const char* display;
  } cases[] = {{"profile.0", "profile.0"}, {"role.007", "role.7"}, {"role.+3", "role.3"},
               {"plain", "plain"},         {"a.b.5", "a.b.5"},   {"r.4294967296", "r.4294967296"}};
  for (const auto& c : cases) EXPECT_EQ(CloneId{c.text}.display(), c.display);
  EXPECT_EQ(sb::to_debug(CloneId{"r.1"}), "CloneId(\"r.1\")");
  EXPECT_EQ(enc(CloneId{"r.1"}), hex(s("r.1")));
  EXPECT_EQ(direct<CloneId>(hex("c403722e31")), "CloneId(\"r.1\")");
  EXPECT_EQ(buffered<CloneId>(hex(s("r.1"))), "CloneId(\"r.1\")");
}
