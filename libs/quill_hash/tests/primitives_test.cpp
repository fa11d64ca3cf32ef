/*
 * Checks the wire form, decode errors, text forms and JSON reading of the hash library's
 * primitives: Timestamp, Signature, LinkType, LinkTag, CellId, CloneId, the hex and IoError
 * helpers, and the chain filter types. Most checks pass bytes to the direct and buffered decode
 * helpers and compare the text they return, which is the value's debug form or "ERR " plus the
 * decoder's message. The fixtures core and kCell supply fixed hash cores, so expected strings can
 * be built from the hashes' own debug and text forms. The last test encodes one value of each type
 * and requires both decode paths to give back the same debug text.
 */
#include "quill_hash/primitives.hpp"

#include <gtest/gtest.h>

#include "quill_hash/hex.hpp"
#include "quill_hash/io_error.hpp"
#include "quill_hash/json.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh;
using quill_hash::AgentPubKey;
using quill_hash::DnaHash;

namespace {

// Byte i of the core is seed*3+i modulo 256, so seed 1 gives 3, 4, ..., 34 and seed 2 gives 6, 7,
// ..., 37.
std::array<std::uint8_t, 32> core(std::uint8_t seed) {
  std::array<std::uint8_t, 32> c;
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return c;
}
// The DNA hash and the agent key come from different seeds, so the two halves of this cell differ
// byte for byte.
const CellId kCell{DnaHash::from_core(core(1)), AgentPubKey::from_core(core(2))};

}  // namespace

// The table fixes the display rules. Whole seconds show no fraction, a millisecond-exact fraction
// shows three digits and any other fraction six (1500 gives .001500). A date appears only from
// 0000-01-01T00:00:00Z up to 9999-12-31T00:00:00Z. One microsecond past either bound prints the
// raw microsecond count in parentheses, and so do negative values with a sub-second part (-1,
// -1500000).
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

// A Timestamp goes on the wire as a signed integer in its shortest form: 0 and -1 each take one
// byte, 1678833011691831 takes nine. Decoding accepts only values that fit in i64. An unsigned
// value above the i64 maximum, a float, a boolean, and a sequence on the buffered path are each
// refused with the message shown.
TEST(Timestamp, WireAndJson) {
  EXPECT_EQ(enc(Timestamp{0}), hex("00"));
  EXPECT_EQ(enc(Timestamp{-1}), hex("ff"));
  EXPECT_EQ(enc(Timestamp{1678833011691831}), hex("cf0005f6e3c54c9137"));
  EXPECT_EQ(direct<Timestamp>(hex("cf0005f6e3c54c9137")), "Timestamp(2023-03-14T22:30:11.691831Z)");
  EXPECT_EQ(direct<Timestamp>(hex("cfffffffffffffffff")),
            "ERR invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(direct<Timestamp>(hex("cb3ff8000000000000")), "ERR invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(buffered<Timestamp>(hex("d6ff00000000")), "ERR invalid type: sequence, expected i64");
  EXPECT_EQ(direct<Timestamp>(hex("c3")), "ERR invalid type: boolean `true`, expected i64");
  // json::read_timestamp throws sb::DecodeError on bad input; the lambda turns it into the
  // helpers' "ERR " text, so messages from the JSON reader and the wire readers compare alike.
  auto json = [](const char* text) {
    try {
      return sb::to_debug(json::read_timestamp(nlohmann::json::parse(text)));
    } catch (const sb::DecodeError& e) {
      return "ERR " + e.message();
    }
  };
  EXPECT_EQ(json("1678833011691831"), "Timestamp(2023-03-14T22:30:11.691831Z)");
  // -5 is negative with a sub-second part, so it takes the raw form, and the debug wrapper adds a
  // second pair of parentheses.
  EXPECT_EQ(json("-5"), "Timestamp((-5\xce\xbcs))");
  EXPECT_EQ(json("1.5"), "ERR invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(json("\"1678833011691831\""), "ERR invalid type: string \"1678833011691831\", expected i64");
  EXPECT_EQ(json("18446744073709551615"), "ERR invalid value: integer `18446744073709551615`, expected i64");
}

