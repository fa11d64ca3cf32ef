/*
 * Builds the debug forms and constructors of outgoing queue items, the request table kept by the
 * actor, the drop guards, the responder, the connection id and the out-of-line members of the
 * public ends. Guards, responders and the shutdown record only place items on the outgoing queue;
 * the writer acts on them. A guard still armed when destroyed spawns a task on its executor that
 * waits up to its timeout for room, so no destructor waits. `Responder::respond` moves its state
 * into the coroutine, so the send can finish after the handle is gone.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "qm_common/log.hpp"
#include "targets.hpp"
#include "ws_stream.hpp"

namespace quillmesh_websocket::detail {

// ---------------------------------------------------------------------------------------------
// Debug forms

namespace {
// Oneshot senders have nothing to show, so every debug form prints this fixed text in their place.
constexpr std::string_view kOneshotSender = "Sender { .. }";

void append_bytes_debug(std::string& out, const sb::SerializedBytes& b) { sb::debug(out, b); }
}  // namespace

std::string debug_text(const RegisterResponse&) {
  std::string out = "RegisterResponse { respond: ";
  out += kOneshotSender;
  out += " }";
  return out;
}

// One line per variant, e.g. a Response without data for id 7 gives "Response(None, 7)". A Request
// shows its data, its response slot and the placeholder for its id sender. The final branch can
// only be `Debug`, the one alternative left.
std::string debug_text(const OutgoingMessage& m) {
  std::string out;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, OutgoingMessage::Close>) {
          out = "Close";
        } else if constexpr (std::is_same_v<V, OutgoingMessage::Signal>) {
          out = "Signal(";
          append_bytes_debug(out, v.data);
          out += ')';
        } else if constexpr (std::is_same_v<V, OutgoingMessage::Request>) {
          out = "Request(";
          append_bytes_debug(out, v.data);
          out += ", " + debug_text(v.response) + ", ";
          out += kOneshotSender;
          out += ')';
        } else if constexpr (std::is_same_v<V, OutgoingMessage::Response>) {
          out = "Response(";
          if (v.data) {
            out += "Some(";
            append_bytes_debug(out, *v.data);
            out += ')';
          } else {
            out += "None";
          }
          out += ", " + std::to_string(v.id) + ')';
        } else if constexpr (std::is_same_v<V, OutgoingMessage::StaleRequest>) {
          out = "StaleRequest(" + std::to_string(v.id) + ')';
        } else if constexpr (std::is_same_v<V, OutgoingMessage::Pong>) {
          out = "Pong(";
          sb::debug_byte_list(out, v.bytes);
          out += ')';
        } else {
          out = "Debug(";
          out += kOneshotSender;
          out += ')';
        }
      },
      m.value);
  return out;
}

OutgoingMessage make_close() { return OutgoingMessage{OutgoingMessage::Close{}}; }

OutgoingMessage make_response(std::optional<sb::SerializedBytes> data, std::uint64_t id) {
  OutgoingMessage::Response r;
  r.data = std::move(data);
  r.id = id;
  return OutgoingMessage{std::move(r)};
}

OutgoingMessage make_stale_request(std::uint64_t id) {
  OutgoingMessage::StaleRequest s;
  s.id = id;
  return OutgoingMessage{s};
}

OutgoingMessage make_pong(std::vector<std::uint8_t> bytes) {
  OutgoingMessage::Pong p;
  p.bytes = std::move(bytes);
  return OutgoingMessage{std::move(p)};
}

// ---------------------------------------------------------------------------------------------
// Request table

qm::Result<qm::Unit, WebsocketError> RegisterResponse::respond(std::optional<sb::SerializedBytes> data) && {
  // The text is built only when TRACE is enabled, so the bytes are not formatted for a record that
  // would be dropped.
  if (qm::log::enabled(qm::log::Level::Trace)) {
    std::string text = "sending_resp=";
    if (data) {
      text += "Some(";
      sb::debug(text, *data);
      text += ')';
    } else {
      text += "None";
    }
    qm::log::trace(targets::kSender, text);
  }
  // The oneshot send fails when its receiving side is gone, that is, when the requester has
  // stopped waiting.
  if (!respond_tx.send(std::move(data))) return qm::Err(WebsocketError::failed_to_send_resp());
  return qm::Unit{};
}

std::uint64_t ResponseTracker::register_response(RegisterResponse slot) {
  // Ids start at 0 and rise by one per request; `next_id++` wraps to 0 after 2^64 - 1, so an id
  // can come round again.
  const std::uint64_t id = next_id++;
  // A slot still stored under this id is replaced (and dropped).
  responses.insert_or_assign(id, std::move(slot));
  return id;
}

// Removes the slot while returning it, so each slot is taken at most once; an unknown or already
// taken id gives nullopt.
std::optional<RegisterResponse> ResponseTracker::pop(std::uint64_t id) {
  auto it = responses.find(id);
  if (it == responses.end()) return std::nullopt;
  std::optional<RegisterResponse> out(std::move(it->second));
  responses.erase(it);
  return out;
}

Snapshot ResponseTracker::debug_snapshot() const {
  Snapshot s;
  s.first.reserve(responses.size());
  // The ids come in the unordered map's iteration order, so they are not sorted.
  for (const auto& [id, slot] : responses) s.first.push_back(id);
  s.second = next_id;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Guards and the shared shutdown record

std::string_view send_failure_text(qa::WaitError e) {
  return e == qa::WaitError::TimedOut ? "Timeout(..)" : "Closed(..)";
}

PairShutdown::~PairShutdown() {
  // Never waits: a full or closed queue gets no Close, and the close trigger still ends the
  // reader, which then ends the writer.
  (void)outgoing.try_send(make_close());
}

void SendOnDrop::send_if_armed(OutgoingMessage (*make)(std::uint64_t), std::string_view target,
                               std::string_view failure, std::string_view success) {
  // Clearing `armed_` first makes any later call a no-op, so each guard queues its message at most
  // once.
  if (!armed_) return;
  armed_ = false;
  // The task gets its own copies of the sender, the message and the texts, because it runs after
  // this guard, and the views passed in, are gone.
  qa::spawn(ex_, [outgoing = std::move(outgoing_), message = make(id_), timeout = timeout_, target = std::string(target),
                  failure = std::string(failure), success = std::string(success)]() mutable -> qa::Task<void> {
    // Waits up to `timeout_` for room; a failure logs e.g. "Failed to remove stale response on
    // drop Timeout(..)".
    auto sent = co_await outgoing.send(std::move(message), timeout);
    if (!sent) {
      qm::log::warn(target, failure, send_failure_text(sent.error().reason));
    } else if (!success.empty()) {
      qm::log::trace(target, success);
    }
  });
}

StaleRequest::~StaleRequest() {
  send_if_armed(make_stale_request, targets::kSender, "Failed to remove stale response on drop ",
                "Removed stale response on drop");
}

CancelResponse::~CancelResponse() {
  // The capture-less lambda converts to the plain function pointer `send_if_armed` takes, and
  // builds a Response without data for the id.
  send_if_armed([](std::uint64_t id) { return make_response(std::nullopt, id); }, targets::kReceiver,
                "Failed to cancel response on drop ", "");
}

// ---------------------------------------------------------------------------------------------
// Responder and close acknowledgement

namespace {

qa::Task<qm::Result<qm::Unit, WebsocketError>> run_responder(std::unique_ptr<ResponderImpl> impl,
                                                            sb::SerializedBytes data) {
  using Out = qm::Result<qm::Unit, WebsocketError>;
  OutgoingMessage item = make_response(std::optional<sb::SerializedBytes>(std::move(data)), impl->id);
  auto sent = co_await impl->outgoing.send(std::move(item), impl->timeout);
  if (sent) {
    // Disarming only after the item is queued means the peer gets exactly one answer: this one, or
    // the guard's empty one.
    impl->cancel.disarm();
    qm::log::trace(targets::kWebsocket, "Sent response");
    co_return Out(qm::Unit{});
  }
  // The refused item goes with `sent`; the still armed guard answers the peer without data.
  impl.reset();
  co_return Out(qm::Err(WebsocketError::failed_to_send_resp()));
}

}  // namespace

Responder handle_incoming_request(std::uint64_t id, const OutgoingTx& outgoing, const qa::Executor& ex,
                                  const WebsocketConfig& config) {
  // The guard queues with `queue_timeout`, while the responder's own send uses
  // `response_queue_timeout`.
  CancelResponse cancel(outgoing, id, ex, config.queue_timeout);
  auto impl = std::make_unique<ResponderImpl>(id, outgoing, std::move(cancel), config.response_queue_timeout);
  return ReceiverAccess::make_responder(std::move(impl));
}

std::string new_connection_id() {
  // 64 symbols, so `b & 63` maps each random byte to one symbol with equal weight; `sizeof` is 65
  // because it counts the terminating NUL.
  static constexpr char kAlphabet[] = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static_assert(sizeof kAlphabet == 65);
  std::uint8_t random[21];
  std::size_t got = 0;
  // `getrandom` may fill fewer bytes than asked or fail with EINTR, so the loop retries until all
  // 21 are filled; any other error throws `std::system_error`.
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string id;
  id.reserve(sizeof random);
  for (std::uint8_t b : random) id += kAlphabet[b & 63];
  return id;
}

}  // namespace quillmesh_websocket::detail

namespace quillmesh_websocket {

using namespace detail;

// The special members are defined here, where `ResponderImpl` is complete, which the
// `std::unique_ptr` destructor needs.
Responder::Responder(std::unique_ptr<ResponderImpl> impl) : impl_(std::move(impl)) {}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&&) noexcept = default;
Responder::~Responder() = default;
std::uint64_t Responder::id() const { return impl_->id; }

Task<qm::Result<qm::Unit, WebsocketError>> Responder::respond(sb::SerializedBytes data) && {
  // The coroutine takes the responder's state now, so the task may outlive this object.
  return run_responder(std::move(impl_), std::move(data));
}

CloseAck::CloseAck(std::unique_ptr<CloseAckImpl> impl) : impl_(std::move(impl)) {}
CloseAck::CloseAck(CloseAck&&) noexcept = default;
CloseAck& CloseAck::operator=(CloseAck&&) noexcept = default;
CloseAck::~CloseAck() = default;
// Acknowledging consumes the handle; on a moved-from handle it does nothing, and a failed send
// (nobody waiting) is ignored.
void CloseAck::acknowledge() && {
  if (impl_) (void)impl_->tx.send(qm::Unit{});
  impl_.reset();
}

WebsocketSender::WebsocketSender(std::shared_ptr<SenderState> st) : st_(std::move(st)) {}
WebsocketSender::WebsocketSender(WebsocketSender&&) noexcept = default;
WebsocketSender& WebsocketSender::operator=(WebsocketSender&&) noexcept = default;
WebsocketSender::~WebsocketSender() = default;

WebsocketReceiver::WebsocketReceiver(std::shared_ptr<ReceiverState> st) : st_(std::move(st)) {}
WebsocketReceiver::WebsocketReceiver(WebsocketReceiver&&) noexcept = default;
WebsocketReceiver& WebsocketReceiver::operator=(WebsocketReceiver&&) noexcept = default;
WebsocketReceiver::~WebsocketReceiver() = default;

const qm::url::Url& WebsocketReceiver::remote_addr() const { return st_->remote_addr; }

Task<std::optional<IncomingMessage>> WebsocketReceiver::recv() {
  // The copied pointer keeps the state alive while the coroutine is suspended, even if this
  // receiver is moved from or destroyed.
  auto st = st_;
  // There is no time limit: the wait ends on a message, the connection's shutdown valve, the
  // receiver handle's valve or a closed queue, and every ending except a message gives nullopt.
  qa::WaitLimit limit;
  limit.or_stop(st->shutdown_valve);
  limit.or_stop(st->handle_valve);
  auto item = co_await st->incoming.receive(std::move(limit));
  if (!item) co_return std::nullopt;
  co_return std::optional<IncomingMessage>(std::move(item.value()));
}

}  // namespace quillmesh_websocket
