/*
 * Checks the MessagePack wire library against hex fixtures: the encoder must pick the smallest
 * form, and every read is run on both paths, streaming (`decode`) and buffered
 * (`decode_buffered`). The demo types use `QM_DESCRIBE` to cover each shape the library offers:
 * records, tuple records, newtypes, units, and unions tagged externally, adjacently and
 * internally. Most tests are tables of hex input and expected text, where the text is either the
 * decoded value's debug form or "ERR " plus the reader's message. Where the two paths differ, a
 * case carries a separate buffered expectation; otherwise both paths must produce the same text.
 */
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"

#include <string>
#include <vector>

namespace sb = quillmesh_serialized_bytes;
using sb::Bytes;

namespace demo {

// A record with one required and one optional field. It encodes as a two-entry map keyed by field
// name, and the tests read it back from maps keyed by name or by position, and from positional
// arrays.
struct Pair {
  std::uint32_t a = 0;
  // May be missing from a map or written as nil; either way it reads back as `None`.
  std::optional<std::string> b;
  friend bool operator==(const Pair&, const Pair&) = default;
};
// The order of the fields sets their positions, `a` at 0 and `b` at 1, which keyed-by-index maps
// and positional arrays rely on.
QM_DESCRIBE(Pair, record("Pair", field("a", &Pair::a), field("b", &Pair::b)))

struct Two {
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  friend bool operator==(const Two&, const Two&) = default;
};
// Encodes as a plain array of its members, so `Two{1, 2}` becomes `92 01 02` and shows as `Two(1,
// 2)`.
QM_DESCRIBE(Two, tuple_record("Two", &Two::x, &Two::y))

struct Name {
  std::string text;
  friend bool operator==(const Name&, const Name&) = default;
};
// Encodes as the bare inner value with no wrapper, so `Name{"x"}` produces exactly the bytes of
// the string "x".
QM_DESCRIBE(Name, newtype("Name", &Name::text))

struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
// Inside an externally tagged union, a unit variant is written as nil under its name.
QM_DESCRIBE(Stop, unit("Stop"))

struct Shape : sb::Union<Stop, Name, Pair, Two> {
  using Union::Union;
};
// External tagging writes a one-entry map from the variant name to its value. The listed names
// also give the variant indices 0 to 3, and a map key may use those integers in place of the
// names.
QM_DESCRIBE(Shape, one_of("Shape", "stop", "name", "pair", "two"))

// The same variants, whose arrays read as plain values when buffered.
struct Loose : sb::Union<Stop, Name, Pair, Two> {
  using Union::Union;
};
// Changes only how the buffered path reads an array that holds a variant's body: an empty array
// reads as a unit value, and surplus elements are refused only after the needed ones have been
// read.
QM_DESCRIBE(Loose, one_of("Loose", "stop", "name", "pair", "two").variant_arrays_as_values())

struct Strict {
  std::uint8_t only = 0;
};
// Strict records refuse any key they do not know, whether it is a name or an integer position out
// of range.
QM_DESCRIBE(Strict, record("Strict", field("only", &Strict::only)).strict())

// An adjacently tagged union, shaped like the admin responses.
struct AppDisabled {};
QM_DESCRIBE(AppDisabled, unit("AppDisabled"))
struct StateDumped {
  std::string text;
};
QM_DESCRIBE(StateDumped, newtype("StateDumped", &StateDumped::text))
struct AppsListed {
  std::vector<std::uint16_t> ports;
};
QM_DESCRIBE(AppsListed, newtype("AppsListed", &AppsListed::ports))
struct Attached {
  std::uint16_t port = 0;
};
QM_DESCRIBE(Attached, record("AppInterfaceAttached", field("port", &Attached::port)))
struct Resp : sb::Union<AppDisabled, StateDumped, AppsListed, Attached> {
  using Union::Union;
};
// Adjacent tagging writes a map holding the tag under "type" and the body under "data". The data
// entry is left out for unit variants. The tests also read a two-element array of the form [tag,
// data].
QM_DESCRIBE(Resp, one_of("Resp", "app_disabled", "state_dumped", "apps_listed", "app_interface_attached")
                      .adjacent("type", "data"))

// An internally tagged union, shaped like the source-chain actions.
struct Open {
  std::uint8_t seq = 0;
  std::optional<std::uint8_t> note;
};
QM_DESCRIBE(Open, record("Open", field("seq", &Open::seq), field("note", &Open::note)))
struct OpenV {
  Open open;
};
// Wraps the `Open` record as a newtype variant. Under internal tagging, the record's own fields
// then sit in the same map as the tag.
QM_DESCRIBE(OpenV, newtype("Open", &OpenV::open))
struct Close {
  std::uint8_t seq = 0;
};
QM_DESCRIBE(Close, record("Close", field("seq", &Close::seq)))
struct Act : sb::Union<OpenV, Close> {
  using Union::Union;
};
// Internal tagging puts the "type" key inside the variant's own map, ahead of its fields.
QM_DESCRIBE(Act, one_of("Act", "Open", "Close").internal("type"))

}  // namespace demo

using namespace quillmesh_serialized_bytes::testing;

// Each case writes a signed value and compares the bytes. For example, 127 still fits a positive
// fixint (`7f`), but 128 needs the uint8 marker (`cc 80`). Likewise -32 is the last negative
// fixint (`e0`), so -33 takes int8 (`d0 df`).
TEST(Writer, ChoosesTheSmallestForm) {
  struct Case {
    std::int64_t v;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "00"},         {127, "7f"},           {128, "cc80"},         {255, "ccff"},
      {256, "cd0100"},   {65535, "cdffff"},     {65536, "ce00010000"}, {4294967296, "cf0000000100000000"},
      {-1, "ff"},        {-32, "e0"},           {-33, "d0df"},         {-128, "d080"},
      {-129, "d1ff7f"},  {-32768, "d18000"},    {-32769, "d2ffff7fff"},
      {-2147483649LL, "d3ffffffff7fffffff"},    {5, "05"},
  };
  for (const auto& c : cases) {
    sb::Writer w;
    w.sint(c.v);
    EXPECT_EQ(w.bytes(), hex(c.bytes)) << c.v;
  }
  sb::Writer w;
  // The largest unsigned 64-bit value takes the full uint64 form, with marker `cf` followed by
  // eight `ff` bytes.
  w.uint(18446744073709551615ull);
  EXPECT_EQ(w.bytes(), hex("cfffffffffffffffff"));
}

