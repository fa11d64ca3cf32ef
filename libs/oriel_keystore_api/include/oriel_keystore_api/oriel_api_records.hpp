/*
 * Holds the field layout of every keystore request and reply, so that `OrielApiEnum` can write and
 * read them. Each QM_DESCRIBE table picks one codec per field. A plain key uses the field type's
 * own wire form: base64url texts for `BinDataSized`, an array of two texts for
 * `EncryptedPassphrase` and `SecretData`, and a map for `OrielError`. `AsNonce` and `AsIntegers`
 * turn nonces and byte strings into integer arrays, and `key_or_default` marks the fields that may
 * be left out. The seed requests (new, import, derive) carry a `DeepLockPassphrase` with its hash
 * limits, while export, sign and the box requests carry only an `EncryptedPassphrase`.
 */
#pragma once
// The request and reply records of the keystore protocol, one short table each: the field, its
// camel-case wire key and the snake-case name its debug text shows, in wire order. Each record
// travels only as its variant of `OrielApiEnum` (oriel_api.hpp), which writes the "type" entry
// first; every record starts with `msgId`. Optional fields and the defaulted `exportable` of
// new-seed requests and seed infos are left out while absent or false.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oriel_keystore_api/encoding_types.hpp"
#include "oriel_keystore_api/error.hpp"
#include "oriel_keystore_api/oriel_store.hpp"

