#pragma once
// Hex texts that printed forms share.

#include <cstdint>
#include <span>
#include <string>

namespace quillmesh_util::hex {

// Two lower-case hex digits per byte, nothing else.
std::string bytes_to_hex(std::span<const std::uint8_t> bytes);
// Up to 32 bytes "0x" + all of them; more: "[0x<first 8>..<last 8>; len=<n>]".
std::string many_bytes_string(std::span<const std::uint8_t> bytes);

}  // namespace quillmesh_util::hex
