#pragma once
// `Record`: one element of a source chain: the signed, hashed action and the action's entry
// (or why none comes with it). Records are only written (the graft-records request, one record
// after another in a list); the entry part alone is also read inside DHT operations.

#include "quill_hash/quill_hashed.hpp"
#include "quill_hash/signature.hpp"
#include "quillmesh_integrity_types/action.hpp"
#include "quillmesh_integrity_types/entry.hpp"

namespace quillmesh_integrity_types {

namespace record_entry {
struct Present {
  Entry entry;
  friend bool operator==(const Present&, const Present&) = default;
};
QM_DESCRIBE(Present, newtype("Present", &Present::entry))
// The entry exists but is private to its author.
struct Hidden {
  friend bool operator==(Hidden, Hidden) = default;
};
QM_DESCRIBE(Hidden, unit("Hidden"))
// The action has no entry.
struct NA {
  friend bool operator==(NA, NA) = default;
};
QM_DESCRIBE(NA, unit("NA"))
// The entry should exist but is not held here.
struct NotStored {
  friend bool operator==(NotStored, NotStored) = default;
};
QM_DESCRIBE(NotStored, unit("NotStored"))
}  // namespace record_entry

struct RecordEntry : sb::Union<record_entry::Present, record_entry::Hidden, record_entry::NA, record_entry::NotStored> {
  using Union::Union;
  friend bool operator==(const RecordEntry&, const RecordEntry&) = default;
};
QM_DESCRIBE(RecordEntry, one_of("RecordEntry", "Present", "Hidden", "NA", "NotStored"))

// A content value with its action hash and its author's signature.
template <class C>
struct SignedHashed {
  quillmesh::QuillHashed<C, ActionHash> hashed;
  quillmesh::Signature signature;
};
template <class C>
constexpr auto describe(sb::tag<SignedHashed<C>>) {
  using namespace sb::dsl;
  using S = SignedHashed<C>;
  return record("SignedHashed", field("hashed", &S::hashed), field("signature", &S::signature));
}
using SignedActionHashed = SignedHashed<Action>;

struct Record {
  SignedActionHashed signed_action;
  RecordEntry entry;
};
QM_DESCRIBE(Record, record("Record", field("signed_action", &Record::signed_action), field("entry", &Record::entry)))

}  // namespace quillmesh_integrity_types
