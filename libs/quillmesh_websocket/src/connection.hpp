#pragma once
// The inside of one connection: the items of its outgoing queue, its table of pending
// requests (owned by the connection's actor), the guards, the states behind the two ends and
// the stop wiring that `create_ends` lays between the writer and the reader.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "actor.hpp"
#include "qm_common/oneshot.hpp"
#include "qm_common/queue.hpp"
#include "qm_common/stop.hpp"
#include "qm_common/task.hpp"
#include "qm_common/url.hpp"
#include "qm_common/wait.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "quillmesh_websocket/error.hpp"
#include "quillmesh_websocket/websocket_config.hpp"
#include "quillmesh_websocket/websocket_receiver.hpp"
#include "quillmesh_websocket/websocket_sender.hpp"

namespace quillmesh_websocket::detail {

namespace qa = qm::async;
using Duration = WebsocketConfig::Duration;
using ConfigPtr = std::shared_ptr<const WebsocketConfig>;

// (pending ids, next id)
using Snapshot = std::pair<std::vector<std::uint64_t>, std::uint64_t>;

// The response slot of one pending request.
struct RegisterResponse {
  qa::OneshotSender<std::optional<sb::SerializedBytes>> respond_tx;

  // Delivers the response's data (none: the peer answered without data); `FailedToSendResp`
  // when the requester no longer waits.
  qm::Result<qm::Unit, WebsocketError> respond(std::optional<sb::SerializedBytes> data) &&;
};
std::string debug_text(const RegisterResponse& r);  // RegisterResponse { respond: Sender }

struct OutgoingMessage {
  struct Close {};
  struct Signal {
    sb::SerializedBytes data;
  };
  struct Request {
    sb::SerializedBytes data;
    RegisterResponse response;
    qa::OneshotSender<std::uint64_t> id;
  };
  struct Response {
    std::optional<sb::SerializedBytes> data;
    std::uint64_t id;
  };
  struct StaleRequest {
    std::uint64_t id;
  };
  struct Pong {
    std::vector<std::uint8_t> bytes;
  };
  struct Debug {
    qa::OneshotSender<Snapshot> reply;
  };
  std::variant<Close, Signal, Request, Response, StaleRequest, Pong, Debug> value;
};
// Close, StaleRequest(3), Response(Some(…), 7), Pong([1, 2]), ...
std::string debug_text(const OutgoingMessage& m);

OutgoingMessage make_close();
OutgoingMessage make_response(std::optional<sb::SerializedBytes> data, std::uint64_t id);
OutgoingMessage make_stale_request(std::uint64_t id);
OutgoingMessage make_pong(std::vector<std::uint8_t> bytes);

using OutgoingTx = qa::QueueSender<OutgoingMessage>;
using OutgoingRx = qa::QueueReceiver<OutgoingMessage>;
using IncomingTx = qa::QueueSender<IncomingMessage>;
using IncomingRx = qa::QueueReceiver<IncomingMessage>;

// The requests this side sent that wait for their response.
struct ResponseTracker {
  std::unordered_map<std::uint64_t, RegisterResponse> responses;
  std::uint64_t next_id = 0;

  std::uint64_t register_response(RegisterResponse slot);
  std::optional<RegisterResponse> pop(std::uint64_t id);
  Snapshot debug_snapshot() const;
};

struct WebsocketInner {
  ResponseTracker tracker;
};

// The handle of a connection's actor.
using Websocket = Actor<WebsocketInner>;

// "Timeout(..)" / "Closed(..)": why a notice could not be queued.
std::string_view send_failure_text(qa::WaitError e);

// Shared by the two ends: when the second of them is gone, the connection closes.
struct PairShutdown {
  PairShutdown(OutgoingTx outgoing, qa::StopTrigger close_trigger)
      : outgoing(std::move(outgoing)), close_trigger(std::move(close_trigger)) {}
  PairShutdown(const PairShutdown&) = delete;
  PairShutdown& operator=(const PairShutdown&) = delete;
  // Queues `Close` if there is room at once, then fires the close trigger (declared after
  // `outgoing`, so destroyed first) and drops the sending side.
  ~PairShutdown();

  OutgoingTx outgoing;
  qa::StopTrigger close_trigger;
};

// A guard that, dropped while armed, has the writer send one message for its id (without
// waiting for it); moving it hands that duty over.
class SendOnDrop {
 public:
  SendOnDrop(SendOnDrop&& o) noexcept
      : outgoing_(std::move(o.outgoing_)), id_(o.id_), ex_(std::move(o.ex_)), timeout_(o.timeout_), armed_(o.armed_) {
    o.armed_ = false;
  }
  SendOnDrop& operator=(SendOnDrop&&) = delete;
  std::uint64_t id() const { return id_; }

