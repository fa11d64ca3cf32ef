/*
 * Prints a cell id as Cell(<dna text>, <agent text>).
 */
#include "quill_hash/cell_id.hpp"

namespace quillmesh {

std::string CellId::display() const {
  return "Cell(" + dna_hash.to_text() + ", " + agent_pub_key.to_text() + ")";
}

}  // namespace quillmesh
