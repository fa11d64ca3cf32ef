// The server side: the listener's accept loop and the opening handshake of an accepted
// connection, which then gets the same connection tasks as a client connection.

#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "qm_common/log.hpp"
#include "qm_common/queue.hpp"
#include "qm_common/sleep.hpp"
#include "qm_common/stop.hpp"
#include "qm_common/task.hpp"
#include "qm_common/wait.hpp"
#include "quillmesh_websocket/websocket_listener.hpp"
#include "targets.hpp"
#include "ws_stream.hpp"

namespace quillmesh_websocket {

namespace http = boost::beast::http;
using namespace detail;

namespace detail {

struct PendingState {
  PendingState(tcp::socket s, SocketAddress p, ConfigPtr c) : socket(std::move(s)), peer(std::move(p)), config(std::move(c)) {}
  tcp::socket socket;
  SocketAddress peer;
  ConfigPtr config;
};

// The acceptor and the executor its connections' strands are made from. The acceptor lives on
// a strand of its own: the accept loop and `close` both run there.
struct AcceptorBox {
  AcceptorBox(const qa::Executor& strand, qa::Executor base) : acceptor(strand), base(std::move(base)) {}
  tcp::acceptor acceptor;
  qa::Executor base;
};

using PendingItem = std::unique_ptr<PendingState>;

struct ListenerState {
  ListenerState(std::shared_ptr<AcceptorBox> box, std::uint16_t port, qa::QueueReceiver<PendingItem> incoming)
      : box(std::move(box)), port(port), incoming(std::move(incoming)), closed_valve(closed.valve()) {}
  ~ListenerState() { close(); }

  void close() {
    closed.fire();
    asio::post(box->acceptor.get_executor(), [b = box] {
      beast::error_code ignored;
      b->acceptor.close(ignored);
    });
  }

  std::shared_ptr<AcceptorBox> box;
  std::uint16_t port;
  qa::QueueReceiver<PendingItem> incoming;
  qa::StopTrigger closed;
  qa::StopValve closed_valve;
};

}  // namespace detail

namespace {

auto on_error(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

SocketAddress address_of(const tcp::endpoint& ep) {
  return SocketAddress{ep.address().to_string(), ep.port(), ep.address().is_v6()};
}

// Accepted connections are handed on one at a time; while nobody takes them, later ones wait
// in the system's backlog.
constexpr std::size_t kPendingCapacity = 16;

qa::Task<void> accept_loop(std::shared_ptr<AcceptorBox> box, qa::QueueSender<PendingItem> tx, ConfigPtr config,
                           qa::StopValve closed) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket(asio::make_strand(box->base));
    co_await box->acceptor.async_accept(socket, on_error(ec));
    if (closed.fired() || !box->acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors, or a connection that went away while queued: not the listener's end.
      qm::log::warn(targets::kRoot, "accept failed: ", debug_text(ec));
      if (!co_await qa::sleep(std::chrono::milliseconds(50), closed)) co_return;
      continue;
    }
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) continue;
    auto item = std::make_unique<PendingState>(std::move(socket), address_of(peer), config);
    auto sent = co_await tx.send(std::move(item), qa::stop_on(closed));
    if (!sent) co_return;
  }
}

// The handshake's outcome on the connection's strand; default-constructible, as a task's value
// handed between executors must be.
struct Handshake {
  std::shared_ptr<WsStream> ws;
  std::optional<WebsocketError> error;
};

WebsocketError refused(IoErrorKind kind, std::string text) { return WebsocketError(IoError::with_message(kind, std::move(text))); }

// Runs on the connection's strand, so the time limit's timer and the socket never meet on two
// threads.
qa::Task<Handshake> handshake(std::shared_ptr<WsStream> ws, ConfigPtr config, OriginCheck allow_origin) {
  Handshake out;
  // The whole exchange, request and answer, is bounded: a peer that connects and says nothing
  // must not hold the connection open.
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(ws->get_executor());
  timer.expires_after(config->handshake_timeout);
  timer.async_wait([ws, expired](beast::error_code ec) {
    if (ec) return;
    *expired = true;
    beast::error_code ignored;
    ws->next_layer().close(ignored);
  });
  auto fail = [&](beast::error_code ec) {
    if (*expired) return refused(IoErrorKind::TimedOut, "websocket handshake timed out");
    return WebsocketError(io_error_of(ec));
  };

  beast::error_code ec;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  co_await http::async_read(ws->next_layer(), buffer, parser, on_error(ec));
  if (ec) {
    out.error = fail(ec);
    co_return out;
  }
  const auto& req = parser.get();
  std::optional<std::string_view> origin;
  if (auto it = req.find(http::field::origin); it != req.end()) origin = std::string_view(it->value().data(), it->value().size());

  if (!allow_origin(origin)) {
    http::response<http::string_body> res{http::status::forbidden, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = "origin not allowed\n";
    res.prepare_payload();
    co_await http::async_write(ws->next_layer(), res, on_error(ec));
    beast::error_code ignored;
    ws->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    timer.cancel();
    std::string text = "websocket upgrade refused for origin ";
    if (origin) sb::debug_str(text, *origin);
    else text += "none";
    out.error = refused(IoErrorKind::PermissionDenied, std::move(text));
    co_return out;
  }

  ws->set_option(stream_timeouts(*config));
  // The answer carries only what the protocol needs.
  ws->set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.erase(beast::http::field::server); }));
  co_await ws->async_accept(req, on_error(ec));
  timer.cancel();
  if (ec) {
    out.error = fail(ec);
    co_return out;
  }
  out.ws = std::move(ws);
  co_return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PendingConnection::PendingConnection(std::unique_ptr<PendingState> st) : st_(std::move(st)) {}
