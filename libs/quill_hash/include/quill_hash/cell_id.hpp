#pragma once
// `CellId`: which cell, named by the DNA it runs and the agent whose cell it is.
// In `quillmesh`, with the other small values the message families share.

#include <compare>
#include <string>

#include "quill_hash/quillmesh_hashes.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

// `CellId`: the DNA a cell runs and the agent whose cell it is; always the two-element array.
struct CellId {
  DnaHash dna_hash;
  AgentPubKey agent_pub_key;
  std::string display() const;  // "Cell(<dna>, <agent>)"
  friend auto operator<=>(const CellId&, const CellId&) = default;
};
QM_DESCRIBE(CellId, tuple_record("CellId", &CellId::dna_hash, &CellId::agent_pub_key))

}  // namespace quillmesh
