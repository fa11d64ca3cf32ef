/*
 * Implements the runtime side of the reader: error texts, debug and display formatting, the scalar
 * conversions of `Item`, marker decoding, and the capture of a whole value into a `Value` tree.
 * `Reader::read_item` is the one decoder of marker bytes. `skip` and `capture_from` both walk the
 * children it announces, then call `leave` to return the nesting level it took. Every failure is
 * thrown as `DecodeError`, and scalar refusals go through `reject_type` or `reject_value` so that
 * a flagged non-UTF-8 string reports its UTF-8 failure first.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "quillmesh_serialized_bytes/error.hpp"
#include "quillmesh_serialized_bytes/item.hpp"
#include "quillmesh_serialized_bytes/reader.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_serialized_bytes/value.hpp"

namespace quillmesh_serialized_bytes {

// ---------------------------------------------------------------------------------------------
// UTF-8

std::string utf8_error_text(const std::uint8_t* data, std::size_t len) {
  // An empty result means the bytes are valid UTF-8. An `error_len` of 0 means the input stops
  // inside a sequence, as opposed to holding a bad one.
  const auto at = qm::utf8::find_invalid(data, len);
  if (!at) return {};
  if (at->error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(at->valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(at->error_len) + " bytes from index " +
         std::to_string(at->valid_up_to);
}

// ---------------------------------------------------------------------------------------------
// Texts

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
      // Printable ASCII and all other bytes, multi-byte UTF-8 included, are copied unchanged.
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
  // Fixed notation without a precision gives the shortest digits that read back to the same
  // double: 0.5 gives "0.5", 2.0 gives "2" with no point, and 1e20 gives 21 digits. The smallest
  // subnormal has 324 digits after the point, which fits in the 400-byte buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void debug_byte_list(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // An empty span gives "[]".
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

std::string SerializedBytesError::debug() const {
  // A deserialize error with text a"b prints as Deserialize("a\"b").
  std::string out = kind == Kind::Serialize ? "Serialize(" : "Deserialize(";
  debug_str(out, text);
  out += ')';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Error texts

namespace err {

std::string names_list(std::span<const std::string_view> names) {
  std::string out;
  auto tick = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  // {a, b, c} gives "one of `a`, `b`, `c`".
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
  // An empty name list gives "unknown field `x`, there are no fields" instead of the "no variants"
  // wording of `names_list`.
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
  // Marker 0xc1 gives "wrong msgpack marker Reserved".
  throw DecodeError("wrong msgpack marker " + marker_name(marker_byte));
}

void length_mismatch(std::uint32_t count) {
  throw DecodeError("array had incorrect length, expected " + std::to_string(count));
}

void out_of_range() { throw DecodeError("numeric cast found out of range"); }
// The three end-of-input texts tell where the input ran out: before a marker, inside a fixed-width
// number or length (`read_be`), or inside content (`take_bytes`).
void eof_marker() { throw DecodeError("IO error while reading marker: failed to fill whole buffer"); }
void eof_data_fill() { throw DecodeError("IO error while reading data: failed to fill whole buffer"); }
void eof_data_content() { throw DecodeError("IO error while reading data: unexpected end of file"); }

void invalid_utf8(const std::uint8_t* data, std::size_t len) {
  throw DecodeError("string found to be invalid utf8: " + utf8_error_text(data, len));
}

std::string elements(std::uint64_t n) {
  // Singular only for exactly 1, so 0 gives "0 elements".
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string in_sequence(std::uint64_t n) { return elements(n) + " in sequence"; }

}  // namespace err

// ---------------------------------------------------------------------------------------------
// Items

std::string Item::found() const {
  switch (kind) {
    case Kind::Unit: return "unit value";
    case Kind::Bool: return b ? "boolean `true`" : "boolean `false`";
    case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64:
      return "integer `" + std::to_string(u) + "`";
    case Kind::I8: case Kind::I16: case Kind::I32: case Kind::I64:
      return "integer `" + std::to_string(i) + "`";
    case Kind::F32: case Kind::F64: {
      std::string out = "floating point `";
      const auto before = out.size();
      display_float(out, f);
      // A whole number gets ".0" so it reads as a float: 2.0 gives "floating point `2.0`". NaN and
      // the infinities stay as they are, and the search starts after the prefix.
      if (std::isfinite(f) && out.find('.', before) == std::string::npos) out += ".0";
      out += '`';
      return out;
    }
    case Kind::Str: return "string " + debug_str(chars());
    // A byte string's content is never shown.
    case Kind::Bytes: return "byte array";
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
    case Kind::Newtype: return "newtype struct";
  }
  // Reached only for a `kind` outside the enumerators.
  return "unit value";
}

void reject_type(const Item& it, std::string_view expected) {
  // Checked first, so a string that failed UTF-8 on the direct path reports that failure instead
  // of "byte array".
  if (it.bad_utf8) err::invalid_utf8(it.data, it.len);
  err::invalid_type(it.found(), expected);
}

void reject_value(const Item& it, std::string_view expected) {
  if (it.bad_utf8) err::invalid_utf8(it.data, it.len);
  err::invalid_value(it.found(), expected);
}

std::uint64_t item_to_unsigned(const Item& it, std::uint64_t max, std::string_view expected) {
  // Either sign of wire form is accepted when the value fits. With `expected` "u8" and a max of
  // 255, an I8 of 5 gives 5, while an I8 of -1 fails with "invalid value: integer `-1`, expected
  // u8". Floats and other kinds fail as an invalid type.
  if (it.is_unsigned()) {
    if (it.u <= max) return it.u;
    reject_value(it, expected);
  }
  if (it.is_signed()) {
    if (it.i >= 0 && static_cast<std::uint64_t>(it.i) <= max) return static_cast<std::uint64_t>(it.i);
    reject_value(it, expected);
  }
  reject_type(it, expected);
}

std::int64_t item_to_signed(const Item& it, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (it.is_unsigned()) {
    // An unsigned wire value above `max` is out of range, such as a U64 of 2^63 when `max` is
    // INT64_MAX.
    if (it.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(it.u);
    reject_value(it, expected);
  }
  if (it.is_signed()) {
    if (it.i >= min && it.i <= max) return it.i;
    reject_value(it, expected);
  }
  reject_type(it, expected);
}

bool item_to_bool(const Item& it) {
  if (it.kind == Kind::Bool) return it.b;
  reject_type(it, "a boolean");
}

double item_to_double(const Item& it, std::string_view expected) {
  if (it.is_float()) return it.f;
  // Integers are converted too; above 2^53 they round to the nearest double.
  if (it.is_unsigned()) return static_cast<double>(it.u);
  if (it.is_signed()) return static_cast<double>(it.i);
  reject_type(it, expected);
}

std::string_view item_to_text(const Item& it, std::string_view expected) {
  if (it.kind == Kind::Str) return it.chars();
  if (it.kind == Kind::Bytes) {
    // Bytes count as text only when they hold valid UTF-8. A flagged string reports its UTF-8
    // failure through `reject_value`, and unflagged invalid bytes give "invalid value: byte
    // array".
    if (!it.bad_utf8 && is_utf8(it.data, it.len)) return it.chars();
    reject_value(it, expected);
  }
  reject_type(it, expected);
}

// ---------------------------------------------------------------------------------------------
// Markers

std::string marker_name(std::uint8_t m) {
  // The fixed ranges are handled first. The 32 markers 0xc0 to 0xdf are looked up by offset, so
  // 0xcd is entry 13, "U16". A byte of 0xff prints FixNeg(-1).
  if (m <= 0x7f) return "FixPos(" + std::to_string(m) + ")";
  if (m <= 0x8f) return "FixMap(" + std::to_string(m & 0x0f) + ")";
  if (m <= 0x9f) return "FixArray(" + std::to_string(m & 0x0f) + ")";
  if (m <= 0xbf) return "FixStr(" + std::to_string(m & 0x1f) + ")";
  if (m >= 0xe0) return "FixNeg(" + std::to_string(static_cast<std::int8_t>(m)) + ")";
  static constexpr std::array<const char*, 32> names = {
      "Null", "Reserved", "False", "True", "Bin8", "Bin16", "Bin32", "Ext8",
      "Ext16", "Ext32", "F32", "F64", "U8", "U16", "U32", "U64",
      "I8", "I16", "I32", "I64", "FixExt1", "FixExt2", "FixExt4", "FixExt8",
      "FixExt16", "Str8", "Str16", "Str32", "Array16", "Array32", "Map16", "Map32"};
  return names[m - 0xc0];
}

// ---------------------------------------------------------------------------------------------
// Reader

template <class U>
U Reader::read_be() {
  // The length is checked before anything is read, so a short input throws with the cursor
  // unmoved. The bytes 0x01 0x2c read as a uint16 give 300.
  if (remaining() < sizeof(U)) err::eof_data_fill();
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | p_[i]);
  p_ += sizeof(U);
  return v;
}

// Returns a pointer into the input, not a copy, so the content lives only as long as the input
// span.
const std::uint8_t* Reader::take_bytes(std::size_t n) {
  if (remaining() < n) err::eof_data_content();
  const auto* at = p_;
  p_ += n;
  return at;
}

void Reader::not_plain() { throw DecodeError("a form read differently in place"); }

std::uint32_t Reader::read_array_header() {
  const std::uint8_t m = peek_marker();
  // Plain mode refuses before looking at the marker, so even a non-array fails with the not-plain
  // error, and nothing is consumed.
  if (plain_only_) not_plain();
  if ((m & 0xf0) == 0x90) {
    ++p_;
    enter();
    return m & 0x0f;
  }
  if (m == 0xdc || m == 0xdd) {
    ++p_;
    const std::uint32_t n = m == 0xdc ? read_be<std::uint16_t>() : read_be<std::uint32_t>();
    // The level is taken only after the length is read, so a truncated length fails without
    // touching the budget.
    enter();
    return n;
  }
  // The bad marker is consumed before the error, which names it.
  ++p_;
  err::wrong_marker(m);
}

std::uint32_t Reader::read_map_header() {
  const std::uint8_t m = peek_marker();
  // Maps read the same way on both paths, so plain mode does not refuse them here.
  if ((m & 0xf0) == 0x80) {
    ++p_;
    enter();
    return m & 0x0f;
  }
  if (m == 0xde || m == 0xdf) {
    ++p_;
    const std::uint32_t n = m == 0xde ? read_be<std::uint16_t>() : read_be<std::uint32_t>();
    enter();
    return n;
  }
  ++p_;
  err::wrong_marker(m);
}

std::uint32_t Reader::read_header_uncounted() {
  const std::uint8_t m = peek_marker();
  if (plain_only_ && is_array_marker(m)) not_plain();
  ++p_;
  // Covers 0x80 to 0x9f, the fixmap and fixarray ranges, whose counts sit in the low nibble.
  if ((m & 0xe0) == 0x80) return m & 0x0f;  // fixmap and fixarray
  switch (m) {
    case 0xdc: case 0xde: return read_be<std::uint16_t>();
    case 0xdd: case 0xdf: return read_be<std::uint32_t>();
    default: err::wrong_marker(m);
  }
}

Item Reader::read_item() {
  const std::uint8_t m = peek_marker();
  // The marker is consumed up front, so every branch below reads only what follows it.
  ++p_;
  Item it;
  auto text = [&](std::size_t n) {
    const auto* d = take_bytes(n);
    it.data = d;
    it.len = n;
    // The content is borrowed from the input. A non-UTF-8 string becomes flagged bytes, so later
    // refusals report the UTF-8 failure.
    if (is_utf8(d, n)) {
      it.kind = Kind::Str;
    } else {
      if (plain_only_) not_plain();
      it.kind = Kind::Bytes;
      it.bad_utf8 = true;
    }
  };
  auto bytes = [&](std::size_t n) {
    it.kind = Kind::Bytes;
    it.data = take_bytes(n);
    it.len = n;
  };
  auto ext = [&](std::size_t n) {
    if (plain_only_) not_plain();
    // An extension counts as one nesting level, like the newtype it is read as.
    enter();
    // Taking a level and giving it straight back checks that the budget allows one more. An
    // extension at the nesting limit therefore fails with "depth limit exceeded".
    leave();
    // The type byte comes before the content and is not counted in `n`. It is kept signed in `i`,
    // so 0xff is tag -1.
    const std::int8_t tag = static_cast<std::int8_t>(read_be<std::uint8_t>());
    it.kind = Kind::Newtype;
    it.i = tag;
    it.data = take_bytes(n);
    it.len = n;
  };
  if (m <= 0x7f) {
    it.kind = Kind::U8;
    it.u = m;
    return it;
  }
  if (m >= 0xe0) {
    it.kind = Kind::I8;
    it.i = static_cast<std::int8_t>(m);
    return it;
  }
  if ((m & 0xe0) == 0xa0) {
    text(m & 0x1f);
    return it;
  }
  if ((m & 0xf0) == 0x90 || (m & 0xf0) == 0x80) {
    if (plain_only_ && (m & 0xf0) == 0x90) not_plain();
    it.kind = (m & 0xf0) == 0x90 ? Kind::Seq : Kind::Map;
    // The count sits in the low nibble, so 0x93 is an array of 3 and 0x82 a map of 2 entries.
    it.len = m & 0x0f;
    enter();
    return it;
  }
  switch (m) {
    case 0xc0: it.kind = Kind::Unit; return it;
    case 0xc2: it.kind = Kind::Bool; it.b = false; return it;
    case 0xc3: it.kind = Kind::Bool; it.b = true; return it;
    case 0xc4: bytes(read_be<std::uint8_t>()); return it;
    case 0xc5: bytes(read_be<std::uint16_t>()); return it;
    case 0xc6: bytes(read_be<std::uint32_t>()); return it;
    case 0xc7: { auto n = read_be<std::uint8_t>(); ext(n); return it; }
    case 0xc8: { auto n = read_be<std::uint16_t>(); ext(n); return it; }
    case 0xc9: { auto n = read_be<std::uint32_t>(); ext(n); return it; }
    case 0xca: {
      const std::uint32_t bits = read_be<std::uint32_t>();
      float f;
      std::memcpy(&f, &bits, 4);
      it.kind = Kind::F32;
      // A float32 is widened to double; its width stays visible in `kind`.
      it.f = f;
      return it;
    }
    case 0xcb: {
      const std::uint64_t bits = read_be<std::uint64_t>();
      std::memcpy(&it.f, &bits, 8);
      it.kind = Kind::F64;
      return it;
    }
    case 0xcc: it.kind = Kind::U8; it.u = read_be<std::uint8_t>(); return it;
    case 0xcd: it.kind = Kind::U16; it.u = read_be<std::uint16_t>(); return it;
    case 0xce: it.kind = Kind::U32; it.u = read_be<std::uint32_t>(); return it;
    case 0xcf: it.kind = Kind::U64; it.u = read_be<std::uint64_t>(); return it;
    case 0xd0: it.kind = Kind::I8; it.i = static_cast<std::int8_t>(read_be<std::uint8_t>()); return it;
    case 0xd1: it.kind = Kind::I16; it.i = static_cast<std::int16_t>(read_be<std::uint16_t>()); return it;
    case 0xd2: it.kind = Kind::I32; it.i = static_cast<std::int32_t>(read_be<std::uint32_t>()); return it;
    case 0xd3: it.kind = Kind::I64; it.i = static_cast<std::int64_t>(read_be<std::uint64_t>()); return it;
    case 0xd4: ext(1); return it;
    case 0xd5: ext(2); return it;
    case 0xd6: ext(4); return it;
    case 0xd7: ext(8); return it;
    case 0xd8: ext(16); return it;
    case 0xd9: text(read_be<std::uint8_t>()); return it;
    case 0xda: text(read_be<std::uint16_t>()); return it;
    case 0xdb: text(read_be<std::uint32_t>()); return it;
    case 0xdc: case 0xdd: case 0xde: case 0xdf: {
      // 0xdc and 0xde carry a 16-bit count, 0xdd and 0xdf a 32-bit one. The count is not compared
      // with the remaining input here; readers that reserve cap by `remaining()` instead.
      const std::uint32_t n = (m == 0xdc || m == 0xde) ? read_be<std::uint16_t>() : read_be<std::uint32_t>();
      it.kind = (m == 0xdc || m == 0xdd) ? Kind::Seq : Kind::Map;
      if (plain_only_ && it.kind == Kind::Seq) not_plain();
      it.len = n;
      enter();
      return it;
    }
    default: break;  // 0xc1
  }
  // Only 0xc1 reaches here, since every other byte is handled above.
  err::wrong_marker(m);
}

void Reader::skip() {
  const Item it = read_item();
  if (it.kind == Kind::Seq || it.kind == Kind::Map) {
    // A map has a key and a value per entry, so 3 entries skip 6 values. The 64-bit count keeps 2
    // × (2^32 - 1) from wrapping.
    const std::uint64_t n = it.kind == Kind::Seq ? it.len : 2 * static_cast<std::uint64_t>(it.len);
    // Recursion depth is bounded by the nesting budget, because each nested container takes a
    // level in `read_item`.
    for (std::uint64_t i = 0; i < n; ++i) skip();
    leave();
  }
}

// ---------------------------------------------------------------------------------------------
// Buffered value

Value capture(Reader& r) { return capture_from(r, r.read_item()); }

Value capture_from(Reader& r, const Item& head) {
  Value v;
  // The head's scalar, text pointer and count carry over unchanged; children are added below.
  static_cast<Item&>(v) = head;
  switch (v.kind) {
    case Kind::Seq: {
      // Capped like the direct path, since a claimed count may exceed what the input can hold. The
      // vector still grows to `len` as elements arrive.
      v.children.reserve(std::min<std::size_t>({v.len, kMaxPrealloc, r.remaining()}));
      for (std::size_t i = 0; i < v.len; ++i) v.children.push_back(capture(r));
      r.leave();
      break;
    }
    case Kind::Map: {
      v.children.reserve(2 * std::min<std::size_t>({v.len, kMaxPrealloc, r.remaining()}));
      for (std::size_t i = 0; i < v.len; ++i) {
        // Key goes before value, so `key(i)` and `val(i)` find entry i at positions 2i and 2i+1.
        v.children.push_back(capture(r));
        v.children.push_back(capture(r));
      }
      r.leave();
      break;
    }
    case Kind::Newtype: {
      // (tag, bytes), as an extension reads when it is taken apart.
      Value tag;
      // The single child is a 2-element sequence holding the tag as I8 and the content as Bytes.
      // The mark itself keeps `i`, `data` and `len` from the head.
      tag.kind = Kind::I8;
      tag.i = v.i;
      Value data;
      data.kind = Kind::Bytes;
      data.data = v.data;
      data.len = v.len;
      Value seq;
      seq.kind = Kind::Seq;
      seq.len = 2;
      seq.children = {std::move(tag), std::move(data)};
      v.children.push_back(std::move(seq));
      break;
    }
    case Kind::Bytes:
      v.bad_utf8 = false;  // buffered, a broken string simply is bytes
      break;
    default: break;
  }
  return v;
}

}  // namespace quillmesh_serialized_bytes