// Byte vectors encode as bin: bin8 (`c4`) for up to 255 bytes, bin16 (`c5`) up to 65535, then
// bin32 (`c6`). Strings use fixstr up to 31 (`bf` is the fixstr marker for 31), then str8, str16
// and str32. Arrays of 16-bit values use fixarray up to 15 (`9f`), then array16 and array32.
TEST(Writer, LengthHeaders) {
  // Copies the first `n` bytes, so a test can check just the header of a long encoding.
  auto head = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
  // 39 bytes plus a two-byte bin8 header (`c4 27`) gives 41.
  EXPECT_EQ(enc(Bytes(39, 7)).size(), 41u);
  EXPECT_EQ(head(enc(Bytes(39, 7)), 2), hex("c427"));
  EXPECT_EQ(head(enc(Bytes(300, 1)), 3), hex("c5012c"));
  EXPECT_EQ(enc(Bytes(70000, 1))[0], 0xc6);
  EXPECT_EQ(enc(std::string(31, 'x'))[0], 0xbf);
  EXPECT_EQ(head(enc(std::string(32, 'x')), 2), hex("d920"));
  EXPECT_EQ(enc(std::string(256, 'x'))[0], 0xda);
  EXPECT_EQ(enc(std::string(65536, 'x'))[0], 0xdb);
  // An empty vector of `uint8_t` is still written as bin with length zero, not as an array.
  EXPECT_EQ(enc(std::vector<std::uint8_t>{}), hex("c400"));
  EXPECT_EQ(enc(std::vector<std::uint16_t>(15, 1))[0], 0x9f);
  EXPECT_EQ(enc(std::vector<std::uint16_t>(16, 1))[0], 0xdc);
  EXPECT_EQ(enc(std::vector<std::uint16_t>(65536, 1))[0], 0xdd);
}

TEST(Writer, ALengthBeyond32BitsFailsTheEncoding) {
  // Exactly 2^32, one more than the largest 32-bit length.
  constexpr std::size_t kTooLong = std::size_t{1} << 32;
  sb::Writer w;
  w.array(0xffffffffu);
  // 0xffffffff is the largest accepted length and is written as array32 (`dd`).
  EXPECT_EQ(w.bytes(), hex("ddffffffff"));
  // Each oversized header throws `EncodeError` and adds no bytes to the writer.
  EXPECT_THROW(w.array(kTooLong), sb::EncodeError);
  EXPECT_THROW(w.map(kTooLong), sb::EncodeError);
  // Only the length is looked at before the text would be copied.
  const char one = 'x';
  try {
    // The view claims 2^32 bytes but is backed by one `char`, so the call must fail on the length
    // alone.
    w.str(std::string_view(&one, kTooLong));
    ADD_FAILURE() << "no error";
  } catch (const sb::EncodeError& e) {
    EXPECT_EQ(e.message(), "length 4294967296 does not fit a MessagePack length of 32 bits");
  }
  // After three failed calls the buffer still holds only the first array header.
  EXPECT_EQ(w.bytes(), hex("ddffffffff"));
}

TEST(Records, WriteEveryFieldInOrder) {
  // Fields are written in declaration order under their names, and an empty optional is written as
  // nil (`c0`).
  EXPECT_EQ(enc(demo::Pair{1, std::nullopt}), hex("82" + s("a") + "01" + s("b") + "c0"));
  EXPECT_EQ(enc(demo::Two{1, 2}), hex("920102"));
  EXPECT_EQ(enc(demo::Name{"x"}), hex(s("x")));
  // A union value becomes a one-entry map from the variant name to the encoded variant.
  EXPECT_EQ(enc(demo::Shape{demo::Stop{}}), hex("81" + s("stop") + "c0"));
  EXPECT_EQ(enc(demo::Shape{demo::Two{3, 4}}), hex("81" + s("two") + "920304"));
}

// Each form must read as a=300, b="hi" on both paths. The keys may be bin, the integers may use
// wider markers than needed (uint64 for 300), and the keys may be positions given as fixint or
// uint8. An unknown key's array value is skipped as a whole, so the map's count stays correct.
TEST(Records, EquivalentEncodingsReadAlike) {
  const std::string want = "Pair { a: 300, b: Some(\"hi\") }";
  const std::string forms[] = {
      "82" + s("a") + "cd012c" + s("b") + s("hi"),         // by name
      "82" + s("b") + s("hi") + s("a") + "cd012c",         // shuffled
      "82" + std::string("c401") + "61" + "cf000000000000012c" + "c40162" + s("hi"),  // bytes keys, wide ints
      "82" + std::string("00") + "ce0000012c" + "cc01" + s("hi"),  // positions as u8 / fixint
      "92cd012c" + s("hi"),                                // positional
      "83" + s("zz") + "93010203" + s("a") + "cd012c" + s("b") + s("hi"),  // unknown key skipped whole
  };
  for (const auto& f : forms) {
    EXPECT_EQ(direct<demo::Pair>(hex(f)), want) << f;
    EXPECT_EQ(buffered<demo::Pair>(hex(f)), want) << f;
  }
  // The optional field may be absent or nil.
  EXPECT_EQ(direct<demo::Pair>(hex("81" + s("a") + "05")), "Pair { a: 5, b: None }");
  EXPECT_EQ(buffered<demo::Pair>(hex("82" + s("a") + "05" + s("b") + "c0")), "Pair { a: 5, b: None }");
}

