/*
 * Tests reading and writing of the keystore message set in MessagePack: byte-exact golden
 * encodings per message family, reading every variant from map form, map form with "type" moved
 * last, array form and array form with an integer tag, debug texts, message ids and reply
 * conversion, a table of reader error texts, a nesting budget, and optional fuzz seed output. The
 * helpers T, M and K build common pieces, while to_array_form and type_last reshape an encoded map
 * by walking it with sb::Reader. full_samples yields one message per variant in variant order, and
 * later tests index into it by position, so its order is part of what they check.
 */
#include "oriel_keystore_api/oriel_api.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "oriel_keystore_api/testing.hpp"

namespace ok = oriel_keystore_api;
using namespace kt;

namespace {

// Hex for the "type" key followed by the tag string; every map-form case puts this pair where the
// writer places it, first.
std::string T(std::string_view tag) { return s("type") + s(tag); }
// Hex for the "msgId" key and an id; the default "id" is the value that the expected debug texts
// such as msg_id: "id" rely on.
std::string M(std::string_view id = "id") { return s("msgId") + s(id); }

// Fills all 32 bytes with one value, so keys in the samples differ by that byte alone, e.g. K(4)
// as sender and K(5) as recipient, and a swapped pair would fail the equality checks.
ok::BinDataSized<32> K(std::uint8_t fill) {
  ok::BinDataSized<32>::Array a;
  a.fill(fill);
  return ok::BinDataSized<32>(a);
}
ok::Nonce nonce_seq() {
  // Byte i holds i, so a shifted or reordered nonce byte shows in comparisons; nonce_seq_hex is
  // its expected written form.
  ok::Nonce n;
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(i);
  return n;
}
// The nonce 0, 1, ..., 23 as written.
std::string nonce_seq_hex() {
  // "dc0018" is an array16 header with 24 elements: the nonce is written as an array of integers,
  // not as a byte string. Each value 0..23 is below 128, so each element is a single positive
  // fixint byte.
  std::string h = "dc0018";
  for (int i = 0; i < 24; ++i) h += to_hex({static_cast<std::uint8_t>(i)});
  return h;
}

// The message read back, on the direct path and buffered.
std::string read_direct(const Bytes& b) { return direct<ok::OrielApiEnum>(b); }
// Both readers return either the message's debug text or an "ERR " text, which lets one expected
// string cover success and failure on either path.
std::string read_buffered(const Bytes& b) { return buffered<ok::OrielApiEnum>(b); }

// The same message in array form: the tag, then each field by position.
Bytes to_array_form(const Bytes& map_form) {
  // Walks the top-level map. Each value's raw bytes are sliced between the cursor before and after
  // skip, so nested encodings are copied verbatim; keys are dropped.
  sb::Reader r(map_form);
  const std::uint32_t n = r.read_map_header();
  Bytes tag;
  std::vector<Bytes> values;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Only the key needs decoding; it is compared as characters to find "type".
    const sb::Item k = r.read_item();
    const auto* start = r.cursor();
    r.skip();
    // The value's exact bytes, whatever their type, from the position after the key to the
    // position after skipping the value.
    Bytes v(start, r.cursor());
    // The tag is held aside wherever "type" stood, so it comes first in the array regardless of
    // key order; the other values keep their map order, which must be the struct's field order for
    // positional reading to work.
    if (k.chars() == "type") tag = std::move(v);
    else values.push_back(std::move(v));
  }
  sb::Writer w;
  // The array has as many elements as the map had entries: the tag plus one per field. For
  // example, 82 type reqHello msgId id becomes 92 reqHello id.
  w.array(n);
  w.raw(tag);
  for (const auto& v : values) w.raw(v);
  return w.take();
}

// The same message with its "type" entry last.
Bytes type_last(const Bytes& map_form) {
  // Assumes "type" is the first entry, as serialize writes it; the header's count is read only to
  // move the cursor past it.
  sb::Reader r(map_form);
  const std::uint32_t n = r.read_map_header();
  const auto* after_header = r.cursor();
  // Two skips pass over the "type" key and then its value, leaving after_type at the first field.
  r.skip();
  r.skip();
  const auto* after_type = r.cursor();
  // Output is the original map header, then the fields, then the "type" pair. The entry count is
  // unchanged because only the order moves.
  Bytes out(map_form.data(), after_header);
  out.insert(out.end(), after_type, map_form.data() + map_form.size());
  out.insert(out.end(), after_header, after_type);
  (void)n;
  return out;
}

// Shared values reused across samples so each variant carries a non-default payload.
const ok::OrielError kNotFound("NotFound", "no such entry");
const ok::EncryptedPassphrase kPass{};
// Ops limit 7 and mem limit 65536, in the field order that the debug form shows (ops_limit,
// mem_limit, passphrase); 65536 does not fit in 16 bits and so appears in the goldens as a uint32.
const ok::DeepLockPassphrase kDeep{7, 65536, ok::EncryptedPassphrase{}};
// ed25519 key, x25519 key, then exportable set to true, so the optional exportable entry is
// written.
const ok::SeedInfo kSeed{K(1), K(2), true};
// sni, digest, then cert bytes, in the order shown by the CertInfo debug form.
const ok::CertInfo kCert{"sni.example", K(3), ok::BinData(Bytes{1, 2, 3})};