 protected:
  SendOnDrop(OutgoingTx outgoing, std::uint64_t id, qa::Executor ex, Duration timeout)
      : outgoing_(std::move(outgoing)), id_(id), ex_(std::move(ex)), timeout_(timeout) {}
  ~SendOnDrop() = default;
  void disarm() { armed_ = false; }
  // Called by the destructors: when armed, sends `make(id)`; a failure is logged at WARN under
  // `target` after `failure`, a success at TRACE as `success` when that is not empty.
  void send_if_armed(OutgoingMessage (*make)(std::uint64_t), std::string_view target, std::string_view failure,
                     std::string_view success);

 private:
  OutgoingTx outgoing_;
  std::uint64_t id_;
  qa::Executor ex_;
  Duration timeout_;
  bool armed_ = true;
};

// The guard of one request that this side sent: dropped armed, it has the writer remove the
// request's entry.
class StaleRequest : public SendOnDrop {
 public:
  StaleRequest(OutgoingTx outgoing, std::uint64_t id, qa::Executor ex, Duration timeout)
      : SendOnDrop(std::move(outgoing), id, std::move(ex), timeout) {}
  StaleRequest(StaleRequest&&) noexcept = default;
  ~StaleRequest();

  void response_received() && { disarm(); }
};

// The guard of one request of the peer: dropped armed, it answers the peer without data.
class CancelResponse : public SendOnDrop {
 public:
  CancelResponse(OutgoingTx outgoing, std::uint64_t id, qa::Executor ex, Duration timeout)
      : SendOnDrop(std::move(outgoing), id, std::move(ex), timeout) {}
  CancelResponse(CancelResponse&&) noexcept = default;
  ~CancelResponse();

  using SendOnDrop::disarm;
};

struct ResponderImpl {
  ResponderImpl(std::uint64_t id, OutgoingTx outgoing, CancelResponse cancel, Duration timeout)
      : id(id), outgoing(std::move(outgoing)), cancel(std::move(cancel)), timeout(timeout) {}
  std::uint64_t id;
  OutgoingTx outgoing;
  CancelResponse cancel;
  Duration timeout;
};

struct CloseAckImpl {
  qa::OneshotSender<qm::Unit> tx;
};

struct SenderState {
  SenderState(OutgoingTx outgoing, qa::StopValve shutdown_valve, std::shared_ptr<PairShutdown> pair,
              ConfigPtr config, qa::Executor ex)
      : outgoing(std::move(outgoing)),
        shutdown_valve(std::move(shutdown_valve)),
        pair(std::move(pair)),
        config(std::move(config)),
        ex(std::move(ex)) {}
  OutgoingTx outgoing;
  qa::StopValve shutdown_valve;
  std::shared_ptr<PairShutdown> pair;
  ConfigPtr config;
  qa::Executor ex;
};

struct ReceiverState {
  ReceiverState(IncomingRx incoming, qa::StopValve shutdown_valve, qm::url::Url remote_addr,
                std::shared_ptr<PairShutdown> pair)
      : handle_valve(handle_trigger.valve()),
        incoming(std::move(incoming)),
        shutdown_valve(std::move(shutdown_valve)),
        remote_addr(std::move(remote_addr)),
        pair(std::move(pair)) {}
  // The receiver handle's trigger, fired when the receiving end is dropped.
  qa::StopTrigger handle_trigger;
  qa::StopValve handle_valve;
  IncomingRx incoming;
  qa::StopValve shutdown_valve;
  qm::url::Url remote_addr;
  std::shared_ptr<PairShutdown> pair;
};

// Builds ends and their parts (the library's own code and its tests use it).
struct SenderAccess {
  static WebsocketSender make(std::shared_ptr<SenderState> st) { return WebsocketSender(std::move(st)); }
  static SenderState& state(WebsocketSender& s) { return *s.st_; }
};
struct ReceiverAccess {
  static WebsocketReceiver make(std::shared_ptr<ReceiverState> st) { return WebsocketReceiver(std::move(st)); }
  static ReceiverState& state(WebsocketReceiver& r) { return *r.st_; }
  static Responder make_responder(std::unique_ptr<ResponderImpl> impl) { return Responder(std::move(impl)); }
  static CloseAck make_close_ack(std::unique_ptr<CloseAckImpl> impl) { return CloseAck(std::move(impl)); }
};

// The responder of the peer's request `id` (its own copy of the outgoing side, and an armed
// `CancelResponse` with another).
Responder handle_incoming_request(std::uint64_t id, const OutgoingTx& outgoing, const qa::Executor& ex,
                                  const WebsocketConfig& config);

// The connection id: 21 characters drawn uniformly from "_-0-9a-zA-Z" with the operating
// system's secure random source.
std::string new_connection_id();

}  // namespace quillmesh_websocket::detail
