// Opening a connection (`connect`, `create_ends`) and the request path of the sending end.

#include <boost/beast/http/field.hpp>

#include "log_summary.hpp"
#include "qm_common/log.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_websocket/util.hpp"
#include "quillmesh_websocket/websocket.hpp"
#include "targets.hpp"
#include "ws_stream.hpp"

namespace quillmesh_websocket {

using namespace detail;

namespace detail {

IoError io_error_of(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return IoError::from_os(ec.value());
  return IoError::with_message(IoErrorKind::Other, ec.message());
}

// The close handshake waits at most this long for the peer; reads and writes otherwise wait
// as long as the connection lasts.
websocket::stream_base::timeout stream_timeouts(const WebsocketConfig& config) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = config.handshake_timeout;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

qm::Result<Ends, WebsocketError> create_ends(ConfigPtr config, WsStream ws, qa::StopValve shutdown_valve,
                                             const qa::Executor& ex) {
  using Out = qm::Result<Ends, WebsocketError>;
  // 1. The peer's address; without it nothing is started and the socket closes with `ws`.
  beast::error_code ec;
  const tcp::endpoint peer = ws.next_layer().remote_endpoint(ec);
  if (ec) return Out(qm::Err(WebsocketError(io_error_of(ec))));
  if (config->max_send_queue == 0) {
    return Out(qm::Err(WebsocketError(
        IoError::with_message(IoErrorKind::InvalidInput, "max_send_queue must be at least 1"))));
  }

  // 2. The remote URL: the peer address, and a fresh connection id as the fragment.
  std::string base = config->scheme + "://";
  if (peer.address().is_v6()) {
    // A zone index has no URL form; it is left out.
    auto v6 = peer.address().to_v6();
    v6.scope_id(0);
    base += "[" + v6.to_string() + "]";
  } else {
    base += peer.address().to_string();
  }
  base += ":" + std::to_string(peer.port());
  auto parsed = qm::url::Url::parse(base);
  if (!parsed) return Out(qm::Err(WebsocketError(IoError::with_message(IoErrorKind::InvalidInput, "invalid argument"))));
  auto remote = qm::url::Url::parse(parsed->as_str() + "#" + new_connection_id());
  if (!remote) return Out(qm::Err(WebsocketError(IoError::with_message(IoErrorKind::InvalidInput, "invalid argument"))));

  // 3. The two queues.
  auto outgoing = qa::bounded_queue<OutgoingMessage>(config->max_send_queue);
  auto incoming = qa::bounded_queue<IncomingMessage>(config->max_send_queue);

  // 4. The close switch and the record the two ends share.
  qa::StopTrigger close_trigger;
  const qa::StopValve close_valve = close_trigger.valve();
  auto pair = std::make_shared<PairShutdown>(outgoing.first, std::move(close_trigger));

  // 6. The actor with an empty request table.
  Websocket actor = Websocket::start(ex, WebsocketInner{});

  // 7. The stop wiring of the two halves.
  // The reader sets the message limit before each of its reads; until the first, and for what
  // the close handshake reads, it is the limit at the start of a message.
  const ReadLimits limits = ReadLimits::of(*config);
  ws.read_message_max(limits.before_read(0));
  ws.set_option(stream_timeouts(*config));
  auto conn = std::make_shared<WsConn>(std::move(ws));
  const auto strand = conn->ws.get_executor();
  qa::StopTrigger reader_stop;
  ReadStream read_stream(conn, config->max_send_queue, limits, reader_stop.valve(), close_valve);
  qa::StopTrigger writer_stop;
  const qa::StopValve writer_valve = writer_stop.valve();

  // 8, 9. The writer, then the reader.
  qa::spawn(strand, run_to_socket(actor, conn, std::move(outgoing.second), writer_valve, std::move(reader_stop)));
  qa::spawn(strand, run_from_socket(std::move(writer_stop), std::move(read_stream), actor, incoming.first,
                                    outgoing.first, config, ex));

  // 5, 10, 11. The two ends.
  auto receiver_state =
      std::make_shared<ReceiverState>(std::move(incoming.second), shutdown_valve, std::move(*remote), pair);
  auto sender_state =
      std::make_shared<SenderState>(std::move(outgoing.first), std::move(shutdown_valve), std::move(pair), config, ex);
  return Out(Ends(SenderAccess::make(std::move(sender_state)), ReceiverAccess::make(std::move(receiver_state))));
}

}  // namespace detail

namespace {

auto on_error(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string url_debug(const qm::url::Url& url) {
  std::string out = "Url { href: ";
  sb::debug_str(out, url.as_str());
  out += " }";
  return out;
}

// "host:port" for the Host header, path and query for the request target.
std::string host_header(const qm::url::Url& url) {
  std::string out(url.host_str().value_or(""));
  if (auto port = url.port()) out += ":" + std::to_string(*port);
  return out;
}
std::string request_target(const qm::url::Url& url) {
  std::string out = url.path();
  if (out.empty()) out = "/";
  if (auto q = url.query()) {
    out += '?';
    out += *q;
  }
  return out;
}

}  // namespace

Task<qm::Result<Ends, WebsocketError>> connect(qm::url::Url url, std::shared_ptr<const WebsocketConfig> config) {
  using Out = qm::Result<Ends, WebsocketError>;
  qm::log::info(targets::kRoot, "connect; url=", url_debug(url));

  auto addr = co_await url_to_addr(url, config->scheme);
  if (!addr) co_return Out(qm::Err(WebsocketError(std::move(addr.error()))));

  const qa::Executor ex = co_await asio::this_coro::executor;
  beast::error_code ec;
  const auto ip = asio::ip::make_address(addr->ip, ec);
  if (ec) co_return Out(qm::Err(WebsocketError(io_error_of(ec))));
  const tcp::endpoint endpoint(ip, addr->port);

  // The socket lives on a strand: the writer and the reader share it from two tasks.
  tcp::socket socket(asio::make_strand(ex));
  co_await socket.async_connect(endpoint, on_error(ec));
  if (ec) co_return Out(qm::Err(WebsocketError(io_error_of(ec))));

  WsStream ws(std::move(socket));
  ws.set_option(stream_timeouts(*config));
  // The handshake request carries only what the protocol needs.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  co_await ws.async_handshake(host_header(url), request_target(url), on_error(ec));
  if (ec == beast::error::timeout) {
    co_return Out(qm::Err(WebsocketError(IoError::with_message(IoErrorKind::TimedOut, "websocket handshake timed out"))));
  }
  if (ec) {
    co_return Out(qm::Err(WebsocketError(IoError::wrapping(IoErrorKind::Other, ec.message(), debug_text(ec)))));
  }
  qm::log::debug(targets::kRoot, "Client connected");

  // Connections made here close only when both ends are dropped.
  qa::StopTrigger shutdown;
  qa::StopValve shutdown_valve = shutdown.valve();
  shutdown.disable();
  co_return create_ends(std::move(config), std::move(ws), std::move(shutdown_valve), ex);
}

// ---------------------------------------------------------------------------------------------
// The request path

void WebsocketSender::log_request(const sb::EncodeResult& encoded) {
  if (!qm::log::enabled(qm::log::Level::Info)) return;
  if (encoded) qm::log::info(targets::kSender, "request; msg=", outline_msgpack(encoded->bytes));
  else qm::log::info(targets::kSender, "request; msg=<not encodable>");
}

void WebsocketSender::log_request_text(const std::string& debug_text) {
  qm::log::trace(targets::kSender, "request; msg=", debug_text);
}

namespace {

qa::Task<qm::Result<qm::Unit, WebsocketError>> request_steps(std::shared_ptr<SenderState> st, sb::EncodeResult encoded,
                                                            WebsocketSender::Decode decode) {
  using Out = qm::Result<qm::Unit, WebsocketError>;
  qm::log::trace(targets::kSender, "Sending");
  auto response_slot = qa::oneshot<std::optional<sb::SerializedBytes>>();
  auto id_slot = qa::oneshot<std::uint64_t>();
  if (!encoded) co_return Out(qm::Err(WebsocketError(std::move(encoded.error()))));

  OutgoingMessage::Request request{std::move(encoded.value()), RegisterResponse{std::move(response_slot.first)},
                                   std::move(id_slot.first)};
  OutgoingMessage item{std::move(request)};
  auto queued = co_await st->outgoing.send(std::move(item), st->config->queue_timeout);
  if (!queued) co_return Out(qm::Err(WebsocketError::shutdown()));
  qm::log::trace(targets::kSender, "Sent");

  auto id = co_await id_slot.second.receive();
  if (!id) co_return Out(qm::Err(WebsocketError::shutdown()));
  StaleRequest guard(st->outgoing, id.value(), st->ex, st->config->queue_timeout);

  qa::WaitLimit limit(st->config->request_timeout);
  limit.or_stop(st->shutdown_valve);
  auto response = co_await response_slot.second.receive(std::move(limit));
  if (!response) {
    switch (response.error()) {
      case qa::WaitError::Stopped: co_return Out(qm::Err(WebsocketError::shutdown()));
      case qa::WaitError::TimedOut: co_return Out(qm::Err(WebsocketError::resp_timeout()));
      case qa::WaitError::Closed: co_return Out(qm::Err(WebsocketError::failed_to_recv_resp()));
    }
  }
  if (!response.value()) co_return Out(qm::Err(WebsocketError::failed_to_recv_resp()));
  if (auto failed = decode(*response.value())) co_return Out(qm::Err(std::move(*failed)));
  std::move(guard).response_received();
  co_return Out(qm::Unit{});
}

}  // namespace

Task<qm::Result<qm::Unit, WebsocketError>> WebsocketSender::request_encoded(sb::EncodeResult encoded, Decode decode) {
  return request_steps(st_, std::move(encoded), std::move(decode));
}

}  // namespace quillmesh_websocket
