/*
 * Formats byte spans as lowercase hex, two digits per byte with the high nibble first; spans
 * longer than 32 bytes are cut down to their first and last eight bytes plus the length.
 */
#include "quill_hash/hex.hpp"

namespace quillmesh_util::hex {

std::string bytes_to_hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

std::string many_bytes_string(std::span<const std::uint8_t> bytes) {
  // The cut-off is inclusive: 32 bytes give "0x" plus 64 digits, while 33 or more take the
  // bracketed short form.
  if (bytes.size() <= 32) return "0x" + bytes_to_hex(bytes);
  return "[0x" + bytes_to_hex(bytes.first(8)) + ".." + bytes_to_hex(bytes.last(8)) +
         "; len=" + std::to_string(bytes.size()) + "]";
}

}  // namespace quillmesh_util::hex
