/*
 * Renders a MessagePack buffer as JSON text for debug output. msgpack_to_json captures the buffer
 * into a Value tree and walks it with json_value. A decode error, or a map key that is neither a
 * string nor an integer, drops the output and yields the fixed text <invalid msgpack>. NotJson
 * only signals such a key.
 */
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

#include <cmath>

namespace quillmesh_serialized_bytes {
namespace {

struct NotJson {};

void json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void json_value(std::string& out, const Value& v) {
  switch (v.kind) {
    case Kind::Unit: out += "null"; return;
    case Kind::Bool: out += v.b ? "true" : "false"; return;
    case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64: out += std::to_string(v.u); return;
    case Kind::I8: case Kind::I16: case Kind::I32: case Kind::I64: out += std::to_string(v.i); return;
    case Kind::F32: case Kind::F64: {
      // JSON has no NaN or infinity, so non-finite floats become null.
      if (!std::isfinite(v.f)) {
        out += "null";
        return;
      }
      const auto before = out.size();
      display_float(out, v.f);
      // .0 is added when display_float printed no decimal point, so 2 prints as 2.0.
      if (out.find('.', before) == std::string::npos) out += ".0";
      return;
    }
    case Kind::Str: json_string(out, v.chars()); return;
    // Binary data becomes an array of byte values, e.g. bytes 01 ff give [1,255].
    case Kind::Bytes: {
      out += '[';
      for (std::size_t i = 0; i < v.len; ++i) {
        if (i) out += ',';
        out += std::to_string(v.data[i]);
      }
      out += ']';
      return;
    }
    // A newtype prints as its single child; for an extension, that child is the [tag, bytes] pair
    // that capture builds.
    case Kind::Newtype: json_value(out, v.children[0]); return;
    case Kind::Seq: {
      out += '[';
      for (std::size_t i = 0; i < v.children.size(); ++i) {
        if (i) out += ',';
        json_value(out, v.children[i]);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += '{';
      for (std::size_t i = 0; i < v.map_size(); ++i) {
        if (i) out += ',';
        const Value& k = v.key(i);
        // JSON object keys must be strings, so integer keys are quoted, e.g. key 7 gives "7".
        if (k.kind == Kind::Str) json_string(out, k.chars());
        else if (k.is_unsigned()) json_string(out, std::to_string(k.u));
        else if (k.is_signed()) json_string(out, std::to_string(k.i));
        else throw NotJson{};
        out += ':';
        json_value(out, v.val(i));
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string msgpack_to_json(std::span<const std::uint8_t> bytes) {
  try {
    Reader r(bytes);
    // Only the first value is captured; bytes after it are not read.
    const Value v = capture(r);
    std::string out;
    json_value(out, v);
    return out;
  } catch (const DecodeError&) {
  } catch (const NotJson&) {
  }
  return "<invalid msgpack>";
}

void debug_fmt(std::string& out, const SerializedBytes& s) { out += msgpack_to_json(s.bytes); }

}  // namespace quillmesh_serialized_bytes
