/*
 * Checks Signature's text form and decoding. The debug form is 128 lowercase hex characters for 64
 * bytes. Both decode paths accept the byte-string form, the same bytes relabelled as a string, and
 * an array of 64 integers. Wrong lengths, plain text, an out-of-range element and a unit value are
 * refused with the messages shown.
 */
#include "quill_hash/signature.hpp"

#include <gtest/gtest.h>

#include "quill_hash/secure_primitive.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh;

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
  // Only the header byte changes, so the string form carries the same non-UTF-8 payload.
  as_str[0] = 0xd9;
  sb::Writer ints;
  ints.array(64);
  for (auto b : sig.bytes) ints.uint(b);
  // Taken again because byte 0 changed after want was read.
  const std::string got = sb::to_debug(sig);
  for (const auto& b : {as_bin, as_str, ints.bytes()}) {
    EXPECT_EQ(direct<Signature>(b), got);
    EXPECT_EQ(buffered<Signature>(b), got);
  }
  sb::Writer w63, w65, w0, text, bad;
  w63.bin(sb::Bytes(63, 1));
  w65.bin(sb::Bytes(65, 1));
  w0.bin({});
  text.str(std::string(64, 'a'));
  bad.array(64);
  bad.uint(256);
  // The 63 valid fillers make the length right, so only the first element, 256, can fail.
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
