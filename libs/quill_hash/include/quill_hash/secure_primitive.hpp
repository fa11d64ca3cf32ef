#pragma once
// What every fixed-size secure primitive (signatures, capability secrets, ...) shares: the
// wrong-size error, the exact-length byte readers and the hex debug form.
// In `quillmesh`, with the other small values the message families share.

#include <cstddef>
#include <cstdint>
#include <string>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;

// `SecurePrimitiveError`: a fixed-size secret or signature got a byte string of the wrong length.
struct SecurePrimitiveError {
  static std::string display() { return "Bad sized secure primitive."; }
  static std::string debug() { return "BadSize"; }
  friend bool operator==(SecurePrimitiveError, SecurePrimitiveError) { return true; }
};

// Reads a byte string of exactly N bytes: a binary, a string that is not UTF-8 (a UTF-8 string
// is refused), or an array of integers 0 to 255.
void read_sized(sb::Reader& r, std::uint8_t* out, std::size_t n);
void read_sized(const sb::Value& v, std::uint8_t* out, std::size_t n);
// Lower-case hex, nothing around it: the debug form of every 64-byte secure primitive.
void debug_hex(std::string& out, const std::uint8_t* data, std::size_t n);

}  // namespace quillmesh
