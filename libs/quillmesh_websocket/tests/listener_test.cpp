// The server side against the transport's own client and a raw socket, on loopback.

#include "quillmesh_websocket/websocket_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "quillmesh_websocket/testing/test_peer.hpp"
#include "quillmesh_websocket/testing/harness.hpp"
#include "quillmesh_websocket/websocket.hpp"

namespace quillmesh_websocket {
namespace {

using namespace std::chrono_literals;
namespace qa = qm::async;
using testing::await;
using testing::raw_upgrade;
using testing::TestRuntime;
using Ends = std::pair<WebsocketSender, WebsocketReceiver>;

// Port 0 lets the operating system pick a free port on loopback, and each test reads the chosen
// one back with port().
const SocketAddress kLoopback{"127.0.0.1", 0, false};

// Each call makes a new default configuration, handed out as shared and const.
auto config() { return std::make_shared<const WebsocketConfig>(); }

OriginCheck only(std::optional<std::string> allowed) {
  return [allowed](std::optional<std::string_view> origin) {
    // The first term refuses a request whose origin presence differs from what is allowed. The
    // second term runs only when both are present or both are absent, so *allowed is never read
    // while empty.
    return origin.has_value() == allowed.has_value() && (!origin || *origin == *allowed);
  };
}

// The URL is built from a literal host and a number, so value() is taken without a check.
qm::url::Url url_of(std::uint16_t port) { return qm::url::Url::parse("ws://127.0.0.1:" + std::to_string(port)).value(); }

// Answers every request of the peer with "re:" and its text until the connection ends.
qa::Task<void> echo_all(WebsocketReceiver rx) {
  // The loop runs as long as recv() yields an item.
  while (auto item = co_await rx.recv()) {
    auto* msg = std::get_if<IncomingMessage::Msg>(&item->value);
    // Items that are not messages, and messages that expect no answer, are skipped without ending
    // the loop.
    if (!msg || !msg->responder) continue;
    // A payload that does not decode as a string is still answered, with "re:?", so the asking
    // side gets a reply either way.
    auto text = sb::decode<std::string>(msg->data);
    auto reply = sb::encode(std::string("re:") + (text ? text.value() : "?")).value();
    (void)co_await std::move(*msg->responder).respond(std::move(reply));
  }
}

// Accepts one connection, upgrades it with `check`, and serves it with `echo_all`; gives the
// upgrade's failure, or nothing.
qa::Task<std::optional<WebsocketError>> serve_one(WebsocketListener listener, OriginCheck check,
                                                  std::shared_ptr<std::optional<WebsocketSender>> keep) {
  // A single connection is accepted. An accept failure becomes the task's result.
  auto pending = co_await listener.accept();
  if (!pending) co_return pending.error();
  // The origin check runs during the upgrade, and a refusal comes back as ends.error().
  auto ends = co_await std::move(pending.value()).upgrade(check);
  if (!ends) co_return ends.error();
  *keep = std::move(ends.value().first);
  // The sender is parked in `keep` so the caller can make server-side requests. The receiver goes
  // to a detached echo task, so this task can finish with nullopt while the connection keeps being
  // served.
  qa::spawn(co_await boost::asio::this_coro::executor, echo_all(std::move(ends.value().second)));
  co_return std::nullopt;
}


// Throws on failure, so a test stops at once with the error's debug text.
WebsocketListener bind_listener(TestRuntime& rt, SocketAddress addr = kLoopback,
                                std::shared_ptr<const WebsocketConfig> cfg = config()) {
  auto bound = rt.run(WebsocketListener::bind(addr, std::move(cfg)));
  if (!bound) throw std::runtime_error("bind failed: " + bound.error().debug());
  return std::move(bound.value());
}


// The client asks and the server echoes. Then the server's parked sender asks and the client
// echoes.
TEST(Listener, RequestsGoBothWaysOverAnAcceptedConnection) {
  TestRuntime rt;
  auto listener = bind_listener(rt);
  const auto port = listener.port();
  ASSERT_NE(port, 0);
  auto server_sender = std::make_shared<std::optional<WebsocketSender>>();
  // The server task is started before the client connects, so that an accept is already pending.
  auto served = rt.start(serve_one(listener, only(std::nullopt), server_sender));

  auto client = rt.run(connect(url_of(port), config()));
  ASSERT_TRUE(client) << client.error().debug();
  // nullopt means the upgrade succeeded. A value would be the upgrade's error.
  ASSERT_FALSE(await(served).has_value());

  auto reply = rt.run(client->first.request<std::string>(std::string("hi")));
  ASSERT_TRUE(reply) << reply.error().debug();
  EXPECT_EQ(reply.value(), "re:hi");

  // The server end asks the client in turn.
  qa::spawn(rt.executor(), echo_all(std::move(client->second)));
  // server_sender holds a sender here because served has already been awaited.
  auto back = rt.run(server_sender->value().request<std::string>(std::string("there")));
  ASSERT_TRUE(back) << back.error().debug();
  EXPECT_EQ(back.value(), "re:there");
}

// Each case gets a fresh runtime and listener, so one refused upgrade cannot affect the next case.
TEST(Listener, OriginDecidesTheUpgrade) {
  struct Case {
    std::optional<std::string> allowed;
    std::optional<std::string> sent;
    std::string status;
  };
  // With no allowed origin, only a request without one passes. A set origin must match exactly, so
  // a longer host or a missing header gets 403.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "HTTP/1.1 101 Switching Protocols"},
      {std::nullopt, "http://example.com", "HTTP/1.1 403 Forbidden"},
      {"app://localhost", "app://localhost", "HTTP/1.1 101 Switching Protocols"},
      {"app://localhost", "app://localhost.example", "HTTP/1.1 403 Forbidden"},
      {"app://localhost", std::nullopt, "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.value_or("<no origin>"));
    TestRuntime rt;
    auto listener = bind_listener(rt);
    const auto port = listener.port();
    auto keep = std::make_shared<std::optional<WebsocketSender>>();
    auto served = rt.start(serve_one(std::move(listener), only(c.allowed), keep));
    // The status line that raw_upgrade returns is compared whole.
    EXPECT_EQ(raw_upgrade(port, c.sent), c.status);
    auto failure = await(served);
    // For refused cases, the server task must fail with an I/O error of kind PermissionDenied.
    if (c.status.find("403") != std::string::npos) {
      ASSERT_TRUE(failure.has_value());
      ASSERT_NE(failure->io(), nullptr);
      EXPECT_EQ(failure->io()->kind(), IoErrorKind::PermissionDenied);
    }
  }
}

// The first listener still holds the port, and the error's debug text carries the system's code,
// kind and message.
TEST(Listener, ATakenPortFailsWithTheSystemsError) {
  TestRuntime rt;
  auto first = bind_listener(rt);
  auto second = rt.run(WebsocketListener::bind(SocketAddress{"127.0.0.1", first.port(), false}, config()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().debug(), "Io(Os { code: 98, kind: AddrInUse, message: \"Address already in use\" })");
}

TEST(Listener, CloseEndsAcceptingAndFreesThePort) {
  TestRuntime rt;
  auto listener = bind_listener(rt);
  const auto port = listener.port();
  // The accept is started before close(), so close has a pending accept to end with Shutdown.
  auto waiting = rt.start(listener.accept());
  listener.close();
  auto got = await(waiting);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), WebsocketError::Kind::Shutdown);
  // An accept after close fails too, though its kind is not checked.
  auto later = rt.run(listener.accept());
  ASSERT_FALSE(later);

