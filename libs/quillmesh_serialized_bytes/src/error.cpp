/*
 * Builds the readable messages for encode and decode failures, and throws each decode failure as a
 * DecodeError that carries its message. The reader and the item conversions call the err helpers
 * at the point of failure, so every helper that returns void ends by throwing. names_list,
 * elements and in_sequence only build text that other messages embed. SerializedBytesError::debug
 * shows an error as its kind wrapped around an escaped copy of its text.
 */
#include "quillmesh_serialized_bytes/error.hpp"

#include "qm_common/utf8.hpp"
#include "quillmesh_serialized_bytes/reader.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_serialized_bytes {

std::string SerializedBytesError::debug() const {
  // Any kind other than Serialize prints as Deserialize.
  std::string out = kind == Kind::Serialize ? "Serialize(" : "Deserialize(";
  // debug_str adds the quotes and escapes quotes, backslashes and control characters, so the
  // message prints as one line.
  debug_str(out, text);
  out += ')';
  return out;
}

std::string utf8_error_text(const std::uint8_t* data, std::size_t len) {
  const auto at = qm::utf8::find_invalid(data, len);
  // An empty string comes back when the whole buffer is valid UTF-8.
  if (!at) return {};
  // An error length of zero means the input ended partway through a multi-byte sequence rather
  // than holding a bad byte; valid_up_to counts the leading bytes that decoded.
  if (at->error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(at->valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(at->error_len) + " bytes from index " +
         std::to_string(at->valid_up_to);
}

namespace err {

std::string names_list(std::span<const std::string_view> names) {
  std::string out;
  auto tick = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  // Worked cases: no names gives there are no variants, {a} gives `a`, {a,b} gives `a` or `b`, and
  // {a,b,c} gives one of `a`, `b`, `c`.
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: tick(names[0]); return out;
    case 2:
      tick(names[0]);
      out += " or ";
      tick(names[1]);
      return out;
    default:
      out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        tick(names[i]);
      }
      return out;
  }
}

void custom(std::string text) { throw DecodeError(std::move(text)); }

void invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  throw DecodeError(std::move(m));
}

void invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += expected;
  throw DecodeError(std::move(m));
}

void invalid_length(std::uint64_t n, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(n) + ", expected ";
  m += expected;
  throw DecodeError(std::move(m));
}

void unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string m = "unknown variant `";
  m += name;
  m += "`, expected ";
  m += names_list(names);
  throw DecodeError(std::move(m));
}

void unknown_field(std::string_view name, std::span<const std::string_view> names) {
  std::string m = "unknown field `";
  m += name;
  // With no known fields the message says so instead of calling names_list, whose empty case would
  // speak of variants.
  m += names.empty() ? "`, there are no fields" : "`, expected " + names_list(names);
  throw DecodeError(std::move(m));
}

void missing_field(std::string_view name) {
  throw DecodeError("missing field `" + std::string(name) + "`");
}

void duplicate_field(std::string_view name) {
  throw DecodeError("duplicate field `" + std::string(name) + "`");
}

void depth_exceeded() { throw DecodeError("depth limit exceeded"); }

void wrong_marker(std::uint8_t marker_byte) {
  // marker_name gives the marker as a name, e.g. 0x93 shows as FixArray(3).
  throw DecodeError("wrong msgpack marker " + marker_name(marker_byte));
}

void length_mismatch(std::uint32_t count) {
  throw DecodeError("array had incorrect length, expected " + std::to_string(count));
}

void out_of_range() { throw DecodeError("numeric cast found out of range"); }
// These three end-of-input messages differ by where the reader ran out: on the marker byte, on a
// fixed-width field, or on a length-counted body.
void eof_marker() { throw DecodeError("IO error while reading marker: failed to fill whole buffer"); }
void eof_data_fill() { throw DecodeError("IO error while reading data: failed to fill whole buffer"); }
void eof_data_content() { throw DecodeError("IO error while reading data: unexpected end of file"); }

void invalid_utf8(const std::uint8_t* data, std::size_t len) {
  // The suffix from utf8_error_text gives the failing index and the length of the bad sequence.
  throw DecodeError("string found to be invalid utf8: " + utf8_error_text(data, len));
}

std::string elements(std::uint64_t n) {
  // Only exactly one takes the singular, e.g. 1 element, 0 elements, 3 elements.
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string in_sequence(std::uint64_t n) { return elements(n) + " in sequence"; }

}  // namespace err

}  // namespace quillmesh_serialized_bytes
