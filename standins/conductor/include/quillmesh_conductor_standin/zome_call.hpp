#pragma once
// The zome call as it reaches an app interface, signed, and the unsigned call whose signing
// bytes the provenance key signed: their BLAKE2b-256 digest.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "qm_common/result.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quill_hash/primitives.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_integrity_types/capability_secret.hpp"
#include "quillmesh_integrity_types/zome.hpp"
#include "quillmesh_integrity_types/zome_io.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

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

// The 32 bytes a caller picks for each call; one binary.
struct Nonce256Bits {
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const Nonce256Bits&, const Nonce256Bits&) = default;
};
inline void wire_write(sb::Writer& w, const Nonce256Bits& n) { w.bin(n.bytes); }
inline Nonce256Bits wire_read(sb::Reader& r, sb::tag<Nonce256Bits>) {
  Nonce256Bits n;
  quillmesh::read_sized(r, n.bytes.data(), n.bytes.size());
  return n;
}
inline Nonce256Bits wire_read(const sb::Value& v, sb::tag<Nonce256Bits>) {
  Nonce256Bits n;
  quillmesh::read_sized(v, n.bytes.data(), n.bytes.size());
  return n;
}
inline void debug_fmt(std::string& out, const Nonce256Bits& n) { quillmesh::debug_hex(out, n.bytes.data(), n.bytes.size()); }

// The unsigned call, in the field order its signing bytes have.
struct ZomeCallUnsigned {
  AgentPubKey provenance;
  CellId cell_id;
  ZomeName zome_name;
  FunctionName fn_name;
  std::optional<CapSecret> cap_secret;
  ExternIO payload;
  Nonce256Bits nonce;
  Timestamp expires_at;
  friend bool operator==(const ZomeCallUnsigned&, const ZomeCallUnsigned&) = default;
};
QM_DESCRIBE(ZomeCallUnsigned, record("ZomeCallUnsigned",
    field("provenance", &ZomeCallUnsigned::provenance),
    field("cell_id", &ZomeCallUnsigned::cell_id),
    field("zome_name", &ZomeCallUnsigned::zome_name),
    field("fn_name", &ZomeCallUnsigned::fn_name),
    field("cap_secret", &ZomeCallUnsigned::cap_secret),
    field("payload", &ZomeCallUnsigned::payload),
    field("nonce", &ZomeCallUnsigned::nonce),
    field("expires_at", &ZomeCallUnsigned::expires_at)))

// The signed call, in the field order the UI sends it.
struct ZomeCall {
  CellId cell_id;
  ZomeName zome_name;
  FunctionName fn_name;
  ExternIO payload;
  std::optional<CapSecret> cap_secret;
  AgentPubKey provenance;
  Signature signature;
  Nonce256Bits nonce;
  Timestamp expires_at;
  friend bool operator==(const ZomeCall&, const ZomeCall&) = default;
};
QM_DESCRIBE(ZomeCall, record("ZomeCall",
    field("cell_id", &ZomeCall::cell_id),
    field("zome_name", &ZomeCall::zome_name),
    field("fn_name", &ZomeCall::fn_name),
    field("payload", &ZomeCall::payload),
    field("cap_secret", &ZomeCall::cap_secret),
    field("provenance", &ZomeCall::provenance),
    field("signature", &ZomeCall::signature),
    field("nonce", &ZomeCall::nonce),
    field("expires_at", &ZomeCall::expires_at)))

// The unsigned call a signed one was made from (every field but the signature).
ZomeCallUnsigned unsigned_part(const ZomeCall& call);

// The signing bytes: the unsigned call as a MessagePack map of its eight fields by name.
sb::EncodeResult signing_bytes(const ZomeCallUnsigned& call);

// BLAKE2b-256 of the signing bytes: what the provenance key signs.
qm::Result<std::array<std::uint8_t, 32>, sb::SerializedBytesError> signing_digest(const ZomeCallUnsigned& call);

// Checks the call's Ed25519 signature against its provenance key over the digest of the
// rebuilt signing bytes; the failure says why.
qm::Result<qm::Unit, std::string> verify_signature(const ZomeCall& call);

}  // namespace quillmesh_conductor_standin
