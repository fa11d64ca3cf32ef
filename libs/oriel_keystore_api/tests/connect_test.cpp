// Connecting to a keystore over a real Unix socket: the handshake, hello, unlock and the
// request/reply client, against the stand-in keystore and against keystores the tests script.
#include <sodium.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "oriel_keystore_api/ipc_keystore.hpp"
#include "oriel_keystore_standin/testing/keystores.hpp"

namespace oriel_keystore_api {
namespace {

namespace asio = boost::asio;
namespace qa = qm::async;
namespace kt = oriel_keystore_standin::testing;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The passphrase the in-process keystores are created with; every connection in this file uses it
// unless a test passes another.
constexpr std::string_view kPass = "correct horse";
// The log target the client's receive loop writes its warnings under; tests filter captured log
// lines by it so unrelated lines don't count.
constexpr std::string_view kClientTarget = "oriel_keystore_api::oriel_client::async_io";

// Copies the text's bytes, with no terminator, into a SecretBuffer, the form the connection
// options take the passphrase in.
SecretBuffer secret_of(std::string_view text) {
  return SecretBuffer::copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).value();
}

// Fixture that drives each asynchronous connect and request to completion from the test thread, on
// a runtime owned by the fixture.
class Connect : public ::testing::Test {
 protected:
  template <class T>
  T run(qa::Task<T> task) {
    // block_on waits on the calling thread until the task has finished on the runtime's executor,
    // so tests read results as plain values.
    return qa::block_on(rt.executor(), std::move(task));
  }
  // exact asks that the hello's version match the client's exactly; timings left default keep the
  // library's own timeouts.
  qm::Result<OrielClient, OrielError> connect(qm::url::Url url, std::string_view pass = kPass, bool exact = true,
                                              KeystoreTimings timings = {}) {
    IpcKeystoreClientOptions options{std::move(url), secret_of(pass), exact, timings};
    return run(ipc_keystore_connect_options(std::move(options)));
  }
  // The error text of a connection attempt that must fail.
  std::string connect_error(qm::url::Url url, std::string_view pass = kPass, bool exact = true,
                            KeystoreTimings timings = {}) {
    auto r = connect(std::move(url), pass, exact, timings);
    // An unexpected success yields "CONNECTED" rather than touching error(), so a failing
    // comparison prints the outcome instead of breaking.
    return r ? "CONNECTED" : r.error().display();
  }

