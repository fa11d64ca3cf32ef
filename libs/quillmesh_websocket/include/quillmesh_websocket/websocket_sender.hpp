#pragma once
// `WebsocketSender`: the sending end of a connection. Its one operation sends a request and
// waits for the matching response.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qm_common/log.hpp"
#include "qm_common/result.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "quillmesh_websocket/error.hpp"
#include "quillmesh_websocket/task.hpp"

namespace quillmesh_websocket {

namespace sb = quillmesh_serialized_bytes;

namespace detail {
struct SenderState;
struct SenderAccess;
}  // namespace detail

class WebsocketSender {
 public:
  WebsocketSender(WebsocketSender&&) noexcept;
  WebsocketSender& operator=(WebsocketSender&&) noexcept;
  ~WebsocketSender();

  // Encodes `msg`, sends it as a request and decodes the response's data as `Resp`.
  // Fails with `SerializedBytesError` (encoding or decoding), `Shutdown` (no room in the
  // outgoing queue in time, or the connection is closed), `FailedToRecvResp` (the connection
  // ended first, or the peer answered without data) or `RespTimeout`.
  template <class Resp, class Msg>
  Task<qm::Result<Resp, WebsocketError>> request(Msg msg);

  // The untyped steps of `request`: `decode` reads the response's data, and an error it gives
  // fails the request.
  using Decode = std::function<std::optional<WebsocketError>(const sb::SerializedBytes&)>;
  Task<qm::Result<qm::Unit, WebsocketError>> request_encoded(sb::EncodeResult encoded, Decode decode);

  // The INFO record of a request: "request; msg=" and an outline of the encoded message (its
  // variant, its structure and the sizes of its texts and byte strings, never their content).
  static void log_request(const sb::EncodeResult& encoded);
  // The TRACE record with the message's whole debug text.
  static void log_request_text(const std::string& debug_text);

 private:
  friend struct detail::SenderAccess;
  explicit WebsocketSender(std::shared_ptr<detail::SenderState> st);
  std::shared_ptr<detail::SenderState> st_;
};

template <class Resp, class Msg>
Task<qm::Result<Resp, WebsocketError>> WebsocketSender::request(Msg msg) {
  using Out = qm::Result<Resp, WebsocketError>;
  sb::EncodeResult encoded = sb::encode(msg);
  log_request(encoded);
  if (qm::log::enabled(qm::log::Level::Trace)) log_request_text(sb::to_debug(msg));
  std::optional<Resp> out;
  Decode decode = [&out](const sb::SerializedBytes& bytes) -> std::optional<WebsocketError> {
    auto decoded = sb::decode<Resp>(bytes);
    if (!decoded) return WebsocketError(std::move(decoded.error()));
    out.emplace(std::move(decoded.value()));
    return std::nullopt;
  };
  qm::Result<qm::Unit, WebsocketError> done = co_await request_encoded(std::move(encoded), std::move(decode));
  if (!done) co_return Out(qm::Err(std::move(done.error())));
  co_return Out(std::move(*out));
}

}  // namespace quillmesh_websocket