// A null `buffered` entry in the table means the buffered path must report the same text as the
// direct path.
TEST(Records, ErrorTextsOnBothPaths) {
  struct Case {
    std::string bytes;
    const char* direct;
    const char* buffered;  // nullptr: same as direct
  };
  // Cases worth tracing: in `81 cd0001 05`, the direct path takes the uint16 key 1 as field `b`
  // and then fails on 5 as a string, while the buffered path refuses a 16-bit key as a field
  // identifier. For a str holding invalid UTF-8, the direct path gives a UTF-8 error and the
  // buffered path a byte-array error. A bin holding valid UTF-8 is accepted as a string. Truncated
  // input fails while reading either the marker or the data.
  const Case cases[] = {
      {"91" "01", "ERR invalid length 1, expected struct Pair with 2 elements", nullptr},
      {"90", "ERR invalid length 0, expected struct Pair with 2 elements", nullptr},
      {"80", "ERR missing field `a`", nullptr},
      {"82" + s("a") + "01" + s("a") + "02", "ERR duplicate field `a`", nullptr},
      {"81" + s("a") + "cd1000", "Pair { a: 4096, b: None }", nullptr},
      {"81" + s("a") + "ff", "ERR invalid value: integer `-1`, expected u32", nullptr},
      {"81" + s("a") + "cb3ff8000000000000", "ERR invalid type: floating point `1.5`, expected u32", nullptr},
      {"81" + s("a") + "cb3ff0000000000000", "ERR invalid type: floating point `1.0`, expected u32", nullptr},
      {"81" + s("a") + s("x"), "ERR invalid type: string \"x\", expected u32", nullptr},
      {"81ff01", "ERR invalid type: integer `-1`, expected field identifier", nullptr},
      {"81c001", "ERR invalid type: unit value, expected field identifier", nullptr},
      {"81cd000105", "ERR invalid type: integer `5`, expected a string",
       "ERR invalid type: integer `1`, expected field identifier"},
      {"c3", "ERR invalid type: boolean `true`, expected struct Pair", nullptr},
      {"c1", "ERR wrong msgpack marker Reserved", "ERR wrong msgpack marker Reserved"},
      {"", "ERR IO error while reading marker: failed to fill whole buffer", nullptr},
      {"82" + s("a"), "ERR IO error while reading marker: failed to fill whole buffer", nullptr},
      {"81" + s("a") + "cd01", "ERR IO error while reading data: failed to fill whole buffer", nullptr},
      {"81" + s("b") + "a3" "6869", "ERR IO error while reading data: unexpected end of file", nullptr},
      {"82" + s("a") + "01" + s("b") + "a1ff", "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR invalid value: byte array, expected a string"},
      {"82" + s("a") + "01" + s("b") + "c401ff", "ERR invalid value: byte array, expected a string", nullptr},
      {"82" + s("a") + "01" + s("b") + "c40161", "Pair { a: 1, b: Some(\"a\") }", nullptr},
      // Surplus positional elements: stepped over on the direct path, refused when buffered.
      {"9301c093010203", "Pair { a: 1, b: None }", "ERR invalid length 3, expected 2 elements in sequence"},
  };
  // Both paths read the same bytes, so each table row checks how the two differ.
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    EXPECT_EQ(direct<demo::Pair>(b), c.direct) << c.bytes;
    EXPECT_EQ(buffered<demo::Pair>(b), c.buffered ? c.buffered : c.direct) << c.bytes;
  }
}

TEST(Records, StrictRecordsRefuseUnknownKeys) {
  // An unknown name is refused and the error lists the one known field.
  EXPECT_EQ(direct<demo::Strict>(hex("81" + s("x") + "01")), "ERR unknown field `x`, expected `only`");
  // A position must be less than the field count, which here is 1.
  EXPECT_EQ(direct<demo::Strict>(hex("810501")), "ERR invalid value: integer `5`, expected field index 0 <= i < 1");
}

// Tuple records read only from arrays. Extra elements are stepped over when streaming but refused
// when buffered. Each element must still fit its type, so 256 fails as a u8.
TEST(Tuples, LengthsAndKinds) {
  EXPECT_EQ(direct<demo::Two>(hex("920102")), "Two(1, 2)");
  EXPECT_EQ(direct<demo::Two>(hex("91 01")), "ERR invalid length 1, expected tuple struct Two with 2 elements");
  EXPECT_EQ(direct<demo::Two>(hex("90")), "ERR invalid length 0, expected tuple struct Two with 2 elements");
  EXPECT_EQ(direct<demo::Two>(hex("80")), "ERR invalid type: map, expected tuple struct Two");
  EXPECT_EQ(buffered<demo::Two>(hex("80")), "ERR invalid type: map, expected tuple struct Two");
  EXPECT_EQ(direct<demo::Two>(hex("93010203")), "Two(1, 2)");
  EXPECT_EQ(buffered<demo::Two>(hex("93010203")), "ERR invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(direct<demo::Two>(hex("9201cd0100")), "ERR invalid value: integer `256`, expected u8");
}

// Cases to note: `8101` picks the variant by index 1 (`name`), and a bin key naming the variant
// works like a string. A bare string is refused by the direct path, which needs a map, but the
// buffered path accepts it for unit variants only. An empty map as a unit body (`81 stop 80`) is
// accepted only when buffered. Maps that do not have exactly one entry fail on both paths, with
// different texts.
TEST(Unions, ExternalTagging) {
  struct Case {
    std::string bytes;
    const char* direct;
    const char* buffered;
  };
  const Case cases[] = {
      {"81" + s("stop") + "c0", "Stop", nullptr},
      {"81" + s("name") + s("z"), "Name(\"z\")", nullptr},
      {"81" + s("pair") + "9201c0", "Pair { a: 1, b: None }", nullptr},
      {"81" + s("two") + "920102", "Two(1, 2)", nullptr},
      {"8101" + s("z"), "Name(\"z\")", nullptr},
      {"81c404" "73746f70" "c0", "Stop", nullptr},
      {"c404" "73746f70", "ERR wrong msgpack marker Bin8", "ERR invalid type: byte array, expected string or map"},
      {"9101", "ERR wrong msgpack marker FixArray(1)", "ERR invalid type: sequence, expected string or map"},
      {"92" + s("stop") + "c0", "ERR array had incorrect length, expected 2",
       "ERR invalid type: sequence, expected string or map"},
      {"8104c0", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4", nullptr},
      {"81" + s("nope") + "c0", "ERR unknown variant `nope`, expected one of `stop`, `name`, `pair`, `two`", nullptr},
      {"81a1ffc0", "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xEF\xBF\xBD`, expected one of `stop`, `name`, `pair`, `two`"},
      {"81ff" "c0", "ERR invalid type: integer `-1`, expected variant identifier", nullptr},
      {"82" + s("stop") + "c0" + s("stop") + "c0", "ERR array had incorrect length, expected 2",
       "ERR invalid value: map, expected map with a single key"},
      {"80", "ERR array had incorrect length, expected 0", "ERR invalid value: map, expected map with a single key"},
      {s("stop"), "ERR wrong msgpack marker FixStr(4)", "Stop"},
      {s("name"), "ERR wrong msgpack marker FixStr(4)", "ERR invalid type: unit variant, expected newtype variant"},
      {s("pair"), "ERR wrong msgpack marker FixStr(4)", "ERR invalid type: unit variant, expected struct variant"},
      {"05", "ERR wrong msgpack marker FixPos(5)", "ERR invalid type: integer `5`, expected string or map"},
      {"81" + s("stop") + "05", "ERR wrong msgpack marker FixPos(5)", "ERR invalid type: integer `5`, expected unit"},
      {"81" + s("stop") + "80", "ERR wrong msgpack marker FixMap(0)", "Stop"},
      {"81" + s("pair") + "91" "01", "ERR invalid length 1, expected struct variant Shape::Pair with 2 elements",
       nullptr},
      {"81" + s("pair") + "05", "ERR invalid type: integer `5`, expected struct variant Shape::Pair",
       "ERR invalid type: integer `5`, expected struct variant"},
      {"81" + s("two") + "80", "ERR invalid type: map, expected tuple variant Shape::Two",
       "ERR invalid type: map, expected tuple variant"},
  };
  // The same bytes go through both paths, and the buffered expectation falls back to the direct
  // one when it is null.
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    EXPECT_EQ(direct<demo::Shape>(b), c.direct) << c.bytes;
    EXPECT_EQ(buffered<demo::Shape>(b), c.buffered ? c.buffered : c.direct) << c.bytes;
  }
}

// Only the buffered texts change under the rule. An empty array is reported as a unit value, and
// surplus elements are refused only after the required ones are read, so a bad element (256 as u8)
// is still reported first. Non-array bodies and map bodies read as they do without the rule.
TEST(Unions, VariantArraysAsValues) {
  struct Case {
    std::string bytes;
    const char* direct;
    const char* buffered;
  };
  const Case cases[] = {
      {"81" + s("two") + "920102", "Two(1, 2)", nullptr},
      {"81" + s("pair") + "9201c0", "Pair { a: 1, b: None }", nullptr},
      {"81" + s("two") + "90", "ERR invalid length 0, expected tuple variant Loose::Two with 2 elements",
       "ERR invalid type: unit value, expected tuple variant Loose::Two"},
      {"81" + s("pair") + "90", "ERR invalid length 0, expected struct variant Loose::Pair with 2 elements",
       "ERR invalid type: unit value, expected struct variant Loose::Pair"},
      {"81" + s("two") + "91" "01", "ERR invalid length 1, expected tuple variant Loose::Two with 2 elements", nullptr},
      // Surplus: stepped over on the stream; buffered, refused after the elements were read.
      {"81" + s("two") + "93010203", "Two(1, 2)", "ERR invalid length 3, expected fewer elements in array"},
      {"81" + s("pair") + "9301c0c0", "Pair { a: 1, b: None }", "ERR invalid length 3, expected fewer elements in array"},
      {"81" + s("two") + "9301cd010003", "ERR invalid value: integer `256`, expected u8", nullptr},
      // Everything else as without the rule.
      {"81" + s("two") + "c0", "ERR invalid type: unit value, expected tuple variant Loose::Two",
       "ERR invalid type: unit value, expected tuple variant"},
      {s("two"), "ERR wrong msgpack marker FixStr(3)", "ERR invalid type: unit variant, expected tuple variant"},
      {"81" + s("pair") + "81" + s("a") + "07", "Pair { a: 7, b: None }", nullptr},
  };
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    EXPECT_EQ(direct<demo::Loose>(b), c.direct) << c.bytes;
    EXPECT_EQ(buffered<demo::Loose>(b), c.buffered ? c.buffered : c.direct) << c.bytes;
  }
  // Without the rule, buffered arrays must match exactly.
  EXPECT_EQ(buffered<demo::Shape>(hex("81" + s("two") + "90")),
            "ERR invalid length 0, expected tuple variant Shape::Two with 2 elements");
  EXPECT_EQ(buffered<demo::Shape>(hex("81" + s("two") + "93010203")),
            "ERR invalid length 3, expected 2 elements in sequence");
}

