/*
 * Unit tests that pin exact values and texts: the default configuration, the display and debug
 * forms of each error variant, the debug forms of outgoing items, id assignment in the response
 * tracker, responder failure once the requester is gone, the shape of connection ids and the
 * size-only outline of msgpack requests.
 */
#include "quillmesh_websocket/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "connection.hpp"
#include "log_summary.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"
#include "quillmesh_websocket/websocket_config.hpp"

namespace quillmesh_websocket {
namespace {

using namespace std::chrono_literals;
namespace qa = qm::async;

// Pins the defaults and their conversion to ClientConfig, so any change to a limit or a timeout
// shows up here.
TEST(WebsocketConfig, DefaultsAndClientLimits) {
  const WebsocketConfig c;
  EXPECT_EQ(c.scheme, "ws");
  EXPECT_EQ(c.max_send_queue, 10u);
  const ClientConfig cc = c.to_client_config();
  EXPECT_EQ(cc.max_send_queue, 10u);
  EXPECT_EQ(cc.max_message_size, 67108864u);
  EXPECT_EQ(cc.max_frame_size, 16777216u);
  EXPECT_FALSE(cc.accept_unmasked_frames);
  // The time limits that keep every wait bounded.
  EXPECT_EQ(c.request_timeout, 120s);
  EXPECT_EQ(c.handshake_timeout, 30s);
  EXPECT_EQ(c.queue_timeout, 30s);
  EXPECT_EQ(c.close_notice_timeout, 2s);
  EXPECT_EQ(c.response_queue_timeout, 10s);
}

// A table of every error variant with its expected display and debug text; adding a variant means
// adding one row. None of the variants carries a source.
TEST(WebsocketError, TextsOfEachVariant) {
  struct Case {
    WebsocketError error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {WebsocketError::failed_to_recv_resp(), "Failed to receive response to request", "FailedToRecvResp"},
      {WebsocketError::failed_to_send_resp(), "Failed to send response to request", "FailedToSendResp"},
      {WebsocketError::resp_timeout(), "Response to request timed out", "RespTimeout"},
      {WebsocketError::shutdown(), "The websocket connection has shutdown", "Shutdown"},
      {IoError::with_message(IoErrorKind::InvalidInput, "invalid argument"), "invalid argument",
       "Io(Custom { kind: InvalidInput, error: \"invalid argument\" })"},
      {IoError::from_os(ECONNREFUSED), "Connection refused (os error 111)",
       "Io(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })"},
      {IoError::wrapping(IoErrorKind::Other, "declined", "Error { code: 1 }"), "declined",
       "Io(Custom { kind: Other, error: Error { code: 1 } })"},
      {sb::SerializedBytesError::deserialize("missing field `id`"), "Deserialize(\"missing field `id`\")",
       "SerializedBytesError(Deserialize(\"missing field `id`\"))"},
      {ActorError{ActorError::Kind::Disconnected}, "Disconnected", "ActorError(Disconnected)"},
      {ActorError{ActorError::Kind::Dropped}, "Dropped", "ActorError(Dropped)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_FALSE(c.error.source().has_value()) << c.debug;
  }
  // Wrapping an IoError in WebsocketError keeps its kind reachable through io().
  EXPECT_EQ(WebsocketError(IoError::from_os(ECONNREFUSED)).io()->kind(), IoErrorKind::ConnectionRefused);
  EXPECT_EQ(WebsocketError::shutdown().kind(), WebsocketError::Kind::Shutdown);
}

// Each outgoing item kind has a fixed debug form; a RegisterResponse shows its sender only as an
// opaque Sender { .. }.
TEST(OutgoingMessage, DebugForms) {
  using detail::debug_text;
  EXPECT_EQ(debug_text(detail::make_stale_request(3)), "StaleRequest(3)");
  EXPECT_EQ(debug_text(detail::make_close()), "Close");
  EXPECT_EQ(debug_text(detail::make_response(sb::SerializedBytes{{0x92, 0x01, 0x02}}, 7)), "Response(Some([1,2]), 7)");
  EXPECT_EQ(debug_text(detail::make_response(std::nullopt, 7)), "Response(None, 7)");
  EXPECT_EQ(debug_text(detail::make_pong({1, 2})), "Pong([1, 2])");
  auto slot = qa::oneshot<std::optional<sb::SerializedBytes>>();
  detail::RegisterResponse r{std::move(slot.first)};
  EXPECT_EQ(debug_text(r), "RegisterResponse { respond: Sender { .. } }");
}

// Returns a fresh RegisterResponse whose receiving half is dropped at once; the tracker tests only
// need something to register.
detail::RegisterResponse slot() { return detail::RegisterResponse{qa::oneshot<std::optional<sb::SerializedBytes>>().first}; }

// Snapshot ids come back in no guaranteed order, so they are sorted before being compared.
std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Ids start at 0, rise by one per registration and are not reused after a pop. In the snapshot,
// first holds the ids still waiting and second holds the next id. Registering 0, 1 and 2 and then
// popping 1 leaves {0, 2} with 3 as the next id.
TEST(ResponseTracker, IdsPopsAndSnapshots) {
  detail::ResponseTracker t;
  EXPECT_EQ(t.debug_snapshot(), (detail::Snapshot{{}, 0}));
  EXPECT_FALSE(t.pop(0).has_value());  // never registered: nothing, and nothing changes
  EXPECT_EQ(t.register_response(slot()), 0u);
  EXPECT_EQ(t.register_response(slot()), 1u);
  EXPECT_EQ(t.register_response(slot()), 2u);
  EXPECT_TRUE(t.pop(1).has_value());
  EXPECT_FALSE(t.pop(1).has_value());  // a second pop of the same id
  auto snap = t.debug_snapshot();
  EXPECT_EQ(sorted(snap.first), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(snap.second, 3u);
}

// respond succeeds while the receiving half exists. Once that half has been dropped in the inner
// block, respond fails with failed_to_send_resp.
TEST(RegisterResponse, RespondFailsWhenTheRequesterIsGone) {
  auto ch = qa::oneshot<std::optional<sb::SerializedBytes>>();
  detail::RegisterResponse kept{std::move(ch.first)};
  EXPECT_TRUE(std::move(kept).respond(std::nullopt));
  auto gone = qa::oneshot<std::optional<sb::SerializedBytes>>();
  detail::RegisterResponse orphan{std::move(gone.first)};
  { auto drop = std::move(gone.second); }
  auto r = std::move(orphan).respond(sb::SerializedBytes{{0xc0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WebsocketError::failed_to_send_resp());
}

// Fifty new ids must each be 21 characters, use only the 64-character alphabet and all differ from
// one another.
TEST(ConnectionId, TwentyOneCharactersOfTheAlphabet) {
  const std::string alphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = detail::new_connection_id();
    ASSERT_EQ(id.size(), 21u);
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// The outline keeps map keys, the value under "type", numbers and nil, but shows binary values and
// other texts only by their size. The secret seed must not appear anywhere in it, and input that
// doesn't decode is shown only by its length.
TEST(RequestOutline, ShowsStructureAndSizesNeverContent) {
  using sb::testing::hex;
  using sb::testing::s;
  // {type: "install_app", data: {bundle: {resources: {"a.dna": bin(300)}}, agent_key: bin(39),
  //  installed_app_id: "vintor", network_seed: "secret-seed", port: 1234, filter: nil}}
  sb::Writer w;
  w.map(2);
  w.str("type");
  w.str("install_app");
  w.str("data");
  w.map(6);
  w.str("bundle");
  w.map(1);
  w.str("resources");
  w.map(1);
  w.str("a.dna");
  w.bin(sb::Bytes(300, 7));
  w.str("agent_key");
  w.bin(sb::Bytes(39, 1));
  w.str("installed_app_id");
  w.str("vintor");
  w.str("network_seed");
  w.str("secret-seed");
  w.str("port");
  w.uint(1234);
  w.str("filter");
  w.nil();
  const std::string outline = detail::outline_msgpack(w.bytes());
  EXPECT_EQ(outline,
            "{type: \"install_app\", data: {bundle: {resources: {a.dna: <300 bytes>}}, agent_key: <39 bytes>, "
            "installed_app_id: <text of 6 bytes>, network_seed: <text of 11 bytes>, port: 1234, filter: null}}");
  EXPECT_EQ(outline.find("secret"), std::string::npos);
  EXPECT_EQ(detail::outline_msgpack(hex("81" + s("type") + s("list_apps"))), "{type: \"list_apps\"}");
  EXPECT_EQ(detail::outline_msgpack(hex("82")), "<undecodable 1 bytes>");
}

// Nesting past a depth limit is cut to an item count: six nested one-item arrays print as five
// brackets around "1 items". A long array is shortened and ends with its total count.
TEST(RequestOutline, DeepAndLongContentIsCut) {
  sb::Writer w;
  for (int i = 0; i < 6; ++i) w.array(1);
  w.uint(1);
  EXPECT_EQ(detail::outline_msgpack(w.bytes()), "[[[[[1 items]]]]]");
  sb::Writer many;
  many.array(100);
  for (int i = 0; i < 100; ++i) many.uint(5);
  const std::string outline = detail::outline_msgpack(many.bytes());
  EXPECT_NE(outline.find("… 100 items]"), std::string::npos) << outline;
}

}  // namespace
}  // namespace quillmesh_websocket
