/*
 * Formats strings, floats and byte lists as debug text for error messages and dumps. debug_str
 * quotes a string and escapes quotes, backslashes and control characters. display_float writes a
 * double in fixed notation, and debug_byte_list writes bytes as a bracketed decimal list.
 */
#include "quillmesh_serialized_bytes/text.hpp"

#include <charconv>
#include <cmath>

namespace quillmesh_serialized_bytes {

void debug_str(std::string& out, std::string_view s) {
  out += '"';
  static const char* hex = "0123456789abcdef";
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::uint8_t c = p[i];
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\u{";
      if (c >= 0x10) out += hex[c >> 4];
      out += hex[c & 0xf];
      out += '}';
    } else if (c == 0xc2 && i + 1 < s.size() && p[i + 1] >= 0x80 && p[i + 1] <= 0x9f) {
      // C1 control characters are not printable either.
      out += "\\u{";
      out += hex[p[i + 1] >> 4];
      out += hex[p[i + 1] & 0xf];
      out += '}';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string debug_str(std::string_view s) {
  std::string out;
  debug_str(out, s);
  return out;
}

void display_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[400];
  // Fixed notation writes no exponent, so 1e20 prints as 100000000000000000000 and 0.5 prints as
  // 0.5.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void debug_byte_list(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

}  // namespace quillmesh_serialized_bytes