// One message of every variant, in variant order, with every optional field present.
std::vector<ok::OrielApiEnum> full_samples() {
  // Element i must be the variant with index i and carry msgId "m" followed by i;
  // EveryVariantReadsFromMapAndArrayForms asserts both, and FuzzSeeds picks seeds by these
  // positions.
  return {
      ok::OrielApiResError{"m0", kNotFound},
      ok::OrielApiReqHello{"m1"},
      ok::OrielApiResHello{"m2", "oriel-keystore", "0.3.0", K(9)},
      ok::OrielApiReqUnlock{"m3", kPass},
      ok::OrielApiResUnlock{"m4"},
      ok::OrielApiReqGetEntry{"m5", "probe"},
      ok::OrielApiResGetEntry{"m6", ok::OrielEntryDeepLockedSeed{"t", kSeed}},
      ok::OrielApiReqListEntries{"m7"},
      ok::OrielApiResListEntries{"m8", {ok::OrielEntrySeed{"a", kSeed}, ok::OrielEntryWkaTlsCert{"b", kCert}}},
      ok::OrielApiReqNewSeed{"m9", "t", kDeep, true},
      ok::OrielApiResNewSeed{"m10", "t", kSeed},
      ok::OrielApiReqExportSeedByTag{"m11", "t", K(4), K(5), kPass},
      ok::OrielApiResExportSeedByTag{"m12", nonce_seq(), Bytes{0, 200, 255}},
      ok::OrielApiReqImportSeed{"m13", K(4), K(5), kDeep, nonce_seq(), Bytes{9}, "t", true},
      ok::OrielApiResImportSeed{"m14", "t", kSeed},
      ok::OrielApiReqDeriveSeed{"m15", "src", kDeep, "dst", kDeep, {0, 1, 4294967295u}},
      ok::OrielApiResDeriveSeed{"m16", kSeed},
      ok::OrielApiReqSignByPubKey{"m17", K(6), kPass, Bytes{1, 2, 3}},
      ok::OrielApiResSignByPubKey{"m18", ok::BinDataSized<64>{}},
      ok::OrielApiReqCryptoBoxXSalsaByPubKey{"m19", K(4), K(5), kPass, Bytes{7}},
      ok::OrielApiResCryptoBoxXSalsaByPubKey{"m20", nonce_seq(), Bytes{8}},
      ok::OrielApiReqCryptoBoxXSalsaOpenByPubKey{"m21", K(4), K(5), kPass, nonce_seq(), Bytes{8}},
      ok::OrielApiResCryptoBoxXSalsaOpenByPubKey{"m22", Bytes{7}},
      ok::OrielApiReqNewWkaTlsCert{"m23", "tls"},
      ok::OrielApiResNewWkaTlsCert{"m24", "tls", kCert},
      ok::OrielApiReqGetWkaTlsCertPrivKey{"m25", "tls"},
      ok::OrielApiResGetWkaTlsCertPrivKey{"m26", ok::SecretData{ok::BinDataSized<24>{}, ok::BinData(Bytes(40, 1))}},
      ok::OrielApiReqSecretBoxXSalsaByTag{"m27", "t", kPass, Bytes{}},
      ok::OrielApiResSecretBoxXSalsaByTag{"m28", nonce_seq(), Bytes{1}},
      ok::OrielApiReqSecretBoxXSalsaOpenByTag{"m29", "t", kPass, nonce_seq(), Bytes{1}},
      ok::OrielApiResSecretBoxXSalsaOpenByTag{"m30", Bytes{2}},
  };
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Golden bytes: each message family, the examples of the protocol among them.

TEST(OrielApi, GoldenBytes) {
  // Signing data 0, 8, ..., 248 spans both integer encodings: values below 128 are one positive
  // fixint byte, and larger ones take a "cc" uint8 prefix. For example, i = 16 gives 128, written
  // as cc80. "dc0020" is an array16 of 32 elements.
  Bytes sign_data;
  std::string sign_data_hex = "dc0020";
  for (int i = 0; i < 32; ++i) {
    sign_data.push_back(static_cast<std::uint8_t>(i * 8));
    sign_data_hex += i * 8 < 128 ? to_hex({static_cast<std::uint8_t>(i * 8)})
                                 : "cc" + to_hex({static_cast<std::uint8_t>(i * 8)});
  }
  const std::string ff32 = s(std::string(42, '_') + "8");  // 32 bytes of 0xff
  // A SeedInfo whose exportable is false is written with two entries, leaving exportable out;
  // seed_info_3 is the exportable-true form with a third entry, "c3".
  const std::string seed_info_2 = "82" + s("ed25519PubKey") + Z32() + s("x25519PubKey") + Z32();
  const std::string seed_info_3 = "83" + s("ed25519PubKey") + Z32() + s("x25519PubKey") + Z32() + s("exportable") + "c3";
  // The cert bytes appear as a string, unlike signing data and ciphers, which are integer arrays.
  const std::string cert_info = "83" + s("sni") + s("s") + s("digest") + Z32() + s("cert") + s("AQID");
  // opsLimit 7 fits a fixint; memLimit 65536 needs the "ce" uint32 form.
  const std::string deep = "83" + s("opsLimit") + "07" + s("memLimit") + "ce00010000" + s("passphrase") + ZPass();
  // Default-valued records keep the golden hex short; seed0x differs from seed0 only in
  // exportable.
  const ok::SeedInfo seed0{};
  const ok::SeedInfo seed0x{{}, {}, true};
  const ok::CertInfo cert0{"s", {}, ok::BinData(Bytes{1, 2, 3})};
  const ok::DeepLockPassphrase deep0{7, 65536, {}};
  struct Case {
    const char* what;
    ok::OrielApiEnum msg;
    std::string bytes;
  };
  // Golden cases. Optional passphrases that are nullopt leave their key out and change the map
  // count, e.g. 84 versus 85 for reqSignByPubKey. reqNewSeed likewise omits a false exportable,
  // while reqImportSeed writes "c2" for false. Entry variants use the key "seed_info", whereas
  // resNewSeed uses "seedInfo".
  const Case cases[] = {
      // Session.
      {"reqHello", ok::OrielApiReqHello{"id"}, "82" + T("reqHello") + M()},
      {"resHello", ok::OrielApiResHello{"id", "n", "0.3.0", {}},
       "85" + T("resHello") + M() + s("name") + s("n") + s("version") + s("0.3.0") + s("serverPubKey") + Z32()},
      {"reqUnlock", ok::OrielApiReqUnlock{"id", {}}, "83" + T("reqUnlock") + M() + s("passphrase") + ZPass()},
      {"resUnlock", ok::OrielApiResUnlock{"id"}, "82" + T("resUnlock") + M()},
      {"resError", ok::OrielApiResError{"id", ok::OrielError("NotFound")},
       "83" + T("resError") + M() + s("error") + "81" + s("error") + s("NotFound")},
      {"resError with message", ok::OrielApiResError{"id", ok::OrielError("ENOENT", "gone")},
       "83" + T("resError") + M() + s("error") + "82" + s("error") + s("ENOENT") + s("message") + s("gone")},
      // Entries.
      {"reqGetEntry", ok::OrielApiReqGetEntry{"id", "t"}, "83" + T("reqGetEntry") + M() + s("tag") + s("t")},
      {"resGetEntry seed", ok::OrielApiResGetEntry{"id", ok::OrielEntrySeed{"t", seed0}},
       "83" + T("resGetEntry") + M() + s("entryInfo") + "83" + T("seed") + s("tag") + s("t") + s("seed_info") + seed_info_2},
      {"resGetEntry exportable", ok::OrielApiResGetEntry{"id", ok::OrielEntryDeepLockedSeed{"t", seed0x}},
       "83" + T("resGetEntry") + M() + s("entryInfo") + "83" + T("deepLockedSeed") + s("tag") + s("t") + s("seed_info") +
           seed_info_3},
      {"reqListEntries", ok::OrielApiReqListEntries{"id"}, "82" + T("reqListEntries") + M()},
      {"resListEntries", ok::OrielApiResListEntries{"id", {ok::OrielEntryWkaTlsCert{"t", cert0}}},
       "83" + T("resListEntries") + M() + s("entryList") + "91" + "83" + T("wkaTlsCert") + s("tag") + s("t") +
           s("cert_info") + cert_info},
      // Seeds.
      {"reqNewSeed bare", ok::OrielApiReqNewSeed{"id", "t", std::nullopt, false}, "83" + T("reqNewSeed") + M() + s("tag") + s("t")},
      {"reqNewSeed full", ok::OrielApiReqNewSeed{"id", "t", deep0, true},
       "85" + T("reqNewSeed") + M() + s("tag") + s("t") + s("deepLockPassphrase") + deep + s("exportable") + "c3"},
      {"resNewSeed", ok::OrielApiResNewSeed{"id", "t", seed0}, "84" + T("resNewSeed") + M() + s("tag") + s("t") + s("seedInfo") + seed_info_2},
      {"reqExportSeedByTag", ok::OrielApiReqExportSeedByTag{"id", "t", {}, {}, std::nullopt},
       "85" + T("reqExportSeedByTag") + M() + s("tag") + s("t") + s("senderPubKey") + Z32() + s("recipientPubKey") + Z32()},
      {"reqExportSeedByTag passphrase", ok::OrielApiReqExportSeedByTag{"id", "t", {}, {}, ok::EncryptedPassphrase{}},
       "86" + T("reqExportSeedByTag") + M() + s("tag") + s("t") + s("senderPubKey") + Z32() + s("recipientPubKey") + Z32() +
           s("deepLockPassphrase") + ZPass()},
      {"resExportSeedByTag", ok::OrielApiResExportSeedByTag{"id", nonce_seq(), Bytes{5, 200}},
       "84" + T("resExportSeedByTag") + M() + s("nonce") + nonce_seq_hex() + s("cipher") + "9205ccc8"},
      {"reqImportSeed", ok::OrielApiReqImportSeed{"id", {}, {}, std::nullopt, nonce_seq(), Bytes{}, "t", false},
       "88" + T("reqImportSeed") + M() + s("senderPubKey") + Z32() + s("recipientPubKey") + Z32() + s("nonce") +
           nonce_seq_hex() + s("cipher") + "90" + s("tag") + s("t") + s("exportable") + "c2"},
      {"reqDeriveSeed", ok::OrielApiReqDeriveSeed{"id", "a", std::nullopt, "b", deep0, {1, 4294967295u}},
       "86" + T("reqDeriveSeed") + M() + s("srcTag") + s("a") + s("dstTag") + s("b") + s("dstDeepLockPassphrase") + deep +
           s("derivationPath") + "9201ceffffffff"},
      {"resDeriveSeed", ok::OrielApiResDeriveSeed{"id", seed0x}, "83" + T("resDeriveSeed") + M() + s("seedInfo") + seed_info_3},
      // Signing: the data to sign is an array of integers, one per byte.
      {"reqSignByPubKey", ok::OrielApiReqSignByPubKey{"id", K(0xff), std::nullopt, sign_data},
       "84" + T("reqSignByPubKey") + M() + s("pubKey") + ff32 + s("data") + sign_data_hex},
      {"reqSignByPubKey passphrase", ok::OrielApiReqSignByPubKey{"id", K(0xff), ok::EncryptedPassphrase{}, Bytes{1}},
       "85" + T("reqSignByPubKey") + M() + s("pubKey") + ff32 + s("deepLockPassphrase") + ZPass() + s("data") + "9101"},
      {"resSignByPubKey", ok::OrielApiResSignByPubKey{"id", {}}, "83" + T("resSignByPubKey") + M() + s("signature") + Z64()},
      // Box encryption.
      {"reqCryptoBoxXSalsaByPubKey", ok::OrielApiReqCryptoBoxXSalsaByPubKey{"id", {}, {}, std::nullopt, Bytes{5, 200}},
       "85" + T("reqCryptoBoxXSalsaByPubKey") + M() + s("senderPubKey") + Z32() + s("recipientPubKey") + Z32() + s("data") +
           "9205ccc8"},
      {"reqCryptoBoxXSalsaByPubKey passphrase",
       ok::OrielApiReqCryptoBoxXSalsaByPubKey{"id", {}, {}, ok::EncryptedPassphrase{}, Bytes{}},
       "86" + T("reqCryptoBoxXSalsaByPubKey") + M() + s("senderPubKey") + Z32() + s("recipientPubKey") + Z32() +
           s("deepLockPassphrase") + ZPass() + s("data") + "90"},
      {"resCryptoBoxXSalsaByPubKey", ok::OrielApiResCryptoBoxXSalsaByPubKey{"id", nonce_seq(), Bytes{1}},
       "84" + T("resCryptoBoxXSalsaByPubKey") + M() + s("nonce") + nonce_seq_hex() + s("cipher") + "9101"},
      {"reqCryptoBoxXSalsaOpenByPubKey",
       ok::OrielApiReqCryptoBoxXSalsaOpenByPubKey{"id", {}, {}, std::nullopt, nonce_seq(), Bytes{1}},
       "86" + T("reqCryptoBoxXSalsaOpenByPubKey") + M() + s("senderPubKey") + Z32() + s("recipientPubKey") + Z32() +
           s("nonce") + nonce_seq_hex() + s("cipher") + "9101"},
      {"resCryptoBoxXSalsaOpenByPubKey", ok::OrielApiResCryptoBoxXSalsaOpenByPubKey{"id", Bytes{}},
       "83" + T("resCryptoBoxXSalsaOpenByPubKey") + M() + s("message") + "90"},
      {"reqSecretBoxXSalsaByTag", ok::OrielApiReqSecretBoxXSalsaByTag{"id", "t", std::nullopt, Bytes{1}},
       "84" + T("reqSecretBoxXSalsaByTag") + M() + s("tag") + s("t") + s("data") + "9101"},
      {"resSecretBoxXSalsaByTag", ok::OrielApiResSecretBoxXSalsaByTag{"id", nonce_seq(), Bytes{1}},
       "84" + T("resSecretBoxXSalsaByTag") + M() + s("nonce") + nonce_seq_hex() + s("cipher") + "9101"},
      {"reqSecretBoxXSalsaOpenByTag",
       ok::OrielApiReqSecretBoxXSalsaOpenByTag{"id", "t", ok::EncryptedPassphrase{}, nonce_seq(), Bytes{1}},
       "86" + T("reqSecretBoxXSalsaOpenByTag") + M() + s("tag") + s("t") + s("deepLockPassphrase") + ZPass() + s("nonce") +
           nonce_seq_hex() + s("cipher") + "9101"},
      {"resSecretBoxXSalsaOpenByTag", ok::OrielApiResSecretBoxXSalsaOpenByTag{"id", Bytes{1}},
       "83" + T("resSecretBoxXSalsaOpenByTag") + M() + s("message") + "9101"},
      // TLS certificates.
      {"reqNewWkaTlsCert", ok::OrielApiReqNewWkaTlsCert{"id", "t"}, "83" + T("reqNewWkaTlsCert") + M() + s("tag") + s("t")},
      {"resNewWkaTlsCert", ok::OrielApiResNewWkaTlsCert{"id", "t", cert0},
       "84" + T("resNewWkaTlsCert") + M() + s("tag") + s("t") + s("certInfo") + cert_info},
      {"reqGetWkaTlsCertPrivKey", ok::OrielApiReqGetWkaTlsCertPrivKey{"id", "t"},
       "83" + T("reqGetWkaTlsCertPrivKey") + M() + s("tag") + s("t")},
      {"resGetWkaTlsCertPrivKey", ok::OrielApiResGetWkaTlsCertPrivKey{"id", {}},
       "83" + T("resGetWkaTlsCertPrivKey") + M() + s("privKey") + "92" + Z24() + s("")},
  };
  // Each case is checked three ways: writing must match the bytes exactly, reading them back must
  // give an equal message, and the buffered reader must give the same debug text as the message
  // itself.
  for (const auto& c : cases) {
    const Bytes want = hex(c.bytes);
    EXPECT_EQ(to_hex(c.msg.serialize()), to_hex(want)) << c.what;
    auto back = ok::OrielApiEnum::deserialize(want);
    // ASSERT rather than EXPECT, because the following lines dereference back.
    ASSERT_TRUE(back) << c.what << ": " << back.error().text;
    EXPECT_EQ(*back, c.msg) << c.what;
    EXPECT_EQ(read_buffered(want), sb::to_debug(c.msg)) << c.what;
  }
}

// For every variant, all accepted layouts must read to the same message: map form, map form with
// "type" last, array form, and array form with the tag replaced by its index, each on both read
// paths where shown.
TEST(OrielApi, EveryVariantReadsFromMapAndArrayForms) {
  const auto samples = full_samples();
  // 31 variants, matching the 31 names in tags_31 and the "0 <= i < 31" range in the reader's
  // error text.
  ASSERT_EQ(samples.size(), 31u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& msg = samples[i];
    // The variant index must equal the position in full_samples, which the integer-tag step below
    // depends on.
    ASSERT_EQ(msg.index(), i);
    const Bytes map_form = msg.serialize();
    const std::string want = sb::to_debug(msg);
    EXPECT_EQ(ok::OrielApiEnum::deserialize(map_form).value(), msg) << want;
    EXPECT_EQ(read_buffered(map_form), want);
    // Moving "type" last exercises readers that must find the tag after the fields; both paths
    // must still agree with to_debug.
    EXPECT_EQ(read_direct(type_last(map_form)), want);
    EXPECT_EQ(read_buffered(type_last(map_form)), want);
    // Array form reads fields by position, so it also checks that the map writer emits fields in
    // declaration order.
    const Bytes array_form = to_array_form(map_form);
    EXPECT_EQ(read_direct(array_form), want) << to_hex(array_form);
    EXPECT_EQ(read_buffered(array_form), want);
    // The integer tag selects the variant by its index.
    Bytes by_index = array_form;
    // The tag's encoded length is needed to cut it out. The array header is one byte here because
    // no variant has more than 15 elements, so the tag starts at offset 1.
    const Bytes tag = sb::encode(std::string(sb::description<ok::OrielApiEnum>().wire_names[i])).value().bytes;
    by_index.erase(by_index.begin() + 1, by_index.begin() + 1 + static_cast<long>(tag.size()));
    // Index i is below 31, so it fits a single positive fixint byte, and the array's element count
    // stays the same.
    by_index.insert(by_index.begin() + 1, static_cast<std::uint8_t>(i));
    EXPECT_EQ(read_direct(by_index), want);
    // Ties each sample's id to its position, guarding the ordering that this test and FuzzSeeds
    // rely on.
    EXPECT_EQ(msg.msg_id(), "m" + std::to_string(i));
  }
}

// Debug texts follow a struct-with-fields style: optionals print as None or Some(...), and byte
// vectors print as integer lists. ResError embeds the error's own display JSON.
TEST(OrielApi, DebugForms) {
  EXPECT_EQ(sb::to_debug(ok::OrielApiEnum(ok::OrielApiReqHello{"x"})), "ReqHello(OrielApiReqHello { msg_id: \"x\" })");
  EXPECT_EQ(sb::to_debug(ok::OrielApiEnum(ok::OrielApiResError{"x", ok::OrielError("NotFound")})),
            "ResError(OrielApiResError { msg_id: \"x\", error: {\"error\":\"NotFound\"} })");
  EXPECT_EQ(sb::to_debug(ok::OrielApiEnum(ok::OrielApiReqSignByPubKey{"x", {}, std::nullopt, Bytes{1, 200}})),
            "ReqSignByPubKey(OrielApiReqSignByPubKey { msg_id: \"x\", pub_key: BinDataSized<32>(" + std::string(43, 'A') +
                "), deep_lock_passphrase: None, data: [1, 200] })");
  EXPECT_EQ(sb::to_debug(ok::OrielApiEnum(ok::OrielApiResGetEntry{"x", ok::OrielEntrySeed{"t", {}}})),
            "ResGetEntry(OrielApiResGetEntry { msg_id: \"x\", entry_info: Seed { tag: \"t\", seed_info: SeedInfo { "
            "ed25519_pub_key: BinDataSized<32>(" + std::string(43, 'A') + "), x25519_pub_key: BinDataSized<32>(" +
                std::string(43, 'A') + "), exportable: false } } })");
  EXPECT_EQ(sb::to_debug(ok::OrielApiEnum(ok::OrielApiReqDeriveSeed{"x", "a", ok::DeepLockPassphrase{1, 2, {}}, "b", std::nullopt, {3}})),
            "ReqDeriveSeed(OrielApiReqDeriveSeed { msg_id: \"x\", src_tag: \"a\", src_deep_lock_passphrase: "
            "Some(DeepLockPassphrase { ops_limit: 1, mem_limit: 2, passphrase: " + sb::to_debug(ok::EncryptedPassphrase{}) +
                " }), dst_tag: \"b\", dst_deep_lock_passphrase: None, derivation_path: [3] })");
}

TEST(OrielApi, MessageIdsAndConversions) {
  // The 64-character set that generated ids must draw from.
  const std::string alphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<std::string> ids;
  // 200 ids, each 21 characters from the alphabet; collecting them in a set checks that no two are
  // equal.
  for (int i = 0; i < 200; ++i) {
    const std::string id = ok::new_msg_id();
    ASSERT_EQ(id.size(), 21u);
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);

  // make fills in a fresh id, so two calls give different msg_id values.
  const auto unlock = ok::OrielApiReqUnlock::make(ok::EncryptedPassphrase{});
  EXPECT_EQ(unlock.msg_id.size(), 21u);
  EXPECT_NE(unlock.msg_id, ok::OrielApiReqUnlock::make({}).msg_id);

  // msg_id on the enum works for every variant, including the error reply.
  EXPECT_EQ(ok::OrielApiEnum(ok::OrielApiResError{"e1", ok::OrielError()}).msg_id(), "e1");

  // try_from succeeds only when the enum holds the requested reply type, giving its fields
  // directly.
  auto hello = ok::try_from<ok::OrielApiResHello>(ok::OrielApiResHello{"h", "n", "v", {}});
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->name, "n");
  auto wrong = ok::try_from<ok::OrielApiResHello>(ok::OrielApiResUnlock{"u"});
  ASSERT_FALSE(wrong);
  // On mismatch, the error's kind text is "Invalid response type: " followed by the debug form of
  // what arrived.
  EXPECT_EQ(wrong.error().kind_text(), "Invalid response type: ResUnlock(OrielApiResUnlock { msg_id: \"u\" })");
  // An error reply is also treated as a wrong type by try_from, not turned into its carried
  // OrielError; only the prefix is checked, because the nested text is long.
  auto err = ok::try_from<ok::OrielApiResUnlock>(ok::OrielApiResError{"e", ok::OrielError("NotFound")});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind_text().rfind("Invalid response type: ResError(", 0), 0u);
  EXPECT_EQ(ok::try_from<ok::OrielApiResSignByPubKey>(ok::OrielApiResNewSeed{"s", "t", {}}).error().kind_text().rfind(
                "Invalid response type: ResNewSeed(", 0),
            0u);

  // The two open replies differ only in their tag.
  Bytes a = ok::OrielApiEnum(ok::OrielApiResSecretBoxXSalsaOpenByTag{"i", Bytes{1, 2}}).serialize();
  // Both replies carry the same id and message bytes, so their encodings differ only in the tag
  // string.
  Bytes b = ok::OrielApiEnum(ok::OrielApiResCryptoBoxXSalsaOpenByPubKey{"i", Bytes{1, 2}}).serialize();
  const auto ta = hex(s("resSecretBoxXSalsaOpenByTag")), tb = hex(s("resCryptoBoxXSalsaOpenByPubKey"));
  // Offset 6 skips the map header byte and the encoded "type" key, which is one header byte plus
  // four characters; the tag's length then skips the tag string, and everything from msgId on must
  // match.
  EXPECT_EQ(Bytes(a.begin() + 6 + static_cast<long>(ta.size()), a.end()),
            Bytes(b.begin() + 6 + static_cast<long>(tb.size()), b.end()));
}