PendingConnection::PendingConnection(PendingConnection&&) noexcept = default;
PendingConnection& PendingConnection::operator=(PendingConnection&&) noexcept = default;
PendingConnection::~PendingConnection() = default;

const SocketAddress& PendingConnection::peer() const { return st_->peer; }

Task<qm::Result<std::pair<WebsocketSender, WebsocketReceiver>, WebsocketError>> PendingConnection::upgrade(
    const OriginCheck& allow_origin) && {
  using Out = qm::Result<Ends, WebsocketError>;
  auto st = std::move(st_);
  if (!st) co_return Out(qm::Err(WebsocketError::shutdown()));
  const qa::Executor ex = co_await asio::this_coro::executor;
  auto ws = std::make_shared<WsStream>(std::move(st->socket));
  const auto strand = ws->get_executor();
  Handshake done =
      co_await asio::co_spawn(strand, handshake(std::move(ws), st->config, allow_origin), asio::use_awaitable);
  if (done.error) co_return Out(qm::Err(std::move(*done.error)));
  qm::log::debug(targets::kRoot, "Server accepted ", st->peer.to_string());

  // As with `connect`: the connection closes only when both ends are dropped.
  qa::StopTrigger shutdown;
  qa::StopValve shutdown_valve = shutdown.valve();
  shutdown.disable();
  co_return create_ends(st->config, std::move(*done.ws), std::move(shutdown_valve), ex);
}

WebsocketListener::WebsocketListener(std::shared_ptr<ListenerState> st) : st_(std::move(st)) {}
WebsocketListener::WebsocketListener(const WebsocketListener&) = default;
WebsocketListener& WebsocketListener::operator=(const WebsocketListener&) = default;
WebsocketListener::WebsocketListener(WebsocketListener&&) noexcept = default;
WebsocketListener& WebsocketListener::operator=(WebsocketListener&&) noexcept = default;
WebsocketListener::~WebsocketListener() = default;

Task<qm::Result<WebsocketListener, WebsocketError>> WebsocketListener::bind(SocketAddress addr,
                                                                           std::shared_ptr<const WebsocketConfig> config) {
  using Out = qm::Result<WebsocketListener, WebsocketError>;
  const qa::Executor ex = co_await asio::this_coro::executor;
  beast::error_code ec;
  const auto ip = asio::ip::make_address(addr.ip, ec);
  if (ec) co_return Out(qm::Err(refused(IoErrorKind::InvalidInput, "invalid IP address " + addr.ip)));
  const tcp::endpoint endpoint(ip, addr.port);

  auto box = std::make_shared<AcceptorBox>(asio::make_strand(ex), ex);
  auto& acceptor = box->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // A port whose earlier connections linger in TIME_WAIT can be listened on again at once; one
  // that another socket listens on stays refused.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return Out(qm::Err(WebsocketError(io_error_of(ec))));
  const std::uint16_t port = acceptor.local_endpoint(ec).port();
  if (ec) co_return Out(qm::Err(WebsocketError(io_error_of(ec))));

  auto queue = qa::bounded_queue<PendingItem>(kPendingCapacity);
  auto st = std::make_shared<ListenerState>(box, port, std::move(queue.second));
  qa::spawn(acceptor.get_executor(), accept_loop(box, std::move(queue.first), std::move(config), st->closed_valve));
  qm::log::debug(targets::kRoot, "Listening on ", SocketAddress{addr.ip, port, ip.is_v6()}.to_string());
  co_return Out(WebsocketListener(std::move(st)));
}

std::uint16_t WebsocketListener::port() const { return st_->port; }

Task<qm::Result<PendingConnection, WebsocketError>> WebsocketListener::accept() const {
  using Out = qm::Result<PendingConnection, WebsocketError>;
  auto st = st_;
  if (!st) co_return Out(qm::Err(WebsocketError::shutdown()));
  auto item = co_await st->incoming.receive(qa::stop_on(st->closed_valve));
  if (!item) co_return Out(qm::Err(WebsocketError::shutdown()));
  co_return Out(PendingConnection(std::move(item.value())));
}

void WebsocketListener::close() const {
  if (st_) st_->close();
}

}  // namespace quillmesh_websocket
