/*
 * Carries MessagePack data of a type unknown here as raw bytes. Writing checks that the bytes hold
 * one complete value and then copies them into the output unchanged. Reading either slices the
 * bytes of the next value from a reader, or encodes an already decoded value tree back to bytes.
 * The debug form shows the bytes as JSON under the given name.
 */
#include "quillmesh_conductor_api/opaque.hpp"

#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_conductor_api::opaque {

void write(sb::Writer& w, std::string_view name, const sb::Bytes& msgpack) {
  // Bytes that are not one whole value would shift every value after them.
  try {
    sb::Reader r(msgpack);
    // A decode failure and bytes left over after the first value both fall through to the
    // EncodeError below.
    r.skip();
    if (r.remaining() == 0) {
      w.raw(msgpack);
      return;
    }
  } catch (const sb::DecodeError&) {
  }
  throw sb::EncodeError(std::string(name) + " does not hold exactly one MessagePack value");
}

sb::Bytes read(sb::Reader& r) {
  // The result is exactly the span the reader skipped, so the value's bytes are kept as received.
  const std::uint8_t* start = r.cursor();
  r.skip();
  return sb::Bytes(start, r.cursor());
}

sb::Bytes read(const sb::Value& v) {
  sb::Writer w;
  write_value(w, v);
  return w.take();
}

void write_value(sb::Writer& w, const sb::Value& v) {
  switch (v.kind) {
    case sb::Kind::Unit: w.nil(); return;
    case sb::Kind::Bool: w.boolean(v.b); return;
    case sb::Kind::U8: case sb::Kind::U16: case sb::Kind::U32: case sb::Kind::U64: w.uint(v.u); return;
    case sb::Kind::I8: case sb::Kind::I16: case sb::Kind::I32: case sb::Kind::I64: w.sint(v.i); return;
    case sb::Kind::F32: w.f32(static_cast<float>(v.f)); return;
    case sb::Kind::F64: w.f64(v.f); return;
    case sb::Kind::Str: w.str(v.chars()); return;
    case sb::Kind::Bytes: w.bin({v.data, v.len}); return;
    case sb::Kind::Seq:
      w.array(static_cast<std::uint32_t>(v.children.size()));
      for (const auto& c : v.children) write_value(w, c);
      return;
    case sb::Kind::Map:
      // map_size gives the pair count for the header, and then every child is written in order.
      w.map(static_cast<std::uint32_t>(v.map_size()));
      for (const auto& c : v.children) write_value(w, c);
      return;
    case sb::Kind::Newtype: {
      // An extension value: its type byte and data, in the smallest form.
      const std::size_t n = v.len;
      sb::Bytes head;
      // Lengths 1, 2, 4, 8 and 16 use a one-byte head. Other lengths add one, two or four
      // big-endian length bytes; for example, 300 data bytes give c8 01 2c.
      switch (n) {
        case 1: head = {0xd4}; break;
        case 2: head = {0xd5}; break;
        case 4: head = {0xd6}; break;
        case 8: head = {0xd7}; break;
        case 16: head = {0xd8}; break;
        default:
          if (n <= 0xff) {
            head = {0xc7, static_cast<std::uint8_t>(n)};
          } else if (n <= 0xffff) {
            head = {0xc8, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
          } else {
            head = {0xc9, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
          }
      }
      // The type byte is the low eight bits of v.i, placed after the length and before the data.
      head.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(v.i)));
      w.raw(head);
      w.raw({v.data, n});
      return;
    }
  }
}

void debug(std::string& out, std::string_view name, const sb::Bytes& msgpack) {
  out += name;
  out += '(';
  out += sb::msgpack_to_json(msgpack);
  out += ')';
}

}  // namespace quillmesh_conductor_api::opaque
