#pragma once
// The network layer's ids: a space (one DNA's network), an agent and a signature, each any
// number of bytes. Decoded ids are shared read-only by reference counting.

#include <cstdint>
#include <memory>
#include <string>

#include "kestrel_p2p_types/dht_arc.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace kestrel_p2p_types {

namespace sb = quillmesh_serialized_bytes;

struct KestrelSpace {
  sb::Bytes bytes;
  friend auto operator<=>(const KestrelSpace&, const KestrelSpace&) = default;
};
QM_DESCRIBE(KestrelSpace, newtype("KestrelSpace", &KestrelSpace::bytes))

struct KestrelAgent {
  sb::Bytes bytes;
  // The agent's place on the ring: its last four bytes read little-endian; none for an id
  // shorter than four bytes.
  std::optional<DhtLocation> get_loc() const;
  friend auto operator<=>(const KestrelAgent&, const KestrelAgent&) = default;
};
QM_DESCRIBE(KestrelAgent, newtype("KestrelAgent", &KestrelAgent::bytes))

struct KestrelSignature {
  sb::Bytes bytes;
  friend auto operator<=>(const KestrelSignature&, const KestrelSignature&) = default;
};
QM_DESCRIBE(KestrelSignature, newtype("KestrelSignature", &KestrelSignature::bytes))

// "KestrelSpace(0x<all bytes in hex>)", and so on.
void debug_fmt(std::string& out, const KestrelSpace& v);
void debug_fmt(std::string& out, const KestrelAgent& v);
void debug_fmt(std::string& out, const KestrelSignature& v);

}  // namespace kestrel_p2p_types