// Giving a parse kind shows that kind's own message, and the debug text nests ParseError twice. A
// default TimestampError is the overflow kind. HumanTimestamp's debug text names its alternative:
// Micros for a Timestamp, RFC3339 for a DateTimeUtc, which keeps all nine nanosecond digits.
TEST(Timestamp, ErrorsAndHumanForms) {
  TimestampError e{TimestampError::Kind::ParseError, TimestampError::ParseKind::TooShort};
  EXPECT_EQ(e.display(), "premature end of input");
  EXPECT_EQ(e.debug(), "ParseError(ParseError(TooShort))");
  EXPECT_EQ(TimestampError{}.display(), "Overflow in adding, subtracting or creating from a Duration.");
  EXPECT_EQ(TimestampError{TimestampError::Kind::OutOfOrder}.debug(), "OutOfOrder");
  EXPECT_EQ(HumanTimestamp{Timestamp{1678833011691831}}.debug(), "Micros(Timestamp(2023-03-14T22:30:11.691831Z))");
  EXPECT_EQ((HumanTimestamp{DateTimeUtc{0, 123456789}}.debug()), "RFC3339(1970-01-01T00:00:00.123456789Z)");
}

// Years 0000 to 9999 print as four bare digits. Any other year gets a sign and at least five
// digits: year -1 prints -00001, year 10000 prints +10000, and 123456 needs six.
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

// The debug form is lowercase hex with two characters per byte and no prefix, so 64 bytes give 128
// characters.
TEST(Signature, ReadersAndForms) {
  Signature sig;
  for (std::size_t i = 0; i < 64; ++i) sig.bytes[i] = static_cast<std::uint8_t>(i);
  const std::string want = sb::to_debug(sig);
  EXPECT_EQ(want.size(), 128u);
  EXPECT_EQ(want.substr(0, 12), "000102030405");
  EXPECT_EQ(want.substr(122), "3d3e3f");
  sig.bytes[0] = 0xff;  // so the str form below is not UTF-8
  const sb::Bytes as_bin = enc(sig);
  EXPECT_EQ(sb::Bytes(as_bin.begin(), as_bin.begin() + 2), hex("c440"));
  sb::Bytes as_str = as_bin;
  // Only the header byte changes, so the same 64 payload bytes are relabelled as the string form;
  // both readers accept it even though the payload is not valid UTF-8.
  as_str[0] = 0xd9;
  sb::Writer ints;
  ints.array(64);
  for (auto b : sig.bytes) ints.uint(b);
  const std::string got = sb::to_debug(sig);
  for (const auto& b : {as_bin, as_str, ints.bytes()}) {
    EXPECT_EQ(direct<Signature>(b), got);
    EXPECT_EQ(buffered<Signature>(b), got);
  }
  // Wrong lengths (63, 65, 0) are refused with the length in the message. A 64-character text
  // written by Writer::str is refused on its type, and on the buffered path only the message's
  // prefix is checked.
  sb::Writer w63, w65, w0, text, bad;
  w63.bin(sb::Bytes(63, 1));
  w65.bin(sb::Bytes(65, 1));
  w0.bin({});
  text.str(std::string(64, 'a'));
  bad.array(64);
  bad.uint(256);
  // The 63 valid fillers make the length right, so only the out-of-range first element can fail.
  for (int i = 1; i < 64; ++i) bad.uint(1);
  EXPECT_EQ(direct<Signature>(w63.bytes()), "ERR invalid value: byte array, expected 64 bytes, got 63 bytes");
  EXPECT_EQ(buffered<Signature>(w65.bytes()), "ERR invalid value: byte array, expected 64 bytes, got 65 bytes");
  EXPECT_EQ(direct<Signature>(w0.bytes()), "ERR invalid value: byte array, expected 64 bytes, got 0 bytes");
  EXPECT_EQ(direct<Signature>(text.bytes()), "ERR invalid type: string \"" + std::string(64, 'a') +
                                                 "\", expected a byte array of length 64");
  EXPECT_EQ(buffered<Signature>(text.bytes()).substr(0, 20), "ERR invalid type: st");
  EXPECT_EQ(direct<Signature>(bad.bytes()), "ERR invalid value: integer `256`, expected u8");
  EXPECT_EQ(direct<Signature>(hex("c0")), "ERR invalid type: unit value, expected a byte array of length 64");
  EXPECT_EQ(SecurePrimitiveError::display(), "Bad sized secure primitive.");
  EXPECT_EQ(SecurePrimitiveError::debug(), "BadSize");
}

// LinkType is a u8: 255 decodes, while 256 and -1 are refused with their values, and the buffered
// path refuses a sequence. LinkTag decodes from an integer array but encodes as a byte string,
// whose header byte matches Signature's as_bin.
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

