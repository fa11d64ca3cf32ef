/*
 * Tests the hash types. It covers text forms with their kind letters, the order in which the text
 * reader reports failures, and error messages. It checks decoding from binaries, texts, integer
 * arrays and non-UTF-8 strings on both decode paths, and which kinds the linkable hash accepts. It
 * also covers BLAKE2b output sizes and agreement with the portable implementation, and the JSON
 * readers.
 */
#include "quill_hash/hash.hpp"

#include <gtest/gtest.h>

#include "quill_hash/hash_codec.hpp"
#include "quill_hash/json.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quill_hash;

namespace quill_hash {
// The portable BLAKE2b routine, declared here so the test can compare its output with blake2b_n.
std::vector<std::uint8_t> blake2b_portable_for_test(std::span<const std::uint8_t> data, std::size_t n);
}

namespace {

// Makes a distinct 32-byte core per seed, stepping by 7 between bytes.
std::array<std::uint8_t, 32> core(std::uint8_t seed) {
  std::array<std::uint8_t, 32> c;
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return c;
}

const AgentPubKey kAgent = AgentPubKey::from_core(core(1));
const DnaHash kDna = DnaHash::from_core(core(2));

// Encodes bytes as a binary item and text as a string item, giving inputs for the readers.
sb::Bytes bin(std::span<const std::uint8_t> b) {
  sb::Writer w;
  w.bin(b);
  return w.take();
}
sb::Bytes str(std::string_view t) {
  sb::Writer w;
  w.str(t);
  return w.take();
}

}  // namespace

TEST(Hash, TextFormsBeginWithTheKindsLetters) {
  // 53 characters: 'u' plus 52 base64 characters for 39 bytes, which need no padding.
  EXPECT_EQ(kAgent.to_text().size(), 53u);
  EXPECT_EQ(kAgent.to_text().substr(0, 5), "uhCAk");
  EXPECT_EQ(kDna.to_text().substr(0, 5), "uhC0k");
  EXPECT_EQ(ActionHash::from_core(core(3)).to_text().substr(0, 5), "uhCkk");
  EXPECT_EQ(EntryHash::from_core(core(4)).to_text().substr(0, 5), "uhCEk");
  EXPECT_EQ(WasmHash::from_core(core(5)).to_text().substr(0, 5), "uhCok");
  // Changing only byte 1 changes the kind letters, so that byte selects the kind in the text.
  RawHash ext = kAgent.raw();
  ext[1] = 0x2f;
  EXPECT_EQ(quill_hash_encode(ext).substr(0, 5), "uhC8k");
  EXPECT_EQ(kAgent.debug(), "AgentPubKey(" + kAgent.to_text() + ")");
  EXPECT_EQ(sb::to_debug(kDna), "DnaHash(" + kDna.to_text() + ")");
}

TEST(Hash, TextReaderChecksInOrder) {
  using K = QuillHashError::Kind;
  // Returns "ok", or the debug name of the first check that failed.
  auto kind = [](std::string_view t) {
    auto r = quill_hash_decode_unchecked(t);
    return r ? std::string("ok") : r.error().debug();
  };
  const std::string good = kAgent.to_text();
  std::string plus = good;
  // A '+' at this position in an otherwise right-sized text gives BadBase64.
  plus[20] = '+';
  std::string bad_loc = good;
  // Changing the last character leaves the prefix and size intact, so only the checksum check
  // fails.
  bad_loc.back() = bad_loc.back() == 'A' ? 'B' : 'A';
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "NoU"},
      {"x" + good.substr(1), "NoU"},
      {"\xce\xbc" + good.substr(1), "NoU"},
      {"u", "BadSize"},
      {plus, "BadBase64"},
      {"u" + std::string(50, 'A') + "==", "BadSize"},
      {"u" + std::string(53, 'A'), "BadBase64"},  // a length no base64 text has
      {bad_loc, "BadChecksum(\"" + bad_loc + "\")"},
      {good, "ok"},
  };
  // The cases fix the check order. A missing 'u' comes first, then the size of a bare "u", then
  // base64 validity, then the decoded size, then the checksum. For example, 50 'A's plus "=="
  // decode to 37 bytes and fail on size.
  for (const auto& c : cases) EXPECT_EQ(kind(c.text), c.want) << c.text;
  EXPECT_EQ(QuillHashError::of(K::BadHashSize).display(), "Bad Blake2B hash size.");
}

