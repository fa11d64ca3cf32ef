// The transport against a real websocket server on loopback.

#include "quillmesh_websocket/websocket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "quillmesh_websocket/testing/test_peer.hpp"
#include "quillmesh_websocket/testing/harness.hpp"
#include "ws_stream.hpp"

namespace quillmesh_websocket {
namespace {

using namespace std::chrono_literals;
namespace qa = qm::async;
using qm::log::Level;
using testing::LogCapture;
using testing::PeerConnection;
using testing::PeerEvent;
using testing::TestPeer;
using testing::await;
using testing::TestRuntime;
using Ends = std::pair<WebsocketSender, WebsocketReceiver>;
using Reply = qm::Result<std::string, WebsocketError>;

// Log targets that the expectations match records against.
constexpr std::string_view kWs = "quillmesh_websocket::websocket";
constexpr std::string_view kSenderTarget = "quillmesh_websocket::websocket_sender";
constexpr std::string_view kReceiverTarget = "quillmesh_websocket::websocket_receiver";

// Encodes a string with the serializer, the form request data and response data take on the wire.
sb::Bytes msgpack(const std::string& text) { return sb::encode(text).value().bytes; }

// The exact frame bytes for a WireMessage, so tests can compare what the peer received byte for
// byte.
sb::Bytes wire(const WireMessage& m) { return serialize_msg(m).value(); }

// Fails the expectation if the event isn't binary, and throws when the bytes don't decode, so the
// test stops at that point.
WireMessage decode_frame(const PeerEvent& ev) {
  EXPECT_EQ(ev.kind, PeerEvent::Kind::Binary) << testing::kind_name(ev.kind);
  auto m = decode_wire_message(ev.bytes);
  if (!m) throw std::runtime_error("peer got no wire message: " + m.error().text);
  return m.value();
}

// Throws bad_variant_access if the message isn't a request.
const wire::Request& as_request(const WireMessage& m) { return std::get<wire::Request>(m.as_variant()); }

// Answers every request with "re:" and its text.
std::optional<sb::Bytes> echo(const sb::Bytes& frame) {
  // Frames that aren't requests, such as responses and signals, get no answer; request data that
  // isn't a string is answered with "re:?".
  auto m = decode_wire_message(frame);
  if (!m) return std::nullopt;
  auto* r = std::get_if<wire::Request>(&m.value().as_variant());
  if (!r) return std::nullopt;
  auto text = sb::decode<std::string>(r->data);
  return wire(WireMessage::response(r->id, msgpack("re:" + (text ? text.value() : "?"))));
}


// Each test gets its own runtime and its own TestPeer on a fresh port. The sender and receiver are
// obtained with open(), and the peer's side of the connection with peer_.accept().
class Connection : public ::testing::Test {
 protected:
  Connection() {
    config_->close_notice_timeout = 20ms;  // nothing reads the receiving end in most tests
  }

  // Connects with the given config or with the fixture's config, and throws with the error's
  // display text if the connection fails.
  Ends open(std::shared_ptr<WebsocketConfig> config = nullptr) {
    if (!config) config = config_;
    auto ends = rt_.run(connect(qm::url::Url::parse(peer_.url()).value(), config));
    if (!ends) throw std::runtime_error("connect failed: " + ends.error().display());
    return std::move(ends.value());
  }

  // Starts the request without waiting for it; the reply is collected later with await.
  std::future<Reply> request(WebsocketSender& s, std::string text) {
    return rt_.start(s.request<std::string>(std::move(text)));
  }

  // Puts a Debug item straight into the sender's outgoing queue and waits up to 10s for the
  // answer. The waiting ids are sorted so the result can be compared with a literal. It throws
  // when the queue is full or closed, or when no answer comes.
  detail::Snapshot snapshot(WebsocketSender& s) {
    auto reply = qa::oneshot<detail::Snapshot>();
    detail::OutgoingMessage item{detail::OutgoingMessage::Debug{std::move(reply.first)}};
    auto& out = detail::SenderAccess::state(s).outgoing;
    if (!out.try_send(std::move(item))) throw std::runtime_error("queue full or closed");
    auto got = rt_.run(reply.second.receive(10s));
    if (!got) throw std::runtime_error("no snapshot");
    std::sort(got.value().first.begin(), got.value().first.end());
    return got.value();
  }

