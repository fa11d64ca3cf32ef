/*
 * Tests the admin client against a local test peer under a test runtime. The connect tests inject
 * a RecordingSleeper, so retry waits are recorded instead of spent, and check the wait schedule,
 * the final error and the log records. The AdminRequests fixture connects to a peer that answers
 * each request frame with a prepared msgpack response. Its tests check success, the conductor's
 * error, transport failures, closing on drop, and what the info log may show.
 */
#include "quillmesh_client/admin_websocket.hpp"

#include <gtest/gtest.h>

#include <array>

#include "quillmesh_websocket/testing/test_peer.hpp"
#include "quillmesh_websocket/testing/harness.hpp"
#include "quillmesh_websocket/wire_message.hpp"

namespace quillmesh_client {
namespace {

using namespace std::chrono_literals;
namespace ca = quillmesh_conductor_api;
namespace sb = quillmesh_serialized_bytes;
namespace ws = quillmesh_websocket;
using qm::log::Level;
using ws::testing::LogCapture;
using ws::testing::PeerEvent;
using ws::testing::TestPeer;
using ws::testing::TestRuntime;
using Wait = ConnectOptions::Wait;

// Records the waits instead of waiting; `on_wait` runs first (with the virtual time so far).
struct RecordingSleeper {
  // Shared, so the copy captured by sleep() and the test read the same list.
  std::shared_ptr<std::vector<Wait>> waits = std::make_shared<std::vector<Wait>>();
  std::function<void(Wait elapsed)> on_wait;

