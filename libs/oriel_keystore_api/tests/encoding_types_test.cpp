/*
 * Checks the unpadded URL-safe base64 text that binary values travel as, its decoder's exact error
 * texts, and the MessagePack forms of BinData, BinDataSized, SecretData and EncryptedPassphrase
 * when written and when read both directly and from buffered content. It also checks that
 * EncryptedPassphrase seals a 64-byte secret as a single final secretstream message, and that
 * SecretBuffer copies and readings share one buffer that stays alive and readable across threads.
 * Fixtures come from the keystore testing header: s() makes a text, A(n) n "A" characters, bin() a
 * bin.
 */
#include "oriel_keystore_api/encoding_types.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>
#include <vector>

#include "oriel_keystore_api/testing.hpp"

namespace ok = oriel_keystore_api;
using namespace kt;

namespace {

// Hex of the decoded bytes, or "ERR " and the error kind, so both outcomes compare as plain
// strings.
std::string decoded(std::string_view text) {
  auto r = ok::from_base64_url(text);
  return r ? to_hex(*r) : "ERR " + r.error().kind_text();
}

// Fills the buffer from libsodium's random source inside create's callback, so the bytes are
// written straight into the secret storage.
ok::SecretBuffer random_buffer(std::size_t n) {
  return ok::SecretBuffer::create(n, [](std::span<std::uint8_t> b) { randombytes_buf(b.data(), b.size()); }).value();
}

}  // namespace

TEST(Base64Url, TextForm) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Each case is checked both ways; e.g. 32 bytes are 256 bits, which 43 six-bit symbols cover
  // with no padding.
  const Case cases[] = {
      {Bytes(32, 0), std::string(43, 'A')},
      {Bytes(24, 0), std::string(32, 'A')},
      {Bytes(64, 0), std::string(86, 'A')},
      {Bytes(81, 0), std::string(108, 'A')},
      {Bytes(3, 0), "AAAA"},
      {{}, ""},
      {{0xfb, 0xff}, "-_8"},
      {Bytes(32, 0xff), std::string(42, '_') + "8"},
      {{1, 2, 3}, "AQID"},
      {{'h', 'i'}, "aGk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok::to_base64_url(c.bytes), c.text);
    EXPECT_EQ(decoded(c.text), to_hex(c.bytes)) << c.text;
  }
}

TEST(Base64Url, DecoderMessages) {
  struct Case {
    std::string text;
    std::string want;
  };
  // "AB" is refused because B sets bits past the last whole byte, while E's two spare bits are
  // zero, so "AAE" decodes to 00 01; padding counts only as a complete four-symbol tail.
  const Case cases[] = {
      {"AB+D", "ERR Invalid byte 43, offset 2."},
      {"AB-D", "001f83"},
      {"/AAA", "ERR Invalid byte 47, offset 0."},
      {"A", "ERR Encoded text cannot have a 6-bit remainder."},
      {"AAAAA", "ERR Encoded text cannot have a 6-bit remainder."},
      {"AB", "ERR Invalid last symbol 66, offset 1."},
      {"AAB", "ERR Invalid last symbol 66, offset 2."},
      {"AAE", "0001"},  // the last symbol's two unused bits are zero
      {"AA==", "00"},
      {"AAA=", "0000"},
      {"AA=A", "ERR Invalid byte 61, offset 2."},
      {"A===", "ERR Invalid byte 61, offset 1."},
      {"AA=", "ERR Invalid byte 61, offset 2."},
      {"AA A", "ERR Invalid byte 32, offset 2."},
      {"\xc3\xa9", "ERR Invalid byte 195, offset 0."},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.want) << c.text;
}

TEST(BinData, DebugAndDisplay) {
  const ok::BinDataSized<32> zeros;
  EXPECT_EQ(sb::to_debug(zeros), "BinDataSized<32>(" + std::string(43, 'A') + ")");
  EXPECT_EQ(zeros.display(), std::string(43, 'A'));
  EXPECT_EQ(sb::to_debug(ok::BinData(Bytes{1, 2, 3})), "BinData(\"AQID\")");
  const ok::SecretData sd{ok::BinDataSized<24>{}, ok::BinData(Bytes{1, 2, 3})};
  EXPECT_EQ(sb::to_debug(sd), "SecretData(BinDataSized<24>(" + std::string(32, 'A') + "), BinData(\"AQID\"))");
  EXPECT_EQ(sb::to_debug(ok::EncryptedPassphrase{}),
            "SecretDataSized(BinDataSized<24>(" + std::string(32, 'A') + "), BinDataSized<81>(" +
                std::string(108, 'A') + "))");
  // A copy shares the bytes.
  const ok::BinData a(Bytes(100, 7));
  const ok::BinData b = a;
  EXPECT_EQ(a.bytes().data(), b.bytes().data());
  EXPECT_EQ(ok::BinDataSized<4>::from_bytes(Bytes(3, 0)).error().kind_text(), "invalid buffer length");
}

