#pragma once
// `ChainFilter`: where a walk down an agent's chain starts and what stops it. Only ever printed,
// inside error texts.
// In `quillmesh`, with the other small values the message families share.

#include <cstdint>
#include <set>

#include "quill_hash/quillmesh_hashes.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;

struct ToGenesis {};
QM_DESCRIBE(ToGenesis, unit("ToGenesis"))
struct Take {
  std::uint32_t count = 0;
};
QM_DESCRIBE(Take, newtype("Take", &Take::count))
struct Until {
  std::set<ActionHash> hashes;
};
QM_DESCRIBE(Until, newtype("Until", &Until::hashes))
struct Both {
  std::uint32_t count = 0;
  std::set<ActionHash> hashes;
};
QM_DESCRIBE(Both, tuple_record("Both", &Both::count, &Both::hashes))

struct ChainFilters : sb::Union<ToGenesis, Take, Until, Both> {
  using Union::Union;
};
QM_DESCRIBE(ChainFilters, one_of("ChainFilters", "ToGenesis", "Take", "Until", "Both"))

struct ChainFilter {
  ActionHash chain_top;
  ChainFilters filters;
  bool include_cached_entries = false;
};
QM_DESCRIBE(ChainFilter, record("ChainFilter", field("chain_top", &ChainFilter::chain_top),
                                field("filters", &ChainFilter::filters),
                                field("include_cached_entries", &ChainFilter::include_cached_entries)))

}  // namespace quillmesh
