#pragma once
// `Entry`: the content a `Create` or `Update` brings onto a chain. Written as the map
// {"entry_type": <variant name>, "entry": <payload>}; read with the two keys in either order.

#include <memory>

#include "quill_hash/hash_codec.hpp"
#include "quillmesh_integrity_types/capability_claim.hpp"
#include "quillmesh_integrity_types/capability_grant.hpp"
#include "quillmesh_integrity_types/countersigning.hpp"
#include "quillmesh_integrity_types/entry_app_entry_bytes.hpp"

namespace quillmesh_integrity_types {

namespace entry {
struct Agent {
  quill_hash::AgentPubKey key;
  friend bool operator==(const Agent&, const Agent&) = default;
};
QM_DESCRIBE(Agent, newtype("Agent", &Agent::key))

struct App {
  AppEntryBytes bytes;
  friend bool operator==(const App&, const App&) = default;
};
QM_DESCRIBE(App, newtype("App", &App::bytes))

// The session data sits in an allocation of its own, shared by copies of the entry; it is
// never null and is not changed once the entry is built.
struct CounterSign {
  std::shared_ptr<CounterSigningSessionData> session_data = std::make_shared<CounterSigningSessionData>();
  AppEntryBytes bytes;
  // Compares the session data, not where it lies.
  friend bool operator==(const CounterSign& a, const CounterSign& b) {
    return *a.session_data == *b.session_data && a.bytes == b.bytes;
  }
};
QM_DESCRIBE(CounterSign, tuple_record("CounterSign", &CounterSign::session_data, &CounterSign::bytes))

struct CapClaim {
  ::quillmesh_integrity_types::CapClaim claim;
  friend bool operator==(const CapClaim&, const CapClaim&) = default;
};
QM_DESCRIBE(CapClaim, newtype("CapClaim", &CapClaim::claim))

struct CapGrant {
  ZomeCallCapGrant grant;
  friend bool operator==(const CapGrant&, const CapGrant&) = default;
};
QM_DESCRIBE(CapGrant, newtype("CapGrant", &CapGrant::grant))
}  // namespace entry

struct Entry : sb::Union<entry::Agent, entry::App, entry::CounterSign, entry::CapClaim, entry::CapGrant> {
  using Union::Union;
  friend bool operator==(const Entry&, const Entry&) = default;
};
QM_DESCRIBE(Entry, one_of("Entry", "Agent", "App", "CounterSign", "CapClaim", "CapGrant").adjacent("entry_type", "entry"))
// The readers: the description gives the writer and the debug text; the tag and the payload may
// come in either order, and a payload met before its tag is read from its buffered copy.
Entry wire_read(sb::Reader& r, sb::tag<Entry>);
Entry wire_read(const sb::Value& v, sb::tag<Entry>);

}  // namespace quillmesh_integrity_types
