/*
 * Checks the byte encoding of WireMessage and how tolerant its decoder is. The encoding tests
 * render serialize_msg output as hex and compare it with expected strings, often joined from the
 * key and tag pieces below. They also check that each message decodes back to itself. The decoding
 * tests run one table of named hex inputs through decode_wire_message. Each result is folded into
 * the value's debug text or an error string, so a single comparison covers both accepted variants
 * and the exact refusal texts. deserialize_message is checked only for giving nothing on failure
 * and the message on success.
 */
#include "quillmesh_websocket/wire_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmesh_serialized_bytes/testing.hpp"

namespace quillmesh_websocket {
namespace {

using sb::testing::hex;
using sb::testing::s;
using sb::testing::to_hex;

// Renders the encoder's output as hex so expectations can be written as strings.
std::string encoded(const WireMessage& m) { return to_hex(serialize_msg(m).value()); }

// Folds success and failure into one comparable string: the message's debug text, or "ERR "
// followed by the error's text.
std::string decoded(const sb::Bytes& b) {
  auto r = decode_wire_message(b);
  return r ? sb::to_debug(r.value()) : "ERR " + r.error().text;
}

// These are the encoded forms of keys and tags. Tests that need a different header before the same
// text use substr(2) to drop the first two hex digits.
const std::string kType = s("type"), kId = s("id"), kData = s("data");
const std::string kSignal = s("signal"), kRequest = s("request"), kResponse = s("response");

// ----- encoding -----

TEST(WireMessageEncode, Examples) {
  // Requests and responses carry three entries, while a signal carries two and has no id entry.
  EXPECT_EQ(encoded(WireMessage::request(5, {1, 2})),
            "83a474797065a772657175657374a2696405a464617461c4020102");
  // Id 300 no longer fits the single byte that 5 takes, so it gets a prefixed, wider form.
  EXPECT_EQ(encoded(WireMessage::request(300, {1, 2})),
            "83a474797065a772657175657374a26964cd012ca464617461c4020102");
  // A response without data still writes the data key, with a nil value, rather than leaving the
  // key out.
  EXPECT_EQ(encoded(WireMessage::response(5, std::nullopt)),
            "83a474797065a8726573706f6e7365a2696405a464617461c0");
  EXPECT_EQ(encoded(WireMessage::response(5, sb::Bytes{9})), "83" + kType + kResponse + kId + "05" + kData + "c40109");
  EXPECT_EQ(encoded(WireMessage::signal({7})), "82" + kType + kSignal + kData + "c40107");
}

// Each pair of cases straddles a width boundary: the largest value of one form and the smallest of
// the next. For example, 127 stays one byte, while 128 takes a prefix byte and one more.
TEST(WireMessageEncode, IdTakesTheShortestUnsignedForm) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "00"},
      {127, "7f"},
      {128, "cc80"},
      {255, "ccff"},
      {256, "cd0100"},
      {65535, "cdffff"},
      {65536, "ce00010000"},
      {4294967295u, "ceffffffff"},
      {4294967296u, "cf0000000100000000"},
      {UINT64_MAX, "cfffffffffffffffff"},
  };
  for (const auto& [id, bytes] : cases) {
    // Requests and responses encode ids the same way. The request's empty data still writes an
    // empty bin header, while the response's absent data writes nil.
    EXPECT_EQ(encoded(WireMessage::request(id, {})), "83" + kType + kRequest + kId + bytes + kData + "c400") << id;
    EXPECT_EQ(encoded(WireMessage::response(id, std::nullopt)), "83" + kType + kResponse + kId + bytes + kData + "c0")
        << id;
  }
}

