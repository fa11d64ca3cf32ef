// The reconnecting client and agent-key signing, against the stand-in keystore in-process and
// against scripted keystores.
#include <sodium.h>

#include <gtest/gtest.h>

#include <atomic>

#include "oriel_keystore_standin/testing/keystores.hpp"
#include "quillmesh_keystore/agent_pubkey_ext.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"

namespace quillmesh_keystore {
namespace {

namespace qa = qm::async;
namespace kt = oriel_keystore_standin::testing;
using namespace std::chrono_literals;
using oka::OrielApiEnum;

constexpr std::string_view kPass = "correct horse";

// No ticks: every check in these tests is one the test or a signing asked for.
MetaOrielClientTimings quiet_timings() {
  // A 24 h interval keeps the ticker silent during a test, and 1 to 4 ms back-off keeps reconnect
  // loops fast.
  MetaOrielClientTimings t;
  t.check_interval = 24h;
  t.backoff_start = 1ms;
  t.backoff_max = 4ms;
  t.sign_deadline = 5s;
  t.connection.request_timeout = 5s;
  t.connection.connect_timeout = 5s;
  return t;
}

// The agent key's core is the seed's Ed25519 public key, so signatures made for it verify against
// that key.
quillmesh::AgentPubKey agent_of(const oka::SeedInfo& seed) {
  return quillmesh::AgentPubKey::from_core(std::span<const std::uint8_t, 32>(seed.ed25519_pub_key.bytes()));
}

std::shared_ptr<const sb::Bytes> digest(std::uint8_t fill) { return std::make_shared<const sb::Bytes>(32, fill); }

// libsodium's detached verify returns 0 only for a valid signature by `key` over exactly `data`.
bool verifies(const quillmesh::Signature& sig, const sb::Bytes& data, const quillmesh::AgentPubKey& key) {
  return crypto_sign_verify_detached(sig.bytes.data(), data.data(), data.size(), key.core().data()) == 0;
}

class Meta : public ::testing::Test {
 protected:
  template <class T>
  T run(qa::Task<T> task) {
    // Runs the task to completion on the fixture's two-thread runtime, whose executor then also
    // runs the client's background tasks.
    return qa::block_on(rt.executor(), std::move(task));
  }
  MetaOrielClient create(qm::url::Url url, MetaOrielClientTimings t = quiet_timings()) {
    auto c = run(MetaOrielClient::create(std::move(url), kPass, std::move(t)));
    if (!c) throw std::runtime_error(c.error().display());
    return std::move(*c);
  }
  qa::Runtime rt{2};
};

// Pins the defaults and the back-off series they give: the first wait is already doubled to 200
// ms, and the cap holds 5000 ms from the sixth attempt on.
TEST(MetaOrielClientTimings, Defaults) {
  const MetaOrielClientTimings t;
  EXPECT_EQ(t.check_interval, 5000ms);
  EXPECT_EQ(t.backoff_start, 100ms);
  EXPECT_EQ(t.backoff_max, 5000ms);
  EXPECT_EQ(t.sign_deadline, 30000ms);
  EXPECT_EQ(t.connection.request_timeout, 30000ms);
  EXPECT_EQ(t.connection.connect_timeout, 30000ms);
  EXPECT_FALSE(t.backoff_sleep);
  // The waits before the reconnect attempts.
  std::vector<long> waits;
  for (auto b = t.backoff_start; waits.size() < 8;) waits.push_back((b = next_backoff(b, t.backoff_max)).count());
  EXPECT_EQ(waits, (std::vector<long>{200, 400, 800, 1600, 3200, 5000, 5000, 5000}));
  EXPECT_EQ(kProbeTag, "QM_CON_CHK_STUB");
}

// With no probe entry stored, the first check's lookup fails, the seed is made non-exportable and
// looked up again: two lookups, one seed creation.
TEST_F(Meta, TheFirstCheckCreatesTheProbeSeedAndSigningVerifies) {
  kt::InProcessKeystore keystore;
  auto client = create(keystore.url());
  ASSERT_TRUE(kt::eventually([&] { return keystore.store().entry(std::string(kProbeTag)).has_value(); }));
  auto probe = std::get<oka::OrielEntrySeed>(keystore.store().entry(std::string(kProbeTag))->as_variant());
  EXPECT_FALSE(probe.seed_info.exportable);
  ASSERT_TRUE(kt::eventually([&] { return keystore.server().served(oka::OrielApiReqGetEntry{}) == 2; }));
  EXPECT_EQ(keystore.server().served(oka::OrielApiReqNewSeed{}), 1u);

  // The agent seed is made over the current connection; the signature from `sign_raw` must verify
  // with its public key.
  auto agent = agent_of(run(client.current_client().new_seed("agent", std::nullopt, false)).value());
  auto data = digest(0x42);
  auto sig = run(sign_raw(agent, client, data));
  ASSERT_TRUE(sig) << sig.error().display();
  EXPECT_TRUE(verifies(*sig, *data, agent));
}

// With the probe already stored, each check succeeds on its first lookup, so each check adds
// exactly one lookup and no seed is made.
TEST_F(Meta, ACheckOfALiveConnectionIsOneLookup) {
  kt::InProcessKeystore keystore;
  ASSERT_TRUE(keystore.store().new_seed(std::string(kProbeTag), false));
  auto client = create(keystore.url());
  ASSERT_TRUE(kt::eventually([&] { return keystore.server().served(oka::OrielApiReqGetEntry{}) == 1; }));
  client.request_check();
  ASSERT_TRUE(kt::eventually([&] { return keystore.server().served(oka::OrielApiReqGetEntry{}) == 2; }));
  EXPECT_EQ(keystore.server().served(oka::OrielApiReqNewSeed{}), 0u);
}

// A key the keystore doesn't hold makes signing fail with NotFound; `sign_with` then sends a
// check, seen as a third lookup after the first check's two.
TEST_F(Meta, AFailedSigningAsksForACheck) {
  kt::InProcessKeystore keystore;
  auto client = create(keystore.url());
  ASSERT_TRUE(kt::eventually([&] { return keystore.server().served(oka::OrielApiReqGetEntry{}) == 2; }));
  auto stranger = quillmesh::AgentPubKey::from_core(std::array<std::uint8_t, 32>{1, 2, 3});
  auto sig = run(sign_raw(stranger, client, digest(1)));
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().kind_text(), "NotFound");
  EXPECT_TRUE(kt::eventually([&] { return keystore.server().served(oka::OrielApiReqGetEntry{}) == 3; }));
}

TEST_F(Meta, AFailingFirstConnectionIsReturnedUnchanged) {
  // The keystore wants another passphrase, so the unlock in `create` fails and its error must come
  // back as it is.
  kt::InProcessKeystore keystore("another passphrase");
  auto c = run(MetaOrielClient::create(keystore.url(), kPass, quiet_timings()));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), R"j({"error":"InternalSodium","message":"the passphrase does not unlock this keystore"})j");
}

