/*
 * Reads fixed-size byte arrays for secure primitives, either from a streaming reader or from a
 * buffered value. Both forms are accepted: a sequence of byte numbers, or a byte blob. Either way
 * exactly n bytes must arrive, or a wrong-length or wrong-type error is raised. debug_hex appends
 * the bytes as lowercase hex.
 */
#include "quill_hash/secure_primitive.hpp"

#include <algorithm>

#include "quill_hash/hex.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {
namespace {

[[noreturn]] void wrong_length(std::size_t n, std::size_t got) {
  sb::err::invalid_value("byte array", std::to_string(n) + " bytes, got " + std::to_string(got) + " bytes");
}

std::string array_expecting(std::size_t n) { return "a byte array of length " + std::to_string(n); }

// The length is checked before the copy, so `out` never receives more or fewer than n bytes.
void take(const sb::Bytes& b, std::uint8_t* out, std::size_t n) {
  if (b.size() != n) wrong_length(n, b.size());
  std::copy(b.begin(), b.end(), out);
}

}  // namespace

void read_sized(sb::Reader& r, std::uint8_t* out, std::size_t n) {
  // An array marker means the bytes come as a list of integers; they are gathered into a buffer
  // and then length-checked by take.
  if (sb::Reader::is_array_marker(r.peek_marker())) {
    sb::Bytes b;
    sb::read_byte_string_into(r, b, array_expecting(n));
    return take(b, out, n);
  }
  const sb::Item it = r.read_item();
  // Only a binary, or a string whose content is not UTF-8, counts as raw bytes.
  if (it.kind != sb::Kind::Bytes) sb::err::invalid_type(it.found(), array_expecting(n));
  // Blob lengths are checked directly, so a 31- or 33-byte blob fails where 32 are expected.
  if (it.len != n) wrong_length(n, it.len);
  std::copy(it.data, it.data + it.len, out);
}

void read_sized(const sb::Value& v, std::uint8_t* out, std::size_t n) {
  if (v.kind == sb::Kind::Seq) {
    sb::Bytes b;
    sb::read_byte_string_into(v, b, array_expecting(n));
    return take(b, out, n);
  }
  if (v.kind != sb::Kind::Bytes) sb::err::invalid_type(v.found(), array_expecting(n));
  if (v.len != n) wrong_length(n, v.len);
  std::copy(v.data, v.data + v.len, out);
}

void debug_hex(std::string& out, const std::uint8_t* data, std::size_t n) {
  out += quillmesh_util::hex::bytes_to_hex({data, n});
}

}  // namespace quillmesh
