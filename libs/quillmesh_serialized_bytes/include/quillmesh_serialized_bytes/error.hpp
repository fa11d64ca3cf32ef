#pragma once
// Reader and writer failures of the MessagePack conventions.
//
// Inside the codec a failure is thrown as a `DecodeError` (or `EncodeError`) carrying its one
// message; the public entry points `encode` and `decode` catch it and hand back a
// `SerializedBytesError`, so callers only ever see result values.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "qm_common/utf8.hpp"

namespace quillmesh_serialized_bytes {

class DecodeError : public std::exception {
 public:
  explicit DecodeError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

class EncodeError : public std::exception {
 public:
  explicit EncodeError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// `SerializedBytesError`: the wire-encoding error. Its display is its debug form.
struct SerializedBytesError {
  enum class Kind : std::uint8_t { Serialize, Deserialize };
  Kind kind;
  std::string text;

  static SerializedBytesError serialize(std::string t) { return {Kind::Serialize, std::move(t)}; }
  static SerializedBytesError deserialize(std::string t) { return {Kind::Deserialize, std::move(t)}; }
  std::string debug() const;
  std::string display() const { return debug(); }
  friend bool operator==(const SerializedBytesError&, const SerializedBytesError&) = default;
};

// The error texts, each built in one place. Every function throws `DecodeError`.
namespace err {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" ("there are no variants" for none).
std::string names_list(std::span<const std::string_view> names);

[[noreturn]] void custom(std::string text);
[[noreturn]] void invalid_type(std::string_view found, std::string_view expected);
[[noreturn]] void invalid_value(std::string_view found, std::string_view expected);
[[noreturn]] void invalid_length(std::uint64_t n, std::string_view expected);
[[noreturn]] void unknown_variant(std::string_view name, std::span<const std::string_view> names);
[[noreturn]] void unknown_field(std::string_view name, std::span<const std::string_view> names);
[[noreturn]] void missing_field(std::string_view name);
[[noreturn]] void duplicate_field(std::string_view name);
[[noreturn]] void depth_exceeded();
[[noreturn]] void wrong_marker(std::uint8_t marker_byte);
[[noreturn]] void length_mismatch(std::uint32_t count);
[[noreturn]] void out_of_range();
[[noreturn]] void eof_marker();
[[noreturn]] void eof_data_fill();
[[noreturn]] void eof_data_content();
[[noreturn]] void invalid_utf8(const std::uint8_t* data, std::size_t len);

// "struct X with N elements", "1 element in sequence" and friends.
std::string elements(std::uint64_t n);                 // "N elements" / "1 element"
std::string in_sequence(std::uint64_t n);              // "N elements in sequence"

}  // namespace err

// Text of a UTF-8 failure in the form the readers report ("invalid utf-8 sequence of 1 bytes
// from index 0", "incomplete utf-8 byte sequence from index 3"); empty when the bytes are valid.
std::string utf8_error_text(const std::uint8_t* data, std::size_t len);
inline bool is_utf8(const std::uint8_t* data, std::size_t len) { return qm::utf8::is_valid(data, len); }
inline bool is_utf8(std::string_view s) { return qm::utf8::is_valid(s); }

}  // namespace quillmesh_serialized_bytes
