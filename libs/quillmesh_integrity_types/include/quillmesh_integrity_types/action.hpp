/*
 * Declares the ten kinds of source-chain action as plain records, and gives each one a description
 * (QM_DESCRIBE) naming the record and its fields; the serialization library writes, reads and
 * prints them from that description. Every kind but Dna begins with author, timestamp, action_seq
 * and prev_action, and the fields after those say what the step does. Action wraps each record in
 * ActionKind, whose description borrows the record's own name, so the names listed for the union
 * must match the kinds' names. Build an action with Action::of and inspect it with get_if.
 * ActionType names the same kinds in a different order, with text functions of its own.
 */
#pragma once
// Source-chain actions: the ten kinds of step on an agent's chain, each a record of its own, and
// `Action`, the union of them tagged by "type" inside the record's own map. The five entry and
// link kinds also travel alone, without the tag, and read as plain records.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quill_hash/hash_codec.hpp"
#include "quill_hash/link.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_integrity_types/entry_def.hpp"
#include "quillmesh_integrity_types/rate_limit.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_integrity_types {

using quill_hash::ActionHash;
using quill_hash::AgentPubKey;
using quill_hash::AnyLinkableHash;
using quill_hash::DnaHash;
using quill_hash::EntryHash;
using quillmesh::LinkTag;
using quillmesh::LinkType;
using quillmesh::Timestamp;

// The agent's membrane proof: opaque bytes, shared between copies of the action and never
// changed once read.
using MembraneProof = std::shared_ptr<const sb::SerializedBytes>;

// The wire form of an optional membrane proof: its bytes, or nil when there is none.
struct OptionalMembraneProof {
  using value_type = std::optional<MembraneProof>;
  static void write(sb::Writer& w, const value_type& p);
  static value_type read(sb::Reader& r);
  // Reads from an already parsed value instead of the stream, for a field met while a surrounding
  // map is buffered.
  static value_type read(const sb::Value& v);
  // Appends the proof's text to out; the record's debug text goes through here for this one field.
  static void debug(std::string& out, const value_type& p);
};

// The only kind without action_seq and prev_action; besides author and time it carries just the
// DNA hash.
struct Dna {
  AgentPubKey author;
  Timestamp timestamp;
  DnaHash hash;
  friend bool operator==(const Dna&, const Dna&) = default;
};
// The quoted field names are separate from the member pointers, so renaming a C++ member leaves
// the described name unchanged; every description below follows this pattern.
QM_DESCRIBE(Dna, record("Dna", field("author", &Dna::author), field("timestamp", &Dna::timestamp),
                        field("hash", &Dna::hash)))

struct AgentValidationPkg {
  AgentPubKey author;
  Timestamp timestamp;
  // Zero by default, so a default-built record carries sequence 0 until the caller sets it.
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  // Equality (declared below) compares the bytes the pointers hold, so two records whose proofs
  // have equal bytes in separate allocations are equal.
  std::optional<MembraneProof> membrane_proof;
  // Proofs compare by their bytes.
  friend bool operator==(const AgentValidationPkg& a, const AgentValidationPkg& b);
};
// This field is given OptionalMembraneProof as its codec, so the member goes through that struct's
// write, read and debug rather than through the member's C++ type.
QM_DESCRIBE(AgentValidationPkg,
            record("AgentValidationPkg", field("author", &AgentValidationPkg::author),
                   field("timestamp", &AgentValidationPkg::timestamp),
                   field("action_seq", &AgentValidationPkg::action_seq),
                   field("prev_action", &AgentValidationPkg::prev_action),
                   field<OptionalMembraneProof>("membrane_proof", &AgentValidationPkg::membrane_proof)))

struct InitZomesComplete {
  AgentPubKey author;
  Timestamp timestamp;
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  friend bool operator==(const InitZomesComplete&, const InitZomesComplete&) = default;
};
QM_DESCRIBE(InitZomesComplete,
            record("InitZomesComplete", field("author", &InitZomesComplete::author),
                   field("timestamp", &InitZomesComplete::timestamp),
                   field("action_seq", &InitZomesComplete::action_seq),
                   field("prev_action", &InitZomesComplete::prev_action)))

