// The unsigned zome call: its signing bytes, byte for byte, and their digest; the signed call.
#include "quillmesh_zome_types/zome_io.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_zome_types;
namespace sbt = quillmesh_serialized_bytes::testing;
using sbt::hex;
using sbt::to_hex;

namespace {

// Independently computed: the hashes with their locations, the map and its BLAKE2b-256 digest.
const std::string kAgentRaw = "842024" + std::string(64, '1') + "fd41afb7";
// The raw 39-byte forms `hash_of` should give: a 3-byte prefix, the 32 fill bytes (0x11 for the
// agent, 0x22 for the DNA) and 4 trailing bytes.
const std::string kDnaRaw = "842d24" + std::string(64, '2') + "be134964";

// A hash of type H whose 32 core bytes all hold `fill`; `from_core` supplies the rest of the raw
// form, which is checked against `kAgentRaw`.
template <class H>
H hash_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> core{};
  core.fill(fill);
  return H::from_core(core);
}

// A 64-byte secret whose byte i is 3·i, so it starts 0, 3, 6, 9, 12; the printed-form test
// searches for exactly that run.
CapSecret secret() {
  CapSecret s;
  for (std::size_t i = 0; i < s.bytes.size(); ++i) s.bytes[i] = static_cast<std::uint8_t>(i * 3);
  return s;
}

