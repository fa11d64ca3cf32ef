#pragma once
// `CapSecret`: the 64-byte credential a caller presents with a zome call to use a capability
// grant. Its debug text never shows the bytes, so records that hold one can be logged safely.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "quill_hash/secure_primitive.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_integrity_types {

namespace sb = quillmesh_serialized_bytes;

struct CapSecret {
  static constexpr std::size_t kSize = 64;
  std::array<std::uint8_t, kSize> bytes{};
  friend auto operator<=>(const CapSecret&, const CapSecret&) = default;
};

// What every debug text shows in place of a secret.
inline constexpr std::string_view kCapSecretDebug = "CapSecret(<redacted>)";

// One binary of the 64 bytes.
inline void wire_write(sb::Writer& w, const CapSecret& s) { w.bin(s.bytes); }
// A binary, or an array of integers 0 to 255, of exactly 64 bytes.
inline CapSecret wire_read(sb::Reader& r, sb::tag<CapSecret>) {
  CapSecret s;
  quillmesh::read_sized(r, s.bytes.data(), s.bytes.size());
  return s;
}
inline CapSecret wire_read(const sb::Value& v, sb::tag<CapSecret>) {
  CapSecret s;
  quillmesh::read_sized(v, s.bytes.data(), s.bytes.size());
  return s;
}
inline void debug_fmt(std::string& out, const CapSecret&) { out += kCapSecretDebug; }

}  // namespace quillmesh_integrity_types
