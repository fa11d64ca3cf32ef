#pragma once
// A signature's 64 bytes. The reader and writer stay inline: they are on the signing path.
// In `quillmesh`, with the other small values the message families share.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "quill_hash/secure_primitive.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;

// `Signature`: 64 bytes.
struct Signature {
  std::array<std::uint8_t, 64> bytes{};
  friend auto operator<=>(const Signature&, const Signature&) = default;
};
inline void wire_write(sb::Writer& w, const Signature& s) { w.bin(s.bytes); }
inline Signature wire_read(sb::Reader& r, sb::tag<Signature>) {
  Signature s;
  read_sized(r, s.bytes.data(), s.bytes.size());
  return s;
}
inline Signature wire_read(const sb::Value& v, sb::tag<Signature>) {
  Signature s;
  read_sized(v, s.bytes.data(), s.bytes.size());
  return s;
}
inline void debug_fmt(std::string& out, const Signature& s) { debug_hex(out, s.bytes.data(), s.bytes.size()); }

}  // namespace quillmesh
