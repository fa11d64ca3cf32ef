/*
 * Reads quill values from nlohmann JSON and reports mismatches through sb::err, which the tests
 * catch as sb::DecodeError. found describes the offending value for those messages. read_u8 checks
 * each byte element, read_hash_raw accepts either a hash text or an array of byte numbers,
 * read_cell_id reads two hashes in order, and read_timestamp reads a signed 64-bit count.
 */
#include "quill_hash/json.hpp"

#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh::json {

using nlohmann::json;

// Names a value the way error messages quote it: json(5) becomes "integer `5`", "x" becomes string
// "\"x\"", and objects fall through to "map".
std::string found(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "unit value";
    case json::value_t::boolean: return j.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      std::string out = "floating point `";
      const auto before = out.size();
      sb::display_float(out, j.get<double>());
      // If display_float wrote no '.', ".0" is appended so a whole value still reads as floating
      // point. The search starts at `before` so that only the number's own text is checked.
      if (out.find('.', before) == std::string::npos) out += ".0";
      return out + "`";
    }
    case json::value_t::string: return "string " + sb::debug_str(j.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::binary: return "byte array";
    default: return "map";
  }
}

// Unsigned and signed JSON integers are checked separately. -1 is a signed integer, so it fails as
// an invalid value, while a string such as "x" fails as an invalid type.
std::uint8_t read_u8(const json& j) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v <= 255) return static_cast<std::uint8_t>(v);
    sb::err::invalid_value(found(j), "u8");
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v >= 0 && v <= 255) return static_cast<std::uint8_t>(v);
    sb::err::invalid_value(found(j), "u8");
  }
  sb::err::invalid_type(found(j), "u8");
}

// A string goes through the text decoder. An array must hold only integers from 0 to 255 and is
// then checked as raw bytes. Anything else is an invalid type.
quill_hash::RawHash read_hash_raw(const json& j) {
  if (j.is_string()) return quill_hash::detail::text_to_raw(j.get_ref<const std::string&>());
  if (j.is_array()) {
    sb::Bytes b;
    b.reserve(j.size());
    for (const auto& e : j) b.push_back(read_u8(e));
    return quill_hash::detail::bytes_to_raw(b);
  }
  sb::err::invalid_type(found(j), quill_hash::kHashExpecting);
}

// When a hash is missing, the error reports the index reached: an empty array reports 0 and a
// one-element array reports 1. Surplus elements are rejected only after both hashes have been
// read, and the error reports the whole size.
CellId read_cell_id(const json& j) {
  if (!j.is_array()) sb::err::invalid_type(found(j), "tuple struct CellId");
  constexpr std::string_view len_text = "tuple struct CellId with 2 elements";
  std::size_t i = 0;
  CellId c;
  auto dna = next_hash<quill_hash::primitive::Dna>(j, i);
  if (!dna) sb::err::invalid_length(0, len_text);
  c.dna_hash = *dna;
  auto agent = next_hash<quill_hash::primitive::Agent>(j, i);
  if (!agent) sb::err::invalid_length(1, len_text);
  c.agent_pub_key = *agent;
  if (j.size() > 2) sb::err::invalid_length(j.size(), "fewer elements in array");
  return c;
}

Timestamp read_timestamp(const json& j) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    // Unsigned values above INT64_MAX are rejected as invalid values rather than being wrapped to
    // negative.
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return {static_cast<std::int64_t>(v)};
    sb::err::invalid_value(found(j), "i64");
  }
  if (j.is_number_integer()) return {j.get<std::int64_t>()};
  sb::err::invalid_type(found(j), "i64");
}

}  // namespace quillmesh::json
