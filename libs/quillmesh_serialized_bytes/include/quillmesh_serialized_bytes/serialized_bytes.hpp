#pragma once
// `SerializedBytes` and the two entry points `encode` and `decode`.

#include <span>

#include "qm_common/result.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_serialized_bytes {

// One complete MessagePack value, carried as it is. On the wire it is a binary holding the bytes
// unchanged; it reads from a binary, a string (its bytes) or an array of integers 0 to 255.
struct SerializedBytes {
  Bytes bytes;
  friend bool operator==(const SerializedBytes&, const SerializedBytes&) = default;
};

inline void wire_write(Writer& w, const SerializedBytes& s) { w.bin(s.bytes); }
inline SerializedBytes wire_read(Reader& r, tag<SerializedBytes>) { return {read_byte_string(r)}; }
inline SerializedBytes wire_read(const Value& v, tag<SerializedBytes>) {
  return {read_byte_string(v.unwrap_newtype())};
}
// The content rewritten as compact JSON text, or "<invalid msgpack>".
void debug_fmt(std::string& out, const SerializedBytes& s);
std::string msgpack_to_json(std::span<const std::uint8_t> bytes);

using EncodeResult = qm::Result<SerializedBytes, SerializedBytesError>;
template <class T>
using DecodeResult = qm::Result<T, SerializedBytesError>;

// Writes a value by the conventions into a fresh buffer.
template <class T>
EncodeResult encode(const T& value) {
  try {
    Writer w;
    write(w, value);
    return SerializedBytes{w.take()};
  } catch (const EncodeError& e) {
    return qm::Err{SerializedBytesError::serialize(e.message())};
  }
}

// Reads one value from the start of the bytes (nesting limit 1024); trailing bytes are ignored.
template <class T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes) {
  try {
    Reader r(bytes);
    return read<T>(r);
  } catch (const DecodeError& e) {
    return qm::Err{SerializedBytesError::deserialize(e.message())};
  }
}

template <class T>
DecodeResult<T> decode(const SerializedBytes& s) {
  return decode<T>(std::span<const std::uint8_t>(s.bytes));
}

// The buffered path: the value is first read whole into a tree, then the type reads the tree.
template <class T>
DecodeResult<T> decode_buffered(std::span<const std::uint8_t> bytes) {
  try {
    Reader r(bytes);
    const Value v = capture(r);
    return read<T>(v);
  } catch (const DecodeError& e) {
    return qm::Err{SerializedBytesError::deserialize(e.message())};
  }
}

}  // namespace quillmesh_serialized_bytes
