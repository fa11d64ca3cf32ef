/*
 * Builds what a caller signs for a zome call: `signing_digest` hashes the bytes from
 * `signing_bytes` with 32-byte BLAKE2b. `signed_call` and `unsigned_part` move fields one to one,
 * so a round trip gives back the same unsigned call.
 */
#include "quillmesh_zome_types/zome_io.hpp"

#include <algorithm>

#include "quill_hash/hash.hpp"

namespace quillmesh_zome_types {

sb::EncodeResult signing_bytes(const ZomeCallUnsigned& call) { return sb::encode(call); }

qm::Result<ZomeCallDigest, sb::SerializedBytesError> signing_digest(const ZomeCallUnsigned& call) {
  auto bytes = signing_bytes(call);
  // An encoding error is passed on unchanged.
  if (!bytes) return qm::Err(std::move(bytes).error());
  ZomeCallDigest out{};
  auto digest = quill_hash::blake2b_n(bytes->bytes, out.size());
  // A 32-byte digest of bytes in memory is always made; the check keeps the copy honest.
  if (!digest || digest->size() != out.size()) {
    return qm::Err(sb::SerializedBytesError::serialize("the digest of the signing bytes could not be made"));
  }
  std::copy(digest->begin(), digest->end(), out.begin());
  return out;
}

ZomeCall signed_call(ZomeCallUnsigned c, const Signature& signature) {
  // Aggregate initialization is positional, so this list must follow `ZomeCall`'s field order, and
  // the list in `unsigned_part` must follow `ZomeCallUnsigned`'s.
  return ZomeCall{std::move(c.cell_id),   std::move(c.zome_name), std::move(c.fn_name),
                  std::move(c.payload),   std::move(c.cap_secret), std::move(c.provenance),
                  signature,              c.nonce,                c.expires_at};
}

ZomeCallUnsigned unsigned_part(const ZomeCall& c) {
  return ZomeCallUnsigned{c.provenance, c.cell_id, c.zome_name, c.fn_name, c.cap_secret, c.payload, c.nonce, c.expires_at};
}

}  // namespace quillmesh_zome_types
