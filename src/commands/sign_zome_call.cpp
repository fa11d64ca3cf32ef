/*
 * Reads the UI's unsigned zome call from the command's JSON argument, signs it through the shared
 * keystore client and answers with the signed call as JSON text. `read_sign_zome_call_args` finds
 * the argument key and turns reader exceptions into the argument-error text, and `read_web` walks
 * `kFields` for both the object and the array form. `sign_zome_call` then converts the record,
 * signs under the client's mutex through `sign_digest`, and formats the result with
 * `zome_call_json`. The lock is the only shared state, and it is held just while the digest is
 * made and the keystore answers.
 */
#include "commands/sign_zome_call.hpp"

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>
#include <qm_shell/commands.hpp>

#include "quill_hash/json.hpp"
#include "quillmesh_integrity_types/json.hpp"
#include "quillmesh_keystore/agent_pubkey_ext.hpp"
#include "shared_state.hpp"

namespace quillmesh_marjoram::commands {

namespace {

namespace sb = quillmesh_serialized_bytes;
namespace ij = quillmesh_integrity_types::json;
namespace qj = quillmesh::json;
using nlohmann::json;
using quillmesh_zome_types::ZomeCall;
using quillmesh_zome_types::ZomeCallUnsigned;
using Web = ZomeCallUnsignedWeb;

constexpr std::string_view kCommand = "sign_zome_call";
constexpr std::string_view kArgKey = "zomeCallUnsigned";
// The record's name as it appears in type and length errors.
constexpr std::string_view kRecord = "struct ZomeCallUnsignedWeb";
// What a bad nonce is reported against, since the nonce is read as a fixed 32-byte array.
constexpr std::string_view kNonceExpecting = "an array of length 32";
constexpr std::string_view kFailed = "Failed to sign zome call: ";

// The record's fields in their order: the object's keys and the array's positions.
struct FieldReader {
  std::string_view key;
  bool may_be_absent;  // from the object form only; the array form always has all eight
  void (*read)(const json& j, Web& out);
};
// The order of these entries is the array form's positions: swapping two entries changes which
// array element feeds which field, while the object form does not depend on it.
constexpr FieldReader kFields[] = {
    {"provenance", false, [](const json& j, Web& w) { w.provenance = qj::read_hash<quill_hash::primitive::Agent>(j); }},
    {"cell_id", false, [](const json& j, Web& w) { w.cell_id = qj::read_cell_id(j); }},
    {"zome_name", false, [](const json& j, Web& w) { w.zome_name = ij::read_zome_name(j); }},
    {"fn_name", false, [](const json& j, Web& w) { w.fn_name = ij::read_function_name(j); }},
    {"cap_secret", true, [](const json& j, Web& w) { w.cap_secret = ij::read_cap_secret_opt(j); }},
    {"payload", false, [](const json& j, Web& w) { w.payload = ij::read_extern_io(j); }},
    {"nonce", false, [](const json& j, Web& w) { ij::read_byte_array(j, w.nonce.bytes, kNonceExpecting); }},
    {"expires_at", false, [](const json& j, Web& w) { w.expires_at = qj::read_timestamp(j); }},
};
// Eight, the exact length the array form must have.
constexpr std::size_t kFieldCount = std::size(kFields);

// Throws `sb::DecodeError` with the reader's message at the first field that fails.
Web read_web(const json& j) {
  Web w;
  // Object form: keys are looked up one by one in table order, so extra keys are never visited and
  // are ignored.
  if (j.is_object()) {
    for (const auto& f : kFields) {
      const auto it = j.find(f.key);
      if (it == j.end()) {
        if (f.may_be_absent) continue;
        sb::err::missing_field(f.key);
      }
      f.read(*it, w);
    }
    return w;
  }
  if (j.is_array()) {
    const std::size_t n = j.size();
    // Elements are read before the length is checked, so a bad element in a short array reports
    // its own error first. With 5 valid elements, 5 fields are filled and then the length error
    // names 5 against the eight expected. With 9 elements, all eight fields are read and then it
    // fails with "fewer elements in array".
    for (std::size_t i = 0; i < kFieldCount && i < n; ++i) kFields[i].read(j[i], w);
    if (n < kFieldCount) sb::err::invalid_length(n, std::string(kRecord) + " with " + sb::err::elements(kFieldCount));
    if (n > kFieldCount) sb::err::invalid_length(n, "fewer elements in array");
    return w;
  }
  // Neither an object nor an array: the error names the JSON type that was found and the record
  // that was expected.
  sb::err::invalid_type(qj::found(j), kRecord);
}

std::string arg_error(std::string_view reader_message) {
  return qm::shell::invalid_args_text(kCommand, kArgKey, reader_message);
}

// Steps that run under the lock: the digest of the signing bytes, then the keystore's signature
// of it. The failure is the cause's text.
qm::async::Task<qm::Result<quillmesh::Signature, std::string>> sign_digest(const quillmesh_keystore::MetaOrielClient& client,
                                                                           const ZomeCallUnsigned& call) {
  // Making the signing digest can itself fail, before the keystore is ever asked.
  auto digest = quillmesh_zome_types::signing_digest(call);
  if (!digest) co_return qm::Err(digest.error().display());
  // The keystore takes the bytes as shared, immutable data, so the digest is copied into a fresh
  // buffer.
  auto data = std::make_shared<const sb::Bytes>(digest->begin(), digest->end());
  // Signed with the key the call names as its provenance.
  auto signature = co_await quillmesh_keystore::sign_raw(call.provenance, client, std::move(data));
  if (!signature) co_return qm::Err(signature.error().display());
  co_return *signature;
}

}  // namespace

quillmesh_zome_types::ZomeCallUnsigned ZomeCallUnsignedWeb::into_unsigned() && {
  // Fields go over positionally in the record's order; the nonce and timestamp are copied rather
  // than moved.
  return ZomeCallUnsigned{std::move(provenance), std::move(cell_id), std::move(zome_name), std::move(fn_name),
                          std::move(cap_secret), std::move(payload), nonce,                expires_at};
}

qm::Result<ZomeCallUnsignedWeb, std::string> read_sign_zome_call_args(const json& args) {
  // `find` is used only on an object, so for any other JSON type the iterator is `end()` and the
  // same missing-key text is returned.
  const auto it = args.is_object() ? args.find(kArgKey) : args.end();
  if (!args.is_object() || it == args.end()) {
    return qm::Err(arg_error("command " + std::string(kCommand) + " missing required key " + std::string(kArgKey)));
  }
  try {
    return read_web(*it);
  } catch (const sb::DecodeError& e) {
    return qm::Err(arg_error(e.message()));
  }
}

std::string zome_call_json(const ZomeCall& call) {
  std::string out;
  // A size hint only: each payload byte prints as at most "255,", 4 characters, so a 100-byte
  // payload adds 400 to the fixed 1024 and the two names.
  out.reserve(1024 + 4 * call.payload.bytes.size() + call.zome_name.text.size() + call.fn_name.text.size());
  const auto key = [&out](std::string_view k) {
    // The first key opens the object with `{"` and every later key adds `,"`, so nothing may be
    // written to `out` before the first `key` call.
    out += out.empty() ? "{\"" : ",\"";
    out += k;
    out += "\":";
  };
  key("cell_id");
  out += '[';
  ij::write_byte_array(out, call.cell_id.dna_hash.raw());
  out += ',';
  ij::write_byte_array(out, call.cell_id.agent_pub_key.raw());
  out += ']';
  key("zome_name");
  ij::write(out, call.zome_name);
  key("fn_name");
  ij::write(out, call.fn_name);
  key("payload");
  ij::write(out, call.payload);
  key("cap_secret");
  ij::write(out, call.cap_secret);
  key("provenance");
  ij::write_byte_array(out, call.provenance.raw());
  key("signature");
  ij::write_byte_array(out, call.signature.bytes);
  key("nonce");
  ij::write_byte_array(out, call.nonce.bytes);
  key("expires_at");
  // The timestamp is written as a bare integer count of microseconds.
  out += std::to_string(call.expires_at.micros);
  out += '}';
  return out;
}

qm::async::Task<qm::Result<std::string, std::string>> sign_zome_call(SharedKeystoreClient& keystore, const json& args) {
  auto web = read_sign_zome_call_args(args);
  if (!web) co_return qm::Err(std::move(web).error());
  // The record is consumed here, and `call` is later moved into the signed call.
  ZomeCallUnsigned call = std::move(*web).into_unsigned();

  // Declared outside the block so that the guard is released when the block closes; it is filled
  // exactly once inside.
  std::optional<qm::Result<quillmesh::Signature, std::string>> signature;
  {
    // One signing at a time, in the order the lock is granted; held until the keystore has
    // answered, whatever it answered.
    auto guard = co_await keystore.mutex.lock();
    signature.emplace(co_await sign_digest(keystore.client, call));
  }
  // The lock is already released, so a failure or the JSON formatting never holds up the next
  // signing.
  if (!*signature) co_return qm::Err(std::string(kFailed) + signature->error());
  co_return zome_call_json(quillmesh_zome_types::signed_call(std::move(call), signature->value()));
}

}  // namespace quillmesh_marjoram::commands