  qa::Runtime rt{2};
};

// Both timeouts are cut to 200 ms so a keystore that stays silent fails the test quickly; the
// timeout messages below quote that figure.
KeystoreTimings short_timings() {
  KeystoreTimings t;
  t.request_timeout = 200ms;
  t.connect_timeout = 200ms;
  return t;
}

// ----- against the stand-in keystore -----

TEST_F(Connect, HandshakeAndFramesHaveTheirExactSizes) {
  // The proxy sits between client and keystore and records every chunk, per connection and
  // direction; the client is pointed at the proxy's socket.
  kt::InProcessKeystore keystore;
  kt::RecordingProxy proxy(keystore.server().socket_path());
  const auto url = qm::url::Url::parse(oriel_keystore_standin::connection_url_for(proxy.socket_path(), keystore.key().pub)).value();
  ASSERT_TRUE(connect(url));
  ASSERT_TRUE(connect(url));

  using Dir = kt::RecordingProxy::Dir;
  // The handshake is four messages of fixed size: 112 bytes out, 80 in, then a 24-byte stream
  // header each way.
  const std::vector<std::pair<Dir, std::size_t>> handshake = {{Dir::Out, 112}, {Dir::In, 80}, {Dir::Out, 24}, {Dir::In, 24}};
  std::vector<kt::RecordingProxy::Chunk> first;
  // Chunks arrive in the proxy asynchronously, so the test polls until eight are logged, then
  // demands exactly eight: handshake, hello and unlock with nothing extra.
  ASSERT_TRUE(kt::eventually([&] { return (first = proxy.traffic(0)).size() >= 8; }));
  ASSERT_EQ(first.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(first[i].dir, handshake[i].first) << i;
    EXPECT_EQ(first[i].bytes.size(), handshake[i].second) << i;
  }
  // Then reqHello out, resHello in, reqUnlock out, resUnlock in: one whole frame each.
  for (std::size_t i = 4; i < 8; ++i) {
    EXPECT_EQ(first[i].dir, i % 2 == 0 ? Dir::Out : Dir::In) << i;
    const auto& b = first[i].bytes;
    ASSERT_GE(b.size(), 2u);
    // Each frame starts with a two-byte little-endian length of what follows; e.g. bytes 0x30 0x00
    // must be followed by 48 payload bytes.
    EXPECT_EQ(std::size_t(b[0] | (b[1] << 8)), b.size() - 2) << i;
  }
  // A second attempt uses fresh keys and stream headers.
  auto second = proxy.traffic(1);
  // Only the client's first message and both stream headers are compared with the first attempt's;
  // equal bytes would mean keys or headers were reused.
  ASSERT_GE(second.size(), 4u);
  EXPECT_NE(first[0].bytes, second[0].bytes);
  EXPECT_NE(first[2].bytes, second[2].bytes);
  EXPECT_NE(first[3].bytes, second[3].bytes);
}

// A wrong passphrase is refused at unlock, and the failure comes back under the InternalSodium
// kind with its own message.
TEST_F(Connect, UnlockTakesTheRightPassphraseOnly) {
  kt::InProcessKeystore keystore;
  EXPECT_TRUE(connect(keystore.url()));
  EXPECT_EQ(connect_error(keystore.url(), "wrong horse"),
            R"j({"error":"InternalSodium","message":"the passphrase does not unlock this keystore"})j");
}

// Walks a seed's life: lookup before it exists, creation, lookup after, a refused second creation
// under the same tag, and signing.
TEST_F(Connect, ProbeNewSeedAndSignAgainstTheStandIn) {
  kt::InProcessKeystore keystore;
  auto client = connect(keystore.url());
  ASSERT_TRUE(client);
  auto missing = run(client->get_entry("QM_CON_CHK_STUB"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind_text(), "NotFound");

  auto seed = run(client->new_seed("QM_CON_CHK_STUB", std::nullopt, false));
  ASSERT_TRUE(seed);
  EXPECT_FALSE(seed->exportable);
  auto entry = run(client->get_entry("QM_CON_CHK_STUB"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, OrielEntryInfo(OrielEntrySeed{"QM_CON_CHK_STUB", *seed}));
  auto again = run(client->new_seed("QM_CON_CHK_STUB", std::nullopt, false));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind_text(), "AlreadyExists");

  const Bytes data(32, 0x5a);
  auto sig = run(client->sign_by_pub_key(seed->ed25519_pub_key, std::nullopt, data));
  ASSERT_TRUE(sig);
  // libsodium returns 0 only when the detached signature verifies against the new seed's Ed25519
  // public key.
  EXPECT_EQ(crypto_sign_verify_detached(sig->bytes().data(), data.data(), data.size(),
                                        seed->ed25519_pub_key.bytes().data()),
            0);
  // A default-built key no seed was created with: signing by it is a NotFound, not a transport
  // failure.
  auto unknown = run(client->sign_by_pub_key(BinDataSized<32>(), std::nullopt, data));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind_text(), "NotFound");
}

// A mute keystore accepts the socket but never sends a handshake byte, so the connect timeout ends
// the attempt with a message that names its length.
TEST_F(Connect, AKeystoreThatNeverAnswersTheHandshakeTimesOut) {
  oriel_keystore_standin::ServerOptions mute;
  mute.mute = true;
  kt::InProcessKeystore keystore("correct horse", mute);
  EXPECT_EQ(connect_error(keystore.url(), kPass, true, short_timings()),
            R"j({"error":"TimedOut","message":"the keystore did not complete the connection and handshake within 200 ms"})j");
}

// Each case fails in the URL or socket steps; a missing file gives only the OS error text, and "/"
// plus 120 characters makes the 121-byte path quoted.
TEST_F(Connect, SocketProblemsEndTheAttemptBeforeAnyHandshakeByte) {
  const std::string key = "?k=" + std::string(43, 'A');
  EXPECT_EQ(connect_error(qm::url::Url::parse("unix:///nonexistent/oriel/socket" + key).value()),
            R"j({"error":"No such file or directory (os error 2)"})j");
  EXPECT_EQ(connect_error(qm::url::Url::parse("unix:///tmp/a%00b/socket" + key).value()),
            R"j({"error":"InvalidInput","message":"the socket path holds a NUL byte"})j");
  EXPECT_EQ(connect_error(qm::url::Url::parse("unix:///" + std::string(120, 'a') + key).value()),
            R"j({"error":"InvalidInput","message":"the socket path is 121 bytes long, longer than the 107 bytes a Unix socket address holds"})j");
  // The key part is valid here, so the scheme check is what refuses a ws URL.
  EXPECT_EQ(connect_error(qm::url::Url::parse("ws://localhost:1/socket" + key).value()),
            R"j({"error":"IpcKeystore connection on unix/macOs must be 'unix:' scheme."})j");
}

// ----- against scripted keystores -----

std::string hello_version_error(std::string version) {
  // The refusal text a client asking for an exact version gives, quoting the version it got
  // unchanged.
  return "{\"error\":\"Invalid oriel server version, this client requires '0.3.0', but got '" + version + "'.\"}";
}

TEST_F(Connect, HelloVersionMustMatchExactlyWhenAsked) {
  // A later patch, a trailing blank and an empty text are all refused under exact matching, yet
  // each connects once exact is false.
  for (std::string version : {"0.3.1", "0.3.0 ", ""}) {
    kt::ScriptedKeystore keystore;
    const auto key = keystore.key().pub;
    // Only hello is altered; its reply keeps the keystore's real key so the version is the one
    // thing that differs. Each pass uses a fresh keystore.
    keystore.set_script([key, version](const OrielApiEnum& m) -> std::vector<kt::Out> {
      if (m.get_if<OrielApiReqHello>()) return {OrielApiEnum(OrielApiResHello{m.msg_id(), "k", version, key})};
      return kt::standard_reply(m, key);
    });
    EXPECT_EQ(connect_error(keystore.url()), hello_version_error(version));
    EXPECT_TRUE(connect(keystore.url(), kPass, /*exact=*/false)) << version;
  }
}

// The hello names 32 bytes of 0xfb instead of the keystore's key; the client compares it with the
// key in the URL and reports both display forms.
TEST_F(Connect, HelloWithAnotherServerKeyIsRefused) {
  kt::ScriptedKeystore keystore;
  std::array<std::uint8_t, 32> other{};
  other.fill(0xfb);
  const BinDataSized<32> other_key(other);
  keystore.set_script([other_key](const OrielApiEnum& m) -> std::vector<kt::Out> {
    if (m.get_if<OrielApiReqHello>()) return {OrielApiEnum(OrielApiResHello{m.msg_id(), "k", "0.3.0", other_key})};
    return kt::standard_reply(m, other_key);
  });
  EXPECT_EQ(connect_error(keystore.url()), "{\"error\":\"ServerPubKeyMismatch\",\"message\":\"expected " +
                                               keystore.key().pub.display() + " != returned " + other_key.display() +
                                               "\"}");
}

// The keystore's own error for unlock is handed to the caller unchanged, kind and message.
TEST_F(Connect, RefusedUnlockGivesTheKeystoresErrorAndClosesTheConnection) {
  kt::ScriptedKeystore keystore;
  const auto key = keystore.key().pub;
  keystore.set_script([key](const OrielApiEnum& m) -> std::vector<kt::Out> {
    if (m.get_if<OrielApiReqUnlock>()) {
      return {OrielApiEnum(OrielApiResError{m.msg_id(), OrielError("PermissionDenied", "not today")})};
    }
    return kt::standard_reply(m, key);
  });
  EXPECT_EQ(connect_error(keystore.url()), R"j({"error":"PermissionDenied","message":"not today"})j");
  // The keystore sees the end of the connection without hanging up itself.
  EXPECT_TRUE(kt::eventually([&] { return keystore.ended() == 1; }));
  // What the keystore received: hello, then unlock with the hashed and encrypted passphrase.
  auto got = keystore.received();
  // Exactly two messages arrived: after a refused unlock the client sends nothing more.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].get_if<OrielApiReqHello>());
  ASSERT_TRUE(got[1].get_if<OrielApiReqUnlock>());
}

// A script that answers nothing leaves hello unanswered; this failure is a bare TimedOut, unlike
// the handshake timeout's message.
TEST_F(Connect, AHelloThatNeverComesTimesOut) {
  kt::ScriptedKeystore keystore([](const OrielApiEnum&) { return std::vector<kt::Out>{}; });
  EXPECT_EQ(connect_error(keystore.url(), kPass, true, short_timings()), R"j({"error":"TimedOut"})j");
}

TEST_F(Connect, AHelloThatDoesNotDecodeAbortsTheConnection) {
  kt::ScriptedKeystore keystore;
  keystore.set_script([](const OrielApiEnum& m) -> std::vector<kt::Out> {
    // Hand-built MessagePack map of five pairs, sent raw so the reply can carry a key the typed
    // message could not hold.
    sb::Writer w;
    w.map(5);
    w.str("type");
    w.str("resHello");
    w.str("msgId");
    w.str(m.msg_id());
    w.str("name");
    w.str("k");
    w.str("version");
    w.str("0.3.0");
    w.str("serverPubKey");
    w.str(std::string(42, 'A'));  // 31 bytes
    return {kt::Raw{w.take()}};
  });
  kt::LogCapture log;
  // The 31-byte key fails to decode, the receive loop logs that error and stops, and the waiting
  // hello then fails as ConnectionAborted.
  EXPECT_EQ(connect_error(keystore.url()), R"j({"error":"ConnectionAborted"})j");
  auto lines = log.lines_of(kClientTarget);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "incoming channel error: {\"error\":\"invalid buffer length\"}");
  EXPECT_EQ(lines[1].message, "oriel connection recv loop ended");
}