// ---------------------------------------------------------------------------------------------
// What the readers refuse, with their texts. Messages are read on the direct path (the tag
// straight from the stream, the fields from the buffered rest); the buffered path differs only
// where the table says so.

TEST(OrielApi, ReaderErrorTexts) {
  // The expected-variants list in variant order, as it appears in the unknown-variant error text.
  const std::string tags_31 =
      "one of `resError`, `reqHello`, `resHello`, `reqUnlock`, `resUnlock`, `reqGetEntry`, `resGetEntry`, "
      "`reqListEntries`, `resListEntries`, `reqNewSeed`, `resNewSeed`, `reqExportSeedByTag`, `resExportSeedByTag`, "
      "`reqImportSeed`, `resImportSeed`, `reqDeriveSeed`, `resDeriveSeed`, `reqSignByPubKey`, `resSignByPubKey`, "
      "`reqCryptoBoxXSalsaByPubKey`, `resCryptoBoxXSalsaByPubKey`, `reqCryptoBoxXSalsaOpenByPubKey`, "
      "`resCryptoBoxXSalsaOpenByPubKey`, `reqNewWkaTlsCert`, `resNewWkaTlsCert`, `reqGetWkaTlsCertPrivKey`, "
      "`resGetWkaTlsCertPrivKey`, `reqSecretBoxXSalsaByTag`, `resSecretBoxXSalsaByTag`, "
      "`reqSecretBoxXSalsaOpenByTag`, `resSecretBoxXSalsaOpenByTag`";
  // Debug text of the minimal reqHello, which many envelope cases expect when they should succeed.
  const std::string hello = "ReqHello(OrielApiReqHello { msg_id: \"id\" })";
  const std::string T_ = s("type");
  // A two-entry SeedInfo whose debug text is seed_dbg, with exportable defaulting to false when
  // absent.
  const std::string seed_info = "82" + s("ed25519PubKey") + Z32() + s("x25519PubKey") + Z32();
  const std::string Zs = std::string(43, 'A');
  const std::string seed_dbg = "SeedInfo { ed25519_pub_key: BinDataSized<32>(" + Zs + "), x25519_pub_key: BinDataSized<32>(" +
                               Zs + "), exportable: false }";
  // Prefix of a resGetEntry map up to the entryInfo key; the entry cases append only the nested
  // entry bytes.
  const std::string entry = [&] {
    return "83" + T("resGetEntry") + M() + s("entryInfo");
  }();
  // Prefix up to the message key of a reply whose message is an integer array, for testing element
  // range checks.
  const std::string box = "83" + T("resSecretBoxXSalsaOpenByTag") + M() + s("message");
  // reqSignByPubKey body without its map header, so cases can choose the entry count and which
  // entries follow.
  const std::string sign = T("reqSignByPubKey") + M() + s("pubKey") + Z32();
  struct Case {
    std::string bytes;
    std::string direct;
    // Set only where the buffered path gives a different text from the direct path.
    std::string buffered = {};  // empty: as direct
  };
  // Reader behaviours fixed by this table: an integer tag picks a variant by index, uint16 integer
  // tags and field keys are refused while uint8 and uint64 ones are accepted, and tags are
  // case-sensitive. Unknown keys are skipped with their values, but a known key may not repeat. An
  // integer field key maps to the field at that position after "type", so 00 is msgId. Array forms
  // report "invalid length" with the expected element count.
  const std::vector<Case> cases = {
      // The envelope.
      {"c0", "ERR invalid type: unit value, expected internally tagged enum OrielApiEnum"},
      {"05", "ERR invalid type: integer `5`, expected internally tagged enum OrielApiEnum"},
      {s("x"), "ERR invalid type: string \"x\", expected internally tagged enum OrielApiEnum"},
      {"82" + M() + T("reqHello"), hello},
      {"82" + T_ + "01" + M(), hello},
      {"82" + T_ + "cd0001" + M(), hello, "ERR invalid type: integer `1`, expected variant identifier"},
      {"82" + T_ + "cf0000000000000001" + M(), hello},
      {"82" + bin("type") + bin("reqHello") + M(), hello},
      {"82" + T_ + "1f" + M(), "ERR invalid value: integer `31`, expected variant index 0 <= i < 31"},
      {"82" + T_ + "ff" + M(), "ERR invalid type: integer `-1`, expected variant identifier"},
      {"82" + T_ + "c0" + M(), "ERR invalid type: unit value, expected variant identifier"},
      {"82" + T("ReqHello") + M(), "ERR unknown variant `ReqHello`, expected " + tags_31},
      {"81" + M(), "ERR missing field `type`"},
      {"80", "ERR missing field `type`"},
      {"83" + T("reqHello") + M() + T("reqHello"), "ERR duplicate field `type`"},
      {"90", "ERR missing field `type`"},
      {"91" + s("reqHello"), "ERR invalid length 0, expected struct OrielApiReqHello with 1 element"},
      {"93" + s("reqHello") + s("id") + s("x"), "ERR invalid length 2, expected 1 element in sequence"},
      {"81" + T("reqHello"), "ERR missing field `msgId`"},
      // Unknown keys are skipped with their values, repeated or not; a known key may not repeat.
      {"84" + T("reqHello") + s("zz") + "920102" + M() + s("zz") + "c0", hello},
      {"83" + T("reqHello") + M() + M(), "ERR duplicate field `msgId`"},
      {"82" + T("reqHello") + s("msg_id") + s("id"), "ERR missing field `msgId`"},
      {"82" + T("reqHello") + "00" + s("id"), hello},
      {"82" + T("reqHello") + "cc00" + s("id"), hello},
      {"82" + T("reqHello") + "cd0000" + s("id"), "ERR invalid type: integer `0`, expected field identifier"},
      {"82" + T("reqHello") + "ff" + s("id"), "ERR invalid type: integer `-1`, expected field identifier"},
      {"82" + T("reqHello") + "01" + s("id"), "ERR missing field `msgId`"},
      {"83" + T("reqHello") + M() + "c1c0", "ERR wrong msgpack marker Reserved"},
      // Session records.
      {"84" + T("resHello") + M() + s("name") + s("n") + s("version") + s("v"), "ERR missing field `serverPubKey`"},
      {"83" + T("resHello") + M() + s("version") + s("v") + s("serverPubKey") + Z32(), "ERR missing field `name`"},
      {"85" + T("resHello") + M() + s("name") + s("n") + s("version") + s("v") + s("serverPubKey") + A(42),
       "ERR invalid buffer length"},
      {"85" + T("resHello") + M() + s("name") + s("n") + s("version") + s("v") + s("serverPubKey") + A(44),
       "ERR invalid buffer length"},
      {"85" + T("resHello") + M() + s("name") + "05" + s("version") + s("v") + s("serverPubKey") + Z32(),
       "ERR invalid type: integer `5`, expected a string"},
      {"85" + T("resHello") + M() + s("name") + "c401ff" + s("version") + s("v") + s("serverPubKey") + Z32(),
       "ERR invalid value: byte array, expected a string"},
      {"94" + s("resHello") + s("id") + s("n") + s("v"), "ERR invalid length 3, expected struct OrielApiResHello with 4 elements"},
      {"83" + T("reqUnlock") + M() + s("passphrase") + "92" + Z24() + A(107), "ERR invalid buffer length"},
      {"83" + T("reqUnlock") + M() + s("passphrase") + "80", "ERR invalid type: map, expected tuple struct SecretDataSized"},
      {"83" + T("reqUnlock") + M() + s("passphrase") + "91" + Z24(),
       "ERR invalid length 1, expected tuple struct SecretDataSized with 2 elements"},
      {"83" + T("reqUnlock") + M() + s("passphrase") + "93" + Z24() + Z81() + Z81(),
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"92" + s("resUnlock") + s("id") + "", "ResUnlock(OrielApiResUnlock { msg_id: \"id\" })"},
      {"90" + std::string(""), "ERR missing field `type`"},
      {"83" + T("resError") + M() + s("error") + "80", "ERR required 'error' field"},
      {"83" + T("resError") + M() + s("error") + "92" + s("error") + s("x"), "ERR invalid type: sequence, expected a map"},
      {"82" + T("resError") + M(), "ERR missing field `error`"},
      {"92" + s("resError") + s("id"), "ERR invalid length 1, expected struct OrielApiResError with 2 elements"},
      // Entry records.
      {"83" + T("reqGetEntry") + M() + "01" + s("probe"), "ReqGetEntry(OrielApiReqGetEntry { msg_id: \"id\", tag: \"probe\" })"},
      {"83" + T("reqGetEntry") + M() + "cd0001" + s("probe"), "ERR invalid type: integer `1`, expected field identifier"},
      {entry + "83" + T_ + "01" + s("tag") + s("t") + s("seed_info") + seed_info,
       "ResGetEntry(OrielApiResGetEntry { msg_id: \"id\", entry_info: DeepLockedSeed { tag: \"t\", seed_info: " + seed_dbg + " } })"},
      {entry + "83" + T_ + "03" + s("tag") + s("t") + s("seed_info") + seed_info,
       "ERR invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {entry + "83" + T_ + "cd0001" + s("tag") + s("t") + s("seed_info") + seed_info,
       "ERR invalid type: integer `1`, expected variant identifier"},
      {entry + "83" + T("Seed") + s("tag") + s("t") + s("seed_info") + seed_info,
       "ERR unknown variant `Seed`, expected one of `seed`, `deepLockedSeed`, `wkaTlsCert`"},
      {entry + "93" + s("seed") + s("t") + seed_info,
       "ResGetEntry(OrielApiResGetEntry { msg_id: \"id\", entry_info: Seed { tag: \"t\", seed_info: " + seed_dbg + " } })"},
      {entry + "92" + s("seed") + s("t"), "ERR invalid length 1, expected struct variant OrielEntryInfo::Seed with 2 elements"},
      {entry + "90", "ERR missing field `type`"},
      {entry + "05", "ERR invalid type: integer `5`, expected internally tagged enum OrielEntryInfo"},
      {entry + "82" + s("tag") + s("t") + s("seed_info") + seed_info, "ERR missing field `type`"},
      {entry + "84" + T("seed") + s("tag") + s("t") + s("seed_info") + seed_info + T("seed"), "ERR duplicate field `type`"},
      {entry + "83" + T("wkaTlsCert") + s("tag") + s("t") + s("certInfo") + "80", "ERR missing field `cert_info`"},
      {entry + "82" + T("seed") + s("seed_info") + seed_info, "ERR missing field `tag`"},
      {entry + "83" + T("seed") + s("tag") + s("t") + s("seed_info") + "83" + s("ed25519PubKey") + Z32() +
           s("x25519PubKey") + Z32() + s("exportable") + "c0",
       "ERR invalid type: unit value, expected a boolean"},
      {entry + "83" + T("seed") + s("tag") + s("t") + s("seed_info") + "92" + Z32() + Z32(),
       "ResGetEntry(OrielApiResGetEntry { msg_id: \"id\", entry_info: Seed { tag: \"t\", seed_info: " + seed_dbg + " } })"},
      {entry + "83" + T("seed") + s("tag") + s("t") + s("seed_info") + "91" + Z32(),
       "ERR invalid length 1, expected struct SeedInfo with 3 elements"},
      {entry + "83" + T("seed") + s("tag") + s("t") + s("seed_info") + "94" + Z32() + Z32() + "c3c3",
       "ERR invalid length 4, expected 3 elements in sequence"},
      {entry + "83" + T("seed") + s("tag") + s("t") + s("seed_info") + "05",
       "ERR invalid type: integer `5`, expected struct SeedInfo"},
      {entry + "83" + T("seed") + s("tag") + s("t") + s("seed_info") + "81" + s("ed25519PubKey") + Z32(),
       "ERR missing field `x25519PubKey`"},
      {entry + "83" + T("wkaTlsCert") + s("tag") + s("t") + s("cert_info") + "83" + s("sni") + s("s") + s("digest") + A(42) +
           s("cert") + s(""),
       "ERR invalid buffer length"},
      {entry + "83" + T("wkaTlsCert") + s("tag") + s("t") + s("cert_info") + "82" + s("sni") + s("s") + s("digest") + Z32(),
       "ERR missing field `cert`"},
      {entry + "83" + T("wkaTlsCert") + s("tag") + s("t") + s("cert_info") + "05", "ERR invalid type: integer `5`, expected struct CertInfo"},
      {entry + "83" + T("wkaTlsCert") + s("tag") + s("t") + s("cert_info") + "92" + s("s") + Z32(),
       "ERR invalid length 2, expected struct CertInfo with 3 elements"},
      {"83" + T("resListEntries") + M() + s("entryList") + "90", "ResListEntries(OrielApiResListEntries { msg_id: \"id\", entry_list: [] })"},
      {"83" + T("resListEntries") + M() + s("entryList") + "80", "ERR invalid type: map, expected a sequence"},
      {"83" + T("resListEntries") + M() + s("entryList") + "92" + "83" + T("seed") + s("tag") + s("t") + s("seed_info") +
           seed_info + "82" + s("tag") + s("t") + s("seed_info") + seed_info,
       "ERR missing field `type`"},
      // Seed records.
      {"84" + T("reqNewSeed") + M() + s("tag") + s("t") + s("deepLockPassphrase") + "c0",
       "ReqNewSeed(OrielApiReqNewSeed { msg_id: \"id\", tag: \"t\", deep_lock_passphrase: None, exportable: false })"},
      {"93" + s("reqNewSeed") + s("id") + s("t"),
       "ReqNewSeed(OrielApiReqNewSeed { msg_id: \"id\", tag: \"t\", deep_lock_passphrase: None, exportable: false })"},
      {"84" + T("reqNewSeed") + M() + s("tag") + s("t") + s("exportable") + "c0", "ERR invalid type: unit value, expected a boolean"},
      {"92" + s("reqNewSeed") + s("id"), "ERR invalid length 1, expected struct OrielApiReqNewSeed with 4 elements"},
      {"84" + T("reqNewSeed") + M() + s("tag") + s("t") + s("deepLockPassphrase") + "82" + s("opsLimit") + "01" +
           s("passphrase") + ZPass(),
       "ERR missing field `memLimit`"},
      {"84" + T("reqNewSeed") + M() + s("tag") + s("t") + s("deepLockPassphrase") + "84" + s("opsLimit") + "01" +
           s("memLimit") + "01" + s("passphrase") + ZPass() + s("opsLimit") + "02",
       "ERR duplicate field `opsLimit`"},
      {"84" + T("reqNewSeed") + M() + s("tag") + s("t") + s("deepLockPassphrase") + "92" + "01" + "02",
       "ERR invalid length 2, expected struct DeepLockPassphrase with 3 elements"},
      {"84" + T("reqNewSeed") + M() + s("tag") + s("t") + s("deepLockPassphrase") + "05",
       "ERR invalid type: integer `5`, expected struct DeepLockPassphrase"},
      {"84" + T("reqNewSeed") + M() + s("tag") + s("t") + s("deepLockPassphrase") + "93" + "cf0000000100000000" + "01" + ZPass(),
       "ERR invalid value: integer `4294967296`, expected u32"},
      {"87" + T("reqImportSeed") + M() + s("senderPubKey") + Z32() + s("recipientPubKey") + Z32() + s("nonce") + nonce_seq_hex() +
           s("cipher") + "90" + s("tag") + s("t"),
       "ERR missing field `exportable`"},
      {"98" + s("reqImportSeed") + s("id") + Z32() + Z32() + "c0" + nonce_seq_hex() + "90" + s("t"),
       "ERR invalid length 7, expected struct OrielApiReqImportSeed with 8 elements"},
      {"94" + s("reqDeriveSeed") + s("id") + s("a") + "c0",
       "ERR invalid length 3, expected struct OrielApiReqDeriveSeed with 6 elements"},
      {"93" + s("reqDeriveSeed") + s("id") + s("a"),
       "ERR invalid length 3, expected struct OrielApiReqDeriveSeed with 6 elements"},
      {"85" + T("reqDeriveSeed") + M() + s("srcTag") + s("a") + s("dstTag") + s("b") + s("derivationPath") + "91cf0000000100000000",
       "ERR invalid value: integer `4294967296`, expected u32"},
      {"85" + T("reqDeriveSeed") + M() + s("srcTag") + s("a") + s("dstTag") + s("b") + s("derivationPath") + "90",
       "ReqDeriveSeed(OrielApiReqDeriveSeed { msg_id: \"id\", src_tag: \"a\", src_deep_lock_passphrase: None, dst_tag: "
       "\"b\", dst_deep_lock_passphrase: None, derivation_path: [] })"},
      {"85" + T("reqDeriveSeed") + M() + s("srcTag") + s("a") + s("dstTag") + s("b") + s("derivationPath") + "c40101",
       "ERR invalid type: byte array, expected a sequence"},
      {"84" + T("resExportSeedByTag") + M() + s("nonce") + "dc0017" + std::string(46, '0') + s("cipher") + "90",
       "ERR invalid length 23, expected an array of length 24"},
      {"84" + T("resExportSeedByTag") + M() + s("nonce") + "dc0019" + std::string(50, '0') + s("cipher") + "90",
       "ERR invalid length 25, expected 24 elements in sequence"},
      {"84" + T("resExportSeedByTag") + M() + s("nonce") + "c418" + std::string(48, '0') + s("cipher") + "90",
       "ERR invalid type: byte array, expected an array of length 24"},
      {"84" + T("resExportSeedByTag") + M() + s("nonce") + nonce_seq_hex() + s("cipher") + "c40101",
       "ERR invalid type: byte array, expected a sequence"},
      {"84" + T("resExportSeedByTag") + M() + s("nonce") + nonce_seq_hex() + s("cipher") + s("AQID"),
       "ERR invalid type: string \"AQID\", expected a sequence"},
      {"84" + T("resExportSeedByTag") + M() + s("nonce") + "dc0018" + std::string(46, '0') + "cd0100" + s("cipher") + "90",
       "ERR invalid value: integer `256`, expected u8"},
      // Signing.
      {"94" + s("reqSignByPubKey") + s("id") + Z32() + "c0",
       "ERR invalid length 3, expected struct OrielApiReqSignByPubKey with 4 elements"},
      {"95" + s("reqSignByPubKey") + s("id") + Z32() + "c0" + "9101",
       "ReqSignByPubKey(OrielApiReqSignByPubKey { msg_id: \"id\", pub_key: BinDataSized<32>(" + Zs +
           "), deep_lock_passphrase: None, data: [1] })"},
      {"85" + sign + s("deepLockPassphrase") + "c0" + s("data") + "92d001d200000002",
       "ReqSignByPubKey(OrielApiReqSignByPubKey { msg_id: \"id\", pub_key: BinDataSized<32>(" + Zs +
           "), deep_lock_passphrase: None, data: [1, 2] })"},
      {"84" + sign + s("data") + "c40101", "ERR invalid type: byte array, expected a sequence"},
      {"84" + sign + s("data") + "91cd0100", "ERR invalid value: integer `256`, expected u8"},
      {"84" + sign + s("data") + "91" + s("a"), "ERR invalid type: string \"a\", expected u8"},
      {"83" + sign, "ERR missing field `data`"},
      {"83" + T("resSignByPubKey") + M() + s("signature") + A(84), "ERR invalid buffer length"},
      {"83" + T("resSignByPubKey") + M() + s("signature") + A(87), "ERR invalid buffer length"},
      {"82" + T("resSignByPubKey") + M(), "ERR missing field `signature`"},
      // Box encryption.
      {"94" + s("reqCryptoBoxXSalsaByPubKey") + s("id") + Z32() + Z32(),
       "ERR invalid length 4, expected struct OrielApiReqCryptoBoxXSalsaByPubKey with 5 elements"},
      {"95" + s("reqSecretBoxXSalsaByTag") + s("id") + s("t") + "c0" + "9101",
       "ReqSecretBoxXSalsaByTag(OrielApiReqSecretBoxXSalsaByTag { msg_id: \"id\", tag: \"t\", deep_lock_passphrase: None, "
       "data: [1] })"},
      {"85" + T("reqCryptoBoxXSalsaByPubKey") + M() + "01" + Z32() + "02" + Z32() + "04" + "9101",
       "ReqCryptoBoxXSalsaByPubKey(OrielApiReqCryptoBoxXSalsaByPubKey { msg_id: \"id\", sender_pub_key: BinDataSized<32>(" +
           Zs + "), recipient_pub_key: BinDataSized<32>(" + Zs + "), deep_lock_passphrase: None, data: [1] })"},
      {"86" + T("reqCryptoBoxXSalsaByPubKey") + M() + "01" + Z32() + "02" + Z32() + "cc04" + "9101" + "05" + "9102",
       "ReqCryptoBoxXSalsaByPubKey(OrielApiReqCryptoBoxXSalsaByPubKey { msg_id: \"id\", sender_pub_key: BinDataSized<32>(" +
           Zs + "), recipient_pub_key: BinDataSized<32>(" + Zs + "), deep_lock_passphrase: None, data: [1] })"},
      {"85" + T("reqCryptoBoxXSalsaByPubKey") + M() + "01" + Z32() + "02" + Z32() + "cd0004" + "9101",
       "ERR invalid type: integer `4`, expected field identifier"},
      {"86" + T("reqCryptoBoxXSalsaOpenByPubKey") + M() + "01" + Z32() + "02" + Z32() + "04" + nonce_seq_hex() + "06" + "90",
       "ERR missing field `cipher`"},
      {"85" + T("reqCryptoBoxXSalsaByPubKey") + M() + s("senderPubKey") + Z32() + s("recipientPubKey") + Z32() + s("Data") + "9101",
       "ERR missing field `data`"},
      {"85" + T("reqSecretBoxXSalsaByTag") + M() + s("tag") + s("t") + s("deepLockPassphrase") + "c0" +
           s("deepLockPassphrase") + "c0",
       "ERR duplicate field `deepLockPassphrase`"},
      {box + "92" + "01" + "cd0100", "ERR invalid value: integer `256`, expected u8"},
      {box + "92" + "01" + "ff", "ERR invalid value: integer `-1`, expected u8"},
      {box + "91" + "cb3ff0000000000000", "ERR invalid type: floating point `1.0`, expected u8"},
      {box + "90", "ResSecretBoxXSalsaOpenByTag(OrielApiResSecretBoxXSalsaOpenByTag { msg_id: \"id\", message: [] })"},
      {box + "92" + "cf00000000000000c8" + "d1007f",
       "ResSecretBoxXSalsaOpenByTag(OrielApiResSecretBoxXSalsaOpenByTag { msg_id: \"id\", message: [200, 127] })"},
      // TLS certificates.
      {"83" + T("resGetWkaTlsCertPrivKey") + M() + s("privKey") + "80", "ERR invalid type: map, expected tuple struct SecretData"},
      {"83" + T("resGetWkaTlsCertPrivKey") + M() + s("privKey") + "91" + Z24(),
       "ERR invalid length 1, expected tuple struct SecretData with 2 elements"},
      {"83" + T("resGetWkaTlsCertPrivKey") + M() + s("privKey") + "92" + A(31) + s(""), "ERR invalid buffer length"},
      {"83" + T("resGetWkaTlsCertPrivKey") + M() + "01" + "92" + Z24() + s("") + "02" + "c0",
       "ResGetWkaTlsCertPrivKey(OrielApiResGetWkaTlsCertPrivKey { msg_id: \"id\", priv_key: SecretData(BinDataSized<24>(" +
           std::string(32, 'A') + "), BinData(\"\")) })"},
      {"83" + T("resGetWkaTlsCertPrivKey") + M() + s("privkey") + "92" + Z24() + s(""), "ERR missing field `privKey`"},
      {"84" + T("resNewWkaTlsCert") + M() + s("tag") + s("t") + "02" + "83" + s("sni") + s("s") + s("digest") + Z32() + s("cert") + s(""),
       "ResNewWkaTlsCert(OrielApiResNewWkaTlsCert { msg_id: \"id\", tag: \"t\", cert_info: CertInfo { sni: \"s\", digest: "
       "BinDataSized<32>(" + Zs + "), cert: BinData(\"\") } })"},
      {"84" + T("resNewWkaTlsCert") + M() + s("tag") + s("t") + "03" + "80", "ERR missing field `certInfo`"},
      {"92" + s("reqNewWkaTlsCert") + s("id"), "ERR invalid length 1, expected struct OrielApiReqNewWkaTlsCert with 2 elements"},
      {"94" + s("reqGetWkaTlsCertPrivKey") + s("id") + s("t") + s("u"), "ERR invalid length 3, expected 2 elements in sequence"},
  };
  // Every case runs on both paths; an empty buffered entry means both paths must produce the
  // direct text.
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    EXPECT_EQ(read_direct(b), c.direct) << c.bytes;
    EXPECT_EQ(read_buffered(b), c.buffered.empty() ? c.direct : c.buffered) << c.bytes;
  }
}

