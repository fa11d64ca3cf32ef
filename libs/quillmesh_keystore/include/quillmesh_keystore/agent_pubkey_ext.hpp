#pragma once
// Signing with an agent key: the keystore holds the private key and signs.

#include <memory>

#include "quillmesh_keystore/meta_oriel_client.hpp"

namespace quillmesh_keystore {

// Asks the keystore to sign `data` with the private key of `key` (its 32-byte core is the
// public key the keystore knows). The current connection and a check sender are taken at the
// call; the task owns its copies. Bounded by the client's signing deadline (30 s from the
// task's first run: "deadline has elapsed", no check). Any other failure (transport, reply
// time-out, resError, wrong reply) asks for a connection check and is returned unchanged.
Task<qm::Result<quillmesh::Signature, oka::OrielError>> sign_raw(const quillmesh::AgentPubKey& key,
                                                                 const MetaOrielClient& keystore,
                                                                 std::shared_ptr<const sb::Bytes> data);

}  // namespace quillmesh_keystore
