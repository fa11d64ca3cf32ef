// The reader task: the only reader of a connection's socket.

#include <algorithm>
#include <cstdint>

#include "qm_common/log.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_websocket/wire_message.hpp"
#include "targets.hpp"
#include "ws_stream.hpp"

namespace quillmesh_websocket::detail {

using targets::kWebsocket;

// Used for network errors in logs; the Error case of the ReadEvent overload below defers to it.
std::string debug_text(const beast::error_code& ec) {
  std::string out = "Error { code: " + std::to_string(ec.value()) + ", message: ";
  sb::debug_str(out, ec.message());
  out += " }";
  return out;
}

// Renders an event for the trace log. Binary, ping and pong payloads appear as byte lists and text
// after lossy UTF-8 conversion. A close shows None unless a close code other than none was
// received.
std::string debug_text(const ReadEvent& e) {
  std::string out;
  switch (e.kind) {
    case ReadEvent::Kind::Binary:
      out = "Binary(";
      sb::debug_byte_list(out, e.bytes);
      break;
    case ReadEvent::Kind::Text:
      out = "Text(";
      sb::debug_str(out, sb::utf8_lossy(e.bytes));
      break;
    case ReadEvent::Kind::Ping:
      out = "Ping(";
      sb::debug_byte_list(out, e.bytes);
      break;
    case ReadEvent::Kind::Pong:
      out = "Pong(";
      sb::debug_byte_list(out, e.bytes);
      break;
    case ReadEvent::Kind::Close:
      out = "Close(";
      if (e.close && e.close->code != websocket::close_code::none) {
        out += "Some(CloseFrame { code: " + std::to_string(static_cast<unsigned>(e.close->code)) + ", reason: ";
        sb::debug_str(out, std::string_view(e.close->reason.data(), e.close->reason.size()));
        out += " })";
      } else {
        out += "None";
      }
      break;
    case ReadEvent::Kind::Error:
      return debug_text(e.error);
  }
  out += ')';
  return out;
}

// ---------------------------------------------------------------------------------------------
// The read half as a stream

std::size_t ReadLimits::before_read(std::size_t so_far) const {
  // Caps the next read at the smaller of the message limit and one frame beyond what is buffered,
  // saturating instead of overflowing. With max_message 1000, max_frame 300 and 800 buffered this
  // gives min(1000, 1100) = 1000; with nothing buffered it gives 300.
  const std::size_t frame_end = so_far > SIZE_MAX - max_frame ? SIZE_MAX : so_far + max_frame;
  // Floored at 1, so the limit passed on is never zero. When max_frame is 0 a read is still
  // allowed, and broken_after_read rejects it if it yields bytes.
  return std::max<std::size_t>(std::min(max_message, frame_end), 1);
}

bool ReadLimits::broken_after_read(std::size_t so_far, std::size_t got) const {
  // Broken once the buffered total exceeds max_message, or when frames are disallowed (max_frame
  // 0) but a read produced bytes.
  return so_far > max_message || (max_frame == 0 && got > 0);
}

namespace {

// Reads one complete message on the connection's executor and sends one event for it: the message,
// a close with the peer's reason, or an error.
qa::Task<void> read_one(std::shared_ptr<WsConn> conn, qa::QueueSender<ReadEvent> events, ReadLimits limits) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  // One frame's payload per read, each read bounded as `ReadLimits` says.
  do {
    // Recomputed before each frame, since the limit depends on how much is already buffered.
    conn->ws.read_message_max(limits.before_read(buffer.size()));
    const std::size_t got = co_await conn->ws.async_read_some(buffer, 0, asio::redirect_error(asio::use_awaitable, ec));
    // Oversized data becomes message_too_big, which ends the loop and is reported as an Error
    // event.
    if (!ec && limits.broken_after_read(buffer.size(), got)) ec = websocket::error::message_too_big;
  } while (!ec && !conn->ws.is_message_done());
  ReadEvent ev;
  if (!ec) {
    ev.kind = conn->ws.got_text() ? ReadEvent::Kind::Text : ReadEvent::Kind::Binary;
    const auto data = buffer.data();
    const auto* p = static_cast<const std::uint8_t*>(data.data());
    ev.bytes.assign(p, p + data.size());
  } else if (ec == websocket::error::closed) {
    ev.kind = ReadEvent::Kind::Close;
    ev.close = conn->ws.reason();
  } else {
    ev.kind = ReadEvent::Kind::Error;
    ev.error = ec;
  }
  // Releases this task's hold on the connection before it may wait on a full queue.
  conn.reset();
  // Fails only when the reader has gone, and then nobody wants the event.
  (void)co_await events.send(std::move(ev));
}

}  // namespace

// Delegates so the queue is created once and its sender can be shared by the read task and the
// control callback.
ReadStream::ReadStream(std::shared_ptr<WsConn> conn, std::size_t capacity, ReadLimits limits, qa::StopValve inner,
                       qa::StopValve outer)
    : ReadStream(std::move(conn), qa::bounded_queue<ReadEvent>(capacity), limits, std::move(inner),
                 std::move(outer)) {}