// Sizes sit at each header width boundary. The payload is one repeated byte, so only the header
// varies between cases.
TEST(WireMessageEncode, DataTakesTheShortestBinHeader) {
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, "c400"}, {255, "c4ff"}, {256, "c50100"}, {65535, "c5ffff"}, {65536, "c600010000"}};
  const std::string prefix = "82" + kType + kSignal + kData;
  for (const auto& [n, header] : cases) {
    const sb::Bytes data(n, 0xab);
    const sb::Bytes out = serialize_msg(WireMessage::signal(data)).value();
    // Two hex digits make one byte, so the total must equal prefix plus header plus payload with
    // nothing extra. For n = 256 the header "c50100" adds three bytes.
    ASSERT_EQ(out.size(), prefix.size() / 2 + header.size() / 2 + n) << n;
    // Only the leading prefix and header are compared as hex. The next check matches the payload
    // against the end of the output.
    EXPECT_EQ(to_hex(sb::Bytes(out.begin(), out.begin() + static_cast<long>((prefix.size() + header.size()) / 2))),
              prefix + header)
        << n;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.end() - static_cast<long>(n))) << n;
  }
}

TEST(WireMessageEncode, RoundTrips) {
  // The cases cover empty and large payloads, the smallest and largest ids, and 1u << 20, which
  // needs the four-byte id form. They also cover a response with absent data and one with present
  // but empty data.
  for (const auto& m : {WireMessage::signal({}), WireMessage::signal({0, 255}), WireMessage::request(0, {1}),
                        WireMessage::request(UINT64_MAX, sb::Bytes(300, 1)), WireMessage::response(7, std::nullopt),
                        WireMessage::response(1u << 20, sb::Bytes{})}) {
    auto back = decode_wire_message(serialize_msg(m).value());
    ASSERT_TRUE(back) << back.error().text;
    // Equality only holds if the decoder keeps present-but-empty response data distinct from
    // absent data.
    EXPECT_EQ(back.value(), m);
  }
}

// ----- decoding -----

struct Case {
  // Printed with a failing expectation so the cases can be told apart.
  std::string name;
  std::string hex;
  std::string expected;  // debug text, or "ERR " and the reader's message
};