// Binary values are written as MessagePack text of their base64 form; the two-part types are a
// two-element array (0x92), with an empty SecretData cipher written as empty text.
TEST(BinData, WireForms) {
  EXPECT_EQ(sb::encode(ok::BinDataSized<32>{}).value().bytes, hex(Z32()));
  EXPECT_EQ(sb::encode(ok::BinData(Bytes{1, 2, 3})).value().bytes, hex(s("AQID")));
  EXPECT_EQ(sb::encode(ok::EncryptedPassphrase{}).value().bytes, hex(ZPass()));
  EXPECT_EQ(sb::encode(ok::SecretData{}).value().bytes, hex("92" + Z24() + s("")));
}

// Each input is read directly and from buffered content, and both paths must give the same text; a
// bin holding the base64 text is read like a string.
TEST(BinData, Readers) {
  struct Case {
    std::string bytes;
    std::string sized;  // as BinDataSized<32>
    std::string any;    // as BinData
  };
  const std::string Z = std::string(43, 'A');
  const Case cases[] = {
      {Z32(), "BinDataSized<32>(" + Z + ")", "BinData(\"" + Z + "\")"},
      {s("AAAA"), "ERR invalid buffer length", "BinData(\"AAAA\")"},
      {s(""), "ERR invalid buffer length", "BinData(\"\")"},
      {A(42), "ERR invalid buffer length", "BinData(\"" + std::string(42, 'A') + "\")"},
      {s(std::string(42, 'A') + "B"), "ERR Invalid last symbol 66, offset 42.", "ERR Invalid last symbol 66, offset 42."},
      {bin(Z), "BinDataSized<32>(" + Z + ")", "BinData(\"" + Z + "\")"},
      {"c401ff", "ERR invalid value: byte array, expected a string", "ERR invalid value: byte array, expected a string"},
      {"05", "ERR invalid type: integer `5`, expected a string", "ERR invalid type: integer `5`, expected a string"},
      {"c0", "ERR invalid type: unit value, expected a string", "ERR invalid type: unit value, expected a string"},
      {s("AB+D"), "ERR Invalid byte 43, offset 2.", "ERR Invalid byte 43, offset 2."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct<ok::BinDataSized<32>>(hex(c.bytes)), c.sized) << c.bytes;
    EXPECT_EQ(buffered<ok::BinDataSized<32>>(hex(c.bytes)), c.sized) << c.bytes;
    EXPECT_EQ(direct<ok::BinData>(hex(c.bytes)), c.any) << c.bytes;
    EXPECT_EQ(buffered<ok::BinData>(hex(c.bytes)), c.any) << c.bytes;
  }
}

