/*
 * Declares the tags that say what kind of entry a `Create` or `Update` brings onto a chain, and
 * the one-byte indexes and visibility that make up an application entry's definition. Each type is
 * described to the serialization layer with `QM_DESCRIBE`. The indexes are newtypes over a byte,
 * the marker structs are unit variants, and the two unions list their variant names in the order
 * of their alternatives. Equality is defaulted throughout, so two definitions match only when
 * index, zome and visibility all match.
 */
#pragma once
// What kind of entry a `Create` or `Update` brings onto a chain (`EntryType`), and for an
// application entry which definition it follows (`AppEntryDef`).

#include <cstdint>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_integrity_types {

namespace sb = quillmesh_serialized_bytes;

// One-byte indexes: the bare integer 0 to 255 on the wire.
struct EntryDefIndex {
  std::uint8_t value = 0;
  // The defaulted three-way comparison orders indexes by their byte value, from 0 up to 255.
  friend auto operator<=>(const EntryDefIndex&, const EntryDefIndex&) = default;
};
QM_DESCRIBE(EntryDefIndex, newtype("EntryDefIndex", &EntryDefIndex::value))

struct ZomeIndex {
  std::uint8_t value = 0;
  friend auto operator<=>(const ZomeIndex&, const ZomeIndex&) = default;
};
QM_DESCRIBE(ZomeIndex, newtype("ZomeIndex", &ZomeIndex::value))

namespace entry_visibility {
struct Public {
  friend bool operator==(Public, Public) = default;
};
QM_DESCRIBE(Public, unit("Public"))
struct Private {
  friend bool operator==(Private, Private) = default;
};
QM_DESCRIBE(Private, unit("Private"))
}  // namespace entry_visibility

// The names given to `one_of` below are listed in the same order as this Union's alternatives,
// `Public` then `Private`.
struct EntryVisibility : sb::Union<entry_visibility::Public, entry_visibility::Private> {
  using Union::Union;
  friend bool operator==(const EntryVisibility&, const EntryVisibility&) = default;
};
QM_DESCRIBE(EntryVisibility, one_of("EntryVisibility", "Public", "Private"))

struct AppEntryDef {
  // The record description writes the three fields in declaration order: entry_index, zome_index,
  // visibility.
  EntryDefIndex entry_index;
  ZomeIndex zome_index;
  EntryVisibility visibility;
  friend bool operator==(const AppEntryDef&, const AppEntryDef&) = default;
};
QM_DESCRIBE(AppEntryDef, record("AppEntryDef",
                                field("entry_index", &AppEntryDef::entry_index),
                                field("zome_index", &AppEntryDef::zome_index),
                                field("visibility", &AppEntryDef::visibility)))

namespace entry_type {
struct AgentPubKey {
  friend bool operator==(AgentPubKey, AgentPubKey) = default;
};
QM_DESCRIBE(AgentPubKey, unit("AgentPubKey"))
struct App {
  // `App` is the only `EntryType` alternative that carries data; the other three are bare units.
  AppEntryDef def;
  friend bool operator==(const App&, const App&) = default;
};
QM_DESCRIBE(App, newtype("App", &App::def))
struct CapClaim {
  friend bool operator==(CapClaim, CapClaim) = default;
};
QM_DESCRIBE(CapClaim, unit("CapClaim"))
struct CapGrant {
  friend bool operator==(CapGrant, CapGrant) = default;
};
QM_DESCRIBE(CapGrant, unit("CapGrant"))
}  // namespace entry_type

// The four wire names in the description that follows keep the order of these alternatives.
struct EntryType : sb::Union<entry_type::AgentPubKey, entry_type::App, entry_type::CapClaim, entry_type::CapGrant> {
  using Union::Union;
  friend bool operator==(const EntryType&, const EntryType&) = default;
};
QM_DESCRIBE(EntryType, one_of("EntryType", "AgentPubKey", "App", "CapClaim", "CapGrant"))

}  // namespace quillmesh_integrity_types
