#pragma once
// Keystore fixtures on top of the wire libraries' shared test helpers.

#include <string>
#include <string_view>

#include "quillmesh_serialized_bytes/testing.hpp"

namespace kt {

namespace sb = quillmesh_serialized_bytes;
using namespace quillmesh_serialized_bytes::testing;
using sb::Bytes;

// A MessagePack bin holding the bytes of a text, as hex.
inline std::string bin(std::string_view t) {
  sb::Writer w;
  w.bin(Bytes(t.begin(), t.end()));
  return to_hex(w.bytes());
}
// n "A" characters: the text form of n * 3 / 4 zero bytes.
inline std::string A(std::size_t n) { return s(std::string(n, 'A')); }
// The text forms of 24, 32, 64 and 81 zero bytes.
inline std::string Z24() { return A(32); }
inline std::string Z32() { return A(43); }
inline std::string Z64() { return A(86); }
inline std::string Z81() { return A(108); }
// An encrypted passphrase of zero bytes.
inline std::string ZPass() { return "92" + Z24() + Z81(); }

}  // namespace kt
