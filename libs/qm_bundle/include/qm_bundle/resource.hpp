#pragma once
// The content of one resource file of a bundle, opaque to the bundle: written as a bin.

#include <string>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace qm_bundle {

namespace sb = quillmesh_serialized_bytes;

struct ResourceBytes {
  sb::Bytes bytes;
  friend bool operator==(const ResourceBytes&, const ResourceBytes&) = default;
};

inline void wire_write(sb::Writer& w, const ResourceBytes& r) { w.bin(r.bytes); }
// A bin (the normal form), a str (its bytes) or an array of byte values.
inline ResourceBytes wire_read(sb::Reader& r, sb::tag<ResourceBytes>) { return {sb::read_byte_string(r)}; }
inline ResourceBytes wire_read(const sb::Value& v, sb::tag<ResourceBytes>) { return {sb::read_byte_string(v)}; }
// "qm_bundle::ResourceBytes(0x…)": long contents show their first and last bytes and the length.
void debug_fmt(std::string& out, const ResourceBytes& r);

}  // namespace qm_bundle
