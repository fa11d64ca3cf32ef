/*
 * Implements the hand-written parts of action serialization and printing. These are reading,
 * writing and debug-formatting an optional membrane proof held behind a shared pointer, equality
 * for the agent validation package, the name of each action type, and the texts of the
 * wrong-variant error. Comparison and printing go through the pointee, not the pointer.
 */
#include "quillmesh_integrity_types/action.hpp"

#include <array>

#include "quillmesh_integrity_types/action_conversions.hpp"

namespace quillmesh_integrity_types {

void OptionalMembraneProof::write(sb::Writer& w, const value_type& p) {
  // A present proof writes its bytes; absence is a nil marker, which the stream reader recognizes
  // with `take_nil`.
  if (p) sb::write(w, **p);
  else w.nil();
}

OptionalMembraneProof::value_type OptionalMembraneProof::read(sb::Reader& r) {
  if (r.take_nil()) return std::nullopt;
  return std::make_shared<const sb::SerializedBytes>(sb::read<sb::SerializedBytes>(r));
}

OptionalMembraneProof::value_type OptionalMembraneProof::read(const sb::Value& v) {
  // In buffered content a nil arrives as a Unit value, the counterpart of the stream's nil marker.
  if (v.kind == sb::Kind::Unit) return std::nullopt;
  return std::make_shared<const sb::SerializedBytes>(sb::read<sb::SerializedBytes>(v));
}

void OptionalMembraneProof::debug(std::string& out, const value_type& p) {
  if (!p) {
    out += "None";
    return;
  }
  out += "Some(";
  sb::debug(out, **p);
  out += ')';
}

bool operator==(const AgentValidationPkg& a, const AgentValidationPkg& b) {
  // Compares proofs by content, so two distinct pointers to equal bytes count as the same, and two
  // absent proofs match.
  const auto same_proof = [](const std::optional<MembraneProof>& x, const std::optional<MembraneProof>& y) {
    if (x.has_value() != y.has_value()) return false;
    return !x || **x == **y;
  };
  return a.author == b.author && a.timestamp == b.timestamp && a.action_seq == b.action_seq &&
         a.prev_action == b.prev_action && same_proof(a.membrane_proof, b.membrane_proof);
}

std::string_view action_type_name(ActionType t) {
  static constexpr std::array<std::string_view, 10> names = {
      "Dna",    "AgentValidationPkg", "InitZomesComplete", "OpenChain",  "CloseChain",
      "Create", "Update",             "Delete",            "CreateLink", "DeleteLink"};
  const auto i = static_cast<std::size_t>(t);
  // An enumerator outside the table gives an empty name instead of reading past the array.
  return i < names.size() ? names[i] : std::string_view{};
}

// The display text is fixed and ignores `text`; only `debug` shows it.
std::string WrongActionError::display() const { return "Tried to unwrap an action to the wrong variant"; }

std::string WrongActionError::debug() const { return "WrongActionError(" + sb::debug_str(text) + ")"; }

}  // namespace quillmesh_integrity_types
