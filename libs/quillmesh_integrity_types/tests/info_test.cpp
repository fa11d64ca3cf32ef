/*
 * Tests reading, writing and debug text of DnaModifiers, Duration and the all-optional
 * DnaModifiersOpt, on both the direct stream reader and the buffered reader. Each read table pairs
 * an input hex with the direct result and, where the paths differ, the buffered result. kSeed,
 * kProps, kOrigin and kQuantum are key and value pairs that cases splice into maps in any order,
 * and kHead is the expected debug text up to the quantum time.
 */
#include "quillmesh_integrity_types/info.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh_integrity_types;

namespace {

// {"secs": s, "nanos": n}
std::string dur(const std::string& secs, const std::string& nanos) {
  // Both values are passed as hex, so a case can pick any integer encoding, such as "cf" u64 or
  // "ce" u32.
  return "82" + s("secs") + secs + s("nanos") + nanos;
}
const std::string kSeed = s("network_seed") + s("seed");
// properties is a one-byte binary holding c0; the debug text shows it as null.
const std::string kProps = s("properties") + "c401c0";
// Origin time 5, which kHead shows as 5 microseconds after the epoch.
const std::string kOrigin = s("origin_time") + "05";
// 3c is 60 seconds with zero nanos, shown as 60s.
const std::string kQuantum = s("quantum_time") + dur("3c", "00");
const std::string kHead = "DnaModifiers { network_seed: \"seed\", properties: null, "
                          "origin_time: Timestamp(1970-01-01T00:00:00.000005Z), quantum_time: ";

// direct and buffered hold either the expected debug text or an "ERR " message.
struct Case {
  std::string hex;
  std::string direct;
  std::string buffered;  // empty: as direct
};

}  // namespace

// Fields are read by name or by positions 0 to 3, or from an array of 3 or 4 elements;
// quantum_time may be left out and then defaults to 300s. Extra keys with their values are
// skipped, while a fifth array element passes only on the stream.
TEST(DnaModifiers, ReadTable) {
  const Case cases[] = {
      {"84" + kSeed + kProps + kOrigin + kQuantum, kHead + "60s }", ""},
      // Without a quantum time: five minutes.
      {"83" + kSeed + kProps + kOrigin, kHead + "300s }", ""},
      {"83" + kOrigin + kProps + kSeed, kHead + "300s }", ""},
      {"84" "00" + s("seed") + "01c401c0" "0205" "03" + dur("3c", "00"), kHead + "60s }", ""},
      // Other names and positions are stepped over with their values.
      {"85" + kSeed + "07" "81a178c0" + kProps + s("other") + "92c0c0" + kOrigin, kHead + "300s }", ""},
      {"94" + s("seed") + "c401c0" "05" + dur("3c", "00"), kHead + "60s }", ""},
      {"93" + s("seed") + "c401c0" "05", kHead + "300s }", ""},
      {"92" + s("seed") + "c401c0", "ERR invalid length 2, expected struct DnaModifiers with 4 elements", ""},
      {"90", "ERR invalid length 0, expected struct DnaModifiers with 4 elements", ""},
      {"95" + s("seed") + "c401c0" "05" + dur("3c", "00") + "c0", kHead + "60s }",
       "ERR invalid length 5, expected 4 elements in sequence"},
      {"84" + kSeed + kSeed + kProps + kOrigin, "ERR duplicate field `network_seed`", ""},
      {"82" + kSeed + kProps, "ERR missing field `origin_time`", ""},
      {"c0", "ERR invalid type: unit value, expected struct DnaModifiers", ""},
      {s("seed"), "ERR invalid type: string \"seed\", expected struct DnaModifiers", ""},
      {"83" + kSeed + kProps + s("origin_time") + s("2023"), "ERR invalid type: string \"2023\", expected i64", ""},
      {"83" + kSeed + s("properties") + "c3" + kOrigin, "ERR invalid type: boolean `true`, expected byte array", ""},
      // A 16-bit position counts on the stream only.
      {"83" + kSeed + kProps + "cd0002" "05", kHead + "300s }",
       "ERR invalid type: integer `2`, expected field identifier"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct<DnaModifiers>(hex(c.hex)), c.direct) << c.hex;
    EXPECT_EQ(buffered<DnaModifiers>(hex(c.hex)), c.buffered.empty() ? c.direct : c.buffered) << c.hex;
  }
}

