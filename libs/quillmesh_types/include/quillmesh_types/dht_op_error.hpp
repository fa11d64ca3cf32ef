#pragma once
// `DhtOpError`: the failure of making a DHT op from a record. The framework's workflow, cascade,
// state and source-chain errors show it unchanged. No variant reports a cause.

#include <optional>
#include <string>

#include "quillmesh_integrity_types/action.hpp"
#include "quillmesh_integrity_types/action_conversions.hpp"
#include "quillmesh_types/dht_op.hpp"

namespace quillmesh_types {

namespace dht_op_error {
// The record's action needs an entry and none came with it.
struct ActionWithoutEntry {
  quillmesh_integrity_types::Action action;
};
struct SerializedBytesError {
  sb::SerializedBytesError error;
};
struct WrongActionError {
  quillmesh_integrity_types::WrongActionError error;
};
struct OpActionMismatch {
  DhtOpType op_type;
  quillmesh_integrity_types::ActionType action_type;
};
struct LinkKeyTagMissing {};
}  // namespace dht_op_error

struct DhtOpError : sb::Union<dht_op_error::ActionWithoutEntry, dht_op_error::SerializedBytesError,
                              dht_op_error::WrongActionError, dht_op_error::OpActionMismatch,
                              dht_op_error::LinkKeyTagMissing> {
  using Union::Union;
  std::string display() const;
  // Name(value, ...) in the variant's order; LinkKeyTagMissing alone.
  std::string debug() const;
  std::optional<std::string> source() const { return std::nullopt; }
};
inline void debug_fmt(std::string& out, const DhtOpError& e) { out += e.debug(); }

}  // namespace quillmesh_types
