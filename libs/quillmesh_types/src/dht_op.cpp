/*
 * Gives the DHT op its MessagePack and printed forms through the shared union helpers and names op
 * types. It renders DhtOpError for display and for debugging, with one visitor branch per variant.
 */
#include "quillmesh_types/dht_op.hpp"

#include <array>

#include "qm_common/overloaded.hpp"
#include "quillmesh_types/dht_op_error.hpp"

namespace quillmesh_types {

void wire_write(sb::Writer& w, const DhtOp& op) { sb::detail::write_union(w, op); }
DhtOp wire_read(sb::Reader& r, sb::tag<DhtOp>) { return sb::detail::read_union<DhtOp>(r); }
DhtOp wire_read(const sb::Value& v, sb::tag<DhtOp>) { return sb::detail::read_union<DhtOp>(v); }
void debug_fmt(std::string& out, const DhtOp& op) { sb::detail::debug_union(out, op); }

std::string_view dht_op_type_name(DhtOpType t) {
  // The same names, in the same order, as the op's variants.
  static constexpr auto names = sb::description<DhtOp>().wire_names;
  // The enum's value is the index, so DhtOpType and the op's variants must keep the same order;
  // e.g. the third type gets the third wire name.
  return names[static_cast<std::size_t>(t)];
}

std::string DhtOpError::display() const {
  namespace e = dht_op_error;
  return std::visit(
      qm::overloaded{
          [](const e::ActionWithoutEntry& v) {
            // Only the action's debug form follows the fixed text.
            return "Tried to create a DhtOp from a Record that requires an Entry. Action type " +
                   sb::to_debug(v.action);
          },
          [](const e::SerializedBytesError& v) { return v.error.display(); },
          [](const e::WrongActionError& v) { return v.error.display(); },
          [](const e::OpActionMismatch& v) {
            // Both types use their display forms here, whereas debug() prints them in debug form.
            return "Tried to create DhtOp type " + quillmesh_types::display(v.op_type) + " with action type " +
                   quillmesh_integrity_types::display(v.action_type);
          },
          [](const e::LinkKeyTagMissing&) -> std::string {
            return "Link requests without tags require a tag in the response";
          },
      },
      as_variant());
}

std::string DhtOpError::debug() const {
  namespace e = dht_op_error;
  return std::visit(
      qm::overloaded{
          [](const e::ActionWithoutEntry& v) { return "ActionWithoutEntry(" + sb::to_debug(v.action) + ")"; },
          [](const e::SerializedBytesError& v) { return "SerializedBytesError(" + v.error.debug() + ")"; },
          [](const e::WrongActionError& v) { return "WrongActionError(" + v.error.debug() + ")"; },
          [](const e::OpActionMismatch& v) {
            // The two fields print in debug form, separated by ", ", giving OpActionMismatch(<op>,
            // <action>).
            return "OpActionMismatch(" + sb::to_debug(v.op_type) + ", " + sb::to_debug(v.action_type) + ")";
          },
          [](const e::LinkKeyTagMissing&) -> std::string { return "LinkKeyTagMissing"; },
      },
      as_variant());
}

}  // namespace quillmesh_types