TEST(Unions, NamesListInUnknownVariant) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  // A single name is just quoted. Two names are joined with "or", as in the `Act` errors below;
  // the four-name unions use "one of" with commas.
  EXPECT_EQ(sb::err::names_list(one), "`a`");
  EXPECT_EQ(sb::err::names_list(two), "`a` or `b`");
}

// The document is union map, record map, unknown key `zz`, 1021 single-element arrays and one
// empty array. That is 1022 arrays plus the record map, which is 1023 levels and passes. One more
// array reaches 1024 and fails, the same limit as `DepthLimit` below.
TEST(Nesting, UnionMapsTakeNoLevel) {
  // The record's map takes one level, so 1022 arrays fit under its unknown key; the union's
  // one-entry map around it takes none.
  Bytes doc = hex("81" + s("pair") + "82" + s("a") + "01" + s("zz"));
  // Each `91` opens one more single-element array around the next one.
  doc.insert(doc.end(), 1021, 0x91);
  // The innermost array is empty, so no value remains to end the chain.
  doc.push_back(0x90);
  EXPECT_EQ(direct<demo::Shape>(doc), "Pair { a: 1, b: None }");
  Bytes deeper = hex("81" + s("pair") + "82" + s("a") + "01" + s("zz"));
  deeper.insert(deeper.end(), 1022, 0x91);
  deeper.push_back(0x90);
  EXPECT_EQ(direct<demo::Shape>(deeper), "ERR depth limit exceeded");
}

TEST(Nesting, DepthLimit) {
  // Builds `n` nested single-element arrays around the fixint 1.
  auto nested = [](int n) {
    Bytes b(static_cast<std::size_t>(n), 0x91);
    b.push_back(0x01);
    return b;
  };
  // 1023 levels can be skipped; 1024 cannot.
  const Bytes fine = nested(1023), deep = nested(1024);
  sb::Reader ok(fine);
  EXPECT_NO_THROW(ok.skip());
  sb::Reader too_deep(deep);
  // The inner catch checks the message and then rethrows, so `EXPECT_THROW` still sees a
  // `DecodeError`.
  EXPECT_THROW(
      {
        try {
          too_deep.skip();
        } catch (const sb::DecodeError& e) {
          EXPECT_EQ(e.message(), "depth limit exceeded");
          throw;
        }
      },
      sb::DecodeError);
  // The JSON rendering shares the depth limit and returns its invalid marker text instead of
  // throwing.
  EXPECT_EQ(sb::msgpack_to_json(nested(1024)), "<invalid msgpack>");
  EXPECT_NE(sb::msgpack_to_json(nested(1023)), "<invalid msgpack>");
}

TEST(Decode, TrailingBytesAreIgnored) {
  // Only the first value is read. Bytes after it, even the reserved marker `c1`, are never looked
  // at.
  EXPECT_EQ(direct<std::uint8_t>(hex("05 ff ff")), "5");
  EXPECT_EQ(buffered<std::uint8_t>(hex("05 c1")), "5");
}

