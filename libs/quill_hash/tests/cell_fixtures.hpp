#pragma once
// A 32-byte hash core made from a seed, and a cell id built from two of them, shared by the tests
// of the values that carry hashes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "quill_hash/cell_id.hpp"

namespace fx {
// Internal linkage on purpose: every test file gets its own copies, so no file's statics wait on
// another's.
namespace {

inline std::array<std::uint8_t, 32> core(std::uint8_t seed) {
  std::array<std::uint8_t, 32> c;
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return c;
}
const quillmesh::CellId kCell{quill_hash::DnaHash::from_core(core(1)), quill_hash::AgentPubKey::from_core(core(2))};

}  // namespace
}  // namespace fx
