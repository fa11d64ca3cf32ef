#include "quillmesh_conductor_standin/zome_call.hpp"

#include <sodium.h>

#include <algorithm>

namespace quillmesh_conductor_standin {

ZomeCallUnsigned unsigned_part(const ZomeCall& c) {
  return ZomeCallUnsigned{c.provenance, c.cell_id, c.zome_name, c.fn_name, c.cap_secret, c.payload, c.nonce, c.expires_at};
}

sb::EncodeResult signing_bytes(const ZomeCallUnsigned& call) { return sb::encode(call); }

qm::Result<std::array<std::uint8_t, 32>, sb::SerializedBytesError> signing_digest(const ZomeCallUnsigned& call) {
  auto bytes = signing_bytes(call);
  if (!bytes) return qm::Err(std::move(bytes).error());
  auto digest = quill_hash::blake2b_n(bytes->bytes, 32);
  std::array<std::uint8_t, 32> out{};
  // A 32-byte digest is always available; the check only keeps the copy honest.
  if (!digest || digest->size() != out.size()) return qm::Err(sb::SerializedBytesError::serialize("BLAKE2b failed"));
  std::copy(digest->begin(), digest->end(), out.begin());
  return out;
}

qm::Result<qm::Unit, std::string> verify_signature(const ZomeCall& call) {
  if (sodium_init() < 0) return qm::Err(std::string("the signature cannot be checked: libsodium did not start"));
  auto digest = signing_digest(unsigned_part(call));
  if (!digest) return qm::Err("the signing bytes cannot be rebuilt: " + digest.error().text);
  const auto key = call.provenance.core();
  if (crypto_sign_verify_detached(call.signature.bytes.data(), digest->data(), digest->size(), key.data()) != 0) {
    return qm::Err(std::string("the signature does not match the call and its provenance key"));
  }
  return qm::Unit{};
}

}  // namespace quillmesh_conductor_standin