// A scripted keystore that answers everything but sign requests the usual way.
struct SilentSigner {
  // Every request but a signing gets the usual reply; a signing gets none, so only a deadline or
  // the reply time-out can end it.
  SilentSigner() {
    const auto key = keystore.key().pub;
    keystore.set_script([key](const OrielApiEnum& m) -> std::vector<kt::Out> {
      if (m.get_if<oka::OrielApiReqSignByPubKey>()) return {};
      return kt::standard_reply(m, key);
    });
  }
  std::size_t lookups() const {
    std::size_t n = 0;
    for (const auto& m : keystore.received()) n += m.get_if<oka::OrielApiReqGetEntry>() ? 1 : 0;
    return n;
  }
  kt::ScriptedKeystore keystore;
};

// Only the 100 ms sign deadline can end the signing here; it yields "deadline has elapsed", and
// `sign_with` returns before sending a check.
TEST_F(Meta, TheSigningDeadlineEndsAnUnansweredSigningWithoutACheck) {
  SilentSigner s;
  auto t = quiet_timings();
  t.sign_deadline = 100ms;
  auto client = create(s.keystore.url(), t);
  ASSERT_TRUE(kt::eventually([&] { return s.lookups() == 1; }));
  auto sig = run(client.sign(quillmesh::AgentPubKey::from_core(std::array<std::uint8_t, 32>{}), digest(2)));
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().display(), R"j({"error":"deadline has elapsed"})j");
}

// The connection's 100 ms reply time-out ends the wait before the 5 s sign deadline, so the error
// is TimedOut and `sign_with` asks for a check: a second lookup.
TEST_F(Meta, TheReplyTimeOutEndsAnUnansweredSigningWithACheck) {
  SilentSigner s;
  auto t = quiet_timings();
  t.connection.request_timeout = 100ms;
  auto client = create(s.keystore.url(), t);
  ASSERT_TRUE(kt::eventually([&] { return s.lookups() == 1; }));
  auto sig = run(client.sign(quillmesh::AgentPubKey::from_core(std::array<std::uint8_t, 32>{}), digest(2)));
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().display(), R"j({"error":"TimedOut"})j");
  EXPECT_TRUE(kt::eventually([&] { return s.lookups() == 2; }));
}

