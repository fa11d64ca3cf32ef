#pragma once
// `ChainQueryFilterRange`: which stretch of a chain a query covers. Only ever printed, inside
// error texts.
// In `quillmesh`, with the other small values the message families share.

#include <cstdint>

#include "quill_hash/quillmesh_hashes.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;

struct Unbounded {};
QM_DESCRIBE(Unbounded, unit("Unbounded"))
struct ActionSeqRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
QM_DESCRIBE(ActionSeqRange, tuple_record("ActionSeqRange", &ActionSeqRange::start, &ActionSeqRange::end))
struct ActionHashRange {
  ActionHash start;
  ActionHash end;
};
QM_DESCRIBE(ActionHashRange, tuple_record("ActionHashRange", &ActionHashRange::start, &ActionHashRange::end))
struct ActionHashTerminated {
  ActionHash hash;
  std::uint32_t count = 0;
};
QM_DESCRIBE(ActionHashTerminated,
            tuple_record("ActionHashTerminated", &ActionHashTerminated::hash, &ActionHashTerminated::count))

struct ChainQueryFilterRange : sb::Union<Unbounded, ActionSeqRange, ActionHashRange, ActionHashTerminated> {
  using Union::Union;
};
QM_DESCRIBE(ChainQueryFilterRange, one_of("ChainQueryFilterRange", "Unbounded", "ActionSeqRange", "ActionHashRange",
                                          "ActionHashTerminated"))

}  // namespace quillmesh
