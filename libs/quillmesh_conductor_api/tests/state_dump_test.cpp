// Full state dumps: the peer dump, the integration dump and the whole dump on both reading
// paths, and a whole dump through the admin response reader in both key orders.
#include "quillmesh_conductor_api/state_dump.hpp"

#include <gtest/gtest.h>

#include "quillmesh_conductor_api/admin_response.hpp"
#include "state_fixtures.hpp"

using namespace sfx;
using quillmesh_conductor_api::AdminResponse;
using quillmesh_conductor_api::AgentInfoDump;
using quillmesh_conductor_api::FullIntegrationStateDump;
using quillmesh_conductor_api::FullStateDump;
using quillmesh_conductor_api::P2pAgentsDump;

namespace {

// Expected debug text of a peer dump that has only an empty peer list: each optional field prints
// as None.
const std::string kEmptyPeers = "P2pAgentsDump { this_agent_info: None, this_dna: None, this_agent: None, peers: [] }";
// Debug text of an integration dump with three empty op lists and a cursor of 0.
const std::string kEmptyIntegration =
    "FullIntegrationStateDump { validation_limbo: [], integration_limbo: [], integrated: [], dht_ops_cursor: 0 }";
// Debug text of a chain dump with no records and a published count of 0, the value that
// kEmptyChainHex encodes.
const std::string kEmptyChain = "SourceChainJsonDump { records: [], published_ops_count: 0 }";
// In MessagePack, 82 opens a two-entry map, 90 is an empty array and 00 is the integer 0, so this
// reads as records [] and published_ops_count 0.
const std::string kEmptyChainHex = "82" + s("records") + "90" + s("published_ops_count") + "00";
// Only peers is present, and the three absent optional fields read as None, which is what
// kEmptyPeers expects.
const std::string kEmptyPeersHex = "81" + s("peers") + "90";
// 84 opens a four-entry map: three empty op lists followed by a cursor of 0.
const std::string kEmptyIntegrationHex = "84" + s("validation_limbo") + "90" + s("integration_limbo") + "90" +
                                         s("integrated") + "90" + s("dht_ops_cursor") + "00";
// The three parts' texts are nested in declared field order, and every successful FullStateDump
// case below expects this text whatever order its keys arrive in.
const std::string kEmptyDump = "FullStateDump { peer_dump: " + kEmptyPeers + ", source_chain_dump: " + kEmptyChain +
                               ", integration_dump: " + kEmptyIntegration + " }";

}  // namespace

// Each case gives a name, a hex input and either the expected debug text or an ERR message; a case
// with a second expectation expects the other reading path to give that second result.
TEST(AgentInfoDump, Readers) {
  // Agent byte 33 with dump text d; the helpers always use 22 for the space id.
  const std::string one = agent_info_debug("33", "d");
  // The extra key carries a one-entry map of nil to nil, and that value is skipped whole. The
  // positional form 93 lists agent, space and dump in declared order; a fourth element is accepted
  // on one path and refused on the other.
  run<AgentInfoDump>({
      {"named", agent_info_hex("33", "d"), one},
      {"unknown key", "84" + s("kestrel_agent") + id_hex("33") + s("extra") + "81c0c0" + s("kestrel_space") +
                          id_hex("22") + s("dump") + s("d"),
       one},
      {"positional", "93" + id_hex("33") + id_hex("22") + s("d"), one},
      {"positional of two", "92" + id_hex("33") + id_hex("22"),
       "ERR invalid length 2, expected struct AgentInfoDump with 3 elements"},
      {"positional of four", "94" + id_hex("33") + id_hex("22") + s("d") + "c0", one,
       "ERR invalid length 4, expected 3 elements in sequence"},
      {"no dump", "82" + s("kestrel_agent") + id_hex("33") + s("kestrel_space") + id_hex("22"),
       "ERR missing field `dump`"},
      {"nothing", "80", "ERR missing field `kestrel_agent`"},
      {"agent nil", "83" + s("kestrel_agent") + "c0" + s("kestrel_space") + id_hex("22") + s("dump") + s("d"),
       "ERR invalid type: unit value, expected byte array"},
      {"dump not a text", "83" + s("kestrel_agent") + id_hex("33") + s("kestrel_space") + id_hex("22") + s("dump") + "05",
       "ERR invalid type: integer `5`, expected a string"},
      {"a number", "05", "ERR invalid type: integer `5`, expected struct AgentInfoDump"},
  });
}

