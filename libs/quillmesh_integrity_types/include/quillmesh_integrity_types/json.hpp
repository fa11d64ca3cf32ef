#pragma once
// JSON forms of the zome-call fields that the UI sends and gets back: zome and function names,
// payloads and capability secrets. Kept apart so that only code speaking JSON pays for it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "quillmesh_integrity_types/capability_secret.hpp"
#include "quillmesh_integrity_types/zome.hpp"
#include "quillmesh_integrity_types/zome_io.hpp"

namespace quillmesh_integrity_types::json {

// Readers of parsed JSON values. Each throws `quillmesh_serialized_bytes::DecodeError` with the
// reader's message and produces nothing on failure.

// A string, taken unchanged; anything else expects "a string".
ZomeName read_zome_name(const nlohmann::json& j);
FunctionName read_function_name(const nlohmann::json& j);
// A string (its UTF-8 bytes) or an array of whole numbers 0 to 255; anything else expects
// "byte array".
ExternIO read_extern_io(const nlohmann::json& j);
// null gives none; an array of numbers 0 to 255 must hold exactly 64 of them; anything else
// expects "a byte array of length 64".
std::optional<CapSecret> read_cap_secret_opt(const nlohmann::json& j);
// An array of exactly `out.size()` numbers 0 to 255 into `out`; anything else expects
// `expected` ("invalid length <n>, expected <expected>" for an array of another length).
void read_byte_array(const nlohmann::json& j, std::span<std::uint8_t> out, std::string_view expected);

// Writers, appending compact JSON text to `out`.

// A JSON string, escaped (text that is not UTF-8 gets U+FFFD in place of the bad bytes).
void write_string(std::string& out, std::string_view text);
// An array of the byte values as numbers: [0,255,7].
void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

inline void write(std::string& out, const ZomeName& name) { write_string(out, name.text); }
inline void write(std::string& out, const FunctionName& name) { write_string(out, name.text); }
inline void write(std::string& out, const ExternIO& payload) { write_byte_array(out, payload.bytes); }
// The 64 numbers, or null for none.
void write(std::string& out, const std::optional<CapSecret>& secret);

}  // namespace quillmesh_integrity_types::json
