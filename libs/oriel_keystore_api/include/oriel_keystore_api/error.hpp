#pragma once
// `OrielError`: the error value of the whole keystore interface, and the error record that a
// resError reply carries.
//
// In memory an error is a kind (one of the named I/O kinds, or Other) and an ordered list of
// named properties. Three names mean something: "error" holds the kind text of an error whose
// kind is a text of its own, "os" an operating-system error number (signed), "message" the
// human-readable message. On the wire it is a map whose first entry is "error" with the kind
// text, followed by the other properties except "error" and "os"; the operating-system number
// travels as its error-number name ("ENOENT") in "error". Its text form is the same entries as
// one line of JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace oriel_keystore_api {

namespace sb = quillmesh_serialized_bytes;

enum class OrielErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  UnexpectedEof,
  Other,
};

// "NotFound", ..., "Other".
std::string_view kind_name(OrielErrorKind kind);

// A property value: nil, a boolean, a signed or an unsigned 64-bit integer, a float or a text.
using OrielErrorValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

class OrielError {
 public:
  using Property = std::pair<std::string, OrielErrorValue>;

  // Kind Other with nothing stored (written as "Other").
  OrielError() = default;
  // An error made from a text, classified like the "error" entry of a received record: a kind
  // name gives that kind ("TimedOut"); an error-number name gives Other with "os" set to this
  // platform's number; "Other" and "EOTHER" give Other; any other text ("FrameOverflow") is
  // kept as the kind text.
  explicit OrielError(std::string_view text);
  OrielError(std::string_view text, std::string message);

  OrielErrorKind kind() const { return kind_; }
  // The text written under "error" (and shown first in the text form).
  std::string kind_text() const;
  std::optional<std::string> message() const;
  // The operating-system error number, when "os" holds a signed integer.
  std::optional<std::int64_t> os() const;

  const std::vector<Property>& properties() const { return props_; }
  const OrielErrorValue* get(std::string_view name) const;
  // Replaces the value of a property in its place, or appends the property.
  void set(std::string_view name, OrielErrorValue value);

  // The one-line JSON text form: {"error":"NotFound","message":"..."}.
  std::string display() const;

  // The wire form (a map of texts to primitives, "error" first).
  void write(sb::Writer& w) const;
  static OrielError read(const sb::Value& v);

  // The same kind and the same properties, in whatever order (reading a record moves its last
  // entry forward, so the order of a record read back may differ from the one written).
  friend bool operator==(const OrielError& a, const OrielError& b);

 private:
  void classify(std::string_view text);

  OrielErrorKind kind_ = OrielErrorKind::Other;
  std::vector<Property> props_;
};

// The error-number name this platform gives `number`, among the names the keystore protocol
// knows ("ENOENT"); nullopt for a number it gives none of them. 13 answers "EPERM".
std::optional<std::string_view> errno_name(std::int64_t number);
// This platform's number for one of those names.
std::optional<int> errno_number(std::string_view name);

// ----- errors of the keystore connection -----

// An error from an operating-system error number, as an I/O error carries it: the kind the
// number belongs to as its kind text ("BrokenPipe", "ConnectionReset", "NotFound"; "Other" for
// the rest) and the platform's description with the number as its message
// ("Broken pipe (os error 32)").
OrielError io_error(int os_error);
// The socket ended inside a read: kind "UnexpectedEof", message "early eof".
OrielError unexpected_eof();
// The platform's description of an error number followed by the number:
// "No such file or directory (os error 2)".
std::string os_error_text(int os_error);

inline void wire_write(sb::Writer& w, const OrielError& e) { e.write(w); }
inline OrielError wire_read(const sb::Value& v, sb::tag<OrielError>) { return OrielError::read(v); }
inline OrielError wire_read(sb::Reader& r, sb::tag<OrielError>) { return OrielError::read(sb::capture(r)); }
inline void debug_fmt(std::string& out, const OrielError& e) { out += e.display(); }

}  // namespace oriel_keystore_api
