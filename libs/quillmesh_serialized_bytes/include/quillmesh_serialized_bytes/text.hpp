#pragma once
// Text helpers shared by the printed (debug) forms of every record.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qm_common/utf8.hpp"

namespace quillmesh_serialized_bytes {

// A text as a quoted debug string: double quotes, with \" \\ \n \r \t \0 and \u{..} escapes.
void debug_str(std::string& out, std::string_view s);
std::string debug_str(std::string_view s);

// A floating-point number as people read it: shortest round-trip digits, never an exponent.
void display_float(std::string& out, double v);

// Bytes read as UTF-8 with every invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::span<const std::uint8_t> bytes) { return qm::utf8::lossy(bytes); }

// Bytes as a bracketed decimal list, "[1, 2, 3]".
void debug_byte_list(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace quillmesh_serialized_bytes
