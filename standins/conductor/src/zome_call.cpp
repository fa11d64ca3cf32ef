/*
 * Checks a zome call's Ed25519 detached signature. The digest is rebuilt from the call's unsigned
 * part and verified against the call's provenance key; any failure comes back as a message.
 */
#include "quillmesh_conductor_standin/zome_call.hpp"

#include <sodium.h>

namespace quillmesh_conductor_standin {

qm::Result<qm::Unit, std::string> verify_signature(const ZomeCall& call) {
  // libsodium must start up before it verifies anything; calling sodium_init again is harmless.
  if (sodium_init() < 0) return qm::Err(std::string("the signature cannot be checked: libsodium did not start"));
  auto digest = signing_digest(unsigned_part(call));
  if (!digest) return qm::Err("the signing bytes cannot be rebuilt: " + digest.error().text);
  const auto key = call.provenance.core();
  // A non-zero result covers both a wrong key and any change to the signed fields.
  if (crypto_sign_verify_detached(call.signature.bytes.data(), digest->data(), digest->size(), key.data()) != 0) {
    return qm::Err(std::string("the signature does not match the call and its provenance key"));
  }
  return qm::Unit{};
}

}  // namespace quillmesh_conductor_standin
