#pragma once
// `UnresolvedDependencies`: what a callback could not get yet, some hashes or an agent's chain
// activity. Only ever printed, inside error texts.
// In `quillmesh`, with the other small values the message families share.

#include <string>
#include <vector>

#include "quill_hash/chain_filter.hpp"
#include "quill_hash/quillmesh_hashes.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;

// Any hash kind, printed in its own debug form.
struct AnyHash {
  std::string debug_text;
};
inline void debug_fmt(std::string& out, const AnyHash& h) { out += h.debug_text; }

struct Hashes {
  std::vector<AnyHash> hashes;
};
QM_DESCRIBE(Hashes, newtype("Hashes", &Hashes::hashes))
struct AgentActivity {
  AgentPubKey agent;
  ChainFilter filter;
};
QM_DESCRIBE(AgentActivity, tuple_record("AgentActivity", &AgentActivity::agent, &AgentActivity::filter))

struct UnresolvedDependencies : sb::Union<Hashes, AgentActivity> {
  using Union::Union;
};
QM_DESCRIBE(UnresolvedDependencies, one_of("UnresolvedDependencies", "Hashes", "AgentActivity"))

}  // namespace quillmesh
