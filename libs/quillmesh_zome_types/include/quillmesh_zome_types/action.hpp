#pragma once
// `ActionError`: the failures of turning an action into a narrower form.

#include <string>
#include <variant>

#include "quillmesh_integrity_types/action_conversions.hpp"

namespace quillmesh_zome_types {

using quillmesh_integrity_types::WrongActionError;

struct ActionError {
  // A new-entry action was asked of an action that is neither a `Create` nor an `Update`.
  struct NotNewEntry {
    friend bool operator==(NotNewEntry, NotNewEntry) = default;
  };
  struct Rebase {
    std::string text;
    friend bool operator==(const Rebase&, const Rebase&) = default;
  };

  std::variant<NotNewEntry, WrongActionError, Rebase> value;

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const ActionError&, const ActionError&) = default;
};
inline void debug_fmt(std::string& out, const ActionError& e) { out += e.debug(); }

}  // namespace quillmesh_zome_types
