#pragma once
// The stand-in keystore's folder: its configuration file and its store of secrets.
//
// "oriel-keystore-config.yaml" holds the line "connectionUrl: " + the connection URL, whose
// path names the file "socket" in the folder. "oriel-keystore-store.bin" holds the server key
// and the seeds, encrypted under a key derived from the passphrase (Argon2id); a wrong
// passphrase does not open it ("InternalSodium"). Every write goes to a temporary file that is
// synced and then renamed over the old one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "oriel_keystore_api/oriel_store.hpp"
#include "oriel_keystore_api/secret_buffer.hpp"
#include "oriel_keystore_standin/handshake.hpp"
#include "qm_common/result.hpp"

namespace oriel_keystore_standin {

namespace fs = std::filesystem;

inline constexpr std::string_view kConfigFile = "oriel-keystore-config.yaml";
inline constexpr std::string_view kStoreFile = "oriel-keystore-store.bin";
inline constexpr std::string_view kSocketFile = "socket";

// Whether `folder` is owned by this user and closed to everybody else.
qm::Result<qm::Unit, std::string> check_private_folder(const fs::path& folder);

// The connection URL of a socket at `socket_path` with the server key `pub`: "unix://" + the
// path (escaped where a URL needs it) + "?k=" + the key's base64url.
std::string connection_url_for(const std::string& socket_path, const oka::BinDataSized<32>& pub);

// The URL of the "connectionUrl:" line of a configuration text; nullopt without one.
std::optional<std::string> connection_url_of_config(std::string_view config_text);

class KeystoreStore {
 public:
  struct State;

  // Argon2id limits of the key that protects the store; recorded in the file.
  struct PwHashParams {
    unsigned long long ops_limit;
    std::size_t mem_limit;
  };
  static PwHashParams default_pwhash_params();

  static bool exists(const fs::path& folder);
  // A new store with a fresh server key and no seeds; fails if the folder holds one already.
  static qm::Result<KeystoreStore, std::string> create(const fs::path& folder, const oka::SecretBuffer& passphrase,
                                                       PwHashParams params = default_pwhash_params());
  // Opens the folder's store; a passphrase that does not open it gives "InternalSodium".
  static qm::Result<KeystoreStore, std::string> open(const fs::path& folder, const oka::SecretBuffer& passphrase);

  const fs::path& folder() const;
  const ServerKeyPair& server_key() const;

  // The passphrase's BLAKE2b-512 hash, as the program sends it to unlock, compared in constant
  // time.
  bool unlocks_with(const oka::SecretBuffer& passphrase_hash) const;

  // The seed under `tag`.
  std::optional<oka::OrielEntryInfo> entry(const std::string& tag) const;
  // A new seed under `tag`, persisted before it is answered; "AlreadyExists" for a taken tag.
  qm::Result<oka::SeedInfo, oka::OrielError> new_seed(const std::string& tag, bool exportable);
  // The Ed25519 signature of `data` by the seed whose public key is `pub`; "NotFound" without one.
  qm::Result<oka::BinDataSized<64>, oka::OrielError> sign(const oka::BinDataSized<32>& pub,
                                                          std::span<const std::uint8_t> data) const;

 private:
  explicit KeystoreStore(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace oriel_keystore_standin
