/*
 * Checks that YAML property values read from msgpack into a typed value tree and write back in one
 * canonical msgpack form. ReadTable feeds each input to both the direct and the buffered reader
 * and expects the same debug text or error from each. WritesItsImage decodes, re-encodes and
 * compares bytes, then checks tagged values and how float equality behaves.
 */
#include "quillmesh_types/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh_types;

// Byte data is refused wherever it occurs: bare bin, bin nested in a map, or an ext value.
// Duplicate mapping keys are refused whatever the key's kind; the error names a string, integer or
// null key, and falls back to a generic text for a compound key such as an array.
TEST(YamlProperties, ReadTable) {
  const struct {
    std::string hex;
    std::string want;
  } cases[] = {
      {"c0", "YamlProperties(Null)"},
      {"c3", "YamlProperties(Bool(true))"},
      {"cd0100", "YamlProperties(Number(256))"},
      {"d0fb", "YamlProperties(Number(-5))"},
      {"d005", "YamlProperties(Number(5))"},
      {"cb3ff8000000000000", "YamlProperties(Number(1.5))"},
      {"ca3fc00000", "YamlProperties(Number(1.5))"},
      {s("x"), "YamlProperties(String(\"x\"))"},
      {"92" "01" + s("y"), "YamlProperties(Sequence [Number(1), String(\"y\")])"},
      // Mappings keep their entry order, keys of any kind.
      {"83" + s("b") + "01" + s("a") + "9102" + "c3c0",
       "YamlProperties(Mapping {String(\"b\"): Number(1), String(\"a\"): Sequence [Number(2)], Bool(true): Null})"},
      {"c401ff", "ERR invalid type: byte array, expected any YAML value"},
      {"91" "81" + s("k") + "c40101", "ERR invalid type: byte array, expected any YAML value"},
      {"d6010000000a", "ERR invalid type: byte array, expected any YAML value"},
      {"83" + s("a") + "01" + s("b") + "02" + s("a") + "03", "ERR duplicate entry with key \"a\""},
      {"82" "0101" "0102", "ERR duplicate entry with key 1"},
      {"82" "c0c0" "c0c0", "ERR duplicate entry with null key"},
      {"82" "9101" "c0" "9101" "c0", "ERR duplicate entry in YAML map"},
  };
  for (const auto& c : cases) {
    // Each input is run through both reading paths, so either one diverging fails the case and
    // shows its hex.
    EXPECT_EQ(direct<YamlProperties>(hex(c.hex)), c.want) << c.hex;
    EXPECT_EQ(buffered<YamlProperties>(hex(c.hex)), c.want) << c.hex;
  }
}

TEST(YamlProperties, WritesItsImage) {
  const struct {
    std::string in;
    std::string out;  // empty: the same bytes
  } cases[] = {
      {"c0", ""},
      {"c2", ""},
      {"cd0100", ""},
      {"d005", "05"},  // a signed form of a non-negative number comes back unsigned
      {"d0fb", "fb"},                  // in the shortest form
      {"d3ffffffffffffff00", "d1ff00"},
      {"ca3fc00000", "cb3ff8000000000000"},  // floats as 64-bit
      {"83" + s("b") + "01" + s("a") + "9102" + "c3c0", ""},
  };
  // Re-encoding normalizes numbers: a non-negative integer comes back unsigned and a negative one
  // in the shortest signed form, so d3ffffffffffffff00 (-256 as 64 bits) becomes d1ff00, and a
  // 32-bit float widens to 64 bits.
  for (const auto& c : cases) {
    const auto v = sb::decode<YamlProperties>(hex(c.in)).value();
    EXPECT_EQ(to_hex(enc(v)), c.out.empty() ? c.in : c.out) << c.in;
  }
  // A tagged value writes as a one-entry map from its tag to the inner value, so the sequence 1,
  // -2 writes as 92 01 fe.
  const auto tagged = YamlValue::tagged("!point", YamlValue::sequence({YamlValue::of_int(1), YamlValue::of_int(-2)}));
  EXPECT_EQ(to_hex(enc(YamlProperties{tagged})), "81" + s("!point") + "9201fe");
  EXPECT_EQ(sb::to_debug(tagged), "TaggedValue { tag: !point, value: Sequence [Number(1), Number(-2)] }");
  // Equality counts NaN equal to NaN and 0.0 equal to -0.0, unlike IEEE float comparison.
  EXPECT_EQ(YamlValue::of_float(std::nan("")), YamlValue::of_float(std::nan("")));
  EXPECT_EQ(YamlValue::of_float(0.0), YamlValue::of_float(-0.0));
  // An integer and a float of the same value are still different values.
  EXPECT_FALSE(YamlValue::of_int(1) == YamlValue::of_float(1.0));
}