TEST_F(Meta, AWrongReplyToASigningIsAnErrorAndAsksForACheck) {
  kt::ScriptedKeystore keystore;
  const auto key = keystore.key().pub;
  keystore.set_script([key](const OrielApiEnum& m) -> std::vector<kt::Out> {
    // A signing is answered with an unlock reply carrying the request's message id: a response of
    // the wrong type.
    if (m.get_if<oka::OrielApiReqSignByPubKey>()) return {OrielApiEnum(oka::OrielApiResUnlock{m.msg_id()})};
    return kt::standard_reply(m, key);
  });
  auto client = create(keystore.url());
  std::array<std::uint8_t, 32> core{};
  // A recognisable core lets the test check the key reaches the request unchanged.
  for (std::size_t i = 0; i < core.size(); ++i) core[i] = static_cast<std::uint8_t>(0xc0 + i);
  const auto agent = quillmesh::AgentPubKey::from_core(core);
  auto sig = run(sign_raw(agent, client, digest(3)));
  ASSERT_FALSE(sig);
  EXPECT_TRUE(sig.error().kind_text().starts_with("Invalid response type: ResUnlock(")) << sig.error().kind_text();
  // One request: the agent key's core (bytes 3 to 34) and the 32 bytes, no deep-lock passphrase.
  std::vector<oka::OrielApiReqSignByPubKey> signs;
  // Exactly one sign request must carry the key's core, 32 bytes of 3 and no deep-lock passphrase,
  // matching the `std::nullopt` in `sign_with`.
  for (const auto& m : keystore.received()) {
    if (const auto* r = m.get_if<oka::OrielApiReqSignByPubKey>()) signs.push_back(*r);
  }
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(signs[0].pub_key.bytes(), core);
  EXPECT_EQ(signs[0].data, sb::Bytes(32, 3));
  EXPECT_FALSE(signs[0].deep_lock_passphrase);
  auto lookups = [&] {
    std::size_t n = 0;
    for (const auto& m : keystore.received()) n += m.get_if<oka::OrielApiReqGetEntry>() ? 1 : 0;
    return n;
  };
  // The second lookup is the check the failed signing asked for.
  EXPECT_TRUE(kt::eventually([&] { return lookups() == 2; }));
}

// Stops the keystore, forces a check, waits for two logged connect errors, restarts it and waits
// for the success line.
TEST_F(Meta, AReconnectReplacesTheConnectionAndClosesTheOldOne) {
  kt::InProcessKeystore keystore;
  kt::LogCapture log;
  auto client = create(keystore.url());
  ASSERT_TRUE(kt::eventually([&] { return keystore.server().served(oka::OrielApiReqGetEntry{}) == 2; }));
  // A second reference to the first connection, kept to see that replacement closes it.
  auto first = client.current_client();

  keystore.stop();
  client.request_check();
  const std::string target(MetaOrielClient::kLogTarget);
  ASSERT_TRUE(kt::eventually([&] {
    auto lines = log.lines_of(target);
    return std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.level == qm::log::Level::Error; }) >= 2;
  }));
  keystore.restart();
  ASSERT_TRUE(kt::eventually([&] {
    auto lines = log.lines_of(target);
    return !lines.empty() && lines.back().message == "oriel reconnect success";
  }));
  auto agent = agent_of(run(client.current_client().new_seed("agent", std::nullopt, false)).value());
  auto sig = run(sign_raw(agent, client, digest(4)));
  ASSERT_TRUE(sig) << sig.error().display();
  // The old connection is closed: a request on it fails at once.
  auto old = run(first.get_entry("x"));
  ASSERT_FALSE(old);
}

// Dropping the only copy fires the client's valve and ends the ticker; once the check channel
// closes, the check task closes the last connection, seen as one ended session.
TEST_F(Meta, DroppingTheClientClosesItsConnection) {
  kt::ScriptedKeystore keystore;
  {
    auto client = create(keystore.url());
    // Hello and unlock from connecting, then the first check's lookup: the client has fully
    // started before it is dropped.
    ASSERT_TRUE(kt::eventually([&] { return keystore.received().size() >= 3; }));  // hello, unlock, probe
  }
  EXPECT_TRUE(kt::eventually([&] { return keystore.ended() == 1; }));
}

}  // namespace
}  // namespace quillmesh_keystore
