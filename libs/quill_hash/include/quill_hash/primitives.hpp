#pragma once
// Small values every message family shares: signatures and other fixed-size secure
// primitives, link types and tags, cell ids and clone ids.

#include <array>
#include <cstdint>
#include <string>

#include "quill_hash/hash_codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;
using quill_hash::AgentPubKey;
using quill_hash::DnaHash;

// `SecurePrimitiveError`: a fixed-size secret or signature got a byte string of the wrong length.
struct SecurePrimitiveError {
  static std::string display() { return "Bad sized secure primitive."; }
  static std::string debug() { return "BadSize"; }
  friend bool operator==(SecurePrimitiveError, SecurePrimitiveError) { return true; }
};

// Reads a byte string of exactly N bytes: a binary, a string that is not UTF-8 (a UTF-8 string
// is refused), or an array of integers 0 to 255.
void read_sized(sb::Reader& r, std::uint8_t* out, std::size_t n);
void read_sized(const sb::Value& v, std::uint8_t* out, std::size_t n);
// Lower-case hex, nothing around it: the debug form of every 64-byte secure primitive.
void debug_hex(std::string& out, const std::uint8_t* data, std::size_t n);

// `Signature`: 64 bytes.
struct Signature {
  std::array<std::uint8_t, 64> bytes{};
  friend auto operator<=>(const Signature&, const Signature&) = default;
};
inline void wire_write(sb::Writer& w, const Signature& s) { w.bin(s.bytes); }
inline Signature wire_read(sb::Reader& r, sb::tag<Signature>) {
  Signature s;
  read_sized(r, s.bytes.data(), s.bytes.size());
  return s;
}
inline Signature wire_read(const sb::Value& v, sb::tag<Signature>) {
  Signature s;
  read_sized(v, s.bytes.data(), s.bytes.size());
  return s;
}
inline void debug_fmt(std::string& out, const Signature& s) { debug_hex(out, s.bytes.data(), s.bytes.size()); }

// `LinkType`: a link type's index within its zome, written as the bare integer.
struct LinkType {
  std::uint8_t value = 0;
  friend auto operator<=>(const LinkType&, const LinkType&) = default;
};
QM_DESCRIBE(LinkType, newtype("LinkType", &LinkType::value))

// `LinkTag`: the tag bytes of a link, any length.
struct LinkTag {
  sb::Bytes bytes;
  friend auto operator<=>(const LinkTag&, const LinkTag&) = default;
};
QM_DESCRIBE(LinkTag, newtype("LinkTag", &LinkTag::bytes))

// `CellId`: the DNA a cell runs and the agent whose cell it is; always the two-element array.
struct CellId {
  DnaHash dna_hash;
  AgentPubKey agent_pub_key;
  std::string display() const;  // "Cell(<dna>, <agent>)"
  friend auto operator<=>(const CellId&, const CellId&) = default;
};
QM_DESCRIBE(CellId, tuple_record("CellId", &CellId::dna_hash, &CellId::agent_pub_key))

// `CloneId`: "<role name>.<clone index>", held as read.
struct CloneId {
  std::string text;
  std::string display() const;
  friend auto operator<=>(const CloneId&, const CloneId&) = default;
};
QM_DESCRIBE(CloneId, newtype("CloneId", &CloneId::text))

}  // namespace quillmesh