// Deeply nested values under an unknown key are skipped under a depth budget; the boundary lies
// between the two nested counts below.
TEST(OrielApi, NestingBudgetAndTrailingBytes) {
  // 1023 nested arrays fit in an unknown key; one more exceeds the budget.
  auto nested = [](int n) {
    // n single-element array headers wrapping the integer 1, each header adding one level.
    std::string h;
    for (int i = 0; i < n; ++i) h += "91";
    return h + "01";
  };
  // Within the budget, the unknown key "x" and its nested value are skipped and the message reads
  // normally.
  EXPECT_EQ(read_direct(hex("83" + T("reqHello") + M() + s("x") + nested(1022))),
            "ReqHello(OrielApiReqHello { msg_id: \"id\" })");
  // One level more makes the skip fail with the depth error, rather than the key being ignored.
  EXPECT_EQ(read_direct(hex("83" + T("reqHello") + M() + s("x") + nested(1023))), "ERR depth limit exceeded");
  // Bytes after the message are not looked at.
  EXPECT_EQ(read_direct(hex("82" + T("reqHello") + M() + "c1c1")), "ReqHello(OrielApiReqHello { msg_id: \"id\" })");
}

// Writes the seed inputs of the fuzz target when QM_WRITE_FUZZ_SEEDS names a folder:
//   QM_WRITE_FUZZ_SEEDS=fuzz/corpus/oriel_api_fuzz ./oriel_keystore_api_test --gtest_filter='*FuzzSeeds*'
TEST(OrielApi, FuzzSeeds) {
  // Without the variable the test is skipped, so normal runs write nothing.
  const char* dir = std::getenv("QM_WRITE_FUZZ_SEEDS");
  if (!dir) GTEST_SKIP() << "QM_WRITE_FUZZ_SEEDS is not set";
  const auto samples = full_samples();
  // Seeds are drawn from full_samples by position, so each file name depends on the variant order
  // that full_samples keeps; the signing request is written in array form so the corpus also
  // covers positional reading.
  const std::pair<const char*, Bytes> seeds[] = {
      {"req_hello.bin", samples[1].serialize()},
      {"res_error.bin", samples[0].serialize()},
      {"res_list_entries.bin", samples[8].serialize()},
      {"req_new_seed.bin", samples[9].serialize()},
      {"req_sign_array.bin", to_array_form(ok::OrielApiEnum(ok::OrielApiReqSignByPubKey{"id", {}, std::nullopt, Bytes{1, 200}}).serialize())},
      {"res_export_seed.bin", samples[12].serialize()},
      {"res_new_wka_tls_cert.bin", samples[24].serialize()},
      {"res_get_wka_priv_key.bin", samples[26].serialize()},
  };
  // Creates the folder and any missing parents before files are opened in it.
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : seeds) {
    // Binary mode writes the bytes unchanged; an existing file of the same name is overwritten.
    std::ofstream f(std::filesystem::path(dir) / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}
