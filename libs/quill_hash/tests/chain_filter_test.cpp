/*
 * Checks the debug text of chain filters, query ranges, unresolved dependencies and QuillHashed.
 * Each value is built around one ActionHash, and that hash's own debug form is spliced into the
 * expected strings.
 */
#include "quill_hash/chain_filter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cell_fixtures.hpp"
#include "quill_hash/chain_query_filter_range.hpp"
#include "quill_hash/quill_hashed.hpp"
#include "quill_hash/unresolved_dependencies.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh;
using namespace fx;

TEST(ChainFilters, DebugForms) {
  const quill_hash::ActionHash a = quill_hash::ActionHash::from_core(core(5));
  const std::string ah = a.debug();
  EXPECT_EQ(sb::to_debug(ChainFilters{ToGenesis{}}), "ToGenesis");
  EXPECT_EQ(sb::to_debug(ChainFilters{Take{3}}), "Take(3)");
  // Hash sets print in braces, while the hash list inside Hashes prints in brackets.
  EXPECT_EQ(sb::to_debug(ChainFilters{Until{{a}}}), "Until({" + ah + "})");
  EXPECT_EQ(sb::to_debug(ChainFilters{Both{2, {a}}}), "Both(2, {" + ah + "})");
  EXPECT_EQ(sb::to_debug(ChainFilter{a, ChainFilters{Take{1}}, true}),
            "ChainFilter { chain_top: " + ah + ", filters: Take(1), include_cached_entries: true }");
  EXPECT_EQ(sb::to_debug(ChainQueryFilterRange{Unbounded{}}), "Unbounded");
  EXPECT_EQ(sb::to_debug(ChainQueryFilterRange{ActionSeqRange{1, 2}}), "ActionSeqRange(1, 2)");
  EXPECT_EQ(sb::to_debug(ChainQueryFilterRange{ActionHashRange{a, a}}), "ActionHashRange(" + ah + ", " + ah + ")");
  EXPECT_EQ(sb::to_debug(ChainQueryFilterRange{ActionHashTerminated{a, 4}}), "ActionHashTerminated(" + ah + ", 4)");
  EXPECT_EQ(sb::to_debug(UnresolvedDependencies{Hashes{{AnyHash{ah}}}}), "Hashes([" + ah + "])");
  // A ChainFilters built from {} prints as ToGenesis, as the expected text shows.
  EXPECT_EQ(sb::to_debug(UnresolvedDependencies{AgentActivity{kCell.agent_pub_key, ChainFilter{a, {}, false}}}),
            "AgentActivity(" + kCell.agent_pub_key.debug() + ", ChainFilter { chain_top: " + ah +
                ", filters: ToGenesis, include_cached_entries: false })");
  // QuillHashed prints its content and hash as named fields, with a small integer as the content.
  EXPECT_EQ(sb::to_debug(QuillHashed<std::uint8_t, quill_hash::ActionHash>{7, a}),
            "QuillHashed { content: 7, hash: " + ah + " }");
}