ReadStream::ReadStream(std::shared_ptr<WsConn> conn, Events queue, ReadLimits limits, qa::StopValve inner,
                       qa::StopValve outer)
    : conn_(std::move(conn)),
      limits_(limits),
      events_tx_(std::move(queue.first)),
      events_(std::move(queue.second)),
      inner_(std::move(inner)),
      outer_(std::move(outer)) {
  // Pings and pongs surface while a read is in flight. The client answers pings itself as
  // well; the reader's own pong goes through the writer. When the reader lags far behind,
  // further control frames are dropped rather than queued without bound.
  conn_->ws.control_callback([tx = events_tx_](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) return;  // the read itself reports the close
    ReadEvent ev;
    ev.kind = kind == websocket::frame_type::ping ? ReadEvent::Kind::Ping : ReadEvent::Kind::Pong;
    const auto* p = reinterpret_cast<const std::uint8_t*>(payload.data());
    ev.bytes.assign(p, p + payload.size());
    (void)tx.try_send(std::move(ev));
  });
}

// Starts a read task only when none is outstanding, then waits for the next event or for either
// stop. Ping and pong events leave reading_ set because the read that surfaced them is still in
// flight. Any other event ends that read, so the next call starts a fresh one.
qa::Task<std::optional<ReadEvent>> ReadStream::next() {
  // Once either valve has fired the stream ends without starting a read.
  if (inner_.fired() || outer_.fired()) co_return std::nullopt;
  if (!reading_) {
    reading_ = true;
    qa::spawn(conn_->ws.get_executor(), read_one(conn_, events_tx_, limits_));
  }
  qa::WaitLimit limit;
  limit.or_stop(inner_);
  limit.or_stop(outer_);
  auto ev = co_await events_.receive(std::move(limit));
  // reading_ stays true here, so a later call waits for the outstanding task's event rather than
  // starting a second read.
  if (!ev) co_return std::nullopt;
  const auto kind = ev.value().kind;
  if (kind != ReadEvent::Kind::Ping && kind != ReadEvent::Kind::Pong) reading_ = false;
  co_return std::optional<ReadEvent>(std::move(ev.value()));
}

// ---------------------------------------------------------------------------------------------
// The task

