// Zome and function names: plain strings on the wire, ordered as unsigned bytes.
#include <gtest/gtest.h>

#include "action_fixtures.hpp"
#include "quillmesh_integrity_types/zome.hpp"

using namespace fx;
using sbt::enc;
using sbt::to_hex;

TEST(ZomeName, WriteReadAndTexts) {
  // A one-byte name uses the fixstr header a1.
  EXPECT_EQ(to_hex(enc(ZomeName{"z"})), "a17a");
  const std::string long_name(32, 'n');
  // Thirty-two bytes exceed the fixstr limit of 31, so the name takes the str8 header d9 and the
  // length byte 20.
  EXPECT_EQ(to_hex(enc(ZomeName{long_name})), "d920" + rep("6e", 32));
  EXPECT_EQ(to_hex(enc(FunctionName{""})), "a0");
  EXPECT_EQ(ZomeName{"coordinator"}.display(), "coordinator");
  // display gives the raw text, while debug quotes the text and escapes its inner quotes.
  EXPECT_EQ(sb::to_debug(FunctionName{"say \"hi\""}), "FunctionName(\"say \\\"hi\\\"\")");
  // Binary input is accepted only when it is valid UTF-8. An invalid string is reported
  // differently by the two paths.
  run<ZomeName>({
      {"string", "a17a", "ZomeName(\"z\")"},
      {"binary UTF-8", "c4017a", "ZomeName(\"z\")"},
      {"binary not UTF-8", "c401ff", "ERR invalid value: byte array, expected a string"},
      {"string not UTF-8", "a1ff", "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR invalid value: byte array, expected a string"},
      {"integer", "01", "ERR invalid type: integer `1`, expected a string"},
      {"array", "90", "ERR invalid type: sequence, expected a string"},
  });
}

// Comparison is by unsigned bytes: a prefix sorts first, "Z" (0x5a) comes before "a" (0x61), and a
// lead byte of 0xc3 sorts after every ASCII byte.
TEST(ZomeName, OrderIsByUnsignedBytes) {
  EXPECT_LT(ZomeName{"a"}, ZomeName{"ab"});
  EXPECT_LT(ZomeName{"Z"}, ZomeName{"a"});
  EXPECT_LT(ZomeName{"z"}, ZomeName{"\xc3\xa9"});  // é after every ASCII letter
  EXPECT_LT(FunctionName{"z"}, FunctionName{"\xc3\xa9"});
  EXPECT_EQ(ZomeName{"x"}, ZomeName{"x"});
}