// Nanos of a second or more carry into secs: 1 s plus 1500000000 ns (ce59682f00) reads as 2.5s.
// With secs at the u64 maximum, 999999999 ns still fits, but 1000000000 ns (ce3b9aca00) carries
// one more second and overflows.
TEST(Duration, ReadTable) {
  const Case cases[] = {
      {dur("05", "00"), "5s", ""},
      {"920500", "5s", ""},
      {"82" + s("nanos") + "00" + s("secs") + "05", "5s", ""},
      // Nanoseconds of a second or more carry into the seconds.
      {dur("01", "ce59682f00"), "2.5s", ""},
      {dur("cfffffffffffffffff", "ce3b9aca00"), "ERR overflow deserializing Duration", ""},
      {dur("cfffffffffffffffff", "ce3b9ac9ff"), "18446744073709551615.999999999s", ""},
      {"82" + s("secs") + "05" + s("nano") + "00", "ERR unknown field `nano`, expected `secs` or `nanos`", ""},
      {"820005" "0100", "ERR invalid type: integer `0`, expected `secs` or `nanos`", ""},
      {"82" + s("secs") + "05" + s("secs") + "05", "ERR duplicate field `secs`", ""},
      {"81" + s("secs") + "05", "ERR missing field `nanos`", ""},
      {"81" + s("nanos") + "05", "ERR missing field `secs`", ""},
      {"9105", "ERR invalid length 1, expected struct Duration", ""},
      {"90", "ERR invalid length 0, expected struct Duration", ""},
      {"93050000", "5s", "ERR invalid length 3, expected 2 elements in sequence"},
      {"05", "ERR invalid type: integer `5`, expected struct Duration", ""},
      {dur("ff", "00"), "ERR invalid value: integer `-1`, expected u64", ""},
      {dur("00", "cf0000000100000000"), "ERR invalid value: integer `4294967296`, expected u32", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct<Duration>(hex(c.hex)), c.direct) << c.hex;
    EXPECT_EQ(buffered<Duration>(hex(c.hex)), c.buffered.empty() ? c.direct : c.buffered) << c.hex;
  }
}

// The unit depends on size: a second or more prints in s with the fraction's trailing zeros
// dropped, and less prints in ms, µs or ns.
TEST(Duration, Text) {
  const struct {
    Duration d;
    const char* text;
  } cases[] = {
      {{300, 0}, "300s"}, {{2, 500000000}, "2.5s"}, {{1, 1}, "1.000000001s"}, {{0, 1500000}, "1.5ms"},
      {{0, 20000}, "20\xc2\xb5s"}, {{0, 7}, "7ns"}, {{0, 0}, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(sb::to_debug(c.d), c.text);
}

// Writes all four keys in field order, then checks that both readers return an equal value.
TEST(DnaModifiers, WriteAndRoundTrip) {
  DnaModifiers m{"seed", {{0xc0}}, quillmesh::Timestamp{5}, {60, 0}};
  const auto bytes = enc(m);
  EXPECT_EQ(to_hex(bytes), "84" + kSeed + kProps + kOrigin + kQuantum);
  EXPECT_EQ(sb::decode<DnaModifiers>(bytes).value(), m);
  EXPECT_EQ(sb::decode_buffered<DnaModifiers>(bytes).value(), m);
}

namespace {
// A properties type of the user's choosing: here a bare integer.
using Opt = DnaModifiersOpt<std::uint8_t>;
}  // namespace

// Every field is optional: the default writes nil under each key, absent keys read as None, and an
// array still needs four elements, with a fifth passing only on the stream.
TEST(DnaModifiersOpt, WriteReadAndText) {
  EXPECT_EQ(to_hex(enc(Opt{})),
            "84" + s("network_seed") + "c0" + s("properties") + "c0" + s("origin_time") + "c0" + s("quantum_time") + "c0");
  // Origin time -1 is written as the negative fixint "ff" and prints as -1µs.
  const Opt full{"seed", 7, quillmesh::Timestamp{-1}, Duration{1, 2}};
  EXPECT_EQ(to_hex(enc(full)), "84" + kSeed + s("properties") + "07" + s("origin_time") + "ff" + s("quantum_time") +
                                   dur("01", "02"));
  EXPECT_EQ(sb::to_debug(full),
            "DnaModifiersOpt { network_seed: Some(\"seed\"), properties: Some(7), origin_time: "
            "Some(Timestamp((-1\xce\xbcs))), quantum_time: Some(1.000000002s) }");
  const Case cases[] = {
      {"81" + kSeed, "DnaModifiersOpt { network_seed: Some(\"seed\"), properties: None, origin_time: None, "
                     "quantum_time: None }",
       ""},
      {"80", "DnaModifiersOpt { network_seed: None, properties: None, origin_time: None, quantum_time: None }", ""},
      {"82" + kSeed + kSeed, "ERR duplicate field `network_seed`", ""},
      {"94c0c0c0c0", "DnaModifiersOpt { network_seed: None, properties: None, origin_time: None, quantum_time: None }",
       ""},
      {"93c0c0c0", "ERR invalid length 3, expected struct DnaModifiersOpt with 4 elements", ""},
      {"95c0c0c0c0c0",
       "DnaModifiersOpt { network_seed: None, properties: None, origin_time: None, quantum_time: None }",
       "ERR invalid length 5, expected 4 elements in sequence"},
      {"c0", "ERR invalid type: unit value, expected struct DnaModifiersOpt", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct<Opt>(hex(c.hex)), c.direct) << c.hex;
    EXPECT_EQ(buffered<Opt>(hex(c.hex)), c.buffered.empty() ? c.direct : c.buffered) << c.hex;
  }
}
