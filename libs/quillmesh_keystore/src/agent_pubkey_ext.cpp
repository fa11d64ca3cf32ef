/*
 * Lets an agent key be signed for through a `MetaOrielClient`, whose `sign` applies the signing
 * deadline and asks for a check on failure.
 */
#include "quillmesh_keystore/agent_pubkey_ext.hpp"

namespace quillmesh_keystore {

Task<qm::Result<quillmesh::Signature, oka::OrielError>> sign_raw(const quillmesh::AgentPubKey& key,
                                                                 const MetaOrielClient& keystore,
                                                                 std::shared_ptr<const sb::Bytes> data) {
  return keystore.sign(key, std::move(data));
}

}  // namespace quillmesh_keystore
