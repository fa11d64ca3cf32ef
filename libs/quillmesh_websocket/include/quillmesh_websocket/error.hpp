#pragma once
// `WebsocketError`, the one error type of the transport, and the I/O error it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillmesh_serialized_bytes/error.hpp"

namespace quillmesh_websocket {

// The class of an I/O failure, named as the error's debug form prints it.
enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

// "ConnectionRefused", "InvalidInput", ...
std::string_view kind_name(IoErrorKind kind) noexcept;
// The kind an operating-system error number belongs to.
IoErrorKind kind_of_os_error(int code) noexcept;

// An I/O failure: an operating-system error number, or a kind with a message, or a kind around
// an inner error (kept as its display and debug texts).
class IoError {
 public:
  static IoError from_os(int code);
  static IoError with_message(IoErrorKind kind, std::string message);
  static IoError wrapping(IoErrorKind kind, std::string inner_display, std::string inner_debug);

  IoErrorKind kind() const noexcept { return kind_; }
  std::optional<int> os_code() const noexcept { return os_code_; }

  // An operating-system error: the system's message, " (os error ", the number and ")".
  // Otherwise the message, or the inner error's own text.
  std::string display() const;
  // Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }
  // Custom { kind: InvalidInput, error: "invalid argument" }
  // Custom { kind: Other, error: <the inner error's debug form> }
  std::string debug() const;
  // The inner error's source; none of the errors made here has one.
  std::optional<std::string> source() const { return std::nullopt; }

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoErrorKind kind_ = IoErrorKind::Other;
  std::optional<int> os_code_;
  std::string text_;   // the message, or the inner error's display
  std::string inner_;  // the inner error's debug form; empty for a plain message
};

// The connection actor's failure: the command could not be queued (the actor no longer takes
// commands), or the actor stopped before it ran the command.
struct ActorError {
  enum class Kind : std::uint8_t { Disconnected, Dropped };
  Kind kind = Kind::Disconnected;
  std::string debug() const;  // "Disconnected" / "Dropped"
  friend bool operator==(const ActorError&, const ActorError&) = default;
};

class WebsocketError {
 public:
  enum class Kind : std::uint8_t {
    ActorError,
    Io,
    SerializedBytesError,
    FailedToRecvResp,
    FailedToSendResp,
    RespTimeout,
    Shutdown,
  };

  WebsocketError(ActorError e) : v_(std::move(e)) {}                                  // NOLINT
  WebsocketError(IoError e) : v_(std::move(e)) {}                                     // NOLINT
  WebsocketError(quillmesh_serialized_bytes::SerializedBytesError e) : v_(std::move(e)) {}  // NOLINT
  static WebsocketError failed_to_recv_resp() { return WebsocketError(Kind::FailedToRecvResp); }
  static WebsocketError failed_to_send_resp() { return WebsocketError(Kind::FailedToSendResp); }
  static WebsocketError resp_timeout() { return WebsocketError(Kind::RespTimeout); }
  static WebsocketError shutdown() { return WebsocketError(Kind::Shutdown); }

  Kind kind() const noexcept;
  const ActorError* actor_error() const { return std::get_if<ActorError>(&v_); }
  const IoError* io() const { return std::get_if<IoError>(&v_); }
  const quillmesh_serialized_bytes::SerializedBytesError* serialized_bytes_error() const {
    return std::get_if<quillmesh_serialized_bytes::SerializedBytesError>(&v_);
  }

  // The carried error's text, or the fixed text of a unit variant; never a prefix.
  std::string display() const;
  // The variant name, and the carried value's debug form in parentheses.
  std::string debug() const;
  // Io: the I/O error's own source; the other variants have none.
  std::optional<std::string> source() const;

  friend bool operator==(const WebsocketError&, const WebsocketError&) = default;

 private:
  explicit WebsocketError(Kind unit) : v_(unit) {}
  std::variant<ActorError, IoError, quillmesh_serialized_bytes::SerializedBytesError, Kind> v_;
};

}  // namespace quillmesh_websocket
