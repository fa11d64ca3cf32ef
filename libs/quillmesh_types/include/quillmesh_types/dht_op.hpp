#pragma once
// `DhtOp`: one operation the conductor derives from a signed source-chain action for the
// distributed hash table: the action's signature, the action (or the action record concerned)
// and, for some kinds, the entry or the entry's status. The program meets ops only inside state
// dumps: it reads op lists and prints them, and never builds, checks or hashes an op.
//
// On the wire an op is a one-entry map from the variant's name (or index) to the array of its
// elements; an op list is an array of such maps.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quill_hash/signature.hpp"
#include "quillmesh_integrity_types/action.hpp"
#include "quillmesh_integrity_types/entry.hpp"
#include "quillmesh_integrity_types/record.hpp"
#include "quillmesh_types/new_entry_action.hpp"

namespace quillmesh_types {

namespace sb = quillmesh_serialized_bytes;

namespace dht_op {
using quillmesh::Signature;
using quillmesh_integrity_types::Action;
using quillmesh_integrity_types::Entry;
using quillmesh_integrity_types::RecordEntry;

struct StoreRecord {
  Signature signature;
  Action action;
  RecordEntry entry;
  friend bool operator==(const StoreRecord&, const StoreRecord&) = default;
};
QM_DESCRIBE(StoreRecord,
            tuple_record("StoreRecord", &StoreRecord::signature, &StoreRecord::action, &StoreRecord::entry))

struct StoreEntry {
  Signature signature;
  NewEntryAction action;
  Entry entry;
  friend bool operator==(const StoreEntry&, const StoreEntry&) = default;
};
QM_DESCRIBE(StoreEntry, tuple_record("StoreEntry", &StoreEntry::signature, &StoreEntry::action, &StoreEntry::entry))

struct RegisterAgentActivity {
  Signature signature;
  Action action;
  friend bool operator==(const RegisterAgentActivity&, const RegisterAgentActivity&) = default;
};
QM_DESCRIBE(RegisterAgentActivity, tuple_record("RegisterAgentActivity", &RegisterAgentActivity::signature,
                                                &RegisterAgentActivity::action))

struct RegisterUpdatedContent {
  Signature signature;
  quillmesh_integrity_types::Update update;
  RecordEntry entry;
  friend bool operator==(const RegisterUpdatedContent&, const RegisterUpdatedContent&) = default;
};
QM_DESCRIBE(RegisterUpdatedContent,
            tuple_record("RegisterUpdatedContent", &RegisterUpdatedContent::signature,
                         &RegisterUpdatedContent::update, &RegisterUpdatedContent::entry))

struct RegisterUpdatedRecord {
  Signature signature;
  quillmesh_integrity_types::Update update;
  RecordEntry entry;
  friend bool operator==(const RegisterUpdatedRecord&, const RegisterUpdatedRecord&) = default;
};
QM_DESCRIBE(RegisterUpdatedRecord,
            tuple_record("RegisterUpdatedRecord", &RegisterUpdatedRecord::signature, &RegisterUpdatedRecord::update,
                         &RegisterUpdatedRecord::entry))

struct RegisterDeletedBy {
  Signature signature;
  quillmesh_integrity_types::Delete del;
  friend bool operator==(const RegisterDeletedBy&, const RegisterDeletedBy&) = default;
};
QM_DESCRIBE(RegisterDeletedBy, tuple_record("RegisterDeletedBy", &RegisterDeletedBy::signature, &RegisterDeletedBy::del))

struct RegisterDeletedEntryAction {
  Signature signature;
  quillmesh_integrity_types::Delete del;
  friend bool operator==(const RegisterDeletedEntryAction&, const RegisterDeletedEntryAction&) = default;
};
QM_DESCRIBE(RegisterDeletedEntryAction, tuple_record("RegisterDeletedEntryAction",
                                                     &RegisterDeletedEntryAction::signature,
                                                     &RegisterDeletedEntryAction::del))

struct RegisterAddLink {
  Signature signature;
  quillmesh_integrity_types::CreateLink link;
  friend bool operator==(const RegisterAddLink&, const RegisterAddLink&) = default;
};
QM_DESCRIBE(RegisterAddLink, tuple_record("RegisterAddLink", &RegisterAddLink::signature, &RegisterAddLink::link))

struct RegisterRemoveLink {
  Signature signature;
  quillmesh_integrity_types::DeleteLink link;
  friend bool operator==(const RegisterRemoveLink&, const RegisterRemoveLink&) = default;
};
QM_DESCRIBE(RegisterRemoveLink,
            tuple_record("RegisterRemoveLink", &RegisterRemoveLink::signature, &RegisterRemoveLink::link))
}  // namespace dht_op

struct DhtOp : sb::Union<dht_op::StoreRecord, dht_op::StoreEntry, dht_op::RegisterAgentActivity,
                         dht_op::RegisterUpdatedContent, dht_op::RegisterUpdatedRecord, dht_op::RegisterDeletedBy,
                         dht_op::RegisterDeletedEntryAction, dht_op::RegisterAddLink, dht_op::RegisterRemoveLink> {
  using Union::Union;
  friend bool operator==(const DhtOp&, const DhtOp&) = default;
};
// Buffered, a payload array is read as a plain value: an empty one is no payload ("unit value")
// and surplus elements are refused ("fewer elements in array"); from the stream a short payload
// fails on its length and surplus elements are stepped over.
QM_DESCRIBE(DhtOp, one_of("DhtOp", "StoreRecord", "StoreEntry", "RegisterAgentActivity", "RegisterUpdatedContent",
                          "RegisterUpdatedRecord", "RegisterDeletedBy", "RegisterDeletedEntryAction",
                          "RegisterAddLink", "RegisterRemoveLink")
                       .variant_arrays_as_values())
// The four operations are compiled once, in dht_op.cpp, from the description above. The writer
// exists for the engine's round trips (tests, stand-ins); the program itself never writes an op.
void wire_write(sb::Writer& w, const DhtOp& op);
DhtOp wire_read(sb::Reader& r, sb::tag<DhtOp>);
DhtOp wire_read(const sb::Value& v, sb::tag<DhtOp>);
void debug_fmt(std::string& out, const DhtOp& op);

// An op list, in the order received; reading reserves room for at most 4096 ops ahead.
using DhtOps = std::vector<DhtOp>;

// `DhtOpType`: the nine kinds by name, for the texts of errors; never on a wire.
enum class DhtOpType : std::uint8_t {
  StoreRecord,
  StoreEntry,
  RegisterAgentActivity,
  RegisterUpdatedContent,
  RegisterUpdatedRecord,
  RegisterDeletedBy,
  RegisterDeletedEntryAction,
  RegisterAddLink,
  RegisterRemoveLink,
};
// The kind's name; also its display and debug text.
std::string_view dht_op_type_name(DhtOpType t);
inline std::string display(DhtOpType t) { return std::string(dht_op_type_name(t)); }
inline void debug_fmt(std::string& out, DhtOpType t) { out += dht_op_type_name(t); }

}  // namespace quillmesh_types