struct CreateLink {
  AgentPubKey author;
  Timestamp timestamp;
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  // Both ends are AnyLinkableHash, so a link may join any linkable hashes, not only entries.
  AnyLinkableHash base_address;
  AnyLinkableHash target_address;
  ZomeIndex zome_index;
  LinkType link_type;
  LinkTag tag;
  // A RateWeight, while Create and Update carry an EntryRateWeight; the two types are not
  // interchangeable in these records.
  RateWeight weight;
  friend bool operator==(const CreateLink&, const CreateLink&) = default;
};
QM_DESCRIBE(CreateLink,
            record("CreateLink", field("author", &CreateLink::author), field("timestamp", &CreateLink::timestamp),
                   field("action_seq", &CreateLink::action_seq), field("prev_action", &CreateLink::prev_action),
                   field("base_address", &CreateLink::base_address),
                   field("target_address", &CreateLink::target_address),
                   field("zome_index", &CreateLink::zome_index), field("link_type", &CreateLink::link_type),
                   field("tag", &CreateLink::tag), field("weight", &CreateLink::weight)))

struct DeleteLink {
  AgentPubKey author;
  Timestamp timestamp;
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  AnyLinkableHash base_address;
  // An action hash, unlike base_address, which may be any linkable hash.
  ActionHash link_add_address;
  friend bool operator==(const DeleteLink&, const DeleteLink&) = default;
};
QM_DESCRIBE(DeleteLink,
            record("DeleteLink", field("author", &DeleteLink::author), field("timestamp", &DeleteLink::timestamp),
                   field("action_seq", &DeleteLink::action_seq), field("prev_action", &DeleteLink::prev_action),
                   field("base_address", &DeleteLink::base_address),
                   field("link_add_address", &DeleteLink::link_add_address)))

struct OpenChain {
  AgentPubKey author;
  Timestamp timestamp;
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  DnaHash prev_dna_hash;
  friend bool operator==(const OpenChain&, const OpenChain&) = default;
};
QM_DESCRIBE(OpenChain,
            record("OpenChain", field("author", &OpenChain::author), field("timestamp", &OpenChain::timestamp),
                   field("action_seq", &OpenChain::action_seq), field("prev_action", &OpenChain::prev_action),
                   field("prev_dna_hash", &OpenChain::prev_dna_hash)))

struct CloseChain {
  AgentPubKey author;
  Timestamp timestamp;
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  DnaHash new_dna_hash;
  friend bool operator==(const CloseChain&, const CloseChain&) = default;
};
QM_DESCRIBE(CloseChain,
            record("CloseChain", field("author", &CloseChain::author), field("timestamp", &CloseChain::timestamp),
                   field("action_seq", &CloseChain::action_seq), field("prev_action", &CloseChain::prev_action),
                   field("new_dna_hash", &CloseChain::new_dna_hash)))

struct Create {
  AgentPubKey author;
  Timestamp timestamp;
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  EntryType entry_type;
  EntryHash entry_hash;
  EntryRateWeight weight;
  friend bool operator==(const Create&, const Create&) = default;
};
QM_DESCRIBE(Create, record("Create", field("author", &Create::author), field("timestamp", &Create::timestamp),
                           field("action_seq", &Create::action_seq), field("prev_action", &Create::prev_action),
                           field("entry_type", &Create::entry_type), field("entry_hash", &Create::entry_hash),
                           field("weight", &Create::weight)))

struct Update {
  AgentPubKey author;
  Timestamp timestamp;
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  // The original is named twice, by action hash and by entry hash; nothing here checks that the
  // two agree.
  ActionHash original_action_address;
  EntryHash original_entry_address;
  EntryType entry_type;
  EntryHash entry_hash;
  EntryRateWeight weight;
  friend bool operator==(const Update&, const Update&) = default;
};
QM_DESCRIBE(Update, record("Update", field("author", &Update::author), field("timestamp", &Update::timestamp),
                           field("action_seq", &Update::action_seq), field("prev_action", &Update::prev_action),
                           field("original_action_address", &Update::original_action_address),
                           field("original_entry_address", &Update::original_entry_address),
                           field("entry_type", &Update::entry_type), field("entry_hash", &Update::entry_hash),
                           field("weight", &Update::weight)))

