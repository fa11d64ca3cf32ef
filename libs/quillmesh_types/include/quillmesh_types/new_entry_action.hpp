#pragma once
// `NewEntryAction`: the action that brought an entry onto a chain, a `Create` or an `Update`,
// as a one-entry map from the kind's name to its untagged record.

#include "quillmesh_integrity_types/action.hpp"

namespace quillmesh_types {

namespace sb = quillmesh_serialized_bytes;

struct NewEntryAction : sb::Union<quillmesh_integrity_types::ActionKind<quillmesh_integrity_types::Create>,
                                  quillmesh_integrity_types::ActionKind<quillmesh_integrity_types::Update>> {
  using Union::Union;
  template <class K>
  static NewEntryAction of(K record) {
    return NewEntryAction(quillmesh_integrity_types::ActionKind<K>{std::move(record)});
  }
  friend bool operator==(const NewEntryAction&, const NewEntryAction&) = default;
};
QM_DESCRIBE(NewEntryAction, one_of("NewEntryAction", "Create", "Update"))

}  // namespace quillmesh_types
