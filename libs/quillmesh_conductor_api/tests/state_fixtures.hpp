/*
 * Builds MessagePack hex for a full state dump and for a storage-info payload out of small
 * helpers, and pairs each piece with the debug text the readers are expected to print for it. Hex
 * and debug helpers come in pairs that take the same arguments, so a test can change an agent byte
 * or a dump text and get both the input and the expected output. The whole dump puts the peer,
 * chain and integration parts under their keys, and the debug strings nest the same way.
 * Everything sits in an anonymous namespace inside sfx, so each test file that includes it gets
 * its own copy.
 */
#pragma once
// A full state dump as the conductor writes it (several agents, a source chain with actions of
// several kinds and entries, DHT ops in all three stages), built from hex pieces, with the debug
// text of each part; and a storage-info payload.

#include <string>
#include <string_view>

#include "../../quillmesh_types/tests/dht_op_fixtures.hpp"
#include "quillmesh_conductor_api/state_dump.hpp"
#include "quillmesh_conductor_api/storage_info.hpp"

namespace sfx {
namespace {

using namespace fx;

// ----- peer dump -----

// A network id of 32 bytes of `byte`, as MessagePack and as its debug text.
inline std::string id_hex(std::string_view byte) { return "c420" + rep(byte, 32); }
// Mirrors id_hex: the same repeated byte printed as hex after 0x and wrapped in the kind name.
inline std::string id_debug(std::string_view kind, std::string_view byte) {
  return std::string(kind) + "(0x" + rep(byte, 32) + ")";
}
// A three-entry map for one agent; the space is always the 22 id, so only the agent byte and the
// dump text vary.
inline std::string agent_info_hex(std::string_view agent, std::string_view dump) {
  return "83" + s("kestrel_agent") + id_hex(agent) + s("kestrel_space") + id_hex("22") + s("dump") + s(dump);
}
// The dump text goes through sb::debug_str rather than being inserted raw, because the peer
// fixtures below use texts that contain a quote and a newline.
inline std::string agent_info_debug(std::string_view agent, std::string_view dump) {
  return "AgentInfoDump { kestrel_agent: " + id_debug("KestrelAgent", agent) +
         ", kestrel_space: " + id_debug("KestrelSpace", "22") + ", dump: " + sb::debug_str(dump) + " }";
}

// All four fields are set: this_dna is a two-element array of a DNA hash and the 22 space id,
// this_agent pairs a value with the 11 id, and peers holds two agents whose dump texts contain a
// quote and a newline.
const std::string kPeerDump =
    "84" + s("this_agent_info") + agent_info_hex("11", "me") + s("this_dna") + "92" + bin(kDnaP, "c3") + id_hex("22") +
    s("this_agent") + "92" + A + id_hex("11") + s("peers") + "92" + agent_info_hex("33", "peer \"one\"") +
    agent_info_hex("44", "peer two\n");
// Fields print in the struct's declared order, and each tuple prints as Some((first, second)).
const std::string kPeerDumpDebug =
    "P2pAgentsDump { this_agent_info: Some(" + agent_info_debug("11", "me") + "), this_dna: Some((" +
    dbg(kDnaHash) + ", " + id_debug("KestrelSpace", "22") + ")), this_agent: Some((" + dbg(kAuthor) + ", " +
    id_debug("KestrelAgent", "11") + ")), peers: [" + agent_info_debug("33", "peer \"one\"") + ", " +
    agent_info_debug("44", "peer two\n") + "] }";

// ----- source chain -----

// A tagged action of the kind `kind` with `n` fields.
inline std::string tagged(std::string_view kind, int n, const std::string& entries) {
  // The map gets n + 1 entries because the type key is added in front of the n field entries that
  // entries already holds; for example, Dna with 3 fields gives a four-entry map.
  return fixmap(n + 1) + s("type") + s(kind) + entries;
}
// A four-entry record map; the entry defaults to c0 (nil), which chain_record_debug's default
// prints as None.
inline std::string chain_record_hex(std::string_view address, const std::string& action,
                                    const std::string& entry = "c0") {
  return "84" + s("signature") + SIG + s("action_address") + bin(kActionP, address) + s("action") + action +
         s("entry") + entry;
}
inline std::string chain_record_debug(std::string_view address, const Action& action,
                                      const std::string& entry = "None") {
  return "SourceChainJsonRecord { signature: " + kSigDebug +
         ", action_address: " + dbg(hash<ActionHash>(kActionP, address)) + ", action: " + dbg(action) +
         ", entry: " + entry + " }";
}

// 96 opens six records, one per action kind, with addresses e1 to e6. Only the Create and Update
// records carry an entry, and published_ops_count 0c is 12.
const std::string kChainDump =
    "82" + s("records") + "96" + chain_record_hex("e1", tagged("Dna", 3, kDnaEntries)) +
    chain_record_hex("e2", tagged("AgentValidationPkg", 5, kAvpEntries)) +
    chain_record_hex("e3", tagged("Create", 7, kCreateEntries), entry_hex("Agent", A)) +
    chain_record_hex("e4", tagged("CreateLink", 10, kCreateLinkEntries)) +
    chain_record_hex("e5", tagged("Update", 9, kUpdateEntries), entry_hex("App", "c40301abff")) +
    chain_record_hex("e6", tagged("Delete", 7, kDeleteEntries)) + s("published_ops_count") + "0c";
// Records follow the same order as kChainDump, and the two entries print as Some(Agent(...)) and
// Some(app text).
const std::string kChainDumpDebug =
    "SourceChainJsonDump { records: [" + chain_record_debug("e1", Action::of(kDna)) + ", " +
    chain_record_debug("e2", Action::of(kAvp)) + ", " +
    chain_record_debug("e3", Action::of(kCreate), "Some(Agent(" + dbg(kAuthor) + "))") + ", " +
    chain_record_debug("e4", Action::of(kCreateLink)) + ", " +
    chain_record_debug("e5", Action::of(kUpdate), "Some(" + kAppDebug + ")") + ", " +
    chain_record_debug("e6", Action::of(kDelete)) + "], published_ops_count: 12 }";

// ----- integration -----

const std::string kIntegrationDump =
    "84" + s("validation_limbo") + "91" + kOpSamples[1].hex + s("integration_limbo") + "92" + kOpSamples[7].hex +
    kOpSamples[2].hex + s("integrated") + "94" + kOpSamples[0].hex + kOpSamples[3].hex + kOpSamples[5].hex +
    kOpSamples[8].hex + s("dht_ops_cursor") + "2a";
// Lists the same op samples in the same order as kIntegrationDump: one in validation limbo, two in
// integration limbo and four integrated, with cursor 2a printed as 42.
const std::string kIntegrationDumpDebug =
    "FullIntegrationStateDump { validation_limbo: [" + kOpSamples[1].debug + "], integration_limbo: [" +
    kOpSamples[7].debug + ", " + kOpSamples[2].debug + "], integrated: [" + kOpSamples[0].debug + ", " +
    kOpSamples[3].debug + ", " + kOpSamples[5].debug + ", " + kOpSamples[8].debug + "], dht_ops_cursor: 42 }";

// ----- the whole dump -----

const std::string kFullStateDump = "83" + s("peer_dump") + kPeerDump + s("source_chain_dump") + kChainDump +
                                          s("integration_dump") + kIntegrationDump;
// Nests the three debug texts under their field names in declared order, matching the key order of
// kFullStateDump.
const std::string kFullStateDumpDebug = "FullStateDump { peer_dump: " + kPeerDumpDebug +
                                               ", source_chain_dump: " + kChainDumpDebug +
                                               ", integration_dump: " + kIntegrationDumpDebug + " }";

// ----- storage info -----

inline std::string dna_storage_hex(std::string_view used_by) {
  // Seven entries whose u64 fields use several MessagePack integer widths: fixint 01, uint16
  // cd1000 (4096), uint32 ce00010000 (65536), uint64 cf ff..ff (the u64 maximum), 00, and int16
  // d10005 (5). A one-element used_by list comes last.
  return "87" + s("authored_data_size") + "01" + s("authored_data_size_on_disk") + "cd1000" + s("dht_data_size") +
         "ce00010000" + s("dht_data_size_on_disk") + "cfffffffffffffffff" + s("cache_data_size") + "00" +
         s("cache_data_size_on_disk") + "d10005" + s("used_by") + "91" + s(used_by);
}
// The same values in decimal, in the same field order as dna_storage_hex.
inline std::string dna_storage_debug(std::string_view used_by) {
  return "DnaStorageInfo { authored_data_size: 1, authored_data_size_on_disk: 4096, dht_data_size: 65536, "
         "dht_data_size_on_disk: 18446744073709551615, cache_data_size: 0, cache_data_size_on_disk: 5, used_by: [" +
         sb::debug_str(used_by) + "] }";
}
// blobs holds two one-key maps tagged dna, and the second used_by text contains a quote, so the
// expected text also covers a quoted string.
const std::string kStorageInfo =
    "81" + s("blobs") + "92" + "81" + s("dna") + dna_storage_hex("vintor") + "81" + s("dna") + dna_storage_hex("x\"y");
const std::string kStorageInfoDebug = "StorageInfo { blobs: [Dna(" + dna_storage_debug("vintor") + "), Dna(" +
                                             dna_storage_debug("x\"y") + ")] }";

}  // namespace
}  // namespace sfx
