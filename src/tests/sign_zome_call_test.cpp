// The zome-call signing command without the web view: its argument record in both shapes and
// every refusal, the answer's exact JSON, and signing through a keystore, the stand-in keystore
// process included, with the keystore client's lock serialising concurrent calls.
#include "commands/sign_zome_call.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include <nlohmann/json.hpp>

#include "oriel_keystore_standin/testing/keystores.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"
#include "shared_state.hpp"

namespace quillmesh_marjoram::commands {
namespace {

namespace qa = qm::async;
namespace kt = oriel_keystore_standin::testing;
namespace oka = oriel_keystore_api;
namespace qk = quillmesh_keystore;
namespace zt = quillmesh_zome_types;
namespace sb = quillmesh_serialized_bytes;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using SignResult = qm::Result<std::string, std::string>;

// Every argument refusal starts with this prefix; the Refusals table holds only the text after it.
const std::string kArgError = "invalid args `zomeCallUnsigned` for command `sign_zome_call`: ";

template <class H>
H hash_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> core{};
  core.fill(fill);
  return H::from_core(core);
}

// Copies each byte into an int so the JSON holds plain numbers, e.g. [17,17,...].
json numbers(std::span<const std::uint8_t> bytes) { return json(std::vector<int>(bytes.begin(), bytes.end())); }
// n copies of value; numbers(32, 7) is the nonce call_object puts in by default.
json numbers(std::size_t n, int value) { return json(std::vector<int>(n, value)); }

// The UI's own client: an object with every key but `cap_secret`, the agent in its text form.
json call_object(const quill_hash::AgentPubKey& agent, std::uint8_t nonce_fill = 7) {
  // The DNA hash is filled with 0x22, so it differs from the 0x11 agent and the two halves of
  // cell_id can be told apart.
  const auto dna = hash_of<quill_hash::DnaHash>(0x22);
  return json{{"provenance", agent.to_text()},
              {"cell_id", json::array({numbers(dna.raw()), numbers(agent.raw())})},
              {"zome_name", "vintor"},
              {"fn_name", "create_post"},
              {"payload", "abc"},
              {"nonce", numbers(32, nonce_fill)},
              {"expires_at", 1'700'000'000'000'000}};
}
// Wraps the record under the one key the command reads; leaving it out is the "no
// zomeCallUnsigned" refusal.
json args_of(json call) { return json{{"zomeCallUnsigned", std::move(call)}}; }

// The same record as the eight-element array, `cap_secret` null.
json call_array(const json& object) {
  // Positions 0 to 7 are provenance, cell_id, zome_name, fn_name, cap_secret, payload, nonce and
  // expires_at. The seven- and nine-element cases show that exactly eight are required.
  return json::array({object["provenance"], object["cell_id"], object["zome_name"], object["fn_name"], nullptr,
                      object["payload"], object["nonce"], object["expires_at"]});
}

// value() throws on a refusal, so this is only used with arguments the test knows parse.
zt::ZomeCallUnsigned unsigned_of(const json& args) {
  return read_sign_zome_call_args(args).value().into_unsigned();
}

// Reduces a parse to "OK" or its error text, so each table row compares one string.
std::string outcome(const json& args) {
  auto r = read_sign_zome_call_args(args);
  return r ? "OK" : r.error();
}

const quill_hash::AgentPubKey kAgent = hash_of<quill_hash::AgentPubKey>(0x11);

TEST(SignZomeCallArgs, Refusals) {
  const json good = call_object(kAgent);
  // with replaces or adds one key in a copy of the good object; without drops one. Neither changes
  // good.
  auto with = [&](const char* key, json value) {
    json c = good;
    c[key] = std::move(value);
    return args_of(c);
  };
  auto without = [&](const char* key) {
    json c = good;
    c.erase(key);
    return args_of(c);
  };
  // Erasing index 7 drops expires_at and leaves seven elements; nine gets an extra trailing 1.
  json seven = call_array(good);
  seven.erase(7);
  json nine = call_array(good);
  nine.push_back(1);
  // The cap_secret length refusals share this text, with the length given appended, e.g. "got 63
  // bytes".
  const std::string bad_len = "invalid value: byte array, expected 64 bytes, got ";
  const struct {
    const char* what;
    json args;
    std::string error;  // after the argument-error prefix; empty: accepted
  } cases[] = {
      {"object form", args_of(good), ""},
      {"array form", args_of(call_array(good)), ""},
      {"no zomeCallUnsigned", json::object(), "command sign_zome_call missing required key zomeCallUnsigned"},
      {"record null", args_of(nullptr), "invalid type: unit value, expected struct ZomeCallUnsignedWeb"},
      {"record a string", args_of("x"), "invalid type: string \"x\", expected struct ZomeCallUnsignedWeb"},
      {"seven elements", args_of(seven), "invalid length 7, expected struct ZomeCallUnsignedWeb with 8 elements"},
      {"nine elements", args_of(nine), "invalid length 9, expected fewer elements in array"},
      {"no nonce", without("nonce"), "missing field `nonce`"},
      {"no provenance", without("provenance"), "missing field `provenance`"},
      {"nonce of 31", with("nonce", numbers(31, 1)), "invalid length 31, expected an array of length 32"},
      {"nonce of 33", with("nonce", numbers(33, 1)), "invalid length 33, expected an array of length 32"},
      {"nonce byte 256", with("nonce", json::array({1, 256})), "invalid value: integer `256`, expected u8"},
      {"nonce as text", with("nonce", std::string(32, 'n')),
       "invalid type: string \"" + std::string(32, 'n') + "\", expected an array of length 32"},
      {"secret of 63", with("cap_secret", numbers(63, 1)), bad_len + "63 bytes"},
      {"secret of 0", with("cap_secret", json::array()), bad_len + "0 bytes"},
      {"secret as text", with("cap_secret", "s"), "invalid type: string \"s\", expected a byte array of length 64"},
      {"a DNA hash as provenance", with("provenance", numbers(hash_of<quill_hash::DnaHash>(1).raw())),
       "QuillHash error: BadPrefix(\"AgentPubKey\", [132, 45, 36])"},
      {"provenance of 38 numbers", with("provenance", numbers(38, 1)),
       "QuillHash serialized representation must be exactly 39 bytes"},
      {"cell of one hash", with("cell_id", json::array({numbers(hash_of<quill_hash::DnaHash>(1).raw())})),
       "invalid length 1, expected tuple struct CellId with 2 elements"},
      {"zome name a number", with("zome_name", 5), "invalid type: integer `5`, expected a string"},
      {"function name an array", with("fn_name", json::array()), "invalid type: sequence, expected a string"},
      {"payload an object", with("payload", json::object()), "invalid type: map, expected byte array"},
      {"payload byte 1.5", with("payload", json::array({1.5})), "invalid type: floating point `1.5`, expected u8"},
      {"expiry as text", with("expires_at", "1"), "invalid type: string \"1\", expected i64"},
  };
  // An empty error means the case must parse to "OK"; otherwise the prefix plus its text must
  // match exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.args), c.error.empty() ? "OK" : kArgError + c.error) << c.what;
  }
}

TEST(SignZomeCallArgs, BothShapesGiveTheSameCall) {
  // In the object form cap_secret is absent, so the secret is none. The payload "abc" becomes the
  // bytes 97 98 99, and the provenance text decodes to kAgent.
  json object = call_object(kAgent);
  const zt::ZomeCallUnsigned from_object = unsigned_of(args_of(object));
  EXPECT_EQ(from_object.cap_secret, std::nullopt);
  EXPECT_EQ(from_object.payload.bytes, (sb::Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(from_object.provenance, kAgent);
  // The array form, with cap_secret null in position 4, must give an equal record.
  EXPECT_EQ(unsigned_of(args_of(call_array(object))), from_object);

  // Keys in another order, an unknown key, the payload as numbers and the secret given as null:
  // the same call, so the same bytes to sign.
  const auto reordered = json::parse(R"({"zomeCallUnsigned": {"expires_at": 1700000000000000, "extra": [1],
      "cap_secret": null, "payload": [97, 98, 99], "nonce": )" + numbers(32, 7).dump() + R"(, "fn_name": "create_post",
      "zome_name": "vintor", "cell_id": )" + object["cell_id"].dump() + R"(, "provenance": )" + numbers(kAgent.raw()).dump() + "}}");
  // An equal record and an equal signing digest: the signature covers the same bytes whatever the
  // JSON shape.
  EXPECT_EQ(unsigned_of(reordered), from_object);
  EXPECT_EQ(zt::signing_digest(unsigned_of(reordered)).value(), zt::signing_digest(from_object).value());
}

TEST(SignZomeCallAnswer, NineKeysInOrderEveryByteFieldAsNumbers) {
  json object = call_object(kAgent);
  // A 64-byte secret, payload bytes at both ends of the range and a name holding quotes check that
  // each survives into the answer.
  object["cap_secret"] = numbers(64, 3);
  object["payload"] = json::array({0, 255});
  object["zome_name"] = "say \"hi\"";
  zt::ZomeCallUnsigned u = unsigned_of(args_of(object));
  quillmesh::Signature sig;
  // A signature of 64 nines, easy to spot in the expected text.
  sig.bytes.fill(9);
  const std::string answer = zome_call_json(zt::signed_call(u, sig));

  // ordered_json keeps keys in the order of the text, so the loop sees the answer's own key order.
  const auto parsed = ordered_json::parse(answer);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cell_id", "zome_name", "fn_name", "payload", "cap_secret", "provenance",
                                            "signature", "nonce", "expires_at"}));
  auto n = [](std::span<const std::uint8_t> b) { return numbers(b).dump(); };
  // The provenance came in its text form and goes back as its 39 numbers.
  const std::string want = "{\"cell_id\":[" + n(hash_of<quill_hash::DnaHash>(0x22).raw()) + "," + n(kAgent.raw()) +
                           "],\"zome_name\":\"say \\\"hi\\\"\",\"fn_name\":\"create_post\",\"payload\":[0,255]"
                           ",\"cap_secret\":" + numbers(64, 3).dump() + ",\"provenance\":" + n(kAgent.raw()) +
                           ",\"signature\":" + numbers(64, 9).dump() + ",\"nonce\":" + numbers(32, 7).dump() +
                           ",\"expires_at\":1700000000000000}";
  // The whole answer, with no spaces, compared byte for byte, including the escaped quotes in
  // zome_name.
  EXPECT_EQ(answer, want);

  // With no secret the answer holds cap_secret as null, and a negative expiry is written as it is.
  u.cap_secret.reset();
  u.expires_at = quillmesh::Timestamp{-5};
  const auto without = ordered_json::parse(zome_call_json(zt::signed_call(u, sig)));
  EXPECT_TRUE(without["cap_secret"].is_null());
  EXPECT_EQ(without["expires_at"], -5);
}