TEST(Hash, ErrorTexts) {
  QuillHashError p = QuillHashError::of(QuillHashError::Kind::BadPrefix);
  p.name = "DnaHash";
  p.found = {132, 32, 36};
  EXPECT_EQ(p.display(), "Quill Hash DnaHash has unknown prefix [132, 32, 36]");
  EXPECT_EQ(p.debug(), "BadPrefix(\"DnaHash\", [132, 32, 36])");
  QuillHashError c = QuillHashError::of(QuillHashError::Kind::BadChecksum);
  c.text = "uX";
  EXPECT_EQ(c.display(), "Quill Hash checksum validation failed");
  EXPECT_EQ(c.debug(), "BadChecksum(\"uX\")");
  EXPECT_EQ(QuillHashError::of(QuillHashError::Kind::NoU).display(), "Quill Hash missing 'u' prefix");
  EXPECT_EQ(QuillHashError::of(QuillHashError::Kind::BadBase64).display(), "Quill Hash has invalid base64 encoding");
  EXPECT_EQ(QuillHashError::of(QuillHashError::Kind::BadSize).display(), "Quill Hash has incorrect size");
}

TEST(Hash, ReadersOnBothPaths) {
  RawHash wrong_loc = kAgent.raw();
  // Corrupts the last byte; the binary case below must still decode.
  wrong_loc[38] ^= 0xff;
  auto int_array = [](std::vector<std::uint64_t> v) {
    sb::Writer w;
    w.array(static_cast<std::uint32_t>(v.size()));
    for (auto x : v) w.uint(x);
    return w.take();
  };
  std::vector<std::uint64_t> ints(kAgent.raw().begin(), kAgent.raw().end());
  const sb::Bytes as_ints = int_array(ints);
  // 256 does not fit a byte, giving the u8 range error rather than a hash error.
  ints[0] = 256;
  const sb::Bytes ints_256 = int_array(ints);
  // A str8 header (d9) with length 39, followed by the raw bytes. These begin with 0x84, so they
  // are not valid UTF-8.
  sb::Bytes not_utf8 = hex("d927");
  not_utf8.insert(not_utf8.end(), kAgent.raw().begin(), kAgent.raw().end());
  const std::string want = kAgent.debug();
  const struct {
    sb::Bytes bytes;
    std::string want;
  } cases[] = {
      {bin(kAgent.raw()), want},
      {str(kAgent.to_text()), want},
      {as_ints, want},
      {not_utf8, want},  // a string that is not UTF-8 is its raw bytes
      {bin(wrong_loc), AgentPubKey::from_raw_39(wrong_loc).value().debug()},  // binary: location unchecked
      {bin(sb::Bytes(38, 0x84)), "ERR QuillHash serialized representation must be exactly 39 bytes"},
      {bin(sb::Bytes(40, 0x84)), "ERR QuillHash serialized representation must be exactly 39 bytes"},
      {bin(sb::Bytes(2, 0x84)), "ERR QuillHash serialized representation must be exactly 39 bytes"},
      {bin(kDna.raw()), "ERR QuillHash error: BadPrefix(\"AgentPubKey\", [132, 45, 36])"},
      {ints_256, "ERR invalid value: integer `256`, expected u8"},
      {hex("c0"), "ERR invalid type: unit value, expected a QuillHash of primitive hash_type"},
      {hex("80"), "ERR invalid type: map, expected a QuillHash of primitive hash_type"},
      {hex("2a"), "ERR invalid type: integer `42`, expected a QuillHash of primitive hash_type"},
  };
  // Every case must give the same result on both paths.
  for (const auto& c : cases) {
    EXPECT_EQ(direct<AgentPubKey>(c.bytes), c.want) << to_hex(c.bytes);
    EXPECT_EQ(buffered<AgentPubKey>(c.bytes), c.want) << to_hex(c.bytes);
  }
  // A valid agent text read as a DnaHash fails on its prefix and reports the three prefix bytes
  // found.
  EXPECT_EQ(direct<DnaHash>(str(kAgent.to_text())), "ERR QuillHash error: BadPrefix(\"DnaHash\", [132, 32, 36])");
  std::string bad = kAgent.to_text();
  bad.back() = bad.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(direct<AgentPubKey>(str(bad)), "ERR QuillHash error: BadChecksum(\"" + bad + "\")");
  EXPECT_EQ(enc(kAgent), bin(kAgent.raw()));
  // 41 bytes: a 2-byte binary header plus the 39 raw bytes.
  EXPECT_EQ(enc(kAgent).size(), 41u);
}

