#pragma once
// `CloneId`: the name of a cloned cell within its app.
// In `quillmesh`, with the other small values the message families share.

#include <compare>
#include <string>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

// `CloneId`: "<role name>.<clone index>", held as read.
struct CloneId {
  std::string text;
  std::string display() const;
  friend auto operator<=>(const CloneId&, const CloneId&) = default;
};
QM_DESCRIBE(CloneId, newtype("CloneId", &CloneId::text))

}  // namespace quillmesh
