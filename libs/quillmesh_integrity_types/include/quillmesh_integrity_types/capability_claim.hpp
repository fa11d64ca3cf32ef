#pragma once
// `CapClaim`: what an agent keeps on its chain after another agent granted it a capability.

#include <string>

#include "quill_hash/hash_codec.hpp"
#include "quillmesh_integrity_types/capability_secret.hpp"

namespace quillmesh_integrity_types {

struct CapClaim {
  std::string tag;
  quill_hash::AgentPubKey grantor;
  CapSecret secret;
  friend bool operator==(const CapClaim&, const CapClaim&) = default;
};
QM_DESCRIBE(CapClaim, record("CapClaim", field("tag", &CapClaim::tag), field("grantor", &CapClaim::grantor),
                             field("secret", &CapClaim::secret)))

}  // namespace quillmesh_integrity_types