  TestRuntime rt_;
  TestPeer peer_;
  std::shared_ptr<WebsocketConfig> config_ = std::make_shared<WebsocketConfig>();
};

// Because the second iteration opens a new connection, its ids start again at 0. Each frame must
// equal the encoding of request(id, "hi") exactly.
TEST_F(Connection, RequestIdsCountFromZeroPerConnectionAndTheBytesAreExact) {
  for (int connection = 0; connection < 2; ++connection) {
    auto [sender, receiver] = open();
    auto peer = peer_.accept();
    peer->set_answer(echo);
    for (std::uint64_t id = 0; id < 3; ++id) {
      auto reply = request(sender, "hi");
      EXPECT_EQ(await(reply).value(), "re:hi");
      // next_of skips any ping, pong or other events that arrive in between.
      const PeerEvent frame = peer->next_of(PeerEvent::Kind::Binary);
      EXPECT_EQ(frame.bytes, wire(WireMessage::request(id, msgpack("hi"))));
    }
  }
}

// The responses are sent in reverse order and still reach their own requests. The snapshot first
// shows {0, 1} waiting with 2 as the next id, then shows nothing waiting while the next id stays
// 2.
TEST_F(Connection, ResponsesAreMatchedToTheirRequests) {
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  auto first = request(sender, "one");
  const auto id_one = as_request(decode_frame(peer->next_of(PeerEvent::Kind::Binary))).id;
  auto second = request(sender, "two");
  const auto id_two = as_request(decode_frame(peer->next_of(PeerEvent::Kind::Binary))).id;
  EXPECT_EQ(id_one + 1, id_two);
  EXPECT_EQ(snapshot(sender), (detail::Snapshot{{0, 1}, 2}));
  peer->send_binary(wire(WireMessage::response(id_two, msgpack("for two"))));
  peer->send_binary(wire(WireMessage::response(id_one, msgpack("for one"))));
  EXPECT_EQ(await(first).value(), "for one");
  EXPECT_EQ(await(second).value(), "for two");
  EXPECT_EQ(snapshot(sender), (detail::Snapshot{{}, 2}));
}

// A nil response fails only the request it answers; a later request on the same connection still
// gets its answer.
TEST_F(Connection, NilResponseFailsTheRequestAndTheConnectionGoesOn) {
  LogCapture logs;
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  auto reply = request(sender, "x");
  const auto id = as_request(decode_frame(peer->next_of(PeerEvent::Kind::Binary))).id;
  peer->send_binary(wire(WireMessage::response(id, std::nullopt)));
  EXPECT_EQ(await(reply).error(), WebsocketError::failed_to_recv_resp());
  EXPECT_TRUE(logs.has(Level::Trace, kWs, "canceled=0"));
  peer->set_answer(echo);
  auto next = request(sender, "y");
  EXPECT_EQ(await(next).value(), "re:y");
}

// Id 99 was never issued; the response is logged and dropped, and the connection keeps working.
TEST_F(Connection, ResponseForAnUnknownIdIsWarnedAndSkipped) {
  LogCapture logs;
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  peer->send_binary(wire(WireMessage::response(99, msgpack("stale"))));
  peer->set_answer(echo);
  auto reply = request(sender, "after");
  EXPECT_EQ(await(reply).value(), "re:after");
  EXPECT_TRUE(logs.has(Level::Warn, kWs,
                       "Websocket: Received response for request that doesn't exist or has gone stale"));
}

// A text message, an unsolicited pong, an empty binary message and a one-byte binary message that
// is not a wire message are each logged at error level and skipped. The request afterwards proves
// the reader is still running.
TEST_F(Connection, TextPongAndUndecodableMessagesAreLoggedAndSkipped) {
  LogCapture logs;
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  peer->send_text("hello");
  peer->pong({7});
  peer->send_binary({});
  peer->send_binary({0xc0});
  peer->set_answer(echo);
  auto reply = request(sender, "still there");
  EXPECT_EQ(await(reply).value(), "re:still there");
  EXPECT_TRUE(logs.has(Level::Error, kWs, "Websocket: Bad message type Text(\"hello\")"));
  EXPECT_TRUE(logs.has(Level::Error, kWs, "Websocket: Bad message type Pong([7])"));
  EXPECT_TRUE(logs.has(Level::Error, kWs,
                       "Websocket failed to deserialize SerializedBytesError(Deserialize(\"IO error while reading "
                       "marker: failed to fill whole buffer\"))"));
  EXPECT_TRUE(logs.has(Level::Error, kWs,
                       "Websocket failed to deserialize SerializedBytesError(Deserialize(\"invalid type: unit value, "
                       "expected internally tagged enum WireMessage\"))"));
}

// The websocket client answers pings by itself too, so the peer may get two pongs per ping;
// the writer's log shows the reader's own Pong item.
TEST_F(Connection, PingIsAnsweredWithPong) {
  LogCapture logs;
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  // The pong for {1, 2, 3} may be preceded or followed by duplicates, which next_of skips.
  peer->ping({1, 2, 3});
  EXPECT_EQ(peer->next_of(PeerEvent::Kind::Pong).bytes, (testing::Bytes{1, 2, 3}));
  logs.wait_for(Level::Trace, kWs, "sending_msg=Pong([1, 2, 3])");
  EXPECT_TRUE(logs.has(Level::Trace, kWs, "received_msg=Ping([1, 2, 3])"));
  peer->ping({});
  logs.wait_for(Level::Trace, kWs, "sending_msg=Pong([])");
  // Discards pongs until the one with an empty payload arrives; next_of throws if it doesn't come
  // within its limit.
  while (!peer->next_of(PeerEvent::Kind::Pong).bytes.empty()) {
  }
}

// The connection is opened and both ends are dropped before the peer is even accepted; the
// accepted connection is already waiting in the peer's mailbox, and so is its close frame.
TEST_F(Connection, DroppingBothEndsSendsTheCloseFrame) {
  LogCapture logs;
  {
    auto ends = open();
    (void)ends;
  }
  auto peer = peer_.accept();
  const PeerEvent close = peer->next_of(PeerEvent::Kind::Close);
  EXPECT_EQ(close.close_code, 1000);
  EXPECT_EQ(close.close_reason, "Shutting down sender");
  logs.wait_for(Level::Trace, kWs, "exiting sending to external socket");
  logs.wait_for(Level::Trace, kWs, "exiting receiving from external socket");
}

// With only the sender dropped, the receiver still gets the peer's signal, which carries no
// responder. The close frame with code 1000 is sent only once the receiver is dropped as well.
TEST_F(Connection, DroppingOnlyTheSenderKeepsTheConnectionOpen) {
  auto ends = open();
  auto peer = peer_.accept();
  { WebsocketSender gone = std::move(ends.first); }
  peer->send_binary(wire(WireMessage::signal(msgpack("sig"))));
  auto item = rt_.run(ends.second.recv());
  ASSERT_TRUE(item);
  auto& msg = std::get<IncomingMessage::Msg>(item->value);
  EXPECT_EQ(msg.data.bytes, msgpack("sig"));
  EXPECT_FALSE(msg.responder.has_value());
  { WebsocketReceiver gone = std::move(ends.second); }
  EXPECT_EQ(peer->next_of(PeerEvent::Kind::Close).close_code, 1000);
}

// Each peer request arrives with a responder carrying the request's id, and respond sends a
// response with that same id back to the peer.
TEST_F(Connection, PeerRequestsGetResponders) {
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  peer->send_binary(wire(WireMessage::request(7, msgpack("question"))));
  peer->send_binary(wire(WireMessage::request(8, msgpack("ignored"))));
  auto first = rt_.run(receiver.recv());
  auto& m7 = std::get<IncomingMessage::Msg>(first->value);
  EXPECT_EQ(m7.data.bytes, msgpack("question"));
  ASSERT_TRUE(m7.responder.has_value());
  EXPECT_EQ(m7.responder->id(), 7u);
  EXPECT_TRUE(rt_.run(std::move(*m7.responder).respond(sb::SerializedBytes{msgpack("answer")})));
  EXPECT_EQ(peer->next_of(PeerEvent::Kind::Binary).bytes, wire(WireMessage::response(7, msgpack("answer"))));
  // A responder dropped uncalled answers without data.
  { auto second = rt_.run(receiver.recv()); }
  EXPECT_EQ(peer->next_of(PeerEvent::Kind::Binary).bytes, wire(WireMessage::response(8, std::nullopt)));
}

// A close from the peer fails both pending requests with failed_to_recv_resp; requests made after
// that fail with shutdown.
TEST_F(Connection, PeerCloseFailsEveryWaitingRequest) {
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  auto a = request(sender, "a");
  auto b = request(sender, "b");
  peer->next_of(PeerEvent::Kind::Binary);
  peer->next_of(PeerEvent::Kind::Binary);
  peer->close(1000, "bye");
  EXPECT_EQ(await(a).error(), WebsocketError::failed_to_recv_resp());
  EXPECT_EQ(await(b).error(), WebsocketError::failed_to_recv_resp());
  auto later = request(sender, "c");
  EXPECT_EQ(await(later).error(), WebsocketError::shutdown());
}

// The receiver gets the peer's close as a Close item, and acknowledging it ends the close notice
// wait. The pending request fails, and recv then yields nothing.
TEST_F(Connection, TheReceiverSeesThePeersClose) {
  config_->close_notice_timeout = 10s;  // the acknowledgement ends the wait
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  auto pending = request(sender, "a");
  peer->next_of(PeerEvent::Kind::Binary);
  peer->close(1001, "going away");
  auto item = rt_.run(receiver.recv());
  ASSERT_TRUE(item);
  std::move(std::get<IncomingMessage::Close>(item->value).ack).acknowledge();
  EXPECT_EQ(await(pending).error(), WebsocketError::failed_to_recv_resp());
  EXPECT_FALSE(rt_.run(receiver.recv()).has_value());
}

// The remote address is the peer's URL followed by "/#" and a 21-character id, and two connections
// to the same peer get different ids.
TEST_F(Connection, RemoteAddressHasThePeerAndAFreshId) {
  auto a = open();
  auto b = open();
  const std::string prefix = "ws://127.0.0.1:" + std::to_string(peer_.port()) + "/#";
  const std::string alphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (auto* ends : {&a, &b}) {
    const std::string url = ends->second.remote_addr().as_str();
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string id = url.substr(prefix.size());
    EXPECT_EQ(id.size(), 21u);
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
  }
  EXPECT_NE(a.second.remote_addr().as_str(), b.second.remote_addr().as_str());
}

// With a 20ms request_timeout, the unanswered request fails with resp_timeout. Its entry leaves
// the table through a queued notice, so the test polls with eventually. The next id stays 1. The
// late answer for id 0 is logged as gone stale, and the connection still serves new requests.
TEST_F(Connection, AnUnansweredRequestTimesOutAndLeavesTheTable) {
  LogCapture logs;
  config_->request_timeout = 20ms;
  auto ends = open();  // a binding a lambda can capture
  auto& sender = ends.first;
  auto peer = peer_.accept();
  auto reply = request(sender, "slow");
  EXPECT_EQ(await(reply).error(), WebsocketError::resp_timeout());
  testing::eventually([&] { return snapshot(sender).first.empty(); }, "stale entry removed");
  EXPECT_EQ(snapshot(sender).second, 1u);
  EXPECT_TRUE(logs.has(Level::Trace, kSenderTarget, "Removed stale response on drop"));
  // The late answer finds no entry.
  peer->send_binary(wire(WireMessage::response(0, msgpack("late"))));
  logs.wait_for(Level::Warn, kWs, "gone stale");
  peer->set_answer(echo);
  auto next = request(sender, "next");
  EXPECT_EQ(await(next).value(), "re:next");
}

// The single-byte response data does not decode as a string, so the request fails with that
// decoding error and its entry is still removed.
TEST_F(Connection, AResponseThatDoesNotDecodeFailsAndLeavesTheTable) {
  auto ends = open();  // a binding a lambda can capture
  auto& sender = ends.first;
  auto peer = peer_.accept();
  auto reply = request(sender, "x");
  peer->next_of(PeerEvent::Kind::Binary);
  peer->send_binary(wire(WireMessage::response(0, sb::Bytes{0x05})));
  const auto error = await(reply).error();
  EXPECT_EQ(error.debug(), "SerializedBytesError(Deserialize(\"invalid type: integer `5`, expected a string\"))");
  testing::eventually([&] { return snapshot(sender).first.empty(); }, "stale entry removed");
}

// A 2000-byte response exceeds the 1024-byte max_message_size, so the connection ends and the
// pending request fails.
TEST_F(Connection, AMessageOverTheLimitEndsTheConnection) {
  LogCapture logs;
  config_->max_message_size = 1024;
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  auto reply = request(sender, "x");
  peer->next_of(PeerEvent::Kind::Binary);
  peer->send_binary(wire(WireMessage::response(0, sb::Bytes(2000, 1))));
  EXPECT_EQ(await(reply).error(), WebsocketError::failed_to_recv_resp());
  EXPECT_TRUE(logs.has(Level::Error, kWs, "websocket_error_from_network="));
}

// A signal wire message of exactly `size` bytes, cut into frames of the sizes given (the rest,
// if any, makes one more frame).
std::vector<sb::Bytes> signal_in_frames(std::size_t size, const std::vector<std::size_t>& frames) {
  // Tries data lengths from size downward and encodes each candidate, because the encoding
  // overhead depends on the data length; the first encoding of exactly size bytes is kept.
  sb::Bytes whole;
  for (std::size_t data = size; data > 0 && whole.size() != size; --data) whole = wire(WireMessage::signal(sb::Bytes(data, 7)));
  // Some sizes cannot be reached by any data length; those are refused here so that a case cannot
  // silently test another size.
  if (whole.size() != size) throw std::runtime_error("no signal of " + std::to_string(size) + " bytes");
  std::vector<sb::Bytes> out;
  std::size_t at = 0;
  for (const std::size_t n : frames) {
    out.emplace_back(whole.begin() + static_cast<std::ptrdiff_t>(at), whole.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  // Any remaining bytes form the last frame. For example, size 3000 with frames {1024, 1024}
  // yields frames of 1024, 1024 and 952 bytes.
  if (at < size) out.emplace_back(whole.begin() + static_cast<std::ptrdiff_t>(at), whole.end());
  return out;
}

// The log text expected when Beast refuses a frame or message as too big.
std::string too_big_record() {
  return "websocket_error_from_network=" + detail::debug_text(make_error_code(boost::beast::websocket::error::message_too_big));
}

// The frame limit is 1024 and the message limit is 4096. For the case of 1537 bytes cut as {512},
// the second frame is 1025 bytes, one over the frame limit. For 4097 bytes in four 1024-byte
// frames, the fifth frame holds 1 byte: every frame is within the frame limit, but the total is
// over the message limit.
TEST_F(Connection, EveryFrameAndEveryMessageIsBoundedByItsOwnLimit) {
  config_->max_frame_size = 1024;
  config_->max_message_size = 4096;
  const struct {
    const char* what;
    std::size_t size;
    std::vector<std::size_t> frames;
    bool taken;
  } cases[] = {
      {"one frame at the frame limit", 1024, {}, true},
      {"one frame a byte over the frame limit", 1025, {}, false},
      {"a message over the frame limit in frames within it", 3000, {1024, 1024}, true},
      {"a message at the message limit", 4096, {1024, 1024, 1024}, true},
      {"a message a byte over the message limit, every frame within", 4097, {1024, 1024, 1024, 1024}, false},
      {"a later frame a byte over the frame limit", 1537, {512}, false},
      {"an empty first frame", 1024, {0}, true},
  };
  for (const auto& c : cases) {
    // Failures are labelled with the case name; each case uses a new connection and its own
    // LogCapture.
    SCOPED_TRACE(c.what);
    LogCapture logs;
    auto [sender, receiver] = open();
    auto peer = peer_.accept();
    const auto frames = signal_in_frames(c.size, c.frames);
    peer->send_binary_frames(frames);
    auto got = rt_.run(receiver.recv());
    if (c.taken) {
      ASSERT_TRUE(got.has_value());
      auto& msg = std::get<IncomingMessage::Msg>(got->value);
      // Encoding the received data again must reproduce size exactly, which shows the whole
      // message arrived.
      EXPECT_EQ(wire(WireMessage::signal(msg.data.bytes)).size(), c.size);
      EXPECT_FALSE(logs.has(Level::Error, kWs, "websocket_error_from_network="));
    } else {
      // Refused when the frame's header came, before its payload: the connection ends with
      // "message too big" for the peer and nothing for the receiving end.
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(peer->next_of(PeerEvent::Kind::Close).close_code, 1009);
      EXPECT_TRUE(logs.has(Level::Error, kWs, too_big_record()));
    }
  }
}

// The websocket client reads a limit of 0 as no limit at all; here it still lets nothing through.
TEST_F(Connection, AFrameLimitOfZeroTakesOnlyEmptyFrames) {
  LogCapture logs;
  config_->max_frame_size = 0;
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  // The empty frame gets through and only fails to decode, which is logged. The one-byte frame is
  // refused as too big, which ends the connection, so the receiver gets nothing.
  peer->send_binary_frames({{}});
  peer->send_binary_frames({{0xc0}});
  EXPECT_FALSE(rt_.run(receiver.recv()).has_value());
  EXPECT_TRUE(logs.has(Level::Error, kWs,
                       "Websocket failed to deserialize SerializedBytesError(Deserialize(\"IO error while reading "
                       "marker: failed to fill whole buffer\"))"));
  EXPECT_TRUE(logs.has(Level::Error, kWs, too_big_record()));
}

// The Close item and a signal after it are put straight into the outgoing queue. The peer's next
// event must be the close with code 1000, and the signal must never reach the peer.
TEST_F(Connection, ACloseItemClosesWithCode1000AndNothingAfterItIsSent) {
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  auto pending = request(sender, "waiting");
  peer->next_of(PeerEvent::Kind::Binary);
  auto& out = detail::SenderAccess::state(sender).outgoing;
  ASSERT_TRUE(out.try_send(detail::make_close()));
  detail::OutgoingMessage::Signal sig{sb::SerializedBytes{msgpack("after close")}};
  ASSERT_TRUE(out.try_send(detail::OutgoingMessage{std::move(sig)}));
  const PeerEvent ev = peer->next();
  EXPECT_EQ(ev.kind, PeerEvent::Kind::Close) << testing::kind_name(ev.kind);
  EXPECT_EQ(ev.close_code, 1000);
  EXPECT_EQ(ev.close_reason, "Shutting down sender");
  EXPECT_EQ(await(pending).error(), WebsocketError::failed_to_recv_resp());
  auto later = request(sender, "later");
  EXPECT_EQ(await(later).error(), WebsocketError::shutdown());
  EXPECT_FALSE(peer->has_event());
}

// The request text is 13 bytes long, so the INFO record shows only "<text of 13 bytes>"; the whole
// text appears only in the TRACE record.
TEST_F(Connection, LogRecordsOfConnectAndRequest) {
  LogCapture logs;
  auto [sender, receiver] = open();
  auto peer = peer_.accept();
  peer->set_answer(echo);
  auto reply = request(sender, "a secret text");
  EXPECT_TRUE(await(reply));
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer_.port()) + "/";
  EXPECT_TRUE(logs.has(Level::Info, "quillmesh_websocket", "connect; url=Url { href: \"" + url + "\" }"));
  EXPECT_TRUE(logs.has(Level::Debug, "quillmesh_websocket", "Client connected"));
  EXPECT_TRUE(logs.has(Level::Info, kWs, "run_to_socket;"));
  EXPECT_TRUE(logs.has(Level::Info, kWs, "run_from_socket;"));
  // INFO: an outline only; the whole text at TRACE.
  const auto info = logs.find(Level::Info, kSenderTarget, "request; msg=");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].message, "request; msg=<text of 13 bytes>");
  EXPECT_TRUE(logs.has(Level::Trace, kSenderTarget, "request; msg=\"a secret text\""));
}

// ----- connecting -----

std::string connect_error(TestRuntime& rt, const std::string& url, std::shared_ptr<WebsocketConfig> config) {
  auto r = rt.run(connect(qm::url::Url::parse(url).value(), config));
  if (r) return "connected";
  return r.error().debug() + " | " + r.error().display();
}

// The cases are: a port with no listener is refused; a URL without a port is rejected as
// InvalidInput; a peer that refuses the upgrade yields a declined handshake; and a peer that never
// answers runs into the 20ms handshake_timeout.
TEST(Connect, Failures) {
  TestRuntime rt;
  auto config = std::make_shared<WebsocketConfig>();
  const auto port = std::to_string(testing::unused_port());
  EXPECT_EQ(connect_error(rt, "ws://127.0.0.1:" + port, config),
            "Io(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }) | Connection refused "
            "(os error 111)");
  EXPECT_EQ(connect_error(rt, "ws://127.0.0.1", config),
            "Io(Custom { kind: InvalidInput, error: \"got: 'ws://127.0.0.1/', expected: 'ws://host:port'\" }) | got: "
            "'ws://127.0.0.1/', expected: 'ws://host:port'");

  TestPeer refusing(TestPeer::Mode::RefuseUpgrade);
  const std::string refused = connect_error(rt, refusing.url(), config);
  EXPECT_EQ(refused,
            "Io(Custom { kind: Other, error: Error { code: 20, message: \"The WebSocket handshake was declined by the "
            "remote peer\" } }) | The WebSocket handshake was declined by the remote peer");

  TestPeer silent(TestPeer::Mode::SilentHandshake);
  config->handshake_timeout = 20ms;
  EXPECT_EQ(connect_error(rt, silent.url(), config),
            "Io(Custom { kind: TimedOut, error: \"websocket handshake timed out\" }) | websocket handshake timed out");
}

// The socket is opened but never connected, so reading the peer's address fails. create_ends
// returns that error and starts no writer task, which is why no run_to_socket record appears.
TEST(CreateEnds, AnUnreadablePeerAddressIsAnIoErrorAndStartsNothing) {
  LogCapture logs;
  TestRuntime rt;
  detail::tcp::socket socket(rt.executor());
  socket.open(detail::tcp::v4());
  detail::WsStream ws(std::move(socket));
  auto r = detail::create_ends(std::make_shared<WebsocketConfig>(), std::move(ws), qa::StopValve(), rt.executor());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Transport endpoint is not connected (os error 107)");
  EXPECT_FALSE(logs.has(Level::Info, kWs, "run_to_socket;"));
}

// ----- guards -----

TEST(Guards, StaleRequestAndCancelResponseNotices) {
  LogCapture logs;
  TestRuntime rt;
  auto queue = qa::bounded_queue<detail::OutgoingMessage>(4);
  {
    detail::StaleRequest disarmed(queue.first, 3, rt.executor(), 1s);
    std::move(disarmed).response_received();
  }
  { detail::StaleRequest armed(queue.first, 4, rt.executor(), 1s); }
  { detail::CancelResponse armed(queue.first, 5, rt.executor(), 1s); }
  {
    detail::CancelResponse disarmed(queue.first, 6, rt.executor(), 1s);
    disarmed.disarm();
  }
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) got.push_back(detail::debug_text(rt.run(queue.second.receive(10s)).value()));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Response(None, 5)", "StaleRequest(4)"}));
  EXPECT_FALSE(queue.second.try_receive());

