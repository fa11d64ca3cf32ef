#pragma once
// Hex texts and the file-system error text that printed forms share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace quillmesh_util::hex {

// Two lower-case hex digits per byte, nothing else.
std::string bytes_to_hex(std::span<const std::uint8_t> bytes);
// Up to 32 bytes "0x" + all of them; more: "[0x<first 8>..<last 8>; len=<n>]".
std::string many_bytes_string(std::span<const std::uint8_t> bytes);

}  // namespace quillmesh_util::hex

namespace quillmesh_util::ffs {

// A file-system failure with the path it concerned.
struct IoError {
  std::error_code original;
  std::optional<std::string> path;  // raw bytes of the path
  std::string backtrace;            // captured trace text; empty when capture is off

  std::string display() const;
  std::string debug() const;
};

}  // namespace quillmesh_util::ffs