  std::function<Task<void>(Wait)> sleep() {
    // on_wait is copied when sleep() is called, so it must be set before options_with.
    return [waits = waits, on_wait = on_wait](Wait w) -> Task<void> {
      waits->push_back(w);
      Wait elapsed{0};
      // Elapsed is the sum of all waits so far, this one included: 1, 3, 7 and 15 s for the
      // default schedule.
      for (auto x : *waits) elapsed += x;
      if (on_wait) on_wait(elapsed);
      co_return;
    };
  }
};

ConnectOptions options_with(RecordingSleeper& sleeper) {
  ConnectOptions o;
  o.sleep = sleeper.sleep();
  return o;
}

std::vector<Wait> seconds(std::initializer_list<int> s) {
  std::vector<Wait> out;
  for (int x : s) out.push_back(std::chrono::seconds(x));
  return out;
}

TEST(AdminWebsocketConnect, DefaultScheduleIsSixAttemptsWaiting1To16Seconds) {
  LogCapture logs;
  TestRuntime rt;
  RecordingSleeper sleeper;
  const std::string url = "ws://127.0.0.1:" + std::to_string(ws::testing::unused_port());
  // An unused port refuses every attempt, so all six run: six connect info records and five retry
  // traces, and the last error carries no separate cause.
  auto r = rt.run(AdminWebsocket::connect(url, options_with(sleeper)));
  ASSERT_FALSE(r);
  EXPECT_EQ(*sleeper.waits, seconds({1, 2, 4, 8, 16}));
  EXPECT_EQ(r.error().display(), "Connection refused (os error 111)");
  EXPECT_FALSE(r.error().cause.has_value());
  EXPECT_EQ(logs.find(Level::Info, "quillmesh_websocket", "connect; url=").size(), 6u);
  const auto retries = logs.find(Level::Trace, "quillmesh_client::admin_websocket", "task failed with error ");
  ASSERT_EQ(retries.size(), 5u);
  EXPECT_EQ(retries[0].message,
            "task failed with error Io(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }). "
            "will try again in 1s");
  EXPECT_NE(retries[4].message.find("will try again in 16s"), std::string::npos);
}

TEST(AdminWebsocketConnect, DefaultOptionsAreTheRealSchedule) {
  const ConnectOptions o;
  EXPECT_EQ(o.attempts, 6);
  EXPECT_EQ(o.first_wait, 1s);
  EXPECT_FALSE(o.sleep);
  EXPECT_FALSE(o.config);
}

TEST(AdminWebsocketConnect, NotAUrlFailsAtOnce) {
  LogCapture logs;
  TestRuntime rt;
  RecordingSleeper sleeper;
  // A parse failure returns before any attempt, so nothing is slept or logged by the websocket
  // layer, and the parser's message becomes the cause.
  auto r = rt.run(AdminWebsocket::connect("not a url", options_with(sleeper)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid ws:// URL");
  EXPECT_TRUE(r.error().cause.has_value());
  EXPECT_TRUE(sleeper.waits->empty());
  EXPECT_FALSE(logs.has(Level::Info, "quillmesh_websocket", "connect;"));
}

TEST(AdminWebsocketConnect, AUrlWithoutAPortFailsEveryAttemptAlike) {
  TestRuntime rt;
  RecordingSleeper sleeper;
  // The URL parses, so each attempt fails inside the websocket connect with the same message, and
  // the full wait schedule runs.
  auto r = rt.run(AdminWebsocket::connect("ws://localhost", options_with(sleeper)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "got: 'ws://localhost/', expected: 'ws://host:port'");
  EXPECT_EQ(*sleeper.waits, seconds({1, 2, 4, 8, 16}));
}

TEST(AdminWebsocketConnect, AConductorThatStartsLateIsReachedByALaterAttempt) {
  TestRuntime rt;
  const std::uint16_t port = ws::testing::unused_port();
  std::unique_ptr<TestPeer> conductor;
  RecordingSleeper sleeper;
  // The conductor listens from 10 s after the first attempt: attempts at 0, 1, 3 and 7 s fail,
  // the one at 15 s gets through.
  sleeper.on_wait = [&](Wait elapsed) {
    // on_wait runs before the wait returns, so the peer already listens when the next attempt
    // starts.
    if (elapsed >= 10s && !conductor) conductor = std::make_unique<TestPeer>(TestPeer::Mode::Websocket, port);
  };
  auto r = rt.run(AdminWebsocket::connect("ws://127.0.0.1:" + std::to_string(port), options_with(sleeper)));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*sleeper.waits, seconds({1, 2, 4, 8}));
  ASSERT_TRUE(conductor);
  // Completes the peer's side of the connection the client opened.
  conductor->accept();
}

TEST(AdminWebsocketConnect, AHandshakeThatNeverFinishesIsATimeOutAndRetried) {
  TestRuntime rt;
  TestPeer silent(TestPeer::Mode::SilentHandshake);
  RecordingSleeper sleeper;
  ConnectOptions o = options_with(sleeper);
  auto config = std::make_shared<ws::WebsocketConfig>();
  // A 10 ms handshake limit makes the silent peer time out quickly; with two attempts there is
  // exactly one wait, and the underlying IO error's kind is TimedOut.
  config->handshake_timeout = 10ms;
  o.config = config;
  o.attempts = 2;
  auto r = rt.run(AdminWebsocket::connect(silent.url(), o));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "websocket handshake timed out");
  EXPECT_EQ(r.error().websocket_error->io()->kind(), ws::IoErrorKind::TimedOut);
  EXPECT_EQ(*sleeper.waits, seconds({1}));
}

// ----- requests -----

sb::Bytes msgpack_response(const std::function<void(sb::Writer&)>& body) {
  sb::Writer w;
  body(w);
  return w.take();
}

class AdminRequests : public ::testing::Test {
 protected:
  // Connects with the default retry schedule and a 10 ms close-notice timeout, and throws if the
  // client fails. It then accepts on the peer, so peer_conn_ is set before any answer_with.
  AdminWebsocket connect() {
    ConnectOptions o;
    auto config = std::make_shared<ws::WebsocketConfig>();
    config->close_notice_timeout = 10ms;
    o.config = config;
    auto r = rt_.run(AdminWebsocket::connect(peer_.url(), o));
    if (!r) throw std::runtime_error(r.error().display());
    peer_conn_ = peer_.accept();
    return std::move(r.value());
  }
  // The peer answers the next request with `data`.
  void answer_with(sb::Bytes data) {
    // The answer echoes the request's id so the client can match it. A frame that is not a wire
    // message gets no answer, and any message other than a Request makes std::get throw.
    peer_conn_->set_answer([data](const ws::testing::Bytes& frame) -> std::optional<ws::testing::Bytes> {
      auto m = ws::decode_wire_message(frame);
      if (!m) return std::nullopt;
      const auto& req = std::get<ws::wire::Request>(m.value().as_variant());
      return ws::serialize_msg(ws::WireMessage::response(req.id, data)).value();
    });
  }

  TestRuntime rt_;
  TestPeer peer_;
  std::shared_ptr<ws::testing::PeerConnection> peer_conn_;
};

TEST_F(AdminRequests, AResponseComesBackAsItIsAndTheRequestBytesAreTheEncoding) {
  auto admin = connect();
  answer_with(msgpack_response([](sb::Writer& w) {
    w.map(2);
    w.str("type");
    w.str("app_interfaces_listed");
    w.str("data");
    w.array(1);
    w.uint(4567);
  }));
  const AdminRequest request{ca::request::ListAppInterfaces{}};
  // Being the first request on this connection, it goes out with id 0, which the frame comparison
  // below relies on.
  auto r = rt_.run(admin.send(request));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(sb::to_debug(r.value()), "AppInterfacesListed([4567])");
  const auto frame = peer_conn_->next_of(PeerEvent::Kind::Binary);
  EXPECT_EQ(frame.bytes, ws::serialize_msg(ws::WireMessage::request(0, sb::encode(request).value().bytes)).value());
}

TEST_F(AdminRequests, AResponseOfAnotherVariantIsStillASuccess) {
  auto admin = connect();
  answer_with(msgpack_response([](sb::Writer& w) {
    w.map(1);
    w.str("type");
    w.str("app_disabled");
  }));
  // A ListApps request answered with AppDisabled still succeeds, because send does not match the
  // response to the request.
  auto r = rt_.run(admin.send(AdminRequest{ca::request::ListApps{}}));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(sb::to_debug(r.value()), "AppDisabled");
}

TEST_F(AdminRequests, TheConductorsErrorIsKeptApart) {
  auto admin = connect();
  answer_with(msgpack_response([](sb::Writer& w) {
    w.map(2);
    w.str("type");
    w.str("error");
    w.str("data");
    w.map(2);
    w.str("type");
    w.str("internal_error");
    w.str("data");
    w.str("app not installed");
  }));
  // The error response is taken out of the response and returned as ExternalApiWireError.
  auto r = rt_.run(admin.send(AdminRequest{ca::request::EnableApp{"vintor"}}));
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().external_api_wire_error(), nullptr);
  EXPECT_EQ(r.error().debug(), "ExternalApiWireError(InternalError(\"app not installed\"))");
}

TEST_F(AdminRequests, TransportFailuresAreWebsocketErrors) {
  auto admin = connect();
  // The single byte does not decode as an admin response, so the failure comes back as a
  // serialization WebsocketError.
  answer_with(sb::Bytes{0x05});  // not an admin response
  auto undecodable = rt_.run(admin.send(AdminRequest{ca::request::ListApps{}}));
  ASSERT_FALSE(undecodable);
  ASSERT_NE(undecodable.error().websocket_error(), nullptr);
  EXPECT_EQ(undecodable.error().debug().rfind("WebsocketError(SerializedBytesError(Deserialize(", 0), 0u)
      << undecodable.error().debug();

  // Stops answering before the peer closes, so later requests cannot get a reply.
  peer_conn_->set_answer(nullptr);
  peer_conn_->close(1000, "stopping");
  peer_conn_->next_of(PeerEvent::Kind::Close);
  // The connection is gone; there is no reconnection.
  for (int i = 0; i < 2; ++i) {
    auto r = rt_.run(admin.send(AdminRequest{ca::request::ListApps{}}));
    ASSERT_FALSE(r);
    const std::string debug = r.error().debug();
    // Depending on when the closed connection is noticed, the failure is either Shutdown or
    // FailedToRecvResp.
    EXPECT_TRUE(debug == "WebsocketError(Shutdown)" || debug == "WebsocketError(FailedToRecvResp)") << debug;
  }
}

TEST_F(AdminRequests, DroppingTheClientClosesTheConnection) {
  { auto admin = connect(); }
  const auto close = peer_conn_->next_of(PeerEvent::Kind::Close);
  EXPECT_EQ(close.close_code, 1000);
  EXPECT_EQ(close.close_reason, "Shutting down sender");
}

TEST_F(AdminRequests, TheInfoRecordOfAnInstallHoldsNeitherTheBundleNorTheSeed) {
  LogCapture logs;
  auto admin = connect();
  answer_with(msgpack_response([](sb::Writer& w) {
    w.map(1);
    w.str("type");
    w.str("app_disabled");
  }));
  quillmesh_types::AppBundle bundle;
  bundle.bundle.manifest.v1().name = "vintor";
  // A resource of 1 << 20 = 1048576 bytes shows that the info record gives the size, not the
  // contents.
  bundle.bundle.resources.emplace("dna.dna", qm_bundle::ResourceBytes{sb::Bytes(1 << 20, 0x41)});
  std::array<std::uint8_t, 32> core{};
  ca::InstallAppPayload payload;
  payload.source.value = std::move(bundle);
  payload.agent_key = quill_hash::AgentPubKey::from_core(core);
  payload.installed_app_id = "vintor";
  // This text is 23 bytes long, the number the info record must show in its place.
  payload.network_seed = "my-private-network-seed";
  auto r = rt_.run(admin.send(AdminRequest{ca::request::InstallApp{std::move(payload)}}));
  ASSERT_TRUE(r) << r.error().debug();

  const auto info = logs.find(Level::Info, "quillmesh_websocket::websocket_sender", "request; msg=");
  ASSERT_EQ(info.size(), 1u);
  const std::string& text = info[0].message;
  EXPECT_NE(text.find("type: \"install_app\""), std::string::npos) << text;
  EXPECT_NE(text.find("<1048576 bytes>"), std::string::npos) << text;
  // The 32-byte core becomes a 39-byte agent key on the wire.
  EXPECT_NE(text.find("agent_key: <39 bytes>"), std::string::npos) << text;
  EXPECT_NE(text.find("network_seed: <text of 23 bytes>"), std::string::npos) << text;
  EXPECT_EQ(text.find("my-private-network-seed"), std::string::npos);
  EXPECT_LT(text.size(), 4096u);
  for (const auto& rec : logs.records()) {
    // Every record whose level compares at or below Info must lack the seed; only the trace record
    // may carry it.
    if (rec.level <= Level::Info) {
      EXPECT_EQ(rec.message.find("my-private-network-seed"), std::string::npos) << rec.message;
    }
  }
  EXPECT_TRUE(logs.has(Level::Trace, "quillmesh_websocket::websocket_sender", "my-private-network-seed"));
}

}  // namespace
}  // namespace quillmesh_client