  // The close runs on the listener's strand; the port comes free soon after.
  std::optional<WebsocketListener> again;
  // Binding is retried until it succeeds, because the port is released only after the close has
  // run.
  testing::eventually(
      [&] {
        auto b = rt.run(WebsocketListener::bind(SocketAddress{"127.0.0.1", port, false}, config()));
        if (b) again.emplace(std::move(b.value()));
        return again.has_value();
      },
      "the port is free again");
  EXPECT_EQ(again->port(), port);
}

// A client that connects and then sends nothing must be cut off by handshake_timeout.
TEST(Listener, APeerThatSaysNothingTimesOut) {
  TestRuntime rt;
  auto cfg = std::make_shared<WebsocketConfig>();
  // A short timeout keeps the test quick.
  cfg->handshake_timeout = 50ms;
  auto listener = bind_listener(rt, kLoopback, cfg);
  const auto port = listener.port();
  auto keep = std::make_shared<std::optional<WebsocketSender>>();
  auto served = rt.start(serve_one(std::move(listener), only(std::nullopt), keep));

  // A raw socket connects without writing any handshake bytes.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The socket stays open while the test waits, so the failure must come from the timeout and not
  // from the peer closing.
  auto failure = await(served);
  ::close(fd);
  ASSERT_TRUE(failure.has_value());
  ASSERT_NE(failure->io(), nullptr);
  EXPECT_EQ(failure->io()->kind(), IoErrorKind::TimedOut);
}

}  // namespace
}  // namespace quillmesh_websocket