TEST(Hash, AnyLinkableAcceptsItsThreeKinds) {
  // Byte-1 values 0x21, 0x29 and 0x2f are accepted and map to linkable kinds 0, 1 and 2 in that
  // order. An agent's own prefix is refused.
  for (std::uint8_t mid : {0x21, 0x29, 0x2f}) {
    RawHash raw = kAgent.raw();
    raw[1] = mid;
    auto h = AnyLinkableHash::from_raw_39(raw);
    ASSERT_TRUE(h) << int(mid);
    EXPECT_EQ(static_cast<int>(linkable_kind(*h)), mid == 0x21 ? 0 : mid == 0x29 ? 1 : 2);
  }
  EXPECT_EQ(direct<AnyLinkableHash>(bin(kAgent.raw())), "ERR QuillHash error: BadPrefix(\"AnyLinkable\", [132, 32, 36])");
  RawHash e = kAgent.raw();
  e[1] = 0x21;
  EXPECT_EQ(AnyLinkableHash::from_raw_39(e)->debug().substr(0, 16), "AnyLinkableHash(");
}

TEST(Hash, Blake2b) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  // Output lengths 0 and 65 are both refused, and 65 reports BadHashSize. Sizes 1 and 64 work.
  EXPECT_FALSE(blake2b_n(abc, 0));
  EXPECT_EQ(blake2b_n(abc, 65).error().debug(), "BadHashSize");
  EXPECT_EQ(blake2b_n(abc, 1)->size(), 1u);
  EXPECT_EQ(to_hex(*blake2b_n(abc, 64)),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  // The portable path agrees with the vectorised one wherever both serve.
  for (std::size_t len : {0u, 3u, 127u, 128u, 129u, 300u}) {
    sb::Bytes data(len);
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    for (std::size_t n : {16u, 32u, 64u}) {
      EXPECT_EQ(blake2b_portable_for_test(data, n), *blake2b_n(data, n)) << len << " " << n;
    }
  }
}

TEST(Hash, JsonReaders) {
  using nlohmann::json;
  // Wraps read_hash so that errors come back as "ERR " text to compare.
  auto read = [](const json& j) {
    try {
      return quillmesh::json::read_hash<primitive::Agent>(j).debug();
    } catch (const sb::DecodeError& e) {
      return "ERR " + e.message();
    }
  };
  json ints = json::array();
  for (auto b : kAgent.raw()) ints.push_back(b);
  EXPECT_EQ(read(kAgent.to_text()), kAgent.debug());
  EXPECT_EQ(read(ints), kAgent.debug());
  EXPECT_EQ(read(json(5)), "ERR invalid type: integer `5`, expected a QuillHash of primitive hash_type");
  EXPECT_EQ(read(json::object()), "ERR invalid type: map, expected a QuillHash of primitive hash_type");
  // -1 is an integer outside the u8 range, so it is an invalid value; "x" is the wrong type
  // altogether.
  ints[0] = -1;
  EXPECT_EQ(read(ints), "ERR invalid value: integer `-1`, expected u8");
  ints[0] = "x";
  EXPECT_EQ(read(ints), "ERR invalid type: string \"x\", expected u8");
}