// The 83 bytes are a one-byte tuple header plus two 41-byte fields. Each field is a two-byte
// header, found at offsets 1 and 42, followed by 39 hash bytes: 42 - 1 - 2 = 39, and 1 + 41 + 41 =
// 83.
TEST(CellId, WireForm) {
  const sb::Bytes b = enc(kCell);
  ASSERT_EQ(b.size(), 83u);
  EXPECT_EQ(b[0], 0x92);
  EXPECT_EQ(sb::Bytes(b.begin() + 1, b.begin() + 3), hex("c427"));
  EXPECT_EQ(sb::Bytes(b.begin() + 42, b.begin() + 44), hex("c427"));
  const std::string want = "CellId(" + kCell.dna_hash.debug() + ", " + kCell.agent_pub_key.debug() + ")";
  EXPECT_EQ(direct<CellId>(b), want);
  EXPECT_EQ(buffered<CellId>(b), want);
  EXPECT_EQ(kCell.display(), "Cell(" + kCell.dna_hash.to_text() + ", " + kCell.agent_pub_key.to_text() + ")");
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
    if (c.direct) {
      EXPECT_EQ(direct<CellId>(c.bytes), c.direct);
    }
    EXPECT_EQ(buffered<CellId>(c.bytes), c.buffered ? c.buffered : c.direct);
  }
  // Surplus elements are stepped over whole on the direct path: the next value stays in step.
  using Two = std::pair<CellId, std::uint8_t>;
  // The pair's second member reads as 7 only if the reader stopped exactly at the end of the
  // CellId array's surplus third element.
  auto two = sb::decode<Two>(hex("92 93" + s(kCell.dna_hash.to_text()) + s(kCell.agent_pub_key.to_text()) + "9101 07"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->second, 7);
}

// Ten thousand copies, the last with a different agent key, check that a long list decodes in full
// and in order. An error inside an element is reported with that element's own message.
TEST(CellId, ListsAndJson) {
  std::vector<CellId> many(10000, kCell);
  many[9999].agent_pub_key = AgentPubKey::from_core(core(9));
  auto back = sb::decode<std::vector<CellId>>(enc(many));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, many);
  EXPECT_EQ(direct<std::vector<CellId>>(hex("9180")), "ERR invalid type: map, expected tuple struct CellId");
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
  // JSON refuses a surplus element with its own wording, whereas the direct wire path steps over
  // it. Too few elements, or an object, give the same messages as on the wire.
  EXPECT_EQ(json({d, a, a}), "ERR invalid length 3, expected fewer elements in array");
  EXPECT_EQ(json({d}), "ERR invalid length 1, expected tuple struct CellId with 2 elements");
  EXPECT_EQ(json(nlohmann::json::array()), "ERR invalid length 0, expected tuple struct CellId with 2 elements");
  EXPECT_EQ(json(nlohmann::json::object()), "ERR invalid type: map, expected tuple struct CellId");
}

// Display rewrites a numeric suffix after the dot as a plain number, dropping leading zeros and a
// plus sign. Text without a dot is unchanged, and the suffix 4294967296, one past the 32-bit
// unsigned range, is left as written.
TEST(CloneId, DisplayAndWire) {
  const struct {
    const char* text;
    const char* display;
  } cases[] = {{"profile.0", "profile.0"}, {"role.007", "role.7"}, {"role.+3", "role.3"},
               {"plain", "plain"},         {"a.b.5", "a.b.5"},   {"r.4294967296", "r.4294967296"}};
  for (const auto& c : cases) EXPECT_EQ(CloneId{c.text}.display(), c.display);
  EXPECT_EQ(sb::to_debug(CloneId{"r.1"}), "CloneId(\"r.1\")");
  // The wire form is the string alone, with no wrapper, and the direct path also accepts another
  // encoding of the same text.
  EXPECT_EQ(enc(CloneId{"r.1"}), hex(s("r.1")));
  EXPECT_EQ(direct<CloneId>(hex("c403722e31")), "CloneId(\"r.1\")");
  EXPECT_EQ(buffered<CloneId>(hex(s("r.1"))), "CloneId(\"r.1\")");
}

