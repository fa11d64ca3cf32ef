#pragma once
// The zome call: the unsigned call with its signing bytes and their digest, which the calling
// agent's key signs, and the signed call that reaches an app interface. Also
// `HostFnApiError`, an error raised inside a host function that zome code called.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "qm_common/result.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quill_hash/cell_id.hpp"
#include "quill_hash/secure_primitive.hpp"
#include "quill_hash/signature.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_integrity_types/capability_secret.hpp"
#include "quillmesh_integrity_types/zome.hpp"
#include "quillmesh_integrity_types/zome_io.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_zome_types {

namespace sb = quillmesh_serialized_bytes;
using quill_hash::AgentPubKey;
using quillmesh::CellId;
using quillmesh::Signature;
using quillmesh::Timestamp;
using quillmesh_integrity_types::CapSecret;
using quillmesh_integrity_types::ExternIO;
using quillmesh_integrity_types::FunctionName;
using quillmesh_integrity_types::ZomeName;

// The 32 bytes a caller picks for each call, so that no signed call can be replayed. One binary
// on the wire; printed as its bytes in decimal.
struct ZomeCallNonce {
  static constexpr std::size_t kSize = 32;
  std::array<std::uint8_t, kSize> bytes{};
  friend bool operator==(const ZomeCallNonce&, const ZomeCallNonce&) = default;
};
inline void wire_write(sb::Writer& w, const ZomeCallNonce& n) { w.bin(n.bytes); }
inline ZomeCallNonce wire_read(sb::Reader& r, sb::tag<ZomeCallNonce>) {
  ZomeCallNonce n;
  quillmesh::read_sized(r, n.bytes.data(), n.bytes.size());
  return n;
}
inline ZomeCallNonce wire_read(const sb::Value& v, sb::tag<ZomeCallNonce>) {
  ZomeCallNonce n;
  quillmesh::read_sized(v, n.bytes.data(), n.bytes.size());
  return n;
}
inline void debug_fmt(std::string& out, const ZomeCallNonce& n) { sb::debug_byte_list(out, n.bytes); }

// The unsigned call. Its signing bytes are this record as a map of its eight fields by name,
// in this order, an absent secret as nil: any other order or form changes the digest.
struct ZomeCallUnsigned {
  AgentPubKey provenance;
  CellId cell_id;
  ZomeName zome_name;
  FunctionName fn_name;
  std::optional<CapSecret> cap_secret;
  ExternIO payload;
  ZomeCallNonce nonce;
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

// The BLAKE2b-256 digest of the signing bytes: what the provenance key signs.
using ZomeCallDigest = std::array<std::uint8_t, 32>;

// The signing bytes: the MessagePack map of the eight fields.
sb::EncodeResult signing_bytes(const ZomeCallUnsigned& call);
// Their digest, or the writer's error (which writing into memory never gives).
qm::Result<ZomeCallDigest, sb::SerializedBytesError> signing_digest(const ZomeCallUnsigned& call);

// The signed call, in the field order the UI sends it.
struct ZomeCall {
  CellId cell_id;
  ZomeName zome_name;
  FunctionName fn_name;
  ExternIO payload;
  std::optional<CapSecret> cap_secret;
  AgentPubKey provenance;
  Signature signature;
  ZomeCallNonce nonce;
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

// The signed call of an unsigned one: its fields moved across, and the signature.
ZomeCall signed_call(ZomeCallUnsigned call, const Signature& signature);
// The unsigned call a signed one was made from (every field but the signature).
ZomeCallUnsigned unsigned_part(const ZomeCall& call);

struct HostFnApiError {
  // The host function's own error, of any kind, kept as its two texts.
  struct RibosomeError {
    std::string display;
    std::string debug;
    friend bool operator==(const RibosomeError&, const RibosomeError&) = default;
  };
  RibosomeError error;

  std::string display() const { return "Error from within host function implementation: " + error.display; }
  std::string debug() const { return "RibosomeError(" + error.debug + ")"; }
  friend bool operator==(const HostFnApiError&, const HostFnApiError&) = default;
};
inline void debug_fmt(std::string& out, const HostFnApiError& e) { out += e.debug(); }

}  // namespace quillmesh_zome_types
