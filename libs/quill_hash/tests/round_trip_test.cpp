/*
 * Encodes one value of each hash-library type, including Timestamp's i64 extremes, a Signature and
 * a ChainFilters holding an action hash. It then requires the direct and buffered decoders both to
 * give back the same debug text. The values come from the fixtures kCell and core.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "cell_fixtures.hpp"
#include "quill_hash/cell_id.hpp"
#include "quill_hash/chain_filter.hpp"
#include "quill_hash/clone_id.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quill_hash/link.hpp"
#include "quill_hash/signature.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh;
using namespace fx;

// Every value of these types reads back as itself on both paths.
TEST(RoundTrip, EveryType) {
  // ASSERT in the lambda returns only from the lambda, so the later values are still checked after
  // one fails.
  auto both = [](const auto& v) {
    using T = std::remove_cvref_t<decltype(v)>;
    const auto bytes = enc(v);
    auto d = sb::decode<T>(bytes);
    auto b = sb::decode_buffered<T>(bytes);
    ASSERT_TRUE(d) << d.error().text;
    ASSERT_TRUE(b) << b.error().text;
    EXPECT_EQ(sb::to_debug(*d), sb::to_debug(v));
    EXPECT_EQ(sb::to_debug(*b), sb::to_debug(v));
  };
  Signature sig;
  sig.bytes.fill(0x5a);
  both(kCell);
  both(kCell.dna_hash);
  both(kCell.agent_pub_key);
  both(quill_hash::ActionHash::from_core(core(7)));
  both(quill_hash::EntryHash::from_core(core(8)));
  both(quill_hash::WasmHash::from_core(core(9)));
  both(sig);
  both(Timestamp{-1});
  both(Timestamp{INT64_MAX});
  both(Timestamp{INT64_MIN});
  both(LinkType{255});
  both(LinkTag{{0, 1, 255}});
  both(CloneId{"role.3"});
  both(sb::SerializedBytes{hex("81a161c0")});
  both(ChainFilters{Both{2, {quill_hash::ActionHash::from_core(core(1))}}});
}