TEST(Hex, ManyBytesAndIoError) {
  using quillmesh_util::hex::many_bytes_string;
  // bytes_to_hex gives bare lowercase hex. many_bytes_string adds 0x and writes 32 bytes in full
  // (2 + 64 = 66 characters), but shortens 39 bytes to the first and last eight plus the length.
  EXPECT_EQ(quillmesh_util::hex::bytes_to_hex(hex("0aff")), "0aff");
  EXPECT_EQ(many_bytes_string({}), "0x");
  EXPECT_EQ(many_bytes_string(hex("00")), "0x00");
  sb::Bytes b32(32, 0xab), b39(39);
  for (std::size_t i = 0; i < 39; ++i) b39[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(many_bytes_string(b32).size(), 66u);
  EXPECT_EQ(many_bytes_string(b39), "[0x0001020304050607..1f20212223242526; len=39]");
  quillmesh_util::ffs::IoError e{std::make_error_code(std::errc::no_such_file_or_directory), std::nullopt, {}};
  // Without a path the display says "(unknown path)"; a path byte that is not valid UTF-8 is
  // replaced in the text rather than copied.
  EXPECT_EQ(e.display().substr(0, 40), "ffs::IoError at path '(unknown path)': N");
  e.path = std::string("/tmp/\xff");
  EXPECT_EQ(e.display().substr(0, 31), "ffs::IoError at path '/tmp/\xEF\xBF\xBD'");
}

#include "quill_hash/chain_filter.hpp"

// Until prints its hashes as a set in braces, Hashes prints them as a list in brackets, and a
// ChainFilter given empty filters prints them as ToGenesis.
TEST(ChainFilters, DebugForms) {
  const quill_hash::ActionHash a = quill_hash::ActionHash::from_core(core(5));
  const std::string ah = a.debug();
  EXPECT_EQ(sb::to_debug(ChainFilters{ToGenesis{}}), "ToGenesis");
  EXPECT_EQ(sb::to_debug(ChainFilters{Take{3}}), "Take(3)");
  EXPECT_EQ(sb::to_debug(ChainFilters{Until{{a}}}), "Until({" + ah + "})");
  EXPECT_EQ(sb::to_debug(ChainFilters{Both{2, {a}}}), "Both(2, {" + ah + "})");
  EXPECT_EQ(sb::to_debug(ChainFilter{a, ChainFilters{Take{1}}, true}),
            "ChainFilter { chain_top: " + ah + ", filters: Take(1), include_cached_entries: true }");
  EXPECT_EQ(sb::to_debug(ChainQueryFilterRange{Unbounded{}}), "Unbounded");
  EXPECT_EQ(sb::to_debug(ChainQueryFilterRange{ActionSeqRange{1, 2}}), "ActionSeqRange(1, 2)");
  EXPECT_EQ(sb::to_debug(ChainQueryFilterRange{ActionHashRange{a, a}}), "ActionHashRange(" + ah + ", " + ah + ")");
  EXPECT_EQ(sb::to_debug(ChainQueryFilterRange{ActionHashTerminated{a, 4}}), "ActionHashTerminated(" + ah + ", 4)");
  EXPECT_EQ(sb::to_debug(UnresolvedDependencies{Hashes{{AnyHash{ah}}}}), "Hashes([" + ah + "])");
  EXPECT_EQ(sb::to_debug(UnresolvedDependencies{AgentActivity{kCell.agent_pub_key, ChainFilter{a, {}, false}}}),
            "AgentActivity(" + kCell.agent_pub_key.debug() + ", ChainFilter { chain_top: " + ah +
                ", filters: ToGenesis, include_cached_entries: false })");
  EXPECT_EQ(sb::to_debug(QuillHashed<std::uint8_t, quill_hash::ActionHash>{7, a}),
            "QuillHashed { content: 7, hash: " + ah + " }");
}

// Every value of these types reads back as itself on both paths.
TEST(RoundTrip, EveryType) {
  // ASSERT inside the lambda returns only from the lambda, so a failing type does not stop the
  // later calls; each value is compared by its debug text on both paths.
  auto both = [](const auto& v) {
    using T = std::remove_cvref_t<decltype(v)>;
    const auto bytes = enc(v);
    auto d = sb::decode<T>(bytes);
    auto b = sb::decode_buffered<T>(bytes);
    ASSERT_TRUE(d) << d.error().text;
    ASSERT_TRUE(b) << b.error().text;
    EXPECT_EQ(sb::to_debug(*d), sb::to_debug(v));
    EXPECT_EQ(sb::to_debug(*b), sb::to_debug(v));
  };
  Signature sig;
  sig.bytes.fill(0x5a);
  both(kCell);
  both(kCell.dna_hash);
  both(kCell.agent_pub_key);
  both(quill_hash::ActionHash::from_core(core(7)));
  both(quill_hash::EntryHash::from_core(core(8)));
  both(quill_hash::WasmHash::from_core(core(9)));
  both(sig);
  both(Timestamp{-1});
  both(Timestamp{INT64_MAX});
  both(Timestamp{INT64_MIN});
  both(LinkType{255});
  both(LinkTag{{0, 1, 255}});
  both(CloneId{"role.3"});
  both(sb::SerializedBytes{hex("81a161c0")});
  both(ChainFilters{Both{2, {quill_hash::ActionHash::from_core(core(1))}}});
}
