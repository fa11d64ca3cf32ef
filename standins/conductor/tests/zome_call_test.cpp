/*
 * Checks the conductor's signature check on zome calls and the wire form of app requests and
 * answers. Keys makes a fresh libsodium signing pair, and call_by fills every call field and signs
 * the digest of unsigned_part with it. The tests then verify that call, alter one field at a time,
 * and decode or encode app messages against fixed bytes. The bytes of the signing digest are not
 * pinned here.
 */
#include "quillmesh_conductor_standin/zome_call.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "quillmesh_conductor_standin/app_api.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

namespace quillmesh_conductor_standin {
namespace {

using quillmesh_serialized_bytes::testing::enc;
using quillmesh_serialized_bytes::testing::hex;
using quillmesh_serialized_bytes::testing::to_hex;

template <class H>
H hash_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> core{};
  core.fill(fill);
  return H::from_core(core);
}

struct Keys {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  Keys() {
    // sodium_init returns 0, or 1 if already initialized, and only a negative result is a failure,
    // so building several Keys is fine.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    // The pair is random, so two Keys objects, such as keys and other below, always hold different
    // keys.
    crypto_sign_keypair(pk.data(), sk.data());
  }
  // The agent key wraps the raw public key, so the verifier can take the key back out of the
  // provenance.
  AgentPubKey agent() const { return AgentPubKey::from_core(pk); }
};

// cap_secret stays at its default, so the cap secret case below changes it from unset to a value.
ZomeCall call_by(const Keys& keys) {
  ZomeCall c;
  c.cell_id = CellId{hash_of<quill_hash::DnaHash>(0x11), keys.agent()};
  c.zome_name = ZomeName{"vintor"};
  c.fn_name = FunctionName{"create_post"};
  c.payload = ExternIO{{0x81, 0xa1, 0x61, 0x01}};
  c.provenance = keys.agent();
  c.nonce.bytes.fill(0x42);
  c.expires_at = Timestamp{1'700'000'000'000'000};
  // The detached signature covers only the digest of unsigned_part. value() throws if no digest
  // can be made.
  const auto digest = signing_digest(unsigned_part(c)).value();
  crypto_sign_detached(c.signature.bytes.data(), nullptr, digest.data(), digest.size(), keys.sk.data());
  return c;
}

// The signing bytes themselves are pinned by the zome types' own tests; here the conductor's
// check of a signature made over them.

TEST(ZomeCall, ASignedCallVerifies) {
  const Keys keys;
  EXPECT_TRUE(verify_signature(call_by(keys)));
}

TEST(ZomeCall, AnyChangedFieldFailsTheCheck) {
  const Keys keys;
  const Keys other;
  CapSecret secret;
  secret.bytes.fill(9);
  // The provenance case keeps a signature that is valid for keys, yet it still fails because the
  // claimed key is different.
  const std::pair<const char*, std::function<void(ZomeCall&)>> changes[] = {
      {"payload byte", [](ZomeCall& c) { c.payload.bytes[0] ^= 1; }},
      {"nonce byte", [](ZomeCall& c) { c.nonce.bytes[31] ^= 1; }},
      {"zome name", [](ZomeCall& c) { c.zome_name.text += "x"; }},
      {"function name", [](ZomeCall& c) { c.fn_name.text = "delete_post"; }},
      {"cap secret", [&](ZomeCall& c) { c.cap_secret = secret; }},
      {"expiry", [](ZomeCall& c) { c.expires_at.micros += 1; }},
      {"cell", [](ZomeCall& c) { c.cell_id.dna_hash = hash_of<quill_hash::DnaHash>(0x12); }},
      {"provenance", [&](ZomeCall& c) { c.provenance = other.agent(); }},
      {"signature byte", [](ZomeCall& c) { c.signature.bytes[0] ^= 0x80; }},
  };
  // Each change starts from a freshly signed call. Every failure must give the same message, so
  // the error does not say which field was changed.
  for (const auto& [what, change] : changes) {
    ZomeCall c = call_by(keys);
    change(c);
    auto r = verify_signature(c);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), "the signature does not match the call and its provenance key") << what;
  }
}

TEST(AppMessages, RequestsReadAsTheUiSendsThem) {
  const Keys keys;
  const ZomeCall call = call_by(keys);
  // {"type": "call_zome", "data": {nine fields by name}}, an absent secret as nil.
  sb::Writer w;
  w.map(2);
  w.str("type");
  w.str("call_zome");
  w.str("data");
  w.raw(enc(call));
  auto req = sb::decode<AppRequest>(w.bytes());
  ASSERT_TRUE(req) << req.error().text;
  EXPECT_EQ(std::get<app_request::CallZome>(req->as_variant()).call, call);
  // Pins the first ten bytes of the call's encoding, which fixes how its map and first field are
  // laid out.
  EXPECT_EQ(to_hex(enc(call)).substr(0, 20), "89a763656c6c5f6964" "92");

  auto info = sb::decode<AppRequest>(hex("82 a474797065 a86170705f696e666f a464617461 81 b0696e7374616c6c65645f6170705f6964 a6 76696e746f72"));
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(std::get<app_request::AppInfo>(info->as_variant()).installed_app_id, "vintor");

  // An unknown type tag must fail to decode, with an error naming the tag as it was received.
  auto other = sb::decode<AppRequest>(hex("82 a474797065 a7 6c6973745f6170 a464617461 c0"));
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().text.find("unknown variant `list_ap`"), std::string::npos) << other.error().text;
}

TEST(AppMessages, AnswersAreTaggedMaps) {
  // Each answer is a two-entry map of type and data. These fixed bytes pin the tag names and how
  // each payload is laid out.
  EXPECT_EQ(to_hex(enc(AppResponse{app_response::AppInfo{}})), "82a474797065a86170705f696e666fa464617461c0");
  EXPECT_EQ(to_hex(enc(AppResponse{app_response::ZomeCalled{ExternIO{{0xc0}}}})),
            "82a474797065ab7a6f6d655f63616c6c6564a464617461c401c0");
  EXPECT_EQ(to_hex(enc(AppResponse{app_response::Error{capi::ExternalApiWireError{capi::wire_error::ZomeCallUnauthorized{"no"}}}})),
            "82a474797065a56572726f72a46461746182a474797065b67a6f6d655f63616c6c5f756e617574686f72697a6564a464617461a26e6f");
}

}  // namespace
}  // namespace quillmesh_conductor_standin
