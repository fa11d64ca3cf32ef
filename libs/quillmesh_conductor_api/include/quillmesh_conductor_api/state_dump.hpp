#pragma once
// A full state dump: the conductor's report on one cell, with what its peer store holds
// (`P2pAgentsDump`), the cell's source chain (`SourceChainJsonDump`) and where the cell's DHT ops
// stand in validation and integration (`FullIntegrationStateDump`). The payload of the admin
// response `full_state_dumped`; the program only reads it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel_p2p_types/bin_types.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"
#include "quillmesh_state/source_chain.hpp"
#include "quillmesh_types/dht_op.hpp"

namespace quillmesh_conductor_api {

namespace sb = quillmesh_serialized_bytes;

// One agent of the peer store: its network ids and the conductor's own text of its agent info.
struct AgentInfoDump {
  std::shared_ptr<kestrel_p2p_types::KestrelAgent> kestrel_agent;
  std::shared_ptr<kestrel_p2p_types::KestrelSpace> kestrel_space;
  std::string dump;
};
QM_DESCRIBE(AgentInfoDump, record("AgentInfoDump", field("kestrel_agent", &AgentInfoDump::kestrel_agent),
                                  field("kestrel_space", &AgentInfoDump::kestrel_space),
                                  field("dump", &AgentInfoDump::dump)))

struct P2pAgentsDump {
  std::optional<AgentInfoDump> this_agent_info;
  std::optional<std::pair<quill_hash::DnaHash, kestrel_p2p_types::KestrelSpace>> this_dna;
  std::optional<std::pair<quill_hash::AgentPubKey, kestrel_p2p_types::KestrelAgent>> this_agent;
  std::vector<AgentInfoDump> peers;
};
QM_DESCRIBE(P2pAgentsDump, record("P2pAgentsDump", field("this_agent_info", &P2pAgentsDump::this_agent_info),
                                  field("this_dna", &P2pAgentsDump::this_dna),
                                  field("this_agent", &P2pAgentsDump::this_agent),
                                  field("peers", &P2pAgentsDump::peers)))

// The cell's DHT ops by where they stand, in the conductor's order, and the conductor's cursor.
struct FullIntegrationStateDump {
  quillmesh_types::DhtOps validation_limbo;
  quillmesh_types::DhtOps integration_limbo;
  quillmesh_types::DhtOps integrated;
  std::uint64_t dht_ops_cursor = 0;
};
QM_DESCRIBE(FullIntegrationStateDump,
            record("FullIntegrationStateDump",
                   field("validation_limbo", &FullIntegrationStateDump::validation_limbo),
                   field("integration_limbo", &FullIntegrationStateDump::integration_limbo),
                   field("integrated", &FullIntegrationStateDump::integrated),
                   field("dht_ops_cursor", &FullIntegrationStateDump::dht_ops_cursor)))

struct FullStateDump {
  P2pAgentsDump peer_dump;
  quillmesh_state::SourceChainJsonDump source_chain_dump;
  FullIntegrationStateDump integration_dump;
};
QM_DESCRIBE(FullStateDump, record("FullStateDump", field("peer_dump", &FullStateDump::peer_dump),
                                  field("source_chain_dump", &FullStateDump::source_chain_dump),
                                  field("integration_dump", &FullStateDump::integration_dump)))
// Compiled once, in state_dump.cpp, from the descriptions above.
void wire_write(sb::Writer& w, const FullStateDump& d);
FullStateDump wire_read(sb::Reader& r, sb::tag<FullStateDump>);
FullStateDump wire_read(const sb::Value& v, sb::tag<FullStateDump>);
void debug_fmt(std::string& out, const FullStateDump& d);

}  // namespace quillmesh_conductor_api
