// The writer task: the only code that writes to a connection's socket.

#include "qm_common/log.hpp"
#include "quillmesh_websocket/wire_message.hpp"
#include "targets.hpp"
#include "ws_stream.hpp"

namespace quillmesh_websocket::detail {

namespace {

using targets::kWebsocket;

enum class Step : std::uint8_t { Continue, EndWithClose, EndWithoutClose };

auto on_error(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// The websocket client's way of saying that the connection is already closed.
bool is_closed(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::operation_aborted;
}

void actor_closed() { qm::log::error(kWebsocket, "Actor is closed"); }

void actor_failed(const ActorError& e) { qm::log::error(kWebsocket, "e=", e.debug()); }

qa::Task<Step> send_wire(WsConn& conn, WireMessage msg) {
  auto bytes = serialize_msg(msg);
  if (!bytes) co_return Step::Continue;  // logged by serialize_msg; the message is dropped
  beast::error_code ec;
  conn.ws.binary(true);
  co_await conn.ws.async_write(asio::buffer(*bytes), on_error(ec));
  if (!ec) co_return Step::Continue;
  if (is_closed(ec)) co_return Step::EndWithoutClose;
  qm::log::error(kWebsocket, "to_socket_error=", debug_text(ec));
  co_return Step::EndWithClose;
}

qa::Task<Step> handle_stale_request(const Websocket& actor, std::uint64_t id) {
  if (!actor.is_active()) {
    actor_closed();
    co_return Step::EndWithClose;
  }
  qm::log::trace(kWebsocket, "here=", __LINE__);
  auto pop = [id](WebsocketInner& inner) { return inner.tracker.pop(id); };
  auto popped = co_await actor.invoke(std::move(pop));
  if (!popped) {
    actor_failed(popped.error());
    co_return Step::EndWithClose;
  }
  // The popped slot, if the id was still pending, is dropped here.
  co_return Step::Continue;
}

qa::Task<Step> handle_outgoing_request(const Websocket& actor, WsConn& conn, OutgoingMessage::Request item) {
  if (!actor.is_active()) {
    // Dropping the item releases both slots, so the requester fails.
    actor_closed();
    co_return Step::EndWithClose;
  }
  // Named, not made inside co_await: g++ 12 miscompiles such closures with non-trivial captures.
  auto register_slot = [slot = std::move(item.response)](WebsocketInner& inner) mutable {
    return inner.tracker.register_response(std::move(slot));
  };
  auto registered = co_await actor.invoke(std::move(register_slot));
  if (!registered) {
    actor_failed(registered.error());
    co_return Step::EndWithClose;
  }
  const std::uint64_t id = registered.value();
  // The id goes out before the request, so the requester can guard exactly this id.
  if (!item.id.send(id)) co_return co_await handle_stale_request(actor, id);
  co_return co_await send_wire(conn, WireMessage::request(id, std::move(item.data.bytes)));
}

qa::Task<Step> handle_requests_debug(const Websocket& actor, OutgoingMessage::Debug item) {
  if (!actor.is_active()) {
    actor_closed();
    co_return Step::EndWithClose;
  }
  auto take_snapshot = [](WebsocketInner& inner) { return inner.tracker.debug_snapshot(); };
  auto snapshot = co_await actor.invoke(std::move(take_snapshot));
  if (!snapshot) {
    actor_failed(snapshot.error());
    co_return Step::EndWithClose;
  }
  (void)item.reply.send(std::move(snapshot.value()));
  co_return Step::Continue;
}

qa::Task<Step> process_to_websocket(const Websocket& actor, WsConn& conn, OutgoingMessage item) {
  switch (item.value.index()) {
    case 0:  // Close
      co_return Step::EndWithClose;
    case 1: {
      auto& s = std::get<OutgoingMessage::Signal>(item.value);
      co_return co_await send_wire(conn, WireMessage::signal(std::move(s.data.bytes)));
    }
    case 2:
      co_return co_await handle_outgoing_request(actor, conn, std::move(std::get<OutgoingMessage::Request>(item.value)));
    case 3: {
      auto& r = std::get<OutgoingMessage::Response>(item.value);
      std::optional<sb::Bytes> data;
      if (r.data) data = std::move(r.data->bytes);
      co_return co_await send_wire(conn, WireMessage::response(r.id, std::move(data)));
    }
    case 4:
      co_return co_await handle_stale_request(actor, std::get<OutgoingMessage::StaleRequest>(item.value).id);
    case 5: {
      auto& p = std::get<OutgoingMessage::Pong>(item.value);
      // A ping carries at most 125 bytes, so its pong does too; the outcome is ignored.
      if (p.bytes.size() <= websocket::ping_data::max_size_n) {
        websocket::ping_data payload(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
        beast::error_code ec;
        co_await conn.ws.async_pong(payload, on_error(ec));
      }
      co_return Step::Continue;
    }
    default:
      co_return co_await handle_requests_debug(actor, std::move(std::get<OutgoingMessage::Debug>(item.value)));
  }
}

}  // namespace

qa::Task<void> run_to_socket(Websocket actor, std::shared_ptr<WsConn> conn, OutgoingRx rx, qa::StopValve writer_valve,
                             qa::StopTrigger reader_stop) {
  qm::log::info(kWebsocket, "run_to_socket;");
  qm::log::trace(kWebsocket, "starting sending external socket");
  bool close_frame = true;
  for (;;) {
    auto item = co_await rx.receive(qa::stop_on(writer_valve));
    if (!item) break;  // the queue ended: as for Close
    QM_LOG(qm::log::Level::Trace, kWebsocket, "sending_msg=", debug_text(item.value()));
    const Step step = co_await process_to_websocket(actor, *conn, std::move(item.value()));
    if (step == Step::Continue) continue;
    close_frame = step == Step::EndWithClose;
    break;
  }

  if (close_frame) {
    // Bounded by the close time limit set on the stream; the outcome does not matter.
    beast::error_code ec;
    websocket::close_reason reason(websocket::close_code::normal, "Shutting down sender");
    co_await conn->ws.async_close(reason, on_error(ec));
  }

  actor.shutdown();
  qm::log::trace(kWebsocket, "exiting sending to external socket");
  { OutgoingRx gone = std::move(rx); }
  { Websocket gone = std::move(actor); }
  { qa::StopTrigger fired = std::move(reader_stop); }
  // The connection is over: whatever the close handshake left open is closed now, which also
  // ends a read still in flight.
  beast::error_code ignored;
  beast::get_lowest_layer(conn->ws).close(ignored);
  conn.reset();
}

}  // namespace quillmesh_websocket::detail