// Integers are accepted in any width as long as the value fits, so 255 can arrive in uint64 form.
// Byte vectors can be read from arrays of small integers, or from a str without any UTF-8 check,
// as `a1 ff` shows. An extension value (`d6`) is reported as a newtype struct. Pairs read from
// arrays of exactly two elements.
TEST(Scalars, ReadersAcceptEveryWidth) {
  EXPECT_EQ(direct<std::uint8_t>(hex("cf00000000000000ff")), "255");
  EXPECT_EQ(direct<std::uint8_t>(hex("d0ff")), "ERR invalid value: integer `-1`, expected u8");
  // 2^63 fits the uint64 form but not an `int64_t`, so it is refused as a value, not as a type.
  EXPECT_EQ(direct<std::int64_t>(hex("cf8000000000000000")),
            "ERR invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(direct<bool>(hex("01")), "ERR invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(direct<std::string>(hex("c0")), "ERR invalid type: unit value, expected a string");
  EXPECT_EQ(direct<Bytes>(hex("93 01 02 ff")), "ERR invalid value: integer `-1`, expected u8");
  EXPECT_EQ(direct<Bytes>(hex("93 01 02 03")), "[1, 2, 3]");
  EXPECT_EQ(direct<Bytes>(hex("a1 ff")), "[255]");
  EXPECT_EQ(direct<Bytes>(hex("c0")), "ERR invalid type: unit value, expected byte array");
  EXPECT_EQ(direct<std::vector<std::uint8_t>>(hex("80")), "ERR invalid type: map, expected byte array");
  EXPECT_EQ(direct<std::vector<std::string>>(hex("80")), "ERR invalid type: map, expected a sequence");
  EXPECT_EQ(direct<std::uint8_t>(hex("d6 01 00000000")), "ERR invalid type: newtype struct, expected u8");
  using P = std::pair<std::uint8_t, std::string>;
  EXPECT_EQ(direct<P>(hex("91 01")), "ERR invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(direct<P>(hex("80")), "ERR invalid type: map, expected a tuple of size 2");
}

// The debug form renders the held bytes as JSON: bin becomes an array of numbers, and integer or
// boolean map keys become JSON strings. Nil keys, bin keys and malformed input all give the
// invalid marker text.
TEST(SerializedBytes, DebugIsJson) {
  const sb::SerializedBytes a{hex("81" + s("a") + "c4020102")};
  EXPECT_EQ(sb::to_debug(a), "{\"a\":[1,2]}");
  EXPECT_EQ(sb::to_debug(sb::SerializedBytes{hex("c1")}), "<invalid msgpack>");
  EXPECT_EQ(sb::to_debug(sb::SerializedBytes{hex("82 05 c0 ff c3")}), "{\"5\":null,\"-1\":true}");
  EXPECT_EQ(sb::to_debug(sb::SerializedBytes{hex("81 c0 01")}), "<invalid msgpack>");
  EXPECT_EQ(sb::to_debug(sb::SerializedBytes{hex("81 c401 61 01")}), "<invalid msgpack>");
  // Written as a binary holding the bytes unchanged; read back from bin, str or integers.
  EXPECT_EQ(enc(a), hex("c407 81" + s("a") + "c4020102"));
  // Reading back accepts an array of integers, a str, or a bin. Each yields the raw contents, and
  // the str case does not require valid UTF-8.
  EXPECT_EQ(sb::decode<sb::SerializedBytes>(hex("92 01 05")).value().bytes, hex("01 05"));
  EXPECT_EQ(sb::decode<sb::SerializedBytes>(hex("a2 c0 05")).value().bytes, hex("c0 05"));
  EXPECT_EQ(sb::decode_buffered<sb::SerializedBytes>(hex("c402 c0 05")).value().bytes, hex("c0 05"));
}

TEST(SerializedBytesError, DisplayIsDebug) {
  // Display and debug produce the same text, which quotes the message and escapes both the quote
  // and the newline.
  EXPECT_EQ(sb::SerializedBytesError::deserialize("x").display(), "Deserialize(\"x\")");
  EXPECT_EQ(sb::SerializedBytesError::serialize("a\"b\n").debug(), "Serialize(\"a\\\"b\\n\")");
}

// An empty result means the bytes are valid UTF-8.
TEST(Texts, Utf8ErrorsAndDebugStrings) {
  auto u = [](std::string_view b) {
    return sb::utf8_error_text(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
  };
  EXPECT_EQ(u("abc"), "");
  EXPECT_EQ(u("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
  // A sequence cut off at the end of the input is reported as incomplete.
  EXPECT_EQ(u("a\xe2\x82"), "incomplete utf-8 byte sequence from index 1");
  // When a sequence is cut off by another byte, the valid prefix length (2) is reported instead.
  EXPECT_EQ(u("a\xe2\x82x"), "invalid utf-8 sequence of 2 bytes from index 1");
  // An encoded surrogate half is refused at its first byte.
  EXPECT_EQ(u("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(sb::debug_str("tab\there \x01 \xc2\x85 \xce\xbc"), "\"tab\\there \\u{1} \\u{85} \xce\xbc\"");
  EXPECT_EQ(sb::marker_name(0xe0), "FixNeg(-32)");
  EXPECT_EQ(sb::marker_name(0x81), "FixMap(1)");
  EXPECT_EQ(sb::marker_name(0xdf), "Map32");
  EXPECT_EQ(sb::marker_name(0xd8), "FixExt16");
}

TEST(Unions, AdjacentTagging) {
  // A unit variant writes only the tag, with no data entry.
  EXPECT_EQ(enc(demo::Resp{demo::AppDisabled{}}), hex("81" + s("type") + s("app_disabled")));
  EXPECT_EQ(enc(demo::Resp{demo::StateDumped{"x"}}), hex("82" + s("type") + s("state_dumped") + s("data") + s("x")));
  const std::string T = s("type"), D = s("data");
  struct Case {
    std::string bytes;
    const char* want;
  };
  // Rows to note: a unit variant accepts a nil data but refuses any other value. A non-unit
  // variant must have data. The keys may come in any order, and extra keys such as `id` and
  // `extra` are skipped. The tag may be a variant index (02 is `apps_listed`). The array form is
  // [tag, data], with surplus elements skipped. Struct data must be a map, though it may use field
  // index 0 as a key, while the text key "0" counts as unknown.
  const Case cases[] = {
      {"81" + T + s("app_disabled"), "AppDisabled"},
      {"82" + T + s("app_disabled") + D + "c0", "AppDisabled"},
      {"82" + T + s("app_disabled") + D + "00", "ERR invalid type: integer `0`, expected unit variant Resp::AppDisabled"},
      {"81" + T + s("apps_listed"), "ERR missing field `data`"},
      {"82" + T + s("apps_listed") + D + "90", "AppsListed([])"},
      {"82" + D + "90" + T + s("apps_listed"), "AppsListed([])"},
      {"81" + D + "90", "ERR missing field `type`"},
      {"80", "ERR missing field `type`"},
      {"83" + D + "01" + D + "02" + T + s("state_dumped"), "ERR duplicate field `data`"},
      {"82" + T + s("app_disabled") + T + s("app_disabled"), "ERR duplicate field `type`"},
      {"83" + T + s("state_dumped") + D + s("x") + D + s("y"), "ERR duplicate field `data`"},
      {"84" + s("id") + "07" + T + s("state_dumped") + s("extra") + "920102" + D + s("x"), "StateDumped(\"x\")"},
      {"82" + T + "02" + D + "90", "AppsListed([])"},
      {"82" + T + "04" + D + "90", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"82" + T + "ff" + D + "90", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"92" + s("app_interface_attached") + "81" + s("port") + "cd7530", "AppInterfaceAttached { port: 30000 }"},
      {"91" + s("app_disabled"), "ERR invalid length 1, expected adjacently tagged enum Resp"},
      {"90", "ERR invalid length 0, expected adjacently tagged enum Resp"},
      {"93" + s("app_disabled") + "c005", "AppDisabled"},
      {"82" + T + s("app_interface_attached") + D + "91cd7530",
       "ERR invalid type: sequence, expected struct variant Resp::AppInterfaceAttached"},
      {"82" + T + s("app_interface_attached") + D + "81" + s("0") + "01", "ERR missing field `port`"},
      {"82" + T + s("app_interface_attached") + D + "8100cd7530", "AppInterfaceAttached { port: 30000 }"},
      {"82" + D + "91cd7530" + T + s("app_interface_attached"),
       "ERR invalid type: sequence, expected struct variant Resp::AppInterfaceAttached"},
      {"8101c0", "ERR invalid type: integer `1`, expected \"type\", \"data\", or other ignored fields"},
      {"05", "ERR invalid type: integer `5`, expected adjacently tagged enum Resp"},
      {"82" + D + "a1ff" + T + s("state_dumped"), "ERR invalid value: byte array, expected a string"},
      {"82" + T + s("state_dumped") + D + "a1ff",
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    if (!*c.want) continue;
    EXPECT_EQ(direct<demo::Resp>(hex(c.bytes)), c.want) << c.bytes;
  }
  // A byte-string tag names the variant like a text.
  std::string tag_bytes = "c40b";
  for (char ch : std::string("apps_listed")) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(ch));
    tag_bytes += b;
  }
  EXPECT_EQ(direct<demo::Resp>(hex("82" + T + tag_bytes + D + "90")), "AppsListed([])");
  // The whole union held in a buffered value (as inside another buffered payload).
  EXPECT_EQ(buffered<demo::Resp>(hex("92" + s("state_dumped") + s("x"))), "StateDumped(\"x\")");
  EXPECT_EQ(buffered<demo::Resp>(hex("91" + s("state_dumped"))), "ERR invalid length 1, expected adjacently tagged enum Resp");
  EXPECT_EQ(buffered<demo::Resp>(hex("82" + D + s("x") + T + s("state_dumped"))), "StateDumped(\"x\")");
}

// The array form [tag, data] on both paths: the tag is read before a missing data is reported,
// so a lone bad tag fails on the tag; buffered, the array must also be used up.
TEST(Unions, AdjacentArrayReadsTheTagFirst) {
  // The quoted name list that follows every unknown-variant error below.
  const std::string kNames = "expected one of `app_disabled`, `state_dumped`, `apps_listed`, `app_interface_attached`";
  const std::string kShort = "ERR invalid length 1, expected adjacently tagged enum Resp";
  const std::string kThree = "ERR invalid length 3, expected 2 elements in sequence";
  struct Case {
    std::string bytes;
    std::string want;
    std::string buffered = {};  // when it differs
  };
  // A lone tag is checked before the missing data is reported: an out-of-range index, an unknown
  // name, nil, a negative number or an array fails on the tag itself, while a valid one gives the
  // short-length error. For `91 cd0001`, the direct path accepts the 16-bit index 1 and then finds
  // the data missing, while the buffered path refuses the index.
  const Case cases[] = {
      {"90", "ERR invalid length 0, expected adjacently tagged enum Resp"},
      {"91" + s("app_disabled"), kShort},
      {"91" + s("state_dumped"), kShort},
      {"9102", kShort},
      {"9104", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"91" + s("nope"), "ERR unknown variant `nope`, " + kNames},
      {"91c0", "ERR invalid type: unit value, expected variant identifier"},
      {"91ff", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"9190", "ERR invalid type: sequence, expected variant identifier"},
      // Buffered, a 16-bit index names no variant.
      {"91cd0001", kShort, "ERR invalid type: integer `1`, expected variant identifier"},
      {"91a2ff61", "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xef\xbf\xbd" "a`, " + kNames},
      {"92" + s("state_dumped") + s("x"), "StateDumped(\"x\")"},
      {"9204" + s("x"), "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"92" + s("app_disabled") + "00", "ERR invalid type: integer `0`, expected unit variant Resp::AppDisabled"},
      // Surplus elements: stepped over from the stream, refused buffered once the data is read.
      {"93" + s("state_dumped") + s("x") + "c0", "StateDumped(\"x\")", kThree},
      {"93" + s("app_disabled") + "c005", "AppDisabled", kThree},
      {"93" + s("nope") + s("x") + "c0", "ERR unknown variant `nope`, " + kNames},
      {"93" + s("state_dumped") + "05c0", "ERR invalid type: integer `5`, expected a string"},
  };
  // An empty `buffered` field means the buffered text must equal `want`.
  for (const auto& c : cases) {
    EXPECT_EQ(direct<demo::Resp>(hex(c.bytes)), c.want) << "direct: " << c.bytes;
    EXPECT_EQ(buffered<demo::Resp>(hex(c.bytes)), c.buffered.empty() ? c.want : c.buffered) << "buffered: " << c.bytes;
  }
}

// The map is read in the order of its entries on both paths: the data is read as soon as the tag
// and it have both come, so bad data fails before a later repeated or ill-typed key.
TEST(Unions, AdjacentMapFailsAlikeOnBothPaths) {
  // When data comes before the tag, it is held and read as soon as the tag arrives. So `D 05 T
  // state_dumped D y` fails on 5 as text before the repeated key is seen, but `D 05 D y` fails as
  // a duplicate first because no tag has come yet. Unknown keys are skipped, and a unit variant
  // needs no data.
  const std::string T = s("type"), D = s("data");
  const std::string kNotText = "ERR invalid type: integer `5`, expected a string";
  const std::string kNotUnit = "ERR invalid type: integer `0`, expected unit variant Resp::AppDisabled";
  const std::string cases[][2] = {
      {"83" + T + s("state_dumped") + D + "05" + D + s("y"), kNotText},
      {"83" + T + s("state_dumped") + D + "05" + T + s("state_dumped"), kNotText},
      {"83" + T + s("state_dumped") + D + "05" + "01c0", kNotText},
      {"83" + D + "05" + T + s("state_dumped") + D + s("y"), kNotText},
      {"83" + D + "05" + T + s("state_dumped") + T + s("state_dumped"), kNotText},
      {"83" + T + s("app_disabled") + D + "00" + D + "c0", kNotUnit},
      {"83" + D + "00" + T + s("app_disabled") + T + s("app_disabled"), kNotUnit},
      {"83" + D + s("x") + T + s("state_dumped") + D + s("y"), "ERR duplicate field `data`"},
      {"83" + D + "05" + D + s("y") + T + s("state_dumped"), "ERR duplicate field `data`"},
      {"83" + T + s("state_dumped") + T + "04" + D + s("y"), "ERR duplicate field `type`"},
      {"82" + D + "05" + T + "04", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"82" + T + s("apps_listed") + s("x") + "05", "ERR missing field `data`"},
      {"82" + T + s("app_disabled") + s("x") + "05", "AppDisabled"},
      {"82" + D + "05" + s("x") + "05", "ERR missing field `type`"},
  };
  // Each row has a single expectation, because the map form must fail the same way on both paths.
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(direct<demo::Resp>(hex(bytes)), want) << "direct: " << bytes;
    EXPECT_EQ(buffered<demo::Resp>(hex(bytes)), want) << "buffered: " << bytes;
  }
}

TEST(Unions, InternalTagging) {
  const std::string T = s("type");
  // The tag comes first, followed by the record's fields in order, including the empty `note` as
  // nil.
  EXPECT_EQ(enc(demo::Act{demo::OpenV{{3, std::nullopt}}}),
            hex("83" + T + s("Open") + s("seq") + "03" + s("note") + "c0"));
  EXPECT_EQ(enc(demo::Act{demo::Close{4}}), hex("82" + T + s("Close") + s("seq") + "04"));
  struct Case {
    std::string bytes;
    const char* want;
  };
  // Rows to note: the tag may come after the fields, or be a variant index (01 is `Close`). The
  // array form is [tag, fields…], so `Close` takes exactly one element after the tag. `Open` wraps
  // its record, so its debug form nests the record, and its array form needs both record fields.
  const Case cases[] = {
      {"82" + T + s("Close") + s("seq") + "04", "Close { seq: 4 }"},
      {"82" + s("seq") + "04" + T + s("Close"), "Close { seq: 4 }"},
      {"82" + s("seq") + "04" + T + "01", "Close { seq: 4 }"},
      {"92" + s("Close") + "04", "Close { seq: 4 }"},
      {"93" + s("Close") + "0405", "ERR invalid length 2, expected 1 element in sequence"},
      {"81" + s("seq") + "04", "ERR missing field `type`"},
      {"90", "ERR missing field `type`"},
      {"83" + T + s("Close") + s("seq") + "04" + T + s("Close"), "ERR duplicate field `type`"},
      {"82" + T + s("Shut") + s("seq") + "04", "ERR unknown variant `Shut`, expected `Open` or `Close`"},
      {"82" + T + s("Open") + s("seq") + "04", "Open(Open { seq: 4, note: None })"},
      {"81" + T + s("Open"), "ERR missing field `seq`"},
      {"92" + s("Open") + "04", "ERR invalid length 1, expected struct Open with 2 elements"},
      {"c3", "ERR invalid type: boolean `true`, expected internally tagged enum Act"},
      {"82" + T + s("Close") + s("seq") + "cd0100", "ERR invalid value: integer `256`, expected u8"},
      {"82" + T + "cd0001" + s("seq") + "04", "Close { seq: 4 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct<demo::Act>(hex(c.bytes)), c.want) << c.bytes;
  }
  // Buffered, a 16-bit index names no variant.
  EXPECT_EQ(buffered<demo::Act>(hex("82" + T + "cd0001" + s("seq") + "04")),
            "ERR invalid type: integer `1`, expected variant identifier");
  // Buffered, the tag after the fields still picks the variant.
  EXPECT_EQ(buffered<demo::Act>(hex("82" + s("seq") + "04" + T + s("Close"))), "Close { seq: 4 }");
}

// A tagged map is read in place when it reads the same as its buffered copy, and buffered
// otherwise: from the stream, the fields always follow the buffered rules.
TEST(Unions, InternalTaggingInPlaceReadsAsBuffered) {
  const std::string T = s("type");
  struct Case {
    std::string bytes;
    const char* want;
  };
  // The stream-only forms follow the buffered rules: 16-bit and 32-bit field indices are refused,
  // while unknown keys holding an array, an extension or non-UTF-8 text are skipped. A non-UTF-8
  // key counts as unknown, so `seq` ends up missing.
  const Case cases[] = {
      {"83" + T + s("Open") + s("seq") + "03" + s("note") + "07", "Open(Open { seq: 3, note: Some(7) })"},
      {"83" + s("note") + "07" + T + s("Open") + s("seq") + "03", "Open(Open { seq: 3, note: Some(7) })"},
      {"84" + T + s("Open") + s("x") + "81" + s("y") + "80" + s("seq") + "03" + s("note") + "c0",
       "Open(Open { seq: 3, note: None })"},
      {"83" + T + s("Open") + "0003" "0107", "Open(Open { seq: 3, note: Some(7) })"},
      {"83" + T + s("Open") + "cf0000000000000000" "03" + s("note") + "07", "Open(Open { seq: 3, note: Some(7) })"},
      {"82" + T + s("Open") + "c403736571" "03", "Open(Open { seq: 3, note: None })"},
      // Forms the stream alone would take differently: a 16-bit field index, an array anywhere,
      // an extension value, a text that is not UTF-8.
      {"82" + T + s("Close") + "cd0000" "04", "ERR invalid type: integer `0`, expected field identifier"},
      {"82" + T + s("Close") + "ce00000000" "04", "ERR invalid type: integer `0`, expected field identifier"},
      {"83" + T + s("Close") + s("seq") + "04" + s("x") + "9101", "Close { seq: 4 }"},
      {"83" + T + s("Close") + s("seq") + "04" + s("x") + "d40100", "Close { seq: 4 }"},
      {"83" + T + s("Close") + s("seq") + "04" + s("x") + "a1ff", "Close { seq: 4 }"},
      {"82" + T + s("Close") + "a1ff" "04", "ERR missing field `seq`"},
      // Failures the buffered reading reports in its own order.
      {"83" + T + s("Close") + s("seq") + "cd0100" + T + s("Close"), "ERR duplicate field `type`"},
      {"83" + T + s("Close") + s("seq") + "04" + s("seq") + "05", "ERR duplicate field `seq`"},
      {"82" + T + s("Close") + s("seq") + s("x"), "ERR invalid type: string \"x\", expected u8"},
      {"82" + T + s("Close") + s("nope") + "04", "ERR missing field `seq`"},
      {"82" + T + s("Close") + "c3" "04", "ERR invalid type: boolean `true`, expected field identifier"},
      {"82" + T + s("Close") + s("seq"), "ERR IO error while reading marker: failed to fill whole buffer"},
      {"82" + T + s("Shut") + s("seq") + "04", "ERR unknown variant `Shut`, expected `Open` or `Close`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct<demo::Act>(hex(c.bytes)), c.want) << c.bytes;
    EXPECT_EQ(buffered<demo::Act>(hex(c.bytes)), c.want) << c.bytes;
  }
  // Nothing of a failed in-place attempt is left behind: the next value is read where it stands.
  const Bytes two = hex("92" "83" + T + s("Close") + s("seq") + "04" + s("x") + "9101" "82" + T + s("Close") + s("seq") +
                        "05");
  EXPECT_EQ(direct<std::vector<demo::Act>>(two), "[Close { seq: 4 }, Close { seq: 5 }]");
  // The nesting budget is the buffered reading's.
  std::string deep;
  // The tagged map takes one level, so 1023 nested arrays under it exceed the limit and 1022 fit.
  for (int i = 0; i < 1023; ++i) deep += "91";
  EXPECT_EQ(direct<demo::Act>(hex("83" + T + s("Close") + s("seq") + "04" + s("x") + deep + "c0")),
            "ERR depth limit exceeded");
  EXPECT_EQ(direct<demo::Act>(hex("83" + T + s("Close") + s("seq") + "04" + s("x") + deep.substr(2) + "c0")),
            "Close { seq: 4 }");
}

namespace demo {

// Fields with defaults that are left out while they hold them, named apart from their debug names.
struct Flagged {
  std::string id;
  std::optional<std::uint8_t> lock;
  std::uint8_t count = 0;
  bool on = false;
  friend bool operator==(const Flagged&, const Flagged&) = default;
};
// `msgId` is the wire key and `msg_id` the debug name. The `lock` and `on` fields may be missing
// on read and are left out on write when they hold their defaults; `count` is always required.
QM_DESCRIBE(Flagged, record("Flagged",
    field("msgId", &Flagged::id).shown_as("msg_id"),
    field("lock", &Flagged::lock).with_default().skip_if_default(),
    field("count", &Flagged::count),
    field("on", &Flagged::on).with_default().skip_if_default()))

struct FlaggedV {
  Flagged f;
};
// Wraps the record as a newtype variant so its fields share the tagged map.
QM_DESCRIBE(FlaggedV, newtype("Flagged", &FlaggedV::f))
struct FlagAct : sb::Union<FlaggedV, Close> {
  using Union::Union;
};
// Checks that skipped defaulted fields are also left out inside an internally tagged map.
QM_DESCRIBE(FlagAct, one_of("FlagAct", "flagged", "close").internal("type"))

}  // namespace demo

TEST(Records, DefaultedFieldsAreLeftOutAndReadBack) {
  const std::string I = s("msgId"), L = s("lock"), C = s("count"), O = s("on");
  // `lock` set to nullopt and `on` set to false are left out, which leaves a two-entry map.
  EXPECT_EQ(enc(demo::Flagged{"a", std::nullopt, 0, false}), hex("82" + I + s("a") + C + "00"));
  EXPECT_EQ(enc(demo::Flagged{"a", 7, 0, true}), hex("84" + I + s("a") + L + "07" + C + "00" + O + "c3"));
  EXPECT_EQ(enc(demo::FlagAct{demo::FlaggedV{{"a", std::nullopt, 1, false}}}),
            hex("83" + s("type") + s("flagged") + I + s("a") + C + "01"));
  EXPECT_EQ(sb::to_debug(demo::Flagged{"a", 7, 1, true}), "Flagged { msg_id: \"a\", lock: Some(7), count: 1, on: true }");
  struct Case {
    std::string bytes;
    const char* want;
  };
  // Rows to note: nil for `lock` reads as its default, but nil for `on` is refused, because a
  // default applies only to a missing key. A positional array may stop before a defaulted field.
  // For `91 a`, the array ends before `lock`, and the error points to position 2, where the
  // required `count` was expected.
  const Case cases[] = {
      {"82" + I + s("a") + C + "01", "Flagged { msg_id: \"a\", lock: None, count: 1, on: false }"},
      {"83" + I + s("a") + L + "c0" + C + "01", "Flagged { msg_id: \"a\", lock: None, count: 1, on: false }"},
      {"82" + I + s("a") + L + "07", "ERR missing field `count`"},
      {"83" + I + s("a") + C + "01" + O + "c0", "ERR invalid type: unit value, expected a boolean"},
      // An array may end before a defaulted field; the next required one reports its position.
      {"92" + s("a") + "c0", "ERR invalid length 2, expected struct Flagged with 4 elements"},
      {"91" + s("a"), "ERR invalid length 2, expected struct Flagged with 4 elements"},
      {"93" + s("a") + "0701", "Flagged { msg_id: \"a\", lock: Some(7), count: 1, on: false }"},
      {"94" + s("a") + "c001c3", "Flagged { msg_id: \"a\", lock: None, count: 1, on: true }"},
      {"90", "ERR invalid length 0, expected struct Flagged with 4 elements"},
  };
  // Defaulted fields must be treated the same way on both paths.
  for (const auto& c : cases) {
    EXPECT_EQ(direct<demo::Flagged>(hex(c.bytes)), c.want) << c.bytes;
    EXPECT_EQ(buffered<demo::Flagged>(hex(c.bytes)), c.want) << c.bytes;
  }
}
