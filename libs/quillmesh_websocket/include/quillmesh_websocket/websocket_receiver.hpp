#pragma once
// `WebsocketReceiver`: the receiving end of a connection, holding what the peer sends on its
// own (signals, requests with a `Responder`, the notice of its close). The admin client never
// reads it; it keeps it so the connection stays open.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "qm_common/result.hpp"
#include "qm_common/url.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "quillmesh_websocket/error.hpp"
#include "quillmesh_websocket/task.hpp"

namespace quillmesh_websocket {

namespace sb = quillmesh_serialized_bytes;

namespace detail {
struct ResponderImpl;
struct CloseAckImpl;
struct ReceiverState;
struct ReceiverAccess;
}  // namespace detail

// Answers one request of the peer, at most once. Dropping it unused answers the peer with a
// response without data.
class Responder {
 public:
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  ~Responder();

  std::uint64_t id() const;
  // Gives a task that, when awaited, queues the response (waiting a bounded time for room);
  // `FailedToSendResp` when it could not be queued.
  Task<qm::Result<qm::Unit, WebsocketError>> respond(sb::SerializedBytes data) &&;

 private:
  friend struct detail::ReceiverAccess;
  explicit Responder(std::unique_ptr<detail::ResponderImpl> impl);
  std::unique_ptr<detail::ResponderImpl> impl_;
};

// The acknowledgement of the peer's close; dropping it acknowledges as well.
class CloseAck {
 public:
  CloseAck(CloseAck&&) noexcept;
  CloseAck& operator=(CloseAck&&) noexcept;
  ~CloseAck();
  void acknowledge() &&;

 private:
  friend struct detail::ReceiverAccess;
  explicit CloseAck(std::unique_ptr<detail::CloseAckImpl> impl);
  std::unique_ptr<detail::CloseAckImpl> impl_;
};

struct IncomingMessage {
  // A signal (no responder) or a request (with its responder) of the peer.
  struct Msg {
    sb::SerializedBytes data;
    std::optional<Responder> responder;
  };
  // The peer closed the connection.
  struct Close {
    CloseAck ack;
  };
  std::variant<Msg, Close> value;
};

class WebsocketReceiver {
 public:
  WebsocketReceiver(WebsocketReceiver&&) noexcept;
  WebsocketReceiver& operator=(WebsocketReceiver&&) noexcept;
  ~WebsocketReceiver();

  // ws://<peer address>/#<connection id>
  const qm::url::Url& remote_addr() const;
  // The next item from the peer; nothing once the connection's reader has ended and every
  // item was taken.
  Task<std::optional<IncomingMessage>> recv();

 private:
  friend struct detail::ReceiverAccess;
  explicit WebsocketReceiver(std::shared_ptr<detail::ReceiverState> st);
  std::shared_ptr<detail::ReceiverState> st_;
};

}  // namespace quillmesh_websocket
