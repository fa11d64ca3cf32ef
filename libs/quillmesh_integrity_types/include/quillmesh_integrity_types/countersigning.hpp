#pragma once
// Countersigning sessions as the conductor reports them: the preflight request all signers
// agree on (with the base of the action the session produces), and the session data a
// countersigned entry carries: the request and the signers' responses. These values are only
// carried; nothing here checks how their fields relate to one another.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quill_hash/hash_codec.hpp"
#include "quill_hash/signature.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_integrity_types/entry_def.hpp"

namespace quillmesh_integrity_types {

// A role an agent plays in a session; the values carry no meaning here.
struct Role {
  std::uint8_t value = 0;
  friend auto operator<=>(const Role&, const Role&) = default;
};
QM_DESCRIBE(Role, newtype("Role", &Role::value))

// An agent of a session with the roles it plays, in the order given.
using SigningAgent = std::pair<quill_hash::AgentPubKey, std::vector<Role>>;
using CounterSigningAgents = std::vector<SigningAgent>;

// The session window; `start` after `end` is carried as it is.
struct CounterSigningSessionTimes {
  quillmesh::Timestamp start;
  quillmesh::Timestamp end;
  friend bool operator==(const CounterSigningSessionTimes&, const CounterSigningSessionTimes&) = default;
};
QM_DESCRIBE(CounterSigningSessionTimes, record("CounterSigningSessionTimes",
                                               field("start", &CounterSigningSessionTimes::start),
                                               field("end", &CounterSigningSessionTimes::end)))

struct PreflightBytes {
  sb::Bytes bytes;
  friend bool operator==(const PreflightBytes&, const PreflightBytes&) = default;
};
QM_DESCRIBE(PreflightBytes, newtype("PreflightBytes", &PreflightBytes::bytes))

// ----- the base of the action a session produces -----

struct CreateBase {
  EntryType entry_type;
  friend bool operator==(const CreateBase&, const CreateBase&) = default;
};
QM_DESCRIBE(CreateBase, record("CreateBase", field("entry_type", &CreateBase::entry_type)))

struct UpdateBase {
  quill_hash::ActionHash original_action_address;
  quill_hash::EntryHash original_entry_address;
  EntryType entry_type;
  friend bool operator==(const UpdateBase&, const UpdateBase&) = default;
};
QM_DESCRIBE(UpdateBase, record("UpdateBase", field("original_action_address", &UpdateBase::original_action_address),
                               field("original_entry_address", &UpdateBase::original_entry_address),
                               field("entry_type", &UpdateBase::entry_type)))

namespace action_base {
struct Create {
  CreateBase base;
  friend bool operator==(const Create&, const Create&) = default;
};
QM_DESCRIBE(Create, newtype("Create", &Create::base))
struct Update {
  UpdateBase base;
  friend bool operator==(const Update&, const Update&) = default;
};
QM_DESCRIBE(Update, newtype("Update", &Update::base))
}  // namespace action_base

struct ActionBase : sb::Union<action_base::Create, action_base::Update> {
  using Union::Union;
  friend bool operator==(const ActionBase&, const ActionBase&) = default;
};
QM_DESCRIBE(ActionBase, one_of("ActionBase", "Create", "Update"))

// ----- the request -----

struct PreflightRequest {
  quill_hash::EntryHash app_entry_hash;
  CounterSigningAgents signing_agents;
  CounterSigningAgents optional_signing_agents;
  std::uint8_t minimum_optional_signing_agents = 0;
  bool enzymatic = false;
  CounterSigningSessionTimes session_times;
  ActionBase action_base;
  PreflightBytes preflight_bytes;
  friend bool operator==(const PreflightRequest&, const PreflightRequest&) = default;
};
QM_DESCRIBE(PreflightRequest,
            record("PreflightRequest", field("app_entry_hash", &PreflightRequest::app_entry_hash),
                   field("signing_agents", &PreflightRequest::signing_agents),
                   field("optional_signing_agents", &PreflightRequest::optional_signing_agents),
                   field("minimum_optional_signing_agents", &PreflightRequest::minimum_optional_signing_agents),
                   field("enzymatic", &PreflightRequest::enzymatic),
                   field("session_times", &PreflightRequest::session_times),
                   field("action_base", &PreflightRequest::action_base),
                   field("preflight_bytes", &PreflightRequest::preflight_bytes)))

// ----- the responses -----

struct CounterSigningAgentState {
  std::uint8_t agent_index = 0;
  quill_hash::ActionHash chain_top;
  std::uint32_t action_seq = 0;
  friend bool operator==(const CounterSigningAgentState&, const CounterSigningAgentState&) = default;
};
QM_DESCRIBE(CounterSigningAgentState, record("CounterSigningAgentState",
                                             field("agent_index", &CounterSigningAgentState::agent_index),
                                             field("chain_top", &CounterSigningAgentState::chain_top),
                                             field("action_seq", &CounterSigningAgentState::action_seq)))

// One signer's response: its chain state and its signature.
using CounterSigningResponse = std::pair<CounterSigningAgentState, quillmesh::Signature>;

struct CounterSigningSessionData {
  PreflightRequest preflight_request;
  std::vector<CounterSigningResponse> responses;
  std::vector<CounterSigningResponse> optional_responses;
  friend bool operator==(const CounterSigningSessionData&, const CounterSigningSessionData&) = default;
};
QM_DESCRIBE(CounterSigningSessionData,
            record("CounterSigningSessionData", field("preflight_request", &CounterSigningSessionData::preflight_request),
                   field("responses", &CounterSigningSessionData::responses),
                   field("optional_responses", &CounterSigningSessionData::optional_responses)))

// A signer's answer to a preflight request. Only ever printed, never sent or received.
struct PreflightResponse {
  PreflightRequest request;
  CounterSigningAgentState agent_state;
  quillmesh::Signature signature;
  friend bool operator==(const PreflightResponse&, const PreflightResponse&) = default;
};
inline void debug_fmt(std::string& out, const PreflightResponse& p) {
  sb::DebugStruct(out, "PreflightResponse")
      .field("request", p.request)
      .field("agent_state", p.agent_state)
      .field("signature", p.signature)
      .finish();
}

}  // namespace quillmesh_integrity_types
