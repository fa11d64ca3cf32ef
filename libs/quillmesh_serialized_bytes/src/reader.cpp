/*
 * Walks a MessagePack buffer with the cursor p_ and decodes one marker at a time into an Item or a
 * container length. read_be reads fixed-width fields big-endian and take_bytes takes bodies; each
 * checks the remaining length first and throws DecodeError when it falls short. Reading a
 * container header calls enter to track depth, and the caller must call leave after using up the
 * elements, as skip does. With plain_only_ set, not_plain refuses arrays, extensions and strings
 * that fail UTF-8.
 */
#include "quillmesh_serialized_bytes/reader.hpp"

#include <array>
#include <cstring>

namespace quillmesh_serialized_bytes {

std::string marker_name(std::uint8_t m) {
  // Fixed-range markers carry their value in the byte: 0x93 gives FixArray(3), 0xa5 gives
  // FixStr(5) and 0xff gives FixNeg(-1).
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
  // Bytes 0xc0 to 0xdf index this table in order, e.g. 0xcc minus 0xc0 is 12, which gives U8.
  return names[m - 0xc0];
}

template <class U>
U Reader::read_be() {
  // The length check comes before any byte is read, so a short buffer throws without moving the
  // cursor.
  if (remaining() < sizeof(U)) err::eof_data_fill();
  U v = 0;
  // Bytes are assembled most significant first; for uint16_t and bytes 01 02 the result is 0x0102,
  // which is 258.
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | p_[i]);
  p_ += sizeof(U);
  return v;
}

const std::uint8_t* Reader::take_bytes(std::size_t n) {
  // The returned pointer aims into the caller's buffer, so that buffer must outlive every Item
  // built from it.
  if (remaining() < n) err::eof_data_content();
  const auto* at = p_;
  p_ += n;
  return at;
}

void Reader::not_plain() { throw DecodeError("a form read differently in place"); }

std::uint32_t Reader::read_array_header() {
  const std::uint8_t m = peek_marker();
  if (plain_only_) not_plain();
  // Fixarray markers 0x90 to 0x9f keep the count in the low four bits, so 0x93 means three
  // elements.
  if ((m & 0xf0) == 0x90) {
    ++p_;
    enter();
    return m & 0x0f;
  }
  if (m == 0xdc || m == 0xdd) {
    ++p_;
    // Array16 and Array32 are followed by a big-endian count of 2 or 4 bytes.
    const std::uint32_t n = m == 0xdc ? read_be<std::uint16_t>() : read_be<std::uint32_t>();
    enter();
    return n;
  }
  ++p_;
  err::wrong_marker(m);
}

std::uint32_t Reader::read_map_header() {
  const std::uint8_t m = peek_marker();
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

// Reads a map or array length without calling enter, so no leave is owed for it.
std::uint32_t Reader::read_header_uncounted() {
  const std::uint8_t m = peek_marker();
  if (plain_only_ && is_array_marker(m)) not_plain();
  ++p_;
  // Masking with 0xe0 matches both the fixmap range 0x80 to 0x8f and the fixarray range 0x90 to
  // 0x9f.
  if ((m & 0xe0) == 0x80) return m & 0x0f;  // fixmap and fixarray
  switch (m) {
    case 0xdc: case 0xde: return read_be<std::uint16_t>();
    case 0xdd: case 0xdf: return read_be<std::uint32_t>();
    default: err::wrong_marker(m);
  }
}

// Decodes one value header. Scalars are read whole. String, binary and extension bodies are
// referenced in place through data and len. For arrays and maps only the element count goes into
// len, enter is called and the elements are left unread for the caller.
Item Reader::read_item() {
  const std::uint8_t m = peek_marker();
  ++p_;
  Item it;
  auto text = [&](std::size_t n) {
    const auto* d = take_bytes(n);
    it.data = d;
    it.len = n;
    // A string whose bytes are not valid UTF-8 is kept as Bytes with bad_utf8 set, so later errors
    // can report the UTF-8 failure.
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
    leave();
    // The signed type tag comes after the length and before the body, and is kept in i.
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
  // Markers 0xa0 to 0xbf are fixstr, with the length in the low five bits, so 0xa3 is a 3-byte
  // string.
  if ((m & 0xe0) == 0xa0) {
    text(m & 0x1f);
    return it;
  }
  if ((m & 0xf0) == 0x90 || (m & 0xf0) == 0x80) {
    if (plain_only_ && (m & 0xf0) == 0x90) not_plain();
    it.kind = (m & 0xf0) == 0x90 ? Kind::Seq : Kind::Map;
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
      // memcpy reads the decoded bit pattern as a float.
      std::memcpy(&f, &bits, 4);
      it.kind = Kind::F32;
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
      // 0xdc and 0xde take a 16-bit count, and 0xdd and 0xdf a 32-bit count.
      const std::uint32_t n = (m == 0xdc || m == 0xde) ? read_be<std::uint16_t>() : read_be<std::uint32_t>();
      it.kind = (m == 0xdc || m == 0xdd) ? Kind::Seq : Kind::Map;
      if (plain_only_ && it.kind == Kind::Seq) not_plain();
      it.len = n;
      enter();
      return it;
    }
    default: break;  // 0xc1
  }
  // Only 0xc1 reaches this point.
  err::wrong_marker(m);
}

void Reader::skip() {
  const Item it = read_item();
  if (it.kind == Kind::Seq || it.kind == Kind::Map) {
    // A map of len n holds 2n items, key then value; the count is widened to 64 bits so doubling a
    // 32-bit count cannot overflow.
    const std::uint64_t n = it.kind == Kind::Seq ? it.len : 2 * static_cast<std::uint64_t>(it.len);
    for (std::uint64_t i = 0; i < n; ++i) skip();
    // This balances the enter that read_item made for this container.
    leave();
  }
}

}  // namespace quillmesh_serialized_bytes