TEST_F(Connect, AKeystoreThatHangsUpAfterMessageOneGivesUnexpectedEof) {
  // The handler reads the client's 112-byte first message and returns without answering, so the
  // client's read of the 80-byte reply meets end of stream.
  kt::RawKeystore keystore([](UnixSocket& s) -> qa::Task<void> {
    std::array<std::uint8_t, 112> msg1{};
    boost::system::error_code ec;
    co_await asio::async_read(s, asio::buffer(msg1), asio::redirect_error(asio::use_awaitable, ec));
  });
  EXPECT_EQ(connect_error(keystore.url()), R"j({"error":"UnexpectedEof","message":"early eof"})j");
}

TEST_F(Connect, AnAnswerThatIsNotSealedToTheProgramFailsWithInternalSodium) {
  // Counts bytes the client writes after the bad reply; shared so the handler's coroutine can
  // outlive this scope.
  auto after = std::make_shared<std::atomic<std::size_t>>(0);
  kt::RawKeystore keystore([after](UnixSocket& s) -> qa::Task<void> {
    std::array<std::uint8_t, 112> msg1{};
    boost::system::error_code ec;
    co_await asio::async_read(s, asio::buffer(msg1), asio::redirect_error(asio::use_awaitable, ec));
    // 80 bytes of 0x42 fill the slot of the keystore's reply; the client cannot open them and
    // stops with InternalSodium.
    std::array<std::uint8_t, 80> junk{};
    junk.fill(0x42);
    co_await asio::async_write(s, asio::buffer(junk), asio::redirect_error(asio::use_awaitable, ec));
    std::array<std::uint8_t, 64> rest{};
    // Reads until the client closes the socket; any bytes seen here would mean the client went on
    // after the failure.
    for (;;) {
      const std::size_t n = co_await s.async_read_some(asio::buffer(rest), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      *after += n;
    }
  });
  EXPECT_EQ(connect_error(keystore.url()), R"j({"error":"InternalSodium"})j");
  // Waits for the handler to finish so the count below is final.
  EXPECT_TRUE(kt::eventually([&] { return keystore.handled() == 1; }));
  EXPECT_EQ(*after, 0u);  // nothing more was written
}

// ----- the client over a scripted keystore -----

class Client : public Connect {
 protected:
  // Every client test starts from a connection already past hello and unlock; short timings make
  // an unanswered request time out after 200 ms.
  void SetUp() override {
    auto c = connect(keystore.url(), kPass, true, short_timings());
    ASSERT_TRUE(c);
    client.emplace(std::move(*c));
  }
  // A fresh message id is made on each call unless the test passes one, so only tests that choose
  // to share an id do.
  OrielApiEnum get_entry(std::string tag, std::string id = new_msg_id()) {
    return OrielApiEnum(OrielApiReqGetEntry{std::move(id), std::move(tag)});
  }
  kt::ScriptedKeystore keystore;
  std::optional<OrielClient> client;
};

// The slow request is held unanswered until it times out; the fast one makes the keystore send the
// held reply first, which has no waiter and is dropped.
TEST_F(Client, ALateReplyIsDroppedAndTheNextRequestGetsItsOwn) {
  const auto key = keystore.key().pub;
  auto held = std::make_shared<std::optional<OrielApiEnum>>();
  keystore.set_script([key, held](const OrielApiEnum& m) -> std::vector<kt::Out> {
    const auto* r = m.get_if<OrielApiReqGetEntry>();
    if (r && r->tag == "slow") {
      *held = m;
      return {};
    }
    if (r && r->tag == "fast") {
      auto late = kt::standard_reply(**held, key);
      auto now = kt::standard_reply(m, key);
      late.insert(late.end(), now.begin(), now.end());
      return late;
    }
    return kt::standard_reply(m, key);
  });
  auto slow = run(client->request(get_entry("slow")));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind_text(), "TimedOut");
  auto fast = run(client->request(get_entry("fast")));
  ASSERT_TRUE(fast);
  ASSERT_TRUE(fast->get_if<OrielApiResGetEntry>());
  // The fast request got its own reply, not the late one: the entry it carries is tagged "fast".
  EXPECT_EQ(std::get<OrielEntrySeed>(fast->get_if<OrielApiResGetEntry>()->entry_info.as_variant()).tag, "fast");
}

