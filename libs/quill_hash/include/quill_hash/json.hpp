#pragma once
// Readers from parsed JSON values (the UI's arguments): hashes, cell ids and timestamps.
// Kept apart so only the code that reads JSON pays for the JSON header.

#include <nlohmann/json.hpp>

#include "quill_hash/cell_id.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quill_hash/timestamp.hpp"

namespace quillmesh::json {

// What a reader says it found in a JSON value ("integer `5`", "string \"x\"", "map", ...).
std::string found(const nlohmann::json& j);

// Each throws `quillmesh_serialized_bytes::DecodeError` with the reader's message.
// One byte: a whole number from 0 to 255 (errors expect "u8").
std::uint8_t read_u8(const nlohmann::json& j);
quill_hash::RawHash read_hash_raw(const nlohmann::json& j);
template <class K>
quill_hash::QuillHash<K> read_hash(const nlohmann::json& j) {
  return quill_hash::detail::checked<K>(read_hash_raw(j));
}
CellId read_cell_id(const nlohmann::json& j);
Timestamp read_timestamp(const nlohmann::json& j);

// The next element of a JSON array read as a hash, or nothing when the array has run out.
template <class K>
std::optional<quill_hash::QuillHash<K>> next_hash(const nlohmann::json& array, std::size_t& index) {
  if (index >= array.size()) return std::nullopt;
  return read_hash<K>(array[index++]);
}

}  // namespace quillmesh::json