  // With the queue closed the notices are only logged.
  { auto closed = std::move(queue.second); }
  { detail::StaleRequest armed(queue.first, 7, rt.executor(), 1s); }
  { detail::CancelResponse armed(queue.first, 8, rt.executor(), 1s); }
  logs.wait_for(Level::Warn, kSenderTarget, "Failed to remove stale response on drop Closed(..)");
  logs.wait_for(Level::Warn, kReceiverTarget, "Failed to cancel response on drop Closed(..)");
}

// Because the queue's receiving half is already gone, respond fails at once with
// failed_to_send_resp, and the responder's own guard then logs its failed cancel as Closed.
TEST(Guards, AResponderWithoutAWriterFailsAtOnceAndItsGuardTries) {
  LogCapture logs;
  TestRuntime rt;
  auto queue = qa::bounded_queue<detail::OutgoingMessage>(1);
  Responder responder = detail::handle_incoming_request(9, queue.first, rt.executor(), WebsocketConfig{});
  { auto closed = std::move(queue.second); }
  auto r = rt.run(std::move(responder).respond(sb::SerializedBytes{{0xc0}}));
  EXPECT_EQ(r.error(), WebsocketError::failed_to_send_resp());
  logs.wait_for(Level::Warn, kReceiverTarget, "Failed to cancel response on drop Closed(..)");
}

// The one-slot queue is already filled by the close item, so the guard's notice finds no room
// within 1ms and is logged as Timeout.
TEST(Guards, AFullQueueTimesOutTheNotice) {
  LogCapture logs;
  TestRuntime rt;
  auto queue = qa::bounded_queue<detail::OutgoingMessage>(1);
  ASSERT_TRUE(queue.first.try_send(detail::make_close()));
  { detail::StaleRequest armed(queue.first, 1, rt.executor(), 1ms); }
  logs.wait_for(Level::Warn, kSenderTarget, "Failed to remove stale response on drop Timeout(..)");
}

}  // namespace
}  // namespace quillmesh_websocket