// The call behind the golden bytes: one agent is both provenance and cell agent, the nonce counts
// 0 to 31, and the expiry is 1.7e15 microseconds.
ZomeCallUnsigned fixed_call() {
  ZomeCallUnsigned u;
  u.provenance = hash_of<AgentPubKey>(0x11);
  u.cell_id = CellId{hash_of<quill_hash::DnaHash>(0x22), u.provenance};
  u.zome_name = ZomeName{"vintor"};
  u.fn_name = FunctionName{"create_post"};
  u.payload = ExternIO{{0x81, 0xa1, 0x61, 0x01}};
  for (std::size_t i = 0; i < u.nonce.bytes.size(); ++i) u.nonce.bytes[i] = static_cast<std::uint8_t>(i);
  u.expires_at = Timestamp{1'700'000'000'000'000};
  return u;
}

std::string signing_hex(const ZomeCallUnsigned& u) { return to_hex(signing_bytes(u).value().bytes); }
std::string digest_hex(const ZomeCallUnsigned& u) {
  const auto d = signing_digest(u).value();
  return to_hex(sb::Bytes(d.begin(), d.end()));
}

TEST(ZomeCallUnsigned, GoldenSigningBytesAndDigest) {
  const ZomeCallUnsigned base = fixed_call();
  const auto& agent = base.provenance.raw();
  ASSERT_EQ(to_hex(sb::Bytes(agent.begin(), agent.end())), kAgentRaw);
  // A MessagePack map of 8 entries (0x88), each key a short text; each hash is a 39-byte binary
  // (c4 27), and the cell id is a two-element array (0x92) of the DNA hash and then the agent.
  const std::string head = "88" "aa70726f76656e616e6365" "c427" + kAgentRaw +
                           "a763656c6c5f6964" "92" "c427" + kDnaRaw + "c427" + kAgentRaw +
                           "a97a6f6d655f6e616d65" "a676696e746f72" "a7666e5f6e616d65" "ab6372656174655f706f7374"
                           "aa6361705f736563726574";
  // The payload as a 4-byte binary, the nonce as a 32-byte binary (c4 20) of 0 to 31, and the
  // expiry as an unsigned 64-bit integer (cf), since 1.7e15 exceeds 32 bits.
  const std::string tail = "a77061796c6f6164" "c404" "81a16101"
                           "a56e6f6e6365" "c420" "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                           "aa657870697265735f6174" "cf" "00060a24181e4000";
  const CapSecret s = secret();
  const struct {
    const char* what;
    std::optional<CapSecret> cap_secret;
    std::string secret_hex;
    std::string digest;
  } cases[] = {
      {"without a secret: the key stays, with nil", std::nullopt, "c0",
       "380f5a231e139091ada53c407baa04ba201138f8e7791f6fc9300b7ffe33eba0"},
      {"with a secret: a binary of 64", s, "c440" + to_hex(sb::Bytes(s.bytes.begin(), s.bytes.end())),
       "eb2146ebf23eb6cb0bfe94230258dc73bd9869a15e10e38cb2193d4338ffd946"},
  };
  // Only the secret changes between cases, so it alone sits between `head` and `tail`, either as
  // nil (c0) or as a 64-byte binary (c4 40).
  for (const auto& c : cases) {
    ZomeCallUnsigned u = fixed_call();
    u.cap_secret = c.cap_secret;
    EXPECT_EQ(signing_hex(u), head + c.secret_hex + tail) << c.what;
    EXPECT_EQ(digest_hex(u), c.digest) << c.what;
  }
}

// Each change must come out in MessagePack's shortest form for its size, and the map must keep all
// eight keys.
TEST(ZomeCallUnsigned, SmallestFormsOfEachField) {
  const struct {
    const char* what;
    std::function<void(ZomeCallUnsigned&)> change;
    std::string piece;  // hex that must appear in the bytes
  } cases[] = {
      {"empty payload", [](ZomeCallUnsigned& u) { u.payload.bytes.clear(); }, "a77061796c6f6164c400a5"},
      {"payload of 255 bytes", [](ZomeCallUnsigned& u) { u.payload.bytes.assign(255, 1); }, "a77061796c6f6164c4ff01"},
      {"payload of 256 bytes", [](ZomeCallUnsigned& u) { u.payload.bytes.assign(256, 1); }, "a77061796c6f6164c5010001"},
      {"payload of 65536 bytes", [](ZomeCallUnsigned& u) { u.payload.bytes.assign(65536, 1); },
       "a77061796c6f6164c60001000001"},
      {"zome name of 31 bytes", [](ZomeCallUnsigned& u) { u.zome_name.text.assign(31, 'z'); }, "a97a6f6d655f6e616d65bf7a"},
      {"zome name of 32 bytes", [](ZomeCallUnsigned& u) { u.zome_name.text.assign(32, 'z'); }, "a97a6f6d655f6e616d65d9207a"},
      {"function name of 256 bytes", [](ZomeCallUnsigned& u) { u.fn_name.text.assign(256, 'f'); },
       "a7666e5f6e616d65da010066"},
      {"expiry 0", [](ZomeCallUnsigned& u) { u.expires_at = Timestamp{0}; }, "aa657870697265735f617400"},
      {"negative expiry", [](ZomeCallUnsigned& u) { u.expires_at = Timestamp{-1}; }, "aa657870697265735f6174ff"},
      {"expiry before 1970, wider", [](ZomeCallUnsigned& u) { u.expires_at = Timestamp{-40000}; },
       "aa657870697265735f6174d2ffff63c0"},
  };
  // Worked examples: a 255-byte payload fits bin8 (c4 ff), but 256 bytes need bin16 (c5 0100) and
  // 65536 need bin32; 31 text bytes fit a fixstr (bf), while 32 need str8 (d9 20); -1 is a
  // one-byte negative fixint (ff), while -40000 is below the 16-bit range and takes int32 (d2).
  for (const auto& c : cases) {
    ZomeCallUnsigned u = fixed_call();
    c.change(u);
    const std::string bytes = signing_hex(u);
    EXPECT_NE(bytes.find(c.piece), std::string::npos) << c.what;
    EXPECT_EQ(bytes.substr(0, 2), "88") << c.what;
  }
}

// Each change alters one field alone, the secret going from absent to present, and must change the
// digest; the repeat first shows that the digest is stable, so any difference comes from the
// change.
TEST(ZomeCallUnsigned, EveryFieldTakesPartInTheDigest) {
  const std::string base = digest_hex(fixed_call());
  EXPECT_EQ(digest_hex(fixed_call()), base);
  const std::pair<const char*, std::function<void(ZomeCallUnsigned&)>> changes[] = {
      {"provenance", [](ZomeCallUnsigned& u) { u.provenance = hash_of<AgentPubKey>(0x12); }},
      {"cell DNA", [](ZomeCallUnsigned& u) { u.cell_id.dna_hash = hash_of<quill_hash::DnaHash>(0x23); }},
      {"cell agent", [](ZomeCallUnsigned& u) { u.cell_id.agent_pub_key = hash_of<AgentPubKey>(0x12); }},
      {"zome name", [](ZomeCallUnsigned& u) { u.zome_name.text += "x"; }},
      {"function name", [](ZomeCallUnsigned& u) { u.fn_name.text = "delete_post"; }},
      {"cap secret", [](ZomeCallUnsigned& u) { u.cap_secret = CapSecret{}; }},
      {"payload", [](ZomeCallUnsigned& u) { u.payload.bytes[0] ^= 1; }},
      {"nonce", [](ZomeCallUnsigned& u) { u.nonce.bytes[31] ^= 1; }},
      {"expiry", [](ZomeCallUnsigned& u) { u.expires_at.micros += 1; }},
  };
  for (const auto& [what, change] : changes) {
    ZomeCallUnsigned u = fixed_call();
    change(u);
    EXPECT_NE(digest_hex(u), base) << what;
  }
}

// A signed call keeps the given signature and gives back exactly the unsigned call it came from.
TEST(ZomeCall, SignedFromUnsignedAndBack) {
  ZomeCallUnsigned u = fixed_call();
  u.cap_secret = secret();
  quillmesh::Signature sig;
  sig.bytes.fill(0x5a);
  const ZomeCall call = signed_call(u, sig);
  EXPECT_EQ(call.signature, sig);
  EXPECT_EQ(unsigned_part(call), u);

  // Written as the map of its nine fields in their own order, and read back on both paths.
  const sb::Bytes bytes = sbt::enc(call);
  // A nine-entry map (0x89) that opens with the cell id key and its two-element array, since
  // `ZomeCall` declares `cell_id` first.
  EXPECT_EQ(to_hex(bytes).substr(0, 20), "89a763656c6c5f696492");
  EXPECT_EQ(sb::decode<ZomeCall>(bytes).value(), call);
  EXPECT_EQ(sb::decode_buffered<ZomeCall>(bytes).value(), call);
}

// The debug text shows a present secret only as `kCapSecretDebug`, while the nonce still prints in
// decimal.
TEST(ZomeCall, PrintedFormsHideTheSecret) {
  ZomeCallUnsigned u = fixed_call();
  u.cap_secret = secret();
  const std::string text = sb::to_debug(u);
  EXPECT_NE(text.find("cap_secret: Some(" + std::string(quillmesh_integrity_types::kCapSecretDebug) + ")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("nonce: [0, 1, 2,"), std::string::npos) << text;
  // Neither the secret's bytes in decimal nor in hex.
  EXPECT_EQ(text.find("0, 3, 6, 9"), std::string::npos) << text;
  // 0c is the fifth secret byte, 12, written in hex.
  EXPECT_EQ(text.find("000306090c"), std::string::npos) << text;
  // The signed call's printed form hides the secret too.
  EXPECT_EQ(sb::to_debug(signed_call(u, {})).find("0, 3, 6, 9"), std::string::npos);
}

}  // namespace