namespace {

// Continue keeps reading, Close makes run_from_socket queue a close frame for the writer, and Stop
// ends without one.
enum class Outcome : std::uint8_t { Continue, Close, Stop };

// Holds references to run_from_socket's parameters, which live for the whole loop that uses it.
struct ReaderCtx {
  const Websocket& actor;
  const IncomingTx& incoming;
  const OutgoingTx& outgoing;
  const WebsocketConfig& config;
  const qa::Executor& ex;
};

// Matches a response to its pending request by id through the actor's tracker. An unknown or stale
// id is only logged. A closed actor, a failed invoke or a failed delivery closes the connection.
qa::Task<Outcome> handle_incoming_response(const Websocket& actor, std::uint64_t id,
                                           std::optional<sb::SerializedBytes> data) {
  if (!actor.is_active()) {
    qm::log::error(kWebsocket, "Actor is closed");
    co_return Outcome::Close;
  }
  auto pop = [id](WebsocketInner& inner) { return inner.tracker.pop(id); };
  auto popped = co_await actor.invoke(std::move(pop));
  if (!popped) {
    qm::log::error(kWebsocket, "handle_response_error=", WebsocketError(popped.error()).debug());
    co_return Outcome::Close;
  }
  if (!popped.value()) {
    qm::log::warn(kWebsocket, "Websocket: Received response for request that doesn't exist or has gone stale");
    co_return Outcome::Continue;
  }
  auto delivered = std::move(*popped.value()).respond(std::move(data));
  if (!delivered) {
    qm::log::error(kWebsocket, "handle_response_error=", delivered.error().debug());
    co_return Outcome::Close;
  }
  co_return Outcome::Continue;
}

// Waits at most queue_timeout for room; a full or closed incoming queue closes the connection.
qa::Task<Outcome> queue_incoming(const ReaderCtx& ctx, IncomingMessage item) {
  auto sent = co_await ctx.incoming.send(std::move(item), ctx.config.queue_timeout);
  // A refused request is dropped with its responder, whose guard answers the peer without data.
  co_return sent ? Outcome::Continue : Outcome::Close;
}

// A message that does not deserialize is skipped without closing. Signals and requests go to the
// incoming queue, a request together with a responder for its id, and anything else is handled as
// a response.
qa::Task<Outcome> handle_binary(const ReaderCtx& ctx, std::vector<std::uint8_t> bytes) {
  auto msg = deserialize_message(bytes);
  // Frees the raw frame before the queue wait, which can last up to queue_timeout.
  bytes = {};
  if (!msg) co_return Outcome::Continue;
  auto& v = msg->as_variant();
  if (auto* s = std::get_if<wire::Signal>(&v)) {
    IncomingMessage::Msg m;
    m.data.bytes = std::move(s->data);
    IncomingMessage item{std::move(m)};
    co_return co_await queue_incoming(ctx, std::move(item));
  }
  if (auto* r = std::get_if<wire::Request>(&v)) {
    IncomingMessage::Msg m;
    m.data.bytes = std::move(r->data);
    m.responder.emplace(handle_incoming_request(r->id, ctx.outgoing, ctx.ex, ctx.config));
    IncomingMessage item{std::move(m)};
    co_return co_await queue_incoming(ctx, std::move(item));
  }
  auto& resp = std::get<wire::Response>(v);
  std::optional<sb::SerializedBytes> data;
  // A response without data marks a canceled request; it is still delivered, as an empty optional.
  if (resp.data.bytes) {
    data.emplace();
    data->bytes = std::move(*resp.data.bytes);
  } else {
    qm::log::trace(kWebsocket, "canceled=", resp.id);
  }
  co_return co_await handle_incoming_response(ctx.actor, resp.id, std::move(data));
}

// Offers the application a close notice carrying an acknowledgement and waits for that
// acknowledgement, then stops either way. The send and the wait may each take up to
// close_notice_timeout. Since the peer already closed, Stop is returned and no close frame is
// queued.
qa::Task<Outcome> handle_close(const ReaderCtx& ctx) {
  auto ack = qa::oneshot<qm::Unit>();
  auto impl = std::make_unique<CloseAckImpl>(CloseAckImpl{std::move(ack.first)});
  IncomingMessage::Close c{ReceiverAccess::make_close_ack(std::move(impl))};
  IncomingMessage item{std::move(c)};
  auto sent = co_await ctx.incoming.send(std::move(item), ctx.config.close_notice_timeout);
  if (!sent) co_return Outcome::Stop;
  // An acknowledgement, the acknowledgement dropped, or the time running out: all the same.
  (void)co_await ack.second.receive(ctx.config.close_notice_timeout);
  co_return Outcome::Stop;
}

// A missing event (a stop or closed queue) closes, while a network error stops at once. Pings are
// answered with a pong through the writer's queue, and text and pongs are logged and ignored.
qa::Task<Outcome> process_from_websocket(const ReaderCtx& ctx, std::optional<ReadEvent> ev) {
  if (!ev) co_return Outcome::Close;
  if (ev->kind == ReadEvent::Kind::Error) {
    qm::log::error(kWebsocket, "websocket_error_from_network=", debug_text(ev->error));
    co_return Outcome::Stop;
  }
  QM_LOG(qm::log::Level::Trace, kWebsocket, "received_msg=", debug_text(*ev));
  switch (ev->kind) {
    case ReadEvent::Kind::Binary:
      co_return co_await handle_binary(ctx, std::move(ev->bytes));
    case ReadEvent::Kind::Ping: {
      // A time-out or a closed queue is ignored.
      (void)co_await ctx.outgoing.send(make_pong(std::move(ev->bytes)), ctx.config.queue_timeout);
      co_return Outcome::Continue;
    }
    case ReadEvent::Kind::Close:
      co_return co_await handle_close(ctx);
    default:  // Text, Pong
      qm::log::error(kWebsocket, "Websocket: Bad message type ", debug_text(*ev));
      co_return Outcome::Continue;
  }
}

}  // namespace

// Loops until a handler returns Close or Stop. On Close it queues a close frame, and only if that
// succeeds is writer_stop disabled so the writer can drain. It then shuts the actor down and
// releases each handle in turn, ending with writer_stop.
qa::Task<void> run_from_socket(qa::StopTrigger writer_stop, ReadStream stream, Websocket actor, IncomingTx incoming,
                               OutgoingTx outgoing, ConfigPtr config, qa::Executor ex) {
  qm::log::info(kWebsocket, "run_from_socket;");
  qm::log::trace(kWebsocket, "starting receiving from external socket");
  const ReaderCtx ctx{actor, incoming, outgoing, *config, ex};
  Outcome outcome = Outcome::Continue;
  while (outcome == Outcome::Continue) {
    auto ev = co_await stream.next();
    outcome = co_await process_from_websocket(ctx, std::move(ev));
  }

  if (outcome == Outcome::Close) {
    // Waits up to close_notice_timeout; if the frame cannot be queued, writer_stop stays armed and
    // the writer stops without sending a close frame.
    auto queued = co_await outgoing.send(make_close(), config->close_notice_timeout);
    // The writer takes what was queued before the Close, then closes.
    if (queued) writer_stop.disable();
  }
  actor.shutdown();
  qm::log::trace(kWebsocket, "exiting receiving from external socket");
  { ReadStream gone = std::move(stream); }
  { Websocket gone = std::move(actor); }
  { IncomingTx gone = std::move(incoming); }
  { OutgoingTx gone = std::move(outgoing); }
  // Fires unless disabled above: the writer's queue stream then ends at once.
  { qa::StopTrigger gone = std::move(writer_stop); }
}

}  // namespace quillmesh_websocket::detail
