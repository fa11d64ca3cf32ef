/*
 * Builds the error values this library reports and renders them as text in two forms: a short
 * display string and a structured debug string. An IoError carries a kind plus one of three
 * things: an OS error code, a message, or a message with a preformatted inner debug string. The
 * kind of an OS code comes from a fixed errno table, and unknown codes become Uncategorized.
 * WebsocketError holds an actor error, an IoError, a serialized-bytes error or a bare Kind in one
 * variant, and its display, debug and source dispatch on whichever alternative is held.
 */
#include "quillmesh_websocket/error.hpp"

#include <cerrno>
#include <cstring>

#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_websocket {

namespace {

// Indexed by the IoErrorKind value, so this order must match the enum's declaration order; the
// static_assert below checks only the count, not the order.
constexpr std::string_view kKindNames[] = {
    "NotFound",     "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
    "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse",     "AddrNotAvailable",
    "NetworkDown",  "BrokenPipe",       "AlreadyExists",     "WouldBlock",      "InvalidInput",
    "InvalidData",  "TimedOut",         "WriteZero",         "Interrupted",     "Unsupported",
    "UnexpectedEof", "OutOfMemory",     "Other",             "Uncategorized",
};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1);

struct OsKind {
  int code;
  IoErrorKind kind;
};
// Searched linearly, first match wins. EPERM and EACCES both map to PermissionDenied, so a kind
// cannot be turned back into one code, and any code absent here becomes Uncategorized.
constexpr OsKind kOsKinds[] = {
    {EPERM, IoErrorKind::PermissionDenied},       {EACCES, IoErrorKind::PermissionDenied},
    {ENOENT, IoErrorKind::NotFound},              {ECONNREFUSED, IoErrorKind::ConnectionRefused},
    {ECONNRESET, IoErrorKind::ConnectionReset},   {EHOSTUNREACH, IoErrorKind::HostUnreachable},
    {ENETUNREACH, IoErrorKind::NetworkUnreachable}, {ECONNABORTED, IoErrorKind::ConnectionAborted},
    {ENOTCONN, IoErrorKind::NotConnected},        {EADDRINUSE, IoErrorKind::AddrInUse},
    {EADDRNOTAVAIL, IoErrorKind::AddrNotAvailable}, {ENETDOWN, IoErrorKind::NetworkDown},
    {EPIPE, IoErrorKind::BrokenPipe},             {EEXIST, IoErrorKind::AlreadyExists},
    {EAGAIN, IoErrorKind::WouldBlock},            {EINVAL, IoErrorKind::InvalidInput},
    {ETIMEDOUT, IoErrorKind::TimedOut},           {EINTR, IoErrorKind::Interrupted},
    {ENOSYS, IoErrorKind::Unsupported},           {ENOMEM, IoErrorKind::OutOfMemory},
};

// The result is built into a std::string from whatever pointer strerror_r returns, so the text is
// copied out before buf leaves scope.
std::string os_message(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which need not be in `buf`.
  return ::strerror_r(code, buf, sizeof buf);
}

}  // namespace

// No bounds check: kind must be one of the enum's declared values.
std::string_view kind_name(IoErrorKind kind) noexcept { return kKindNames[static_cast<std::size_t>(kind)]; }

IoErrorKind kind_of_os_error(int code) noexcept {
  for (const auto& k : kOsKinds)
    if (k.code == code) return k.kind;
  return IoErrorKind::Uncategorized;
}

// Only this factory sets os_code_. Because display and debug test os_code_ first, an OS error
// always renders from the system message and never from text_.
IoError IoError::from_os(int code) {
  IoError e;
  e.kind_ = kind_of_os_error(code);
  e.os_code_ = code;
  return e;
}

IoError IoError::with_message(IoErrorKind kind, std::string message) {
  IoError e;
  e.kind_ = kind;
  e.text_ = std::move(message);
  return e;
}

// inner_debug is kept already formatted and written verbatim by debug, while inner_display becomes
// the display text.
IoError IoError::wrapping(IoErrorKind kind, std::string inner_display, std::string inner_debug) {
  IoError e;
  e.kind_ = kind;
  e.text_ = std::move(inner_display);
  e.inner_ = std::move(inner_debug);
  return e;
}

std::string IoError::display() const {
  // For code 2 this yields the system's message for that code followed by " (os error 2)".
  if (os_code_) return os_message(*os_code_) + " (os error " + std::to_string(*os_code_) + ")";
  return text_;
}

std::string IoError::debug() const {
  if (os_code_) {
    std::string out = "Os { code: " + std::to_string(*os_code_) + ", kind: ";
    out += kind_name(kind_);
    out += ", message: ";
    quillmesh_serialized_bytes::debug_str(out, os_message(*os_code_));
    out += " }";
    return out;
  }
  std::string out = "Custom { kind: ";
  out += kind_name(kind_);
  out += ", error: ";
  // Without a wrapped inner error the message goes through debug_str; a wrapped error's inner_ is
  // inserted as is.
  if (inner_.empty()) quillmesh_serialized_bytes::debug_str(out, text_);
  else out += inner_;
  out += " }";
  return out;
}

// Any kind other than Disconnected prints as Dropped.
std::string ActorError::debug() const { return kind == Kind::Disconnected ? "Disconnected" : "Dropped"; }

// Indices 0 to 2 are the wrapped error types and any later index holds a bare Kind, so reordering
// the variant's alternatives changes this mapping.
WebsocketError::Kind WebsocketError::kind() const noexcept {
  switch (v_.index()) {
    case 0: return Kind::ActorError;
    case 1: return Kind::Io;
    case 2: return Kind::SerializedBytesError;
    default: return std::get<Kind>(v_);
  }
}

namespace {
// Covers only the bare-kind alternatives and gives an empty name for the rest; debug reaches it
// only after the three wrapped alternatives are ruled out.
constexpr std::string_view unit_name(WebsocketError::Kind k) {
  switch (k) {
    case WebsocketError::Kind::FailedToRecvResp: return "FailedToRecvResp";
    case WebsocketError::Kind::FailedToSendResp: return "FailedToSendResp";
    case WebsocketError::Kind::RespTimeout: return "RespTimeout";
    case WebsocketError::Kind::Shutdown: return "Shutdown";
    default: return "";
  }
}
constexpr std::string_view unit_text(WebsocketError::Kind k) {
  switch (k) {
    case WebsocketError::Kind::FailedToRecvResp: return "Failed to receive response to request";
    case WebsocketError::Kind::FailedToSendResp: return "Failed to send response to request";
    case WebsocketError::Kind::RespTimeout: return "Response to request timed out";
    case WebsocketError::Kind::Shutdown: return "The websocket connection has shutdown";
    default: return "";
  }
}
}  // namespace

// An actor error has no separate display form, so its debug text serves for both.
std::string WebsocketError::display() const {
  if (auto* a = actor_error()) return a->debug();
  if (auto* io = this->io()) return io->display();
  if (auto* s = serialized_bytes_error()) return s->display();
  return std::string(unit_text(std::get<Kind>(v_)));
}

std::string WebsocketError::debug() const {
  if (auto* a = actor_error()) return "ActorError(" + a->debug() + ")";
  if (auto* io = this->io()) return "Io(" + io->debug() + ")";
  if (auto* s = serialized_bytes_error()) return "SerializedBytesError(" + s->debug() + ")";
  return std::string(unit_name(std::get<Kind>(v_)));
}

// Only an IoError can have a source; every other alternative reports none.
std::optional<std::string> WebsocketError::source() const {
  if (auto* io = this->io()) return io->source();
  return std::nullopt;
}

}  // namespace quillmesh_websocket