// Accepted inputs come first, then refused ones. Each is written as hex, mostly by joining the key
// and tag pieces.
std::vector<Case> decode_cases() {
  const std::string req5 = "Request { id: 5, data: [1, 2] }";
  // `n` arrays nested in one another, the innermost empty: 91 91 ... 90.
  auto nest = [](int n) {
    std::string h;
    for (int i = 1; i < n; ++i) h += "91";
    return h + "90";
  };
  // The accepted forms show that the decoder takes entries in any order and skips unknown keys
  // even when they hold nested values. It ignores an id given to a signal, and it reads tags and
  // keys given as bin. It takes integer tags 0 to 2 in the order signal, request, response, and
  // numeric field keys counted within the variant, so 0 is id for a request but data for a signal.
  // It also accepts a positional array form, data as a string or an array of bytes, and signed or
  // wider ids, and it ignores trailing bytes. The outer map counts as one nesting level.
  return {
      // The encoder's forms and their variants.
      {"request", "83" + kType + kRequest + kId + "05" + kData + "c4020102", req5},
      {"signal", "82" + kType + kSignal + kData + "c40107", "Signal { data: [7] }"},
      {"response", "83" + kType + kResponse + kId + "05" + kData + "c40109", "Response { id: 5, data: Some([9]) }"},
      {"response nil data", "83" + kType + kResponse + kId + "05" + kData + "c0", "Response { id: 5, data: None }"},
      {"data before type", "83" + kData + "c4020102" + kType + kRequest + kId + "05", req5},
      {"id last", "83" + kType + kRequest + kData + "c4020102" + kId + "05", req5},
      {"unknown key skipped with nested content",
       "84" + kType + kRequest + s("extra") + "82a16191" + "01" + "a162" + "81a163c0" + kId + "05" + kData + "c4020102", req5},
      {"id inside a signal ignored", "83" + kType + kSignal + kId + "05" + kData + "c401ff", "Signal { data: [255] }"},
      {"tag as bin", "83" + kType + "c407" + kRequest.substr(2) + kId + "05" + kData + "c4020102", req5},
      {"key as bin", "83c404" + kType.substr(2) + kRequest + kId + "05" + kData + "c4020102", req5},
      {"integer tag 0", "82" + kType + "00" + kData + "c400", "Signal { data: [] }"},
      {"integer tag 1", "83" + kType + "01" + kId + "05" + kData + "c4020102", req5},
      {"integer tag 2", "83" + kType + "02" + kId + "05" + kData + "c0", "Response { id: 5, data: None }"},
      {"field positions", "83" + kType + kRequest + "0005" + "01c4020102", req5},
      {"signal field position", "82" + kType + kSignal + "00c400", "Signal { data: [] }"},
      {"array request", "93" + kRequest + "07c40101", "Request { id: 7, data: [1] }"},
      {"array signal", "92" + kSignal + "c40101", "Signal { data: [1] }"},
      {"array response nil", "93" + kResponse + "07c0", "Response { id: 7, data: None }"},
      {"array tag as integer", "930107c400", "Request { id: 7, data: [] }"},
      {"data as string", "83" + kType + kRequest + kId + "05" + kData + "a26162", "Request { id: 5, data: [97, 98] }"},
      {"data as array", "83" + kType + kRequest + kId + "05" + kData + "920102", req5},
      {"id as int8", "83" + kType + kRequest + kId + "d005" + kData + "c4020102", req5},
      {"id as uint64", "83" + kType + kRequest + kId + "cf0000000000000005" + kData + "c4020102", req5},
      {"id as int64", "83" + kType + kRequest + kId + "d30000000000000005" + kData + "c4020102", req5},
      {"trailing bytes ignored", "82" + kType + kSignal + kData + "c400" + "ffc1", "Signal { data: [] }"},
      {"nesting at level 1023 is fine", "83" + kType + kSignal + s("x") + nest(1022) + kData + "c400",
       "Signal { data: [] }"},

      // What is refused, with the reader's texts.
      {"no type", "81" + kData + "c400", "ERR missing field `type`"},
      {"empty map", "80", "ERR missing field `type`"},
      {"empty array", "90", "ERR missing field `type`"},
      {"two types", "83" + kType + kSignal + kType + kSignal + kData + "c400", "ERR duplicate field `type`"},
      {"second type reported before the fields",
       "83" + kType + kSignal + kData + "c3" + kType + kSignal, "ERR duplicate field `type`"},
      {"capitalised tag", "82" + kType + s("Signal") + kData + "c400",
       "ERR unknown variant `Signal`, expected one of `signal`, `request`, `response`"},
      {"upper-case tag", "82" + kType + s("SIGNAL") + kData + "c400",
       "ERR unknown variant `SIGNAL`, expected one of `signal`, `request`, `response`"},
      {"invalid tag before later entries", "82" + kType + s("nope") + kData + "c1",
       "ERR unknown variant `nope`, expected one of `signal`, `request`, `response`"},
      {"integer tag 3", "82" + kType + "03" + kData + "c400",
       "ERR invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"negative tag", "82" + kType + "ff" + kData + "c400", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"nil tag", "82" + kType + "c0" + kData + "c400", "ERR invalid type: unit value, expected variant identifier"},
      {"bool tag", "82" + kType + "c3" + kData + "c400", "ERR invalid type: boolean `true`, expected variant identifier"},
      {"float tag", "82" + kType + "cb3ff0000000000000" + kData + "c400",
       "ERR invalid type: floating point `1.0`, expected variant identifier"},
      {"array tag", "82" + kType + "90" + kData + "c400", "ERR invalid type: sequence, expected variant identifier"},
      {"map tag", "82" + kType + "80" + kData + "c400", "ERR invalid type: map, expected variant identifier"},
      {"non-UTF-8 tag", "82" + kType + "a2fffe" + kData + "c400",
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"integer top level", "05", "ERR invalid type: integer `5`, expected internally tagged enum WireMessage"},
      {"string top level", s("request"),
       "ERR invalid type: string \"request\", expected internally tagged enum WireMessage"},
      {"bin top level", "c40101", "ERR invalid type: byte array, expected internally tagged enum WireMessage"},
      {"nil top level", "c0", "ERR invalid type: unit value, expected internally tagged enum WireMessage"},
      {"bool top level", "c2", "ERR invalid type: boolean `false`, expected internally tagged enum WireMessage"},
      {"missing id", "82" + kType + kRequest + kData + "c400", "ERR missing field `id`"},
      {"missing data", "82" + kType + kRequest + kId + "05", "ERR missing field `data`"},
      {"response without data entry", "82" + kType + kResponse + kId + "05", "ERR missing field `data`"},
      {"duplicate id", "84" + kType + kRequest + kId + "05" + kId + "06" + kData + "c400", "ERR duplicate field `id`"},
      {"duplicate data", "83" + kType + kSignal + kData + "c400" + kData + "c400", "ERR duplicate field `data`"},
      {"duplicate by position", "83" + kType + kSignal + kData + "c400" + "00c400", "ERR duplicate field `data`"},
      {"bool key", "83" + kType + kSignal + "c3c0" + kData + "c400",
       "ERR invalid type: boolean `true`, expected field identifier"},
      {"array signal too short", "91" + kSignal,
       "ERR invalid length 0, expected struct variant WireMessage::Signal with 1 element"},
      {"array request too short", "92" + kRequest + "07",
       "ERR invalid length 1, expected struct variant WireMessage::Request with 2 elements"},
      {"array response too short", "91" + kResponse,
       "ERR invalid length 0, expected struct variant WireMessage::Response with 2 elements"},
      {"array signal too long", "93" + kSignal + "c400c0", "ERR invalid length 2, expected 1 element in sequence"},
      {"array request too long", "94" + kRequest + "01c400c0", "ERR invalid length 3, expected 2 elements in sequence"},
      {"negative id", "83" + kType + kRequest + kId + "ff" + kData + "c400",
       "ERR invalid value: integer `-1`, expected u64"},
      {"string id", "83" + kType + kRequest + kId + s("5") + kData + "c400",
       "ERR invalid type: string \"5\", expected u64"},
      {"nil id", "83" + kType + kRequest + kId + "c0" + kData + "c400", "ERR invalid type: unit value, expected u64"},
      {"data element above 255", "82" + kType + kSignal + kData + "91cd0100",
       "ERR invalid value: integer `256`, expected byte array"},
      {"data element negative", "82" + kType + kSignal + kData + "91ff",
       "ERR invalid value: integer `-1`, expected byte array"},
      {"data element of another kind", "82" + kType + kSignal + kData + "91c0",
       "ERR invalid type: unit value, expected byte array"},
      {"data bool", "82" + kType + kSignal + kData + "c3", "ERR invalid type: boolean `true`, expected byte array"},
      {"signal data nil", "82" + kType + kSignal + kData + "c0", "ERR invalid type: unit value, expected byte array"},
      {"response data integer", "83" + kType + kResponse + kId + "05" + kData + "05",
       "ERR invalid type: integer `5`, expected byte array"},
      {"depth limit", "83" + kType + kSignal + s("x") + nest(1023) + kData + "c400", "ERR depth limit exceeded"},
      {"depth limit in array form", "93" + kRequest + "01" + nest(1023), "ERR depth limit exceeded"},
      {"empty payload", "", "ERR IO error while reading marker: failed to fill whole buffer"},
      {"payload ends after a key", "82a474797065", "ERR IO error while reading marker: failed to fill whole buffer"},
      {"payload ends in a length", "82" + kType + kSignal + kData + "c5", "ERR IO error while reading data: failed to fill whole buffer"},
      {"payload ends in data", "82" + kType + kSignal + kData + "c40501", "ERR IO error while reading data: unexpected end of file"},
  };
}

// The refused inputs show several rules. A second type is reported before a malformed later entry,
// and an unknown tag before later entries are read. A field given both by name and by number
// counts as a duplicate. Short or long arrays state the expected element count, and nest(1023)
// under the map passes the depth limit. Truncated input names which read ran out.
TEST(WireMessageDecode, AcceptsTheListedFormsAndRefusesTheRest) {
  for (const auto& c : decode_cases()) EXPECT_EQ(decoded(hex(c.hex)), c.expected) << c.name;
}

TEST(WireMessageDecode, DeserializeMessageGivesNothingOnFailure) {
  // A nil top level is refused, so the wrapper gives an empty optional and no error text.
  EXPECT_FALSE(deserialize_message(hex("c0")).has_value());
  // The positional array form also decodes through the wrapper, equal to the message built
  // directly.
  EXPECT_EQ(deserialize_message(hex("93" + kRequest + "07c40101")).value(), WireMessage::request(7, {1}));
}

}  // namespace
}  // namespace quillmesh_websocket