struct Delete {
  AgentPubKey author;
  Timestamp timestamp;
  std::uint32_t action_seq = 0;
  ActionHash prev_action;
  // As in Update, the target is named by both its action hash and its entry hash, and the pair is
  // carried unchecked.
  ActionHash deletes_address;
  EntryHash deletes_entry_address;
  // Like CreateLink, Delete carries a RateWeight rather than the EntryRateWeight of Create and
  // Update.
  RateWeight weight;
  friend bool operator==(const Delete&, const Delete&) = default;
};
QM_DESCRIBE(Delete, record("Delete", field("author", &Delete::author), field("timestamp", &Delete::timestamp),
                           field("action_seq", &Delete::action_seq), field("prev_action", &Delete::prev_action),
                           field("deletes_address", &Delete::deletes_address),
                           field("deletes_entry_address", &Delete::deletes_entry_address),
                           field("weight", &Delete::weight)))

// One kind of action as the alternative of a union: the kind's record, named after the kind.
// Its debug text is the kind's name with the record's text in parentheses, "Dna(Dna { .. })".
template <class K>
struct ActionKind {
  // The only member; ActionKind adds a name, not data.
  K record;
  friend bool operator==(const ActionKind&, const ActionKind&) = default;
};
template <class K>
constexpr auto describe(sb::tag<ActionKind<K>>) {
  // The newtype takes its name from K's description, so ActionKind<Dna> is named "Dna"; changing a
  // kind's record string also renames its union alternative.
  return sb::dsl::newtype(sb::description<K>().name, &ActionKind<K>::record);
}

// `Action`: the ten kinds in their wire order (the index a tag may give instead of the name).
struct Action : sb::Union<ActionKind<Dna>, ActionKind<AgentValidationPkg>, ActionKind<InitZomesComplete>,
                          ActionKind<CreateLink>, ActionKind<DeleteLink>, ActionKind<OpenChain>,
                          ActionKind<CloseChain>, ActionKind<Create>, ActionKind<Update>, ActionKind<Delete>> {
  using Union::Union;
  template <class K>
  static Action of(K record) {
    // K is deduced from the argument, so Action::of(Create{...}) selects the ActionKind<Create>
    // alternative; the record is moved in, not copied.
    return Action(ActionKind<K>{std::move(record)});
  }
  // The kind's record when the action is of kind K.
  template <class K>
  const K* get_if() const {
    // std::get_if gives null when the action holds another kind, and that null is passed on below.
    const auto* k = std::get_if<ActionKind<K>>(&as_variant());
    // The pointer points into this action and stays valid only while the action lives and keeps
    // its kind.
    return k ? &k->record : nullptr;
  }
  friend bool operator==(const Action&, const Action&) = default;
};
// The names must stay in the order of the alternatives above, because a tag given as an index
// picks the alternative by position; internal("type") puts the tag beside the record's fields in
// one map.
QM_DESCRIBE(Action, one_of("Action", "Dna", "AgentValidationPkg", "InitZomesComplete", "CreateLink", "DeleteLink",
                           "OpenChain", "CloseChain", "Create", "Update", "Delete")
                        .internal("type"))

// `ActionType`: the names of the kinds, in an order of their own.
enum class ActionType : std::uint8_t {
  // This order differs from Action's: ActionType::CreateLink is 8 here, but CreateLink is
  // alternative 3 of Action, so an enum value cannot serve as a union index.
  Dna,
  AgentValidationPkg,
  InitZomesComplete,
  OpenChain,
  CloseChain,
  Create,
  Update,
  Delete,
  CreateLink,
  DeleteLink,
};
// The kind's name; also the display and debug text.
std::string_view action_type_name(ActionType t);
// Copies the name into a new string.
inline std::string display(ActionType t) { return std::string(action_type_name(t)); }
// Appends the bare name, with no quotes or parentheses.
inline void debug_fmt(std::string& out, ActionType t) { out += action_type_name(t); }

}  // namespace quillmesh_integrity_types