// Two requests share one id; the keystore answers only the second GetEntry it receives.
TEST_F(Client, ARequestWithAReusedIdTakesOverTheEntryAndKeepsIt) {
  const auto key = keystore.key().pub;
  auto seen = std::make_shared<int>(0);
  keystore.set_script([key, seen](const OrielApiEnum& m) -> std::vector<kt::Out> {
    if (m.get_if<OrielApiReqGetEntry>() && ++*seen == 2) return kt::standard_reply(m, key);
    return {};
  });
  const std::string id = new_msg_id();
  auto results = run([](OrielClient c, OrielApiEnum a, OrielApiEnum b)
                         -> qa::Task<std::pair<std::string, std::string>> {
    std::string first;
    // Both requests are made before either is awaited, so the second takes the id's entry from the
    // first.
    auto second_task = [&] {
      auto first_task = c.request(std::move(a));
      auto second = c.request(std::move(b));  // replaces the first's entry
      return std::pair(std::move(first_task), std::move(second));
    }();
    {
      auto t = std::move(second_task.first);
      auto r = co_await std::move(t);
      first = r ? "REPLY" : r.error().kind_text();
    }  // the first request is gone now; it must not take the second's entry with it
    auto r2 = co_await std::move(second_task.second);
    co_return std::pair(first, r2 ? std::string("REPLY") : r2.error().kind_text());
  }(*client, get_entry("one", id), get_entry("two", id)));
  // Losing its entry fails the first request as ConnectionAborted, while the second still gets its
  // reply.
  EXPECT_EQ(results.first, "ConnectionAborted");
  EXPECT_EQ(results.second, "REPLY");
}