// Absent optional fields read as None whether the key is missing or holds nil c0, and only peers
// is required. Integer keys pick fields by declared index 0 to 3, and the unknown index 7 is
// skipped together with its two-entry map value 82c0c0c391c0.
TEST(P2pAgentsDump, Readers) {
  // this_dna and this_agent must be two-element arrays: a length of 1 fails on both paths and a
  // length of 3 splits the paths. The this_dna value built like this_agent fails with BadPrefix
  // because the hash kind is checked. Duplicate, negative and float keys are refused.
  run<P2pAgentsDump>({
      {"the fixture", kPeerDump, kPeerDumpDebug},
      {"only peers", kEmptyPeersHex, kEmptyPeers},
      {"this_dna nil", "82" + s("this_dna") + "c0" + s("peers") + "90", kEmptyPeers},
      {"no peers", "81" + s("this_dna") + "c0", "ERR missing field `peers`"},
      {"keys by index, 7 skipped", "85" "00c0" "01c0" "02c0" "07" "82c0c0c391c0" "0390", kEmptyPeers},
      {"index as u16", "81" "cd0003" "90", kEmptyPeers, "ERR invalid type: integer `3`, expected field identifier"},
      {"peers as bytes key", "81" "c405" + sbt::to_hex({'p', 'e', 'e', 'r', 's'}) + "90", kEmptyPeers},
      {"this_dna twice", "83" + s("this_dna") + "c0" + s("this_dna") + "c0" + s("peers") + "90",
       "ERR duplicate field `this_dna`"},
      {"negative key", "81ff90", "ERR invalid type: integer `-1`, expected field identifier"},
      {"float key", "81ca3f80000090", "ERR invalid type: floating point `1.0`, expected field identifier"},
      {"positional", "94c0c0c090", kEmptyPeers},
      {"positional of three", "93c0c0c0", "ERR invalid length 3, expected struct P2pAgentsDump with 4 elements"},
      {"positional of five", "95c0c0c090c0", kEmptyPeers, "ERR invalid length 5, expected 4 elements in sequence"},
      {"this_agent of one", "82" + s("this_agent") + "91" + A + s("peers") + "90",
       "ERR invalid length 1, expected a tuple of size 2"},
      {"this_agent of three", "82" + s("this_agent") + "93" + A + id_hex("11") + "c0" + s("peers") + "90",
       "P2pAgentsDump { this_agent_info: None, this_dna: None, this_agent: Some((" + dbg(kAuthor) + ", " +
           id_debug("KestrelAgent", "11") + ")), peers: [] }",
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"this_dna as a map", "82" + s("this_dna") + "80" + s("peers") + "90",
       "ERR invalid type: map, expected a tuple of size 2"},
      {"this_dna with an agent key", "82" + s("this_dna") + "92" + A + id_hex("22") + s("peers") + "90",
       "ERR QuillHash error: BadPrefix(\"DnaHash\", [132, 32, 36])"},
      {"peers a map", "81" + s("peers") + "80", "ERR invalid type: map, expected a sequence"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct P2pAgentsDump"},
  });
}

// The cursor is a u64: cf followed by eight ff bytes (18446744073709551615) is accepted, while the
// negative fixint ff (-1) and a string are refused.
TEST(FullIntegrationStateDump, Readers) {
  const std::string max_cursor = "FullIntegrationStateDump { validation_limbo: [], integration_limbo: [], integrated: [], "
                                 "dht_ops_cursor: 18446744073709551615 }";
  // Builds the four-entry map with empty lists and splices in the raw cursor hex, so the cursor
  // cases differ only in that value.
  auto with_cursor = [](const std::string& cursor) {
    return "84" + s("validation_limbo") + "90" + s("integration_limbo") + "90" + s("integrated") + "90" +
           s("dht_ops_cursor") + cursor;
  };
  // An empty array 90 fails on length before any field is read. A malformed op inside a list
  // surfaces the op's own error, which the two paths word differently.
  run<FullIntegrationStateDump>({
      {"the fixture", kIntegrationDump, kIntegrationDumpDebug},
      {"three empty lists", kEmptyIntegrationHex, kEmptyIntegration},
      {"cursor max", with_cursor("cfffffffffffffffff"), max_cursor},
      {"cursor -1", with_cursor("ff"), "ERR invalid value: integer `-1`, expected u64"},
      {"cursor a text", with_cursor(s("1")), "ERR invalid type: string \"1\", expected u64"},
      {"empty array", "90", "ERR invalid length 0, expected struct FullIntegrationStateDump with 4 elements"},
      {"positional", "94909090cfffffffffffffffff", max_cursor},
      {"positional of five", "9590909000" "c0", kEmptyIntegration,
       "ERR invalid length 5, expected 4 elements in sequence"},
      {"no cursor", "83" + s("validation_limbo") + "90" + s("integration_limbo") + "90" + s("integrated") + "90",
       "ERR missing field `dht_ops_cursor`"},
      {"a list as a map", "84" + s("validation_limbo") + "80" + s("integration_limbo") + "90" + s("integrated") + "90" +
                              s("dht_ops_cursor") + "00",
       "ERR invalid type: map, expected a sequence"},
      {"a bad op", "84" + s("validation_limbo") + "90" + s("integration_limbo") + "91" + op_hex("StoreRecord", 0, "") +
                       s("integrated") + "90" + s("dht_ops_cursor") + "00",
       "ERR invalid length 0, expected tuple variant DhtOp::StoreRecord with 3 elements",
       "ERR invalid type: unit value, expected tuple variant DhtOp::StoreRecord"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct FullIntegrationStateDump"},
  });
}

// Each string is a key followed by its value, ready to concatenate inside a map, so the cases can
// reorder them freely.
TEST(FullStateDump, Readers) {
  const std::string peers = s("peer_dump") + kEmptyPeersHex, chain = s("source_chain_dump") + kEmptyChainHex,
                    integration = s("integration_dump") + kEmptyIntegrationHex;
  // Keys may come in any order, and an unknown key is skipped together with its nested maps.
  // Integer keys 0 to 2 select peer_dump, source_chain_dump and integration_dump, and key 3 is
  // skipped with its value 92c0c0. A bad nested part surfaces that part's own error, such as the
  // chain's missing records.
  run<FullStateDump>({
      {"the fixture", kFullStateDump, kFullStateDumpDebug},
      {"declared order", "83" + peers + chain + integration, kEmptyDump},
      {"another order", "83" + integration + peers + chain, kEmptyDump},
      {"extra nested map", "84" + peers + s("extra") + "81" + s("a") + "81" + s("b") + "90" + chain + integration,
       kEmptyDump},
      {"keys 0 to 2, 3 skipped", "84" "00" + kEmptyPeersHex + "03" "92c0c0" "01" + kEmptyChainHex + "02" +
                                     kEmptyIntegrationHex,
       kEmptyDump},
      {"peer_dump as bytes key", "83" "c409" + sbt::to_hex({'p', 'e', 'e', 'r', '_', 'd', 'u', 'm', 'p'}) +
                                     kEmptyPeersHex + chain + integration,
       kEmptyDump},
      {"no integration_dump", "82" + peers + chain, "ERR missing field `integration_dump`"},
      {"only the chain", "81" + chain, "ERR missing field `peer_dump`"},
      // The second value is not read: it would fail on its own.
      {"peer_dump twice", "83" + peers + s("peer_dump") + "05" + chain, "ERR duplicate field `peer_dump`"},
      {"two elements", "92" + kEmptyPeersHex + kEmptyChainHex,
       "ERR invalid length 2, expected struct FullStateDump with 3 elements"},
      {"positional", "93" + kEmptyPeersHex + kEmptyChainHex + kEmptyIntegrationHex, kEmptyDump},
      {"four elements", "94" + kEmptyPeersHex + kEmptyChainHex + kEmptyIntegrationHex + "c0", kEmptyDump,
       "ERR invalid length 4, expected 3 elements in sequence"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct FullStateDump"},
      {"key -1", "81ff" + kEmptyPeersHex, "ERR invalid type: integer `-1`, expected field identifier"},
      {"key as u32", "83" "ce00000000" + kEmptyPeersHex + chain + integration, kEmptyDump,
       "ERR invalid type: integer `0`, expected field identifier"},
      {"a bad chain", "83" + peers + s("source_chain_dump") + "80" + integration, "ERR missing field `records`"},
  });
  // The empty lists print as pairs of brackets.
  EXPECT_NE(kEmptyDump.find("validation_limbo: [], integration_limbo: [], integrated: []"), std::string::npos);
}

TEST(FullStateDump, NestingBudget) {
  // The dump, the integration dump, a list and an op's payload take a level each (the op's
  // one-entry map none); the action's map and 1018 arrays under its unknown key make 1023.
  auto deep = [](int n) {
    // deep(n) puts n one-element arrays (91) around a nil under the unknown key x of a Dna action;
    // fixmap(5) counts type, the three Dna entries and x.
    const std::string op = op_hex("RegisterAgentActivity", 2, SIG + fixmap(5) + s("type") + s("Dna") + kDnaEntries +
                                                                  s("x") + rep("91", n) + "c0");
    // The op is the only element of validation_limbo and the other parts are empty, so only the
    // op's depth grows with n.
    return "83" + s("peer_dump") + kEmptyPeersHex + s("source_chain_dump") + kEmptyChainHex + s("integration_dump") +
           "84" + s("validation_limbo") + "91" + op + s("integration_limbo") + "90" + s("integrated") + "90" +
           s("dht_ops_cursor") + "00";
  };
  // rfind at position 0 tests that the text starts with FullStateDump {, meaning the read
  // succeeded rather than returning an ERR string.
  EXPECT_EQ(sbt::direct<FullStateDump>(hex(deep(1018))).rfind("FullStateDump {", 0), 0u);
  // One more array brings the count from 1023 to 1024, past the limit, and both paths refuse it
  // with the same message.
  EXPECT_EQ(sbt::direct<FullStateDump>(hex(deep(1019))), "ERR depth limit exceeded");
  EXPECT_EQ(sbt::buffered<FullStateDump>(hex(deep(1019))), "ERR depth limit exceeded");
}

// The whole fixture as the payload of the admin response, "type" first (read from the stream)
// and "data" first (read from the buffered payload).
TEST(FullStateDump, ThroughTheAdminResponse) {
  // T and D are the key pieces of the response's tagged map form.
  const std::string T = s("type"), D = s("data");
  const std::string want = "FullStateDumped(" + kFullStateDumpDebug + ")";
  // Four encodings of the same response: type then data, data then type, an extra id key with the
  // type given as the integer 0x10, and a two-element array of tag and payload. Each must print
  // the same text on both paths.
  for (const std::string& h : {"82" + T + s("full_state_dumped") + D + kFullStateDump,
                               "82" + D + kFullStateDump + T + s("full_state_dumped"),
                               "83" + s("id") + "01" + D + kFullStateDump + T + "10",
                               "92" + s("full_state_dumped") + kFullStateDump}) {
    EXPECT_EQ(sbt::direct<AdminResponse>(hex(h)), want);
    EXPECT_EQ(sbt::buffered<AdminResponse>(hex(h)), want);
  }
  // The two paths hand over the same values.
  const auto a = sb::decode<AdminResponse>(hex("82" + T + s("full_state_dumped") + D + kFullStateDump));
  const auto b = sb::decode<AdminResponse>(hex("82" + D + kFullStateDump + T + s("full_state_dumped")));
  ASSERT_TRUE(a && b);
  const auto& da = std::get<quillmesh_conductor_api::response::FullStateDumped>(a->as_variant()).dump;
  const auto& db = std::get<quillmesh_conductor_api::response::FullStateDumped>(b->as_variant()).dump;
  EXPECT_EQ(da.source_chain_dump, db.source_chain_dump);
  EXPECT_EQ(da.integration_dump.integrated, db.integration_dump.integrated);
  // The counts follow the fixture: 92 gives two peers, 96 gives six chain records and 2a gives a
  // cursor of 42.
  EXPECT_EQ(da.peer_dump.peers.size(), 2u);
  EXPECT_EQ(da.source_chain_dump.records.size(), 6u);
  EXPECT_EQ(da.integration_dump.dht_ops_cursor, 42u);
  // A payload the dump refuses: the same error on both paths.
  EXPECT_EQ(sbt::direct<AdminResponse>(hex("82" + T + s("full_state_dumped") + D + "c0")),
            "ERR invalid type: unit value, expected struct FullStateDump");
  // With data first, the nil payload is read before the type is known, yet the error text matches
  // the type-first case above.
  EXPECT_EQ(sbt::direct<AdminResponse>(hex("82" + D + "c0" + T + s("full_state_dumped"))),
            "ERR invalid type: unit value, expected struct FullStateDump");
}