namespace oriel_keystore_api {

// A fresh message id: 21 characters of "_-0-9a-zA-Z" drawn from the operating system's secure
// random source. Aborts the process rather than fall back on a weaker source.
std::string new_msg_id();

// ----- error -----

struct OrielApiResError {
  std::string msg_id;
  // Written by `OrielError::write` as a map whose first entry is "error". The request routine
  // turns this reply into its error before any `try_from`, so a caller sees it as the request's
  // failure, not as a record.
  OrielError error;
  // `OrielError` equality ignores property order, so a record read back still equals the one
  // written even though reading may move the last property forward.
  friend bool operator==(const OrielApiResError&, const OrielApiResError&) = default;
};
// Variant 0 of `OrielApiEnum`, the answer to a failed request of any kind. Its variant name is
// "ResError", the record name without "OrielApi".
QM_DESCRIBE(OrielApiResError, record("OrielApiResError",
    key("msgId", "msg_id", &OrielApiResError::msg_id),
    key("error", "error", &OrielApiResError::error)))

// ----- hello -----

struct OrielApiReqHello {
  // The only field: hello asks for the server's identity and is answered by `OrielApiResHello` or
  // by a resError.
  std::string msg_id;
  friend bool operator==(const OrielApiReqHello&, const OrielApiReqHello&) = default;
};
QM_DESCRIBE(OrielApiReqHello, record("OrielApiReqHello",
    key("msgId", "msg_id", &OrielApiReqHello::msg_id)))

struct OrielApiResHello {
  std::string msg_id;
  std::string name;
  // When the connection options ask for the exact version, this text must equal
  // `kExactServerVersion`.
  std::string version;
  // Reads only as a 32-byte value, a 43-character base64url text; any other decoded length fails
  // with "invalid buffer length". A connection attempt also requires it to equal the key from the
  // URL's "k" pair.
  BinDataSized<32> server_pub_key;
  friend bool operator==(const OrielApiResHello&, const OrielApiResHello&) = default;
};
QM_DESCRIBE(OrielApiResHello, record("OrielApiResHello",
    key("msgId", "msg_id", &OrielApiResHello::msg_id),
    key("name", "name", &OrielApiResHello::name),
    key("version", "version", &OrielApiResHello::version),
    key("serverPubKey", "server_pub_key", &OrielApiResHello::server_pub_key)))

// ----- unlock -----

struct OrielApiReqUnlock {
  std::string msg_id;
  // A 64-byte passphrase sealed into a 24-byte header and 64 + 17 = 81 cipher bytes. On the wire
  // these are two base64url texts of 32 and 108 characters.
  EncryptedPassphrase passphrase;
  // A request with a fresh message id around an already encrypted passphrase.
  static OrielApiReqUnlock make(EncryptedPassphrase passphrase) { return {new_msg_id(), std::move(passphrase)}; }
  friend bool operator==(const OrielApiReqUnlock&, const OrielApiReqUnlock&) = default;
};
QM_DESCRIBE(OrielApiReqUnlock, record("OrielApiReqUnlock",
    key("msgId", "msg_id", &OrielApiReqUnlock::msg_id),
    key("passphrase", "passphrase", &OrielApiReqUnlock::passphrase)))

struct OrielApiResUnlock {
  // A bare acknowledgement: only the msgId comes back.
  std::string msg_id;
  friend bool operator==(const OrielApiResUnlock&, const OrielApiResUnlock&) = default;
};
QM_DESCRIBE(OrielApiResUnlock, record("OrielApiResUnlock",
    key("msgId", "msg_id", &OrielApiResUnlock::msg_id)))

// ----- get_entry, list_entries -----

struct OrielApiReqGetEntry {
  std::string msg_id;
  std::string tag;
  friend bool operator==(const OrielApiReqGetEntry&, const OrielApiReqGetEntry&) = default;
};
QM_DESCRIBE(OrielApiReqGetEntry, record("OrielApiReqGetEntry",
    key("msgId", "msg_id", &OrielApiReqGetEntry::msg_id),
    key("tag", "tag", &OrielApiReqGetEntry::tag)))

struct OrielApiResGetEntry {
  std::string msg_id;
  OrielEntryInfo entry_info;
  friend bool operator==(const OrielApiResGetEntry&, const OrielApiResGetEntry&) = default;
};
QM_DESCRIBE(OrielApiResGetEntry, record("OrielApiResGetEntry",
    key("msgId", "msg_id", &OrielApiResGetEntry::msg_id),
    key("entryInfo", "entry_info", &OrielApiResGetEntry::entry_info)))

struct OrielApiReqListEntries {
  std::string msg_id;
  friend bool operator==(const OrielApiReqListEntries&, const OrielApiReqListEntries&) = default;
};
QM_DESCRIBE(OrielApiReqListEntries, record("OrielApiReqListEntries",
    key("msgId", "msg_id", &OrielApiReqListEntries::msg_id)))

struct OrielApiResListEntries {
  std::string msg_id;
  std::vector<OrielEntryInfo> entry_list;
  friend bool operator==(const OrielApiResListEntries&, const OrielApiResListEntries&) = default;
};
QM_DESCRIBE(OrielApiResListEntries, record("OrielApiResListEntries",
    key("msgId", "msg_id", &OrielApiResListEntries::msg_id),
    key("entryList", "entry_list", &OrielApiResListEntries::entry_list)))

// ----- seeds -----

// A passphrase of a seed's own, with the password-hash limits the keystore protects it with.
struct DeepLockPassphrase {
  // Zero by default. Unlike the optional fields, both limits are written with a plain key, so a
  // zero limit still travels.
  std::uint32_t ops_limit = 0;
  std::uint32_t mem_limit = 0;
  // Sealed like the unlock passphrase: 64 bytes in, a 24-byte header and 81 cipher bytes out.
  EncryptedPassphrase passphrase;
  friend bool operator==(const DeepLockPassphrase&, const DeepLockPassphrase&) = default;
};
// Never a variant of `OrielApiEnum`, so its name need not start with the "OrielApi" prefix that
// the variant wrapper asserts. It appears only nested inside seed requests.
QM_DESCRIBE(DeepLockPassphrase, record("DeepLockPassphrase",
    key("opsLimit", "ops_limit", &DeepLockPassphrase::ops_limit),
    key("memLimit", "mem_limit", &DeepLockPassphrase::mem_limit),
    key("passphrase", "passphrase", &DeepLockPassphrase::passphrase)))

struct OrielApiReqNewSeed {
  std::string msg_id;
  std::string tag;
  std::optional<DeepLockPassphrase> deep_lock_passphrase;
  // Under `key_or_default`, false is the value the writer leaves out, so only a request that asks
  // for export carries this key.
  bool exportable = false;
  friend bool operator==(const OrielApiReqNewSeed&, const OrielApiReqNewSeed&) = default;
};
QM_DESCRIBE(OrielApiReqNewSeed, record("OrielApiReqNewSeed",
    key("msgId", "msg_id", &OrielApiReqNewSeed::msg_id),
    key("tag", "tag", &OrielApiReqNewSeed::tag),
    key_or_default("deepLockPassphrase", "deep_lock_passphrase", &OrielApiReqNewSeed::deep_lock_passphrase),
    key_or_default("exportable", "exportable", &OrielApiReqNewSeed::exportable)))

struct OrielApiResNewSeed {
  std::string msg_id;
  std::string tag;
  SeedInfo seed_info;
  friend bool operator==(const OrielApiResNewSeed&, const OrielApiResNewSeed&) = default;
};
QM_DESCRIBE(OrielApiResNewSeed, record("OrielApiResNewSeed",
    key("msgId", "msg_id", &OrielApiResNewSeed::msg_id),
    key("tag", "tag", &OrielApiResNewSeed::tag),
    key("seedInfo", "seed_info", &OrielApiResNewSeed::seed_info)))

struct OrielApiReqExportSeedByTag {
  std::string msg_id;
  std::string tag;
  BinDataSized<32> sender_pub_key;
  // Like the sender key, exactly 32 bytes, written as a 43-character base64url text; another
  // decoded length fails to read with "invalid buffer length".
  BinDataSized<32> recipient_pub_key;
  // A plain `EncryptedPassphrase`, unlike the `DeepLockPassphrase` of seed creation, so no hash
  // limits travel with it.
  std::optional<EncryptedPassphrase> deep_lock_passphrase;
  friend bool operator==(const OrielApiReqExportSeedByTag&, const OrielApiReqExportSeedByTag&) = default;
};
QM_DESCRIBE(OrielApiReqExportSeedByTag, record("OrielApiReqExportSeedByTag",
    key("msgId", "msg_id", &OrielApiReqExportSeedByTag::msg_id),
    key("tag", "tag", &OrielApiReqExportSeedByTag::tag),
    key("senderPubKey", "sender_pub_key", &OrielApiReqExportSeedByTag::sender_pub_key),
    key("recipientPubKey", "recipient_pub_key", &OrielApiReqExportSeedByTag::recipient_pub_key),
    key_or_default("deepLockPassphrase", "deep_lock_passphrase", &OrielApiReqExportSeedByTag::deep_lock_passphrase)))

struct OrielApiResExportSeedByTag {
  std::string msg_id;
  // Zero-filled until read. `AsNonce` writes all 24 bytes as integers and reads only an array of
  // exactly 24 of them.
  Nonce nonce{};
  // `AsIntegers` writes one integer per byte, so a 48-byte cipher becomes an array of 48 integers,
  // not a binary or text value.
  sb::Bytes cipher;
  friend bool operator==(const OrielApiResExportSeedByTag&, const OrielApiResExportSeedByTag&) = default;
};
QM_DESCRIBE(OrielApiResExportSeedByTag, record("OrielApiResExportSeedByTag",
    key("msgId", "msg_id", &OrielApiResExportSeedByTag::msg_id),
    key<AsNonce>("nonce", "nonce", &OrielApiResExportSeedByTag::nonce),
    key<AsIntegers>("cipher", "cipher", &OrielApiResExportSeedByTag::cipher)))

struct OrielApiReqImportSeed {
  std::string msg_id;
  BinDataSized<32> sender_pub_key;
  BinDataSized<32> recipient_pub_key;
  std::optional<DeepLockPassphrase> deep_lock_passphrase;
  Nonce nonce{};
  sb::Bytes cipher;
  // Unlike most records, tag comes after the payload here. Table order is both the wire order and
  // the position each field is read from in the array form, so moving a line changes the format.
  std::string tag;
  // A plain `key`, unlike the new-seed request's `key_or_default`, so exportable is written even
  // when false.
  bool exportable = false;
  friend bool operator==(const OrielApiReqImportSeed&, const OrielApiReqImportSeed&) = default;
};
QM_DESCRIBE(OrielApiReqImportSeed, record("OrielApiReqImportSeed",
    key("msgId", "msg_id", &OrielApiReqImportSeed::msg_id),
    key("senderPubKey", "sender_pub_key", &OrielApiReqImportSeed::sender_pub_key),
    key("recipientPubKey", "recipient_pub_key", &OrielApiReqImportSeed::recipient_pub_key),
    key_or_default("deepLockPassphrase", "deep_lock_passphrase", &OrielApiReqImportSeed::deep_lock_passphrase),
    key<AsNonce>("nonce", "nonce", &OrielApiReqImportSeed::nonce),
    key<AsIntegers>("cipher", "cipher", &OrielApiReqImportSeed::cipher),
    key("tag", "tag", &OrielApiReqImportSeed::tag),
    key("exportable", "exportable", &OrielApiReqImportSeed::exportable)))

struct OrielApiResImportSeed {
  std::string msg_id;
  std::string tag;
  SeedInfo seed_info;
  friend bool operator==(const OrielApiResImportSeed&, const OrielApiResImportSeed&) = default;
};
QM_DESCRIBE(OrielApiResImportSeed, record("OrielApiResImportSeed",
    key("msgId", "msg_id", &OrielApiResImportSeed::msg_id),
    key("tag", "tag", &OrielApiResImportSeed::tag),
    key("seedInfo", "seed_info", &OrielApiResImportSeed::seed_info)))

struct OrielApiReqDeriveSeed {
  std::string msg_id;
  std::string src_tag;
  // Source and destination each carry their own optional deep-lock passphrase, and each is left
  // out independently while nullopt.
  std::optional<DeepLockPassphrase> src_deep_lock_passphrase;
  std::string dst_tag;
  std::optional<DeepLockPassphrase> dst_deep_lock_passphrase;
  // Written by the default codec for a vector of 32-bit integers, not by `AsIntegers`, so its
  // elements are not limited to 0 to 255.
  std::vector<std::uint32_t> derivation_path;
  friend bool operator==(const OrielApiReqDeriveSeed&, const OrielApiReqDeriveSeed&) = default;
};
QM_DESCRIBE(OrielApiReqDeriveSeed, record("OrielApiReqDeriveSeed",
    key("msgId", "msg_id", &OrielApiReqDeriveSeed::msg_id),
    key("srcTag", "src_tag", &OrielApiReqDeriveSeed::src_tag),
    key_or_default("srcDeepLockPassphrase", "src_deep_lock_passphrase", &OrielApiReqDeriveSeed::src_deep_lock_passphrase),
    key("dstTag", "dst_tag", &OrielApiReqDeriveSeed::dst_tag),
    key_or_default("dstDeepLockPassphrase", "dst_deep_lock_passphrase", &OrielApiReqDeriveSeed::dst_deep_lock_passphrase),
    key("derivationPath", "derivation_path", &OrielApiReqDeriveSeed::derivation_path)))

struct OrielApiResDeriveSeed {
  std::string msg_id;
  SeedInfo seed_info;
  friend bool operator==(const OrielApiResDeriveSeed&, const OrielApiResDeriveSeed&) = default;
};
QM_DESCRIBE(OrielApiResDeriveSeed, record("OrielApiResDeriveSeed",
    key("msgId", "msg_id", &OrielApiResDeriveSeed::msg_id),
    key("seedInfo", "seed_info", &OrielApiResDeriveSeed::seed_info)))

// ----- sign_by_pub_key -----

struct OrielApiReqSignByPubKey {
  std::string msg_id;
  // Picks the signing key by its 32-byte public key, not by a tag.
  BinDataSized<32> pub_key;
  std::optional<EncryptedPassphrase> deep_lock_passphrase;
  sb::Bytes data;  // an array of integers on the wire
  friend bool operator==(const OrielApiReqSignByPubKey&, const OrielApiReqSignByPubKey&) = default;
};
QM_DESCRIBE(OrielApiReqSignByPubKey, record("OrielApiReqSignByPubKey",
    key("msgId", "msg_id", &OrielApiReqSignByPubKey::msg_id),
    key("pubKey", "pub_key", &OrielApiReqSignByPubKey::pub_key),
    key_or_default("deepLockPassphrase", "deep_lock_passphrase", &OrielApiReqSignByPubKey::deep_lock_passphrase),
    key<AsIntegers>("data", "data", &OrielApiReqSignByPubKey::data)))

struct OrielApiResSignByPubKey {
  std::string msg_id;
  // Exactly 64 bytes, an 86-character base64url text; a reply with another decoded length fails to
  // read with "invalid buffer length".
  BinDataSized<64> signature;
  friend bool operator==(const OrielApiResSignByPubKey&, const OrielApiResSignByPubKey&) = default;
};
QM_DESCRIBE(OrielApiResSignByPubKey, record("OrielApiResSignByPubKey",
    key("msgId", "msg_id", &OrielApiResSignByPubKey::msg_id),
    key("signature", "signature", &OrielApiResSignByPubKey::signature)))

// ----- crypto_box_xsalsa_by_pub_key, crypto_box_xsalsa_open_by_pub_key -----

struct OrielApiReqCryptoBoxXSalsaByPubKey {
  std::string msg_id;
  BinDataSized<32> sender_pub_key;
  BinDataSized<32> recipient_pub_key;
  std::optional<EncryptedPassphrase> deep_lock_passphrase;
  // The plaintext to box, written as one integer per byte.
  sb::Bytes data;
  friend bool operator==(const OrielApiReqCryptoBoxXSalsaByPubKey&, const OrielApiReqCryptoBoxXSalsaByPubKey&) = default;
};
QM_DESCRIBE(OrielApiReqCryptoBoxXSalsaByPubKey, record("OrielApiReqCryptoBoxXSalsaByPubKey",
    key("msgId", "msg_id", &OrielApiReqCryptoBoxXSalsaByPubKey::msg_id),
    key("senderPubKey", "sender_pub_key", &OrielApiReqCryptoBoxXSalsaByPubKey::sender_pub_key),
    key("recipientPubKey", "recipient_pub_key", &OrielApiReqCryptoBoxXSalsaByPubKey::recipient_pub_key),
    key_or_default("deepLockPassphrase", "deep_lock_passphrase", &OrielApiReqCryptoBoxXSalsaByPubKey::deep_lock_passphrase),
    key<AsIntegers>("data", "data", &OrielApiReqCryptoBoxXSalsaByPubKey::data)))

struct OrielApiResCryptoBoxXSalsaByPubKey {
  std::string msg_id;
  // Nonce and cipher use the same codecs as the open request's fields of the same names, so a
  // reply's pair fits `OrielApiReqCryptoBoxXSalsaOpenByPubKey` as it stands.
  Nonce nonce{};
  sb::Bytes cipher;
  friend bool operator==(const OrielApiResCryptoBoxXSalsaByPubKey&, const OrielApiResCryptoBoxXSalsaByPubKey&) = default;
};
QM_DESCRIBE(OrielApiResCryptoBoxXSalsaByPubKey, record("OrielApiResCryptoBoxXSalsaByPubKey",
    key("msgId", "msg_id", &OrielApiResCryptoBoxXSalsaByPubKey::msg_id),
    key<AsNonce>("nonce", "nonce", &OrielApiResCryptoBoxXSalsaByPubKey::nonce),
    key<AsIntegers>("cipher", "cipher", &OrielApiResCryptoBoxXSalsaByPubKey::cipher)))

struct OrielApiReqCryptoBoxXSalsaOpenByPubKey {
  std::string msg_id;
  BinDataSized<32> sender_pub_key;
  BinDataSized<32> recipient_pub_key;
  // Optional as in the boxing request; the key pair is again named by the two public keys.
  std::optional<EncryptedPassphrase> deep_lock_passphrase;
  Nonce nonce{};
  sb::Bytes cipher;
  friend bool operator==(const OrielApiReqCryptoBoxXSalsaOpenByPubKey&,
                         const OrielApiReqCryptoBoxXSalsaOpenByPubKey&) = default;
};
QM_DESCRIBE(OrielApiReqCryptoBoxXSalsaOpenByPubKey, record("OrielApiReqCryptoBoxXSalsaOpenByPubKey",
    key("msgId", "msg_id", &OrielApiReqCryptoBoxXSalsaOpenByPubKey::msg_id),
    key("senderPubKey", "sender_pub_key", &OrielApiReqCryptoBoxXSalsaOpenByPubKey::sender_pub_key),
    key("recipientPubKey", "recipient_pub_key", &OrielApiReqCryptoBoxXSalsaOpenByPubKey::recipient_pub_key),
    key_or_default("deepLockPassphrase", "deep_lock_passphrase", &OrielApiReqCryptoBoxXSalsaOpenByPubKey::deep_lock_passphrase),
    key<AsNonce>("nonce", "nonce", &OrielApiReqCryptoBoxXSalsaOpenByPubKey::nonce),
    key<AsIntegers>("cipher", "cipher", &OrielApiReqCryptoBoxXSalsaOpenByPubKey::cipher)))

struct OrielApiResCryptoBoxXSalsaOpenByPubKey {
  std::string msg_id;
  // The opened plaintext, again one integer per byte.
  sb::Bytes message;
  friend bool operator==(const OrielApiResCryptoBoxXSalsaOpenByPubKey&,
                         const OrielApiResCryptoBoxXSalsaOpenByPubKey&) = default;
};
QM_DESCRIBE(OrielApiResCryptoBoxXSalsaOpenByPubKey, record("OrielApiResCryptoBoxXSalsaOpenByPubKey",
    key("msgId", "msg_id", &OrielApiResCryptoBoxXSalsaOpenByPubKey::msg_id),
    key<AsIntegers>("message", "message", &OrielApiResCryptoBoxXSalsaOpenByPubKey::message)))

// ----- new_wka_tls_cert, get_wka_tls_cert_priv_key -----

struct OrielApiReqNewWkaTlsCert {
  std::string msg_id;
  std::string tag;
  friend bool operator==(const OrielApiReqNewWkaTlsCert&, const OrielApiReqNewWkaTlsCert&) = default;
};
QM_DESCRIBE(OrielApiReqNewWkaTlsCert, record("OrielApiReqNewWkaTlsCert",
    key("msgId", "msg_id", &OrielApiReqNewWkaTlsCert::msg_id),
    key("tag", "tag", &OrielApiReqNewWkaTlsCert::tag)))

struct OrielApiResNewWkaTlsCert {
  std::string msg_id;
  std::string tag;
  CertInfo cert_info;
  friend bool operator==(const OrielApiResNewWkaTlsCert&, const OrielApiResNewWkaTlsCert&) = default;
};
QM_DESCRIBE(OrielApiResNewWkaTlsCert, record("OrielApiResNewWkaTlsCert",
    key("msgId", "msg_id", &OrielApiResNewWkaTlsCert::msg_id),
    key("tag", "tag", &OrielApiResNewWkaTlsCert::tag),
    key("certInfo", "cert_info", &OrielApiResNewWkaTlsCert::cert_info)))

struct OrielApiReqGetWkaTlsCertPrivKey {
  std::string msg_id;
  std::string tag;
  friend bool operator==(const OrielApiReqGetWkaTlsCertPrivKey&, const OrielApiReqGetWkaTlsCertPrivKey&) = default;
};
QM_DESCRIBE(OrielApiReqGetWkaTlsCertPrivKey, record("OrielApiReqGetWkaTlsCertPrivKey",
    key("msgId", "msg_id", &OrielApiReqGetWkaTlsCertPrivKey::msg_id),
    key("tag", "tag", &OrielApiReqGetWkaTlsCertPrivKey::tag)))

struct OrielApiResGetWkaTlsCertPrivKey {
  std::string msg_id;
  // Of any length, so it is an unsized `SecretData`: a 24-byte header and a cipher, written as two
  // base64url texts. On read only the header's length is checked.
  SecretData priv_key;
  friend bool operator==(const OrielApiResGetWkaTlsCertPrivKey&, const OrielApiResGetWkaTlsCertPrivKey&) = default;
};
QM_DESCRIBE(OrielApiResGetWkaTlsCertPrivKey, record("OrielApiResGetWkaTlsCertPrivKey",
    key("msgId", "msg_id", &OrielApiResGetWkaTlsCertPrivKey::msg_id),
    key("privKey", "priv_key", &OrielApiResGetWkaTlsCertPrivKey::priv_key)))

// ----- secret_box_xsalsa_by_tag, secret_box_xsalsa_open_by_tag -----

struct OrielApiReqSecretBoxXSalsaByTag {
  std::string msg_id;
  std::string tag;
  // Optional here too; the secret-box requests find their key by tag, not by public key.
  std::optional<EncryptedPassphrase> deep_lock_passphrase;
  sb::Bytes data;
  friend bool operator==(const OrielApiReqSecretBoxXSalsaByTag&, const OrielApiReqSecretBoxXSalsaByTag&) = default;
};
QM_DESCRIBE(OrielApiReqSecretBoxXSalsaByTag, record("OrielApiReqSecretBoxXSalsaByTag",
    key("msgId", "msg_id", &OrielApiReqSecretBoxXSalsaByTag::msg_id),
    key("tag", "tag", &OrielApiReqSecretBoxXSalsaByTag::tag),
    key_or_default("deepLockPassphrase", "deep_lock_passphrase", &OrielApiReqSecretBoxXSalsaByTag::deep_lock_passphrase),
    key<AsIntegers>("data", "data", &OrielApiReqSecretBoxXSalsaByTag::data)))

struct OrielApiResSecretBoxXSalsaByTag {
  std::string msg_id;
  // Same pair of codecs as the secret-box open request's nonce and cipher, so the reply's values
  // can be sent back to open it.
  Nonce nonce{};
  sb::Bytes cipher;
  friend bool operator==(const OrielApiResSecretBoxXSalsaByTag&, const OrielApiResSecretBoxXSalsaByTag&) = default;
};
QM_DESCRIBE(OrielApiResSecretBoxXSalsaByTag, record("OrielApiResSecretBoxXSalsaByTag",
    key("msgId", "msg_id", &OrielApiResSecretBoxXSalsaByTag::msg_id),
    key<AsNonce>("nonce", "nonce", &OrielApiResSecretBoxXSalsaByTag::nonce),
    key<AsIntegers>("cipher", "cipher", &OrielApiResSecretBoxXSalsaByTag::cipher)))

struct OrielApiReqSecretBoxXSalsaOpenByTag {
  std::string msg_id;
  std::string tag;
  std::optional<EncryptedPassphrase> deep_lock_passphrase;
  // Read only from an array of exactly 24 integers; any other length fails.
  Nonce nonce{};
  sb::Bytes cipher;
  friend bool operator==(const OrielApiReqSecretBoxXSalsaOpenByTag&, const OrielApiReqSecretBoxXSalsaOpenByTag&) = default;
};
QM_DESCRIBE(OrielApiReqSecretBoxXSalsaOpenByTag, record("OrielApiReqSecretBoxXSalsaOpenByTag",
    key("msgId", "msg_id", &OrielApiReqSecretBoxXSalsaOpenByTag::msg_id),
    key("tag", "tag", &OrielApiReqSecretBoxXSalsaOpenByTag::tag),
    key_or_default("deepLockPassphrase", "deep_lock_passphrase", &OrielApiReqSecretBoxXSalsaOpenByTag::deep_lock_passphrase),
    key<AsNonce>("nonce", "nonce", &OrielApiReqSecretBoxXSalsaOpenByTag::nonce),
    key<AsIntegers>("cipher", "cipher", &OrielApiReqSecretBoxXSalsaOpenByTag::cipher)))

struct OrielApiResSecretBoxXSalsaOpenByTag {
  std::string msg_id;
  // The opened plaintext as integers, one per byte.
  sb::Bytes message;
  friend bool operator==(const OrielApiResSecretBoxXSalsaOpenByTag&, const OrielApiResSecretBoxXSalsaOpenByTag&) = default;
};
// The last variant: request 15 in tag order, answered by this reply.
QM_DESCRIBE(OrielApiResSecretBoxXSalsaOpenByTag, record("OrielApiResSecretBoxXSalsaOpenByTag",
    key("msgId", "msg_id", &OrielApiResSecretBoxXSalsaOpenByTag::msg_id),
    key<AsIntegers>("message", "message", &OrielApiResSecretBoxXSalsaOpenByTag::message)))

}  // namespace oriel_keystore_api