// ----- signing -----

// Runs the command on the run time; the caller keeps `args` alive until the future is ready.
std::future<SignResult> start(qa::Runtime& rt, SharedKeystoreClient& keystore, const json& args) {
  // The promise is shared because the coroutine may outlive this function. keystore and args are
  // captured by reference, hence the caller's duty to keep them alive.
  auto done = std::make_shared<std::promise<SignResult>>();
  auto future = done->get_future();
  qa::spawn(rt.executor(), [&keystore, &args, done]() -> qa::Task<void> {
    // Success or refusal, the result of sign_zome_call goes into the future unchanged.
    done->set_value(co_await sign_zome_call(keystore, args));
  });
  return future;
}

// The answer's own fields, checked against the provenance key with libsodium.
bool verifies(const std::string& answer) {
  // Removes the signature and reads the rest back as arguments, so the answer's numeric provenance
  // must parse too. It then recomputes the digest and checks it against the provenance's 32-byte
  // core. It returns false if libsodium cannot start or the signature is not crypto_sign_BYTES
  // long.
  const auto a = json::parse(answer);
  json call = a;
  call.erase("signature");
  const zt::ZomeCallUnsigned u = unsigned_of(args_of(call));
  const auto digest = zt::signing_digest(u).value();
  const auto sig = a["signature"].get<std::vector<std::uint8_t>>();
  if (sodium_init() < 0 || sig.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(sig.data(), digest.data(), digest.size(), u.provenance.core().data()) == 0;
}

// The stand-in keystore as its own process, as the launcher runs it, with one agent key.
struct KeystoreProcessFixture {
  // The keystore process starts first, because the client is created from its URL with kPass. A
  // new seed named "agent" is then made, and its Ed25519 public key becomes the agent's core.
  KeystoreProcessFixture() {
    keystore.start();
    const auto url = qm::url::Url::parse(keystore.url()).value();
    shared.emplace(qa::block_on(rt.executor(), qk::MetaOrielClient::create(url, kPass)).value());
    auto seed = qa::block_on(rt.executor(), shared->client.current_client().new_seed("agent", std::nullopt, false)).value();
    agent = quill_hash::AgentPubKey::from_core(std::span<const std::uint8_t, 32>(seed.ed25519_pub_key.bytes()));
  }
  static constexpr const char* kPass = "correct horse";
  // Members initialise in declaration order: folder before the keystore that uses its path, and rt
  // before the constructor body runs tasks on it.
  kt::TempFolder folder;
  kt::ServerProcess keystore{folder.path(), kPass};
  qa::Runtime rt{2};
  // Optional because the shared client can only be built in the constructor body, from the created
  // client.
  std::optional<SharedKeystoreClient> shared;
  quill_hash::AgentPubKey agent;
};

TEST(SignZomeCall, SignedByTheKeystoreProcess) {
  KeystoreProcessFixture ks;
  json object = call_object(ks.agent);
  object["cap_secret"] = numbers(64, 5);
  const json args = args_of(object);
  auto signed_call = qa::block_on(ks.rt.executor(), sign_zome_call(*ks.shared, args));
  ASSERT_TRUE(signed_call) << signed_call.error();
  EXPECT_TRUE(verifies(*signed_call));
  const auto answer = json::parse(*signed_call);
  EXPECT_EQ(answer["cap_secret"], numbers(64, 5));
  EXPECT_EQ(answer["provenance"], numbers(ks.agent.raw()));
  EXPECT_EQ(answer["payload"], json::array({97, 98, 99}));

  // Calls at once, one long expired: each signed, each over its own digest.
  std::vector<json> many;
  // Nonce fill i gives six different records and so six different digests.
  for (std::uint8_t i = 0; i < 6; ++i) many.push_back(args_of(call_object(ks.agent, i)));
  // An expiry of 1 lies long past, yet that call must still be signed.
  many[0]["zomeCallUnsigned"]["expires_at"] = 1;
  std::vector<std::future<SignResult>> results;
  // All six are started before any is waited on, so they overlap on the two-thread runtime.
  for (const auto& a : many) results.push_back(start(ks.rt, *ks.shared, a));
  for (auto& r : results) {
    auto got = r.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(verifies(*got));
  }

  // A key the keystore does not hold: refused, and the lock is free again.
  const json stranger = args_of(call_object(hash_of<quill_hash::AgentPubKey>(0x33)));
  // Agent 0x33 has no key in the keystore, so signing fails.
  auto refused = qa::block_on(ks.rt.executor(), sign_zome_call(*ks.shared, stranger));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to sign zome call: ")) << refused.error();
  // The mutex can be taken only if the failed call let go of it.
  EXPECT_TRUE(ks.shared->mutex.try_lock().has_value());
}

TEST(SignZomeCall, ConcurrentCallsTakeTurnsAtTheKeystore) {
  kt::ScriptedKeystore keystore;
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  std::atomic<int> signings{0};
  oka::BinDataSized<64>::Array sig_bytes{};
  sig_bytes.fill(0x5a);
  // The first signing waits for the gate and then fails; the next one succeeds.
  keystore.set_script([&, pub = keystore.key().pub](const oka::OrielApiEnum& msg) -> std::vector<kt::Out> {
    // Requests other than signing get the standard reply for the scripted key. The first signing
    // blocks on the gate and then returns an error; later ones answer with 64 bytes of 0x5a.
    if (msg.get_if<oka::OrielApiReqSignByPubKey>() == nullptr) return kt::standard_reply(msg, pub);
    if (++signings == 1) {
      gate.wait();
      return {oka::OrielApiEnum(oka::OrielApiResError{msg.msg_id(), oka::OrielError("Other", "keystore says no")})};
    }
    return {oka::OrielApiEnum(oka::OrielApiResSignByPubKey{msg.msg_id(), oka::BinDataSized<64>(sig_bytes)})};
  });
  struct OpenOnExit {
    std::promise<void>& p;
    // Opens the gate if a failed ASSERT leaves the test early, so the blocked script is not left
    // waiting. If the test already opened it, set_value throws future_error, which is dropped
    // here.
    ~OpenOnExit() {
      try {
        p.set_value();
      } catch (const std::future_error&) {
      }
    }
  } open_on_exit{open};

  qa::Runtime rt(2);
  qk::MetaOrielClientTimings timings;
  // A day-long check interval, far longer than the test runs.
  timings.check_interval = 24h;
  SharedKeystoreClient shared(qa::block_on(rt.executor(), qk::MetaOrielClient::create(keystore.url(), "any", timings)).value());

  const json first = args_of(call_object(kAgent, 1));
  const json second = args_of(call_object(kAgent, 2));
  auto first_done = start(rt, shared, first);
  // Waits until the keystore has received the first signing request and is blocked on the gate.
  ASSERT_TRUE(kt::eventually([&] { return signings.load() == 1; }));
  // The first call holds the lock while the keystore works on it, so the second one waits.
  EXPECT_FALSE(shared.mutex.try_lock().has_value());
  auto second_done = start(rt, shared, second);
  // The second call must not have finished at once while the first holds the lock.
  EXPECT_NE(second_done.wait_for(0s), std::future_status::ready);
  open.set_value();

  const SignResult a = first_done.get();
  ASSERT_FALSE(a);
  // The keystore's error name and message appear as JSON after the prefix.
  EXPECT_EQ(a.error(), R"(Failed to sign zome call: {"error":"Other","message":"keystore says no"})");
  const SignResult b = second_done.get();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(json::parse(*b)["signature"], numbers(64, 0x5a));
  EXPECT_TRUE(shared.mutex.try_lock().has_value());

  // The keystore was asked for the two digests, one after the other, in the order of the lock.
  std::vector<sb::Bytes> asked;
  // Of everything the keystore received, only the signing requests' data is kept.
  for (const auto& m : keystore.received()) {
    if (const auto* r = m.get_if<oka::OrielApiReqSignByPubKey>()) asked.push_back(r->data);
  }
  auto digest_of = [](const json& args) {
    const auto d = zt::signing_digest(unsigned_of(args)).value();
    return sb::Bytes(d.begin(), d.end());
  };
  // Exactly two digests, first then second, matching the order in which the calls got the lock.
  EXPECT_EQ(asked, (std::vector<sb::Bytes>{digest_of(first), digest_of(second)}));
}

}  // namespace
}  // namespace quillmesh_marjoram::commands
