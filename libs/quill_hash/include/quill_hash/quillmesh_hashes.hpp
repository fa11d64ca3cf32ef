#pragma once
// The hash types under the names `quillmesh` code uses for them, with their wire forms: the
// shared values declared there, and the code that builds on them, name them without `quill_hash::`.

#include "quill_hash/hash_codec.hpp"

namespace quillmesh {

using quill_hash::ActionHash;
using quill_hash::AgentPubKey;
using quill_hash::DnaHash;

}  // namespace quillmesh
