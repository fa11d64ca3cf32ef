#pragma once
// `ZomeCallCapGrant`: which zome functions may be called under a capability (`GrantedFunctions`)
// and who may call them (`CapAccess`). Both sets keep their elements in ascending byte order,
// so a grant is always written the same way.

#include <set>
#include <string>
#include <utility>

#include "quill_hash/hash_codec.hpp"
#include "quillmesh_integrity_types/capability_secret.hpp"
#include "quillmesh_integrity_types/zome.hpp"

namespace quillmesh_integrity_types {

namespace cap_access {
struct Unrestricted {
  friend bool operator==(Unrestricted, Unrestricted) = default;
};
QM_DESCRIBE(Unrestricted, unit("Unrestricted"))

struct Transferable {
  CapSecret secret;
  friend bool operator==(const Transferable&, const Transferable&) = default;
};
QM_DESCRIBE(Transferable, record("Transferable", field("secret", &Transferable::secret)))

struct Assigned {
  CapSecret secret;
  std::set<quill_hash::AgentPubKey> assignees;
  friend bool operator==(const Assigned&, const Assigned&) = default;
};
QM_DESCRIBE(Assigned, record("Assigned", field("secret", &Assigned::secret), field("assignees", &Assigned::assignees)))
}  // namespace cap_access

struct CapAccess : sb::Union<cap_access::Unrestricted, cap_access::Transferable, cap_access::Assigned> {
  using Union::Union;
  friend bool operator==(const CapAccess&, const CapAccess&) = default;
};
QM_DESCRIBE(CapAccess, one_of("CapAccess", "Unrestricted", "Transferable", "Assigned"))
// Buffered, the struct variants keep rules of their own: an empty array is no record at all
// and an array longer than the record is refused before anything else.
CapAccess wire_read(const sb::Value& v, sb::tag<CapAccess>);

// One function a grant covers: the zome, then the function.
using GrantedFunction = std::pair<ZomeName, FunctionName>;

namespace granted_functions {
struct All {
  friend bool operator==(All, All) = default;
};
QM_DESCRIBE(All, unit("All"))

struct Listed {
  std::set<GrantedFunction> functions;
  friend bool operator==(const Listed&, const Listed&) = default;
};
QM_DESCRIBE(Listed, newtype("Listed", &Listed::functions))
}  // namespace granted_functions

// `Listed` with an empty set covers nothing; only `All` covers everything.
struct GrantedFunctions : sb::Union<granted_functions::All, granted_functions::Listed> {
  using Union::Union;
  friend bool operator==(const GrantedFunctions&, const GrantedFunctions&) = default;
};
QM_DESCRIBE(GrantedFunctions, one_of("GrantedFunctions", "All", "Listed"))

struct ZomeCallCapGrant {
  std::string tag;
  CapAccess access;
  GrantedFunctions functions;
  friend bool operator==(const ZomeCallCapGrant&, const ZomeCallCapGrant&) = default;
};
QM_DESCRIBE(ZomeCallCapGrant,
            record("ZomeCallCapGrant", field("tag", &ZomeCallCapGrant::tag),
                   field("access", &ZomeCallCapGrant::access), field("functions", &ZomeCallCapGrant::functions)))

}  // namespace quillmesh_integrity_types
