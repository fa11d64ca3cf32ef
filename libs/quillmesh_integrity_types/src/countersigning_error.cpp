/*
 * Produces the human-readable and debug texts of a countersigning-session error. The error exposes
 * its alternatives through `as_variant`. `display` visits them with one lambda per alternative,
 * putting numeric fields in as decimal and agents or session times in through their debug form.
 * `debug` prints whichever alternative is held in its own debug form.
 */
#include "quillmesh_integrity_types/countersigning_error.hpp"

#include "qm_common/overloaded.hpp"

namespace quillmesh_integrity_types {

namespace {

// Decimal text of a count, length or index; for example 3 gives "3".
std::string num(std::uint64_t n) { return std::to_string(n); }

}  // namespace

std::string CounterSigningError::display() const {
  namespace e = countersigning_error;
  return std::visit(
      qm::overloaded{
          [](const e::AgentIndexOutOfBounds&) -> std::string {
            return "Agent index is out of bounds for the signing session.";
          },
          [](const e::MissingResponse&) -> std::string {
            return "Attempted to build CounterSigningSessionData with an empty response vector.";
          },
          [](const e::CounterSigningSessionResponsesLength& v) {
            // Example: 2 responses for 3 signing agents reads "The countersigning session
            // responses (2) did not match the number of signing agents (3)".
            return "The countersigning session responses (" + num(v.responses) +
                   ") did not match the number of signing agents (" + num(v.signing_agents) + ")";
          },
          [](const e::CounterSigningSessionResponsesOrder& v) {
            // Reports the agent index that the response carries, then the position in the response
            // list where it was found.
            return "The countersigning session response with agent index " + num(v.agent_index) +
                   " was found in index position " + num(v.position);
          },
          [](const e::EnzymeMismatch& v) {
            return "The enzyme is mismatche for required signer " + sb::to_debug(v.required) +
                   " and optional signer " + sb::to_debug(v.optional);
          },
          [](const e::NonEnzymaticOptionalSigners&) -> std::string {
            return "There are optional signers without an enzyme.";
          },
          [](const e::AgentsLength& v) { return "The signing agents list is too long or short " + num(v.length); },
          // The only text that shows its values in the reverse of their order.
          [](const e::OptionalAgentsLength& v) {
            return "The optional signing agents list length is " + num(v.length) + " which is less than the minimum " +
                   num(v.minimum) + " required to sign";
          },
          [](const e::MinOptionalAgents& v) {
            // Example: a minimum of 1 with 4 optional agents reads "The minimum optional agents 1
            // is not a majority of 4".
            return "The minimum optional agents " + num(v.minimum) + " is not a majority of " +
                   num(v.optional_agents);
          },
          [](const e::AgentsDupes& v) {
            // The whole agent list is shown through its debug form, not only the repeated entries.
            return "The signing agents list contains duplicates " + sb::to_debug(v.agents);
          },
          [](const e::CounterSigningSessionTimes& v) {
            return "The countersigning session times were not valid " + sb::to_debug(v.times);
          },
      },
      as_variant());
}

std::string CounterSigningError::debug() const {
  // Debug hands the held alternative to `sb::to_debug`, so its name and fields appear as that
  // function renders them.
  return std::visit([](const auto& v) { return sb::to_debug(v); }, as_variant());
}

}  // namespace quillmesh_integrity_types
