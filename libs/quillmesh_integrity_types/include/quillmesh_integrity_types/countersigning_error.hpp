/*
 * Lists what can be wrong with a countersigning session as eleven variant structs joined in
 * CounterSigningError, each with a description giving its name and values. Variants without data
 * are units. The others are tuple records, whose values go by position in the order listed rather
 * than by field name. The union's display and debug texts are declared here, and debug_fmt appends
 * the debug text.
 */
#pragma once
// `CounterSigningError`: what is wrong with a countersigning session's request or responses.
// Only ever printed (inside the conductor's workflow, validation and source-chain errors).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillmesh_integrity_types/countersigning.hpp"

namespace quillmesh_integrity_types {

namespace countersigning_error {
// Carries nothing; its unit description makes its name the whole of its text.
struct AgentIndexOutOfBounds {};
QM_DESCRIBE(AgentIndexOutOfBounds, unit("AgentIndexOutOfBounds"))
struct MissingResponse {};
QM_DESCRIBE(MissingResponse, unit("MissingResponse"))
struct CounterSigningSessionResponsesLength {
  // 64-bit counts, so a vector's length can be stored without narrowing on 64-bit platforms.
  std::uint64_t responses = 0;
  std::uint64_t signing_agents = 0;
};
// Listed with the responses count first, then the signing agents count.
QM_DESCRIBE(CounterSigningSessionResponsesLength,
            tuple_record("CounterSigningSessionResponsesLength", &CounterSigningSessionResponsesLength::responses,
                         &CounterSigningSessionResponsesLength::signing_agents))
struct CounterSigningSessionResponsesOrder {
  // Same 8-bit width as CounterSigningAgentState::agent_index, so a response's index is carried
  // unchanged.
  std::uint8_t agent_index = 0;
  std::uint64_t position = 0;
};
QM_DESCRIBE(CounterSigningSessionResponsesOrder,
            tuple_record("CounterSigningSessionResponsesOrder", &CounterSigningSessionResponsesOrder::agent_index,
                         &CounterSigningSessionResponsesOrder::position))
struct EnzymeMismatch {
  // Either side may be absent, so one mismatch can name a required agent, an optional one, both or
  // neither.
  std::optional<SigningAgent> required;
  std::optional<SigningAgent> optional;
};
QM_DESCRIBE(EnzymeMismatch, tuple_record("EnzymeMismatch", &EnzymeMismatch::required, &EnzymeMismatch::optional))
struct NonEnzymaticOptionalSigners {};
QM_DESCRIBE(NonEnzymaticOptionalSigners, unit("NonEnzymaticOptionalSigners"))
struct AgentsLength {
  std::uint64_t length = 0;
};
QM_DESCRIBE(AgentsLength, tuple_record("AgentsLength", &AgentsLength::length))
struct OptionalAgentsLength {
  // Keeps the 8-bit type of PreflightRequest::minimum_optional_signing_agents, so the request's
  // value fits without conversion.
  std::uint8_t minimum = 0;
  std::uint64_t length = 0;
};
QM_DESCRIBE(OptionalAgentsLength,
            tuple_record("OptionalAgentsLength", &OptionalAgentsLength::minimum, &OptionalAgentsLength::length))
struct MinOptionalAgents {
  std::uint8_t minimum = 0;
  std::uint64_t optional_agents = 0;
};
QM_DESCRIBE(MinOptionalAgents,
            tuple_record("MinOptionalAgents", &MinOptionalAgents::minimum, &MinOptionalAgents::optional_agents))
struct AgentsDupes {
  // A vector, so the agents keep the order in which they were put in, repeats included.
  std::vector<quill_hash::AgentPubKey> agents;
};
QM_DESCRIBE(AgentsDupes, tuple_record("AgentsDupes", &AgentsDupes::agents))
// Named after the times it carries.
struct CounterSigningSessionTimes {
  ::quillmesh_integrity_types::CounterSigningSessionTimes times;
};
// The member's type is spelled with a leading :: because inside this namespace the bare name would
// mean this struct itself.
QM_DESCRIBE(CounterSigningSessionTimes, tuple_record("CounterSigningSessionTimes", &CounterSigningSessionTimes::times))
}  // namespace countersigning_error

// The order of the alternatives here fixes each variant's position in the union.
struct CounterSigningError
    : sb::Union<countersigning_error::AgentIndexOutOfBounds, countersigning_error::MissingResponse,
                countersigning_error::CounterSigningSessionResponsesLength,
                countersigning_error::CounterSigningSessionResponsesOrder, countersigning_error::EnzymeMismatch,
                countersigning_error::NonEnzymaticOptionalSigners, countersigning_error::AgentsLength,
                countersigning_error::OptionalAgentsLength, countersigning_error::MinOptionalAgents,
                countersigning_error::AgentsDupes, countersigning_error::CounterSigningSessionTimes> {
  using Union::Union;
  std::string display() const;
  std::string debug() const;
};
// Appends the same text that debug() returns.
inline void debug_fmt(std::string& out, const CounterSigningError& e) { out += e.debug(); }

}  // namespace quillmesh_integrity_types
