/*
 * Gives each `ActionError` variant a message (`display`) and a name-wrapped form (`debug`), each
 * picked by one `std::visit`, so a new variant needs a branch in both.
 */
#include "quillmesh_zome_types/action.hpp"

#include "qm_common/overloaded.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_zome_types {

std::string ActionError::display() const {
  return std::visit(
      qm::overloaded{
          [](const NotNewEntry&) -> std::string {
            return "Tried to create a NewEntryAction with a type that isn't a Create or Update";
          },
          [](const WrongActionError& e) { return e.display(); },
          [](const Rebase& r) { return r.text; },
      },
      value);
}

// A `Rebase` text goes through `debug_str` here, so it comes out quoted and escaped, while
// `display` returns it unchanged.
std::string ActionError::debug() const {
  return std::visit(qm::overloaded{
                        [](const NotNewEntry&) -> std::string { return "NotNewEntry"; },
                        [](const WrongActionError& e) { return "WrongActionError(" + e.debug() + ")"; },
                        [](const Rebase& r) { return "Rebase(" + quillmesh_serialized_bytes::debug_str(r.text) + ")"; },
                    },
                    value);
}

}  // namespace quillmesh_zome_types
