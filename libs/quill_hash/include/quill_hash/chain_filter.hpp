#pragma once
// Records that only ever appear printed inside error texts: chain filters, query ranges,
// unresolved dependencies, and a content value with its hash.

#include <set>
#include <vector>

#include "quill_hash/primitives.hpp"

namespace quillmesh {

using quill_hash::ActionHash;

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

// A content value together with its hash.
template <class C, class H>
struct QuillHashed {
  C content;
  H hash;
};
template <class C, class H>
void debug_fmt(std::string& out, const QuillHashed<C, H>& v) {
  sb::DebugStruct(out, "QuillHashed").field("content", v.content).field("hash", v.hash).finish();
}
template <class C, class H>
void wire_write(sb::Writer& w, const QuillHashed<C, H>& v) {
  w.map(2);
  w.str("content");
  sb::write(w, v.content);
  w.str("hash");
  sb::write(w, v.hash);
}

}  // namespace quillmesh