// Keystore messages read their fields from buffered content: that is the path these texts are for.
TEST(SecretData, Readers) {
  using Sized = ok::EncryptedPassphrase;
  EXPECT_EQ(buffered<Sized>(hex(ZPass())), sb::to_debug(Sized{}));
  EXPECT_EQ(buffered<Sized>(hex("92" + Z24() + A(107))), "ERR invalid buffer length");  // 80 bytes
  // A 32-byte header in place of the 24-byte one is refused by size, not by format.
  EXPECT_EQ(buffered<Sized>(hex("92" + Z32() + Z81())), "ERR invalid buffer length");
  EXPECT_EQ(buffered<Sized>(hex("91" + Z24())), "ERR invalid length 1, expected tuple struct SecretDataSized with 2 elements");
  EXPECT_EQ(buffered<Sized>(hex("90")), "ERR invalid length 0, expected tuple struct SecretDataSized with 2 elements");
  EXPECT_EQ(buffered<Sized>(hex("82" + s("a") + "01" + s("b") + "02")),
            "ERR invalid type: map, expected tuple struct SecretDataSized");
  EXPECT_EQ(buffered<ok::SecretData>(hex("92" + Z24() + s(""))), sb::to_debug(ok::SecretData{}));
  // A SecretData cipher takes any length: 200 characters give 150 bytes.
  EXPECT_EQ(buffered<ok::SecretData>(hex("92" + Z24() + A(200))).substr(0, 33), "SecretData(BinDataSized<24>(AAAAA");
  EXPECT_EQ(buffered<ok::SecretData>(hex("93" + Z24() + s("") + s(""))), "ERR invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(buffered<ok::SecretData>(hex("91" + Z24())), "ERR invalid length 1, expected tuple struct SecretData with 2 elements");
  EXPECT_EQ(buffered<ok::SecretData>(hex("80")), "ERR invalid type: map, expected tuple struct SecretData");
  // 33 symbols leave one symbol over after eight groups of four, a 6-bit remainder; 34 symbols
  // decode to 25 bytes, one more than the 24-byte header.
  EXPECT_EQ(buffered<ok::SecretData>(hex("92" + A(33) + s(""))), "ERR Encoded text cannot have a 6-bit remainder.");
  EXPECT_EQ(buffered<ok::SecretData>(hex("92" + A(34) + s(""))), "ERR invalid buffer length");
}

TEST(SecretDataSized, EncryptsForTheKeyHolder) {
  const auto key = random_buffer(32);
  const Bytes plain(64, 0x5a);
  const auto secret = ok::SecretBuffer::copy_of(plain).value();
  // Encrypting the same secret twice must give different headers and ciphers, so each call uses a
  // fresh header.
  const auto a = ok::EncryptedPassphrase::encrypt(key, secret).value();
  const auto b = ok::EncryptedPassphrase::encrypt(key, secret).value();
  EXPECT_NE(a.header, b.header);
  EXPECT_NE(a.cipher, b.cipher);
  // Written and read back unchanged: two texts of 32 and 108 characters.
  const Bytes wire = sb::encode(a).value().bytes;
  // One array byte, then two texts each after a two-byte string header: 32 characters for the
  // 24-byte header and 108 for the 81-byte cipher.
  EXPECT_EQ(wire.size(), 1u + 2 + 32 + 2 + 108);
  EXPECT_EQ(sb::decode_buffered<ok::EncryptedPassphrase>(wire).value(), a);
  // The key's holder opens it as the one FINAL message of the stream.
  crypto_secretstream_xchacha20poly1305_state st;
  Bytes out(64);
  unsigned char tag = 0;
  const auto k = key.read();
  ASSERT_EQ(crypto_secretstream_xchacha20poly1305_init_pull(&st, a.header.bytes().data(), k.bytes().data()), 0);
  // 81 cipher bytes are the 64-byte secret plus secretstream's 17 bytes of tag and authentication.
  ASSERT_EQ(crypto_secretstream_xchacha20poly1305_pull(&st, out.data(), nullptr, &tag, a.cipher.bytes().data(), 81,
                                                        nullptr, 0),
            0);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(tag, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
}

// A 31-byte key and a 63-byte secret are each refused as InternalSodium; only a 32-byte key and a
// 64-byte secret fit the fixed sizes.
TEST(SecretDataSized, WrongSizedInputsAreRefused) {
  const auto key = random_buffer(31);
  const auto secret = random_buffer(64);
  EXPECT_EQ(ok::EncryptedPassphrase::encrypt(key, secret).error().kind_text(), "InternalSodium");
  EXPECT_EQ(ok::EncryptedPassphrase::encrypt(random_buffer(32), random_buffer(63)).error().kind_text(), "InternalSodium");
}

// A copied handle and nested readings all see one buffer, shown by equal data pointers; an empty
// buffer is allowed.
TEST(SecretBuffer, HoldsItsBytesAndShares) {
  const Bytes bytes{1, 2, 3, 4};
  const auto buf = ok::SecretBuffer::copy_of(bytes).value();
  const auto copy = buf;
  EXPECT_EQ(copy.size(), 4u);
  {
    const auto r1 = buf.read();
    const auto r2 = copy.read();  // nested readings
    EXPECT_EQ(Bytes(r1.bytes().begin(), r1.bytes().end()), bytes);
    EXPECT_EQ(r1.bytes().data(), r2.bytes().data());
  }
  const auto empty = ok::SecretBuffer::copy_of({}).value();
  EXPECT_EQ(empty.read().bytes().size(), 0u);
  // A reading keeps the buffer alive after its last handle goes.
  std::optional<ok::SecretBuffer> last = ok::SecretBuffer::copy_of(bytes).value();
  auto reading = last->read();
  last.reset();
  EXPECT_EQ(reading.bytes()[3], 4);
}

TEST(SecretBuffer, ManyThreadsReadAtOnce) {
  Bytes bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const auto buf = ok::SecretBuffer::copy_of(bytes).value();
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  // Eight threads read one buffer 5000 times each; every byte must hold its own index, e.g. byte 7
  // holds 7.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        const auto r = buf.read();
        if (r.bytes()[i % 64] != static_cast<std::uint8_t>(i % 64)) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}
