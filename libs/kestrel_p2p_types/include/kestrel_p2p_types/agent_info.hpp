#pragma once
// Signed agent infos: who an agent is, where it can be reached, until when, and which arc it
// stores. Read from their encoded form with the checks of the network layer; written back as
// the bytes received, never re-encoded.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel_p2p_types/bin_types.hpp"
#include "kestrel_p2p_types/dht_arc.hpp"
#include "qm_common/url.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace kestrel_p2p_types {

// One absolute URL, read from its text.
struct TxUrl {
  qm::url::Url url;
  friend bool operator==(const TxUrl&, const TxUrl&) = default;
};
void wire_write(sb::Writer& w, const TxUrl& u);
TxUrl wire_read(sb::Reader& r, sb::tag<TxUrl>);
TxUrl wire_read(const sb::Value& v, sb::tag<TxUrl>);
void debug_fmt(std::string& out, const TxUrl& u);  // TxUrl("<href>")

// ----- the encoded forms -----

struct AgentMetaInfoEncode {
  std::uint32_t dht_storage_arc_half_length = 0;
};
QM_DESCRIBE(AgentMetaInfoEncode,
            record("AgentMetaInfoEncode", field("dht_storage_arc_half_length",
                                                &AgentMetaInfoEncode::dht_storage_arc_half_length)))

struct AgentInfoEncode {
  std::shared_ptr<KestrelSpace> space;
  std::shared_ptr<KestrelAgent> agent;
  std::vector<TxUrl> urls;
  std::uint64_t signed_at_ms = 0;
  std::uint64_t expires_after_ms = 0;
  sb::Bytes meta_info;  // an encoded AgentMetaInfoEncode
};
QM_DESCRIBE(AgentInfoEncode,
            record("AgentInfoEncode", field("space", &AgentInfoEncode::space), field("agent", &AgentInfoEncode::agent),
                   field("urls", &AgentInfoEncode::urls), field("signed_at_ms", &AgentInfoEncode::signed_at_ms),
                   field("expires_after_ms", &AgentInfoEncode::expires_after_ms),
                   field("meta_info", &AgentInfoEncode::meta_info)))

struct AgentInfoSignedEncode {
  std::shared_ptr<KestrelAgent> agent;
  std::shared_ptr<KestrelSignature> signature;
  sb::Bytes agent_info;  // an encoded AgentInfoEncode
};
QM_DESCRIBE(AgentInfoSignedEncode,
            record("AgentInfoSignedEncode", field("agent", &AgentInfoSignedEncode::agent),
                   field("signature", &AgentInfoSignedEncode::signature),
                   field("agent_info", &AgentInfoSignedEncode::agent_info)))

// ----- the decoded record -----

struct AgentInfoInner {
  std::shared_ptr<KestrelSpace> space;
  std::shared_ptr<KestrelAgent> agent;
  DhtArc storage_arc;
  std::vector<TxUrl> url_list;
  std::uint64_t signed_at_ms = 0;
  std::uint64_t expires_at_ms = 0;  // signed_at_ms + expires_after_ms, wrapping
  std::shared_ptr<KestrelSignature> signature;
  sb::Bytes agent_info_bytes;  // the encoded AgentInfoEncode exactly as received
};

// A shared, immutable agent info. Always holds a record once decoded.
struct AgentInfoSigned {
  std::shared_ptr<const AgentInfoInner> inner;

  // Checks and derives the record from its encoded form (the agents inside and outside must
  // match; the storage arc comes from the agent's location and the half length).
  static AgentInfoSigned decode(const AgentInfoSignedEncode& e);
  const AgentInfoInner& operator*() const { return *inner; }
  const AgentInfoInner* operator->() const { return inner.get(); }
};
// {"agent", "signature", "agent_info"}, each a binary; the encoded info as received.
void wire_write(sb::Writer& w, const AgentInfoSigned& a);
AgentInfoSigned wire_read(sb::Reader& r, sb::tag<AgentInfoSigned>);
AgentInfoSigned wire_read(const sb::Value& v, sb::tag<AgentInfoSigned>);
void debug_fmt(std::string& out, const AgentInfoSigned& a);

}  // namespace kestrel_p2p_types
