#pragma once
// `sign_zome_call`: the UI hands over an unsigned zome call, the keystore signs the digest of its
// signing bytes with the call's provenance key, and the UI gets the signed call back as JSON.
// Neither the argument nor the answer is ever logged: both may carry a capability secret.

#include <utility>  // before the run time's coroutine headers

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>
#include <qm_common/result.hpp>
#include <qm_common/task.hpp>

#include "quillmesh_zome_types/zome_io.hpp"

namespace quillmesh_marjoram {
struct SharedKeystoreClient;
}

namespace quillmesh_marjoram::commands {

// The command's argument record as the UI sends it, under the key "zomeCallUnsigned": either an
// object of these keys (any order, unknown keys ignored, `cap_secret` may be left out) or an
// array of exactly these eight values in this order.
struct ZomeCallUnsignedWeb {
  quill_hash::AgentPubKey provenance;          // the text form or 39 numbers
  quillmesh::CellId cell_id;                   // [DNA hash, agent key]
  quillmesh_integrity_types::ZomeName zome_name;
  quillmesh_integrity_types::FunctionName fn_name;
  std::optional<quillmesh_integrity_types::CapSecret> cap_secret;  // null (or absent) for none
  quillmesh_integrity_types::ExternIO payload;  // numbers 0 to 255, or a string's UTF-8 bytes
  quillmesh_zome_types::ZomeCallNonce nonce;    // exactly 32 numbers
  quillmesh::Timestamp expires_at;              // microseconds

  quillmesh_zome_types::ZomeCallUnsigned into_unsigned() &&;
};

// Reads `zomeCallUnsigned` from the command's argument object. The failure is the text the call
// is rejected with: "invalid args `zomeCallUnsigned` for command `sign_zome_call`: " and the
// reader's message.
qm::Result<ZomeCallUnsignedWeb, std::string> read_sign_zome_call_args(const nlohmann::json& args);

// The signed call as the JSON text of the answer: its nine keys in order, every byte field as an
// array of numbers, hashes in their 39-byte form, an absent secret as null.
std::string zome_call_json(const quillmesh_zome_types::ZomeCall& call);

// The whole command: reads the argument, then, holding the keystore client's lock, encodes and
// hashes the call and has the keystore sign the digest; answers with `zome_call_json` or
// rejects with the argument error or "Failed to sign zome call: <cause>". `args` must outlive
// the task (the caller keeps the invocation's argument until the task ends).
qm::async::Task<qm::Result<std::string, std::string>> sign_zome_call(SharedKeystoreClient& keystore,
                                                                      const nlohmann::json& args);

}  // namespace quillmesh_marjoram::commands