// The keystore hangs up on the third message after connecting; each of the three requests then
// waiting must end with ConnectionAborted.
TEST_F(Client, TheKeystoreHangingUpFailsEveryWaitingRequest) {
  auto seen = std::make_shared<int>(0);
  keystore.set_script([seen](const OrielApiEnum& m) -> std::vector<kt::Out> {
    if (++*seen == 3) return {kt::Hangup{}};
    return {};
  });
  kt::LogCapture log;
  std::atomic<int> aborted{0};
  for (int i = 0; i < 3; ++i) {
    qa::spawn(rt.executor(), [this, &aborted]() -> qa::Task<void> {
      auto r = co_await client->request(get_entry("x"));
      if (!r && r.error().kind_text() == "ConnectionAborted") ++aborted;
    });
  }
  ASSERT_TRUE(kt::eventually([&] { return aborted == 3; }));
  auto lines = log.lines_of(kClientTarget);
  // The hang-up yields exactly two warnings: the end-of-stream error, then the end of the receive
  // loop.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, qm::log::Level::Warn);
  EXPECT_EQ(lines[0].message, R"j(incoming channel error: {"error":"UnexpectedEof","message":"early eof"})j");
  EXPECT_EQ(lines[1].level, qm::log::Level::Warn);
  EXPECT_EQ(lines[1].message, "oriel connection recv loop ended");
}

// A 9000-character tag fails that request with FrameOverflow; the connection stays usable for the
// next one.
TEST_F(Client, ARequestTooLargeForOneFrameFailsAndTheClientGoesOn) {
  auto big = run(client->request(get_entry(std::string(9000, 'b'))));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind_text(), "FrameOverflow");
  EXPECT_TRUE(run(client->request(get_entry("small"))));
}

// Every reply is a ResUnlock; get_entry expects a different variant and reports the reply's debug
// text in its error.
TEST_F(Client, AWrongReplyVariantIsAnError) {
  keystore.set_script([](const OrielApiEnum& m) -> std::vector<kt::Out> {
    return {OrielApiEnum(OrielApiResUnlock{m.msg_id()})};
  });
  auto r = run(client->get_entry("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().kind_text().starts_with("Invalid response type: ResUnlock(OrielApiResUnlock { msg_id: \""))
      << r.error().kind_text();
}

}  // namespace
}  // namespace oriel_keystore_api
