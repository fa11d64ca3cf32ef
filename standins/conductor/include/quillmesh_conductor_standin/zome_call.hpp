#pragma once
// The zome call as it reaches an app interface, signed, and the check of its signature: the
// provenance key must have signed the digest of the unsigned call's signing bytes.

#include <string>

#include "qm_common/result.hpp"
#include "quillmesh_zome_types/zome_io.hpp"

namespace quillmesh_conductor_standin {

namespace sb = quillmesh_serialized_bytes;
using quill_hash::AgentPubKey;
using quillmesh::CellId;
using quillmesh::Signature;
using quillmesh::Timestamp;
using quillmesh_integrity_types::CapSecret;
using quillmesh_integrity_types::ExternIO;
using quillmesh_integrity_types::FunctionName;
using quillmesh_integrity_types::ZomeName;
using quillmesh_zome_types::signing_bytes;
using quillmesh_zome_types::signing_digest;
using quillmesh_zome_types::unsigned_part;
using quillmesh_zome_types::ZomeCall;
using quillmesh_zome_types::ZomeCallUnsigned;

// Checks the call's Ed25519 signature against its provenance key over the digest of the
// rebuilt signing bytes; the failure says why.
qm::Result<qm::Unit, std::string> verify_signature(const ZomeCall& call);

}  // namespace quillmesh_conductor_standin
