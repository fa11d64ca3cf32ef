/*
 * Checks Timestamp's display and debug text, its shortest-integer wire form, and the i64-only
 * rules that the wire and JSON readers share, plus the text forms of TimestampError and
 * HumanTimestamp. Display shows a date only for years 0000 to 9999 and otherwise falls back to the
 * raw microsecond count in parentheses.
 */
#include "quill_hash/timestamp.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "quill_hash/json.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh;

// Whole seconds show no fraction, millisecond-exact fractions show three digits and others six
// (1500 gives .001500). The upper date bound is 9999-12-31T00:00:00Z itself, and negative values
// with a sub-second part (-1, -1500000) also take the raw form.
TEST(Timestamp, DisplayTable) {
  const struct {
    std::int64_t t;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1000, "1970-01-01T00:00:00.001Z"},
      {500000, "1970-01-01T00:00:00.500Z"},
      {1500, "1970-01-01T00:00:00.001500Z"},
      {1000000, "1970-01-01T00:00:01Z"},
      {1678833011691831, "2023-03-14T22:30:11.691831Z"},
      {-62167219200000000LL, "0000-01-01T00:00:00Z"},
      {-62167219200000001LL, "(-62167219200000001\xce\xbcs)"},
      {253402214400000000LL, "9999-12-31T00:00:00Z"},
      {253402214400000001LL, "(253402214400000001\xce\xbcs)"},
      {INT64_MAX, "(9223372036854775807\xce\xbcs)"},
      {INT64_MIN, "(-9223372036854775808\xce\xbcs)"},
      {-1, "(-1\xce\xbcs)"},
      {-1000000, "1969-12-31T23:59:59Z"},
      {-1500000, "(-1500000\xce\xbcs)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Timestamp{c.t}.display(), c.text) << c.t;
  EXPECT_EQ(sb::to_debug(Timestamp{0}), "Timestamp(1970-01-01T00:00:00Z)");
}

TEST(Timestamp, WireAndJson) {
  EXPECT_EQ(enc(Timestamp{0}), hex("00"));
  EXPECT_EQ(enc(Timestamp{-1}), hex("ff"));
  // In shortest form, 0 and -1 take one byte each and 1678833011691831 takes nine.
  EXPECT_EQ(enc(Timestamp{1678833011691831}), hex("cf0005f6e3c54c9137"));
  EXPECT_EQ(direct<Timestamp>(hex("cf0005f6e3c54c9137")), "Timestamp(2023-03-14T22:30:11.691831Z)");
  EXPECT_EQ(direct<Timestamp>(hex("cfffffffffffffffff")),
            "ERR invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(direct<Timestamp>(hex("cb3ff8000000000000")), "ERR invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(buffered<Timestamp>(hex("d6ff00000000")), "ERR invalid type: sequence, expected i64");
  EXPECT_EQ(direct<Timestamp>(hex("c3")), "ERR invalid type: boolean `true`, expected i64");
  // Turns the DecodeError thrown by json::read_timestamp into the helpers' "ERR " text, so
  // messages from both readers compare alike.
  auto json = [](const char* text) {
    try {
      return sb::to_debug(json::read_timestamp(nlohmann::json::parse(text)));
    } catch (const sb::DecodeError& e) {
      return "ERR " + e.message();
    }
  };
  EXPECT_EQ(json("1678833011691831"), "Timestamp(2023-03-14T22:30:11.691831Z)");
  // The raw form sits inside the debug wrapper, hence the doubled parentheses.
  EXPECT_EQ(json("-5"), "Timestamp((-5\xce\xbcs))");
  EXPECT_EQ(json("1.5"), "ERR invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(json("\"1678833011691831\""), "ERR invalid type: string \"1678833011691831\", expected i64");
  EXPECT_EQ(json("18446744073709551615"), "ERR invalid value: integer `18446744073709551615`, expected i64");
}

// A default TimestampError is the overflow kind. HumanTimestamp's debug text names its
// alternative: Micros for a Timestamp, RFC3339 for a DateTimeUtc, with all nine nanosecond digits.
TEST(Timestamp, ErrorsAndHumanForms) {
  TimestampError e{TimestampError::Kind::ParseError, TimestampError::ParseKind::TooShort};
  EXPECT_EQ(e.display(), "premature end of input");
  EXPECT_EQ(e.debug(), "ParseError(ParseError(TooShort))");
  EXPECT_EQ(TimestampError{}.display(), "Overflow in adding, subtracting or creating from a Duration.");
  EXPECT_EQ(TimestampError{TimestampError::Kind::OutOfOrder}.debug(), "OutOfOrder");
  EXPECT_EQ(HumanTimestamp{Timestamp{1678833011691831}}.debug(), "Micros(Timestamp(2023-03-14T22:30:11.691831Z))");
  EXPECT_EQ((HumanTimestamp{DateTimeUtc{0, 123456789}}.debug()), "RFC3339(1970-01-01T00:00:00.123456789Z)");
}

// Years outside 0000 to 9999 take a sign and at least five digits: year -1 prints -00001 and year
// 10000 prints +10000.
TEST(Timestamp, HumanYearsOutsideFourDigitsCarryTheirSign) {
  const struct {
    std::int64_t seconds;
    const char* want;
  } cases[] = {
      {-62198755200, "RFC3339(-00001-01-01T00:00:00Z)"},
      {-62167219201, "RFC3339(-00001-12-31T23:59:59Z)"},
      {-62167219200, "RFC3339(0000-01-01T00:00:00Z)"},
      {253402300799, "RFC3339(9999-12-31T23:59:59Z)"},
      {253402300800, "RFC3339(+10000-01-01T00:00:00Z)"},
      {-377736739200, "RFC3339(-10000-01-01T00:00:00Z)"},
      {3833727840000, "RFC3339(+123456-01-01T00:00:00Z)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((HumanTimestamp{DateTimeUtc{c.seconds, 0}}.debug()), c.want) << c.seconds;
  }
  // The ends of the 64-bit range still print a date (no overflow on the way).
  EXPECT_EQ((HumanTimestamp{DateTimeUtc{INT64_MIN, 0}}.debug()).substr(0, 9), "RFC3339(-");
  EXPECT_EQ((HumanTimestamp{DateTimeUtc{INT64_MAX, 0}}.debug()).substr(0, 9), "RFC3339(+");
}
