/*
 * Keeps a passphrase-sealed keystore file in a folder, holding one server key pair and a list of
 * tagged Ed25519 seeds. create draws a random salt, stretches the passphrase with Argon2id into a
 * store key and writes the file; open reads the header, stretches again with the stored limits,
 * decrypts with XChaCha20-Poly1305 using the whole header as additional data, and rebuilds every
 * seed. The opened contents live in a shared State whose shared_mutex guards the seed list: entry
 * and sign read under a shared lock, while new_seed takes it exclusively and rewrites the whole
 * file. A separate 64-byte passphrase hash lets unlocks_with check a caller without the store key.
 */
#include "oriel_keystore_standin/store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <vector>

#include "qm_common/files.hpp"
#include "oriel_keystore_api/guarded.hpp"
#include "qm_common/url.hpp"

namespace oriel_keystore_standin {

using oka::OrielError;
using oka::SecretBuffer;
using qm::Err;
using qm::Result;
using qm::Unit;

namespace {

constexpr std::string_view kMagic = "ORIELSB1";
constexpr std::size_t kSaltLen = crypto_pwhash_SALTBYTES;
// With libsodium's 16-byte salt and 24-byte XChaCha20 nonce, the header below comes to 8 + 16 + 8
// + 8 + 24 = 64 bytes.
constexpr std::size_t kNonceLen = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// magic, salt, ops limit, mem limit, nonce: all of it is bound to the ciphertext as its
// additional data.
constexpr std::size_t kHeaderLen = kMagic.size() + kSaltLen + 8 + 8 + kNonceLen;

std::string errno_text(int e) { return std::strerror(e); }

// Writes little-endian, least significant byte first: 0x0102 becomes 02 01 00 00 00 00 00 00.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Folds from byte 7 down to byte 0, so it reads put_u64's order back and get_u64 of those eight
// bytes returns the original value.
std::uint64_t get_u64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads the whole file in binary mode; an empty file gives an empty string, and only an open
// failure or a stream with badbit set is an error.
Result<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("cannot open " + path.string() + ": " + errno_text(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Err("cannot read " + path.string());
  return ss.str();
}

// The Argon2id output is written straight into a SecretBuffer of the AEAD key size. rc starts at
// -1, so the result counts as failed unless crypto_pwhash actually ran and returned 0.
Result<SecretBuffer, std::string> derive_store_key(const SecretBuffer& passphrase,
                                                   std::span<const std::uint8_t, kSaltLen> salt,
                                                   unsigned long long ops, std::size_t mem) {
  int rc = -1;
  auto key = SecretBuffer::create(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, [&](std::span<std::uint8_t> out) {
    const auto p = passphrase.read();
    rc = crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(p.bytes().data()), p.bytes().size(),
                       salt.data(), ops, mem, crypto_pwhash_ALG_ARGON2ID13);
  });
  if (!key || rc != 0) return Err(std::string("InternalSodium: the passphrase could not be stretched"));
  return std::move(*key);
}

// An unkeyed 64-byte generic hash with no salt, so the same passphrase gives the same hash in
// every store; unlocks_with compares against it.
Result<SecretBuffer, std::string> hash_passphrase(const SecretBuffer& passphrase) {
  int rc = -1;
  auto hash = SecretBuffer::create(64, [&](std::span<std::uint8_t> out) {
    const auto p = passphrase.read();
    rc = crypto_generichash(out.data(), out.size(), p.bytes().data(), p.bytes().size(), nullptr, 0);
  });
  if (!hash || rc != 0) return Err(std::string("InternalSodium"));
  return std::move(*hash);
}

}  // namespace

// Percent-encodes '%', '?', '#', control bytes and DEL, so "/tmp/a?b" becomes "/tmp/a%3Fb" and the
// added "?k=" query stays the only one. When the parse fails, the unparsed text is returned
// instead of its normalised form.
std::string connection_url_for(const std::string& socket_path, const oka::BinDataSized<32>& pub) {
  // Characters that would end the path or vanish in parsing are escaped; the parser escapes
  // the rest that needs it.
  std::string escaped;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : socket_path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7f) {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  const std::string text = "unix://" + escaped + "?k=" + oka::to_base64_url(pub.bytes());
  auto url = qm::url::Url::parse(text);
  return url ? url->as_str() : text;
}

std::optional<std::string> connection_url_of_config(std::string_view text) {
  constexpr std::string_view kKey = "connectionUrl:";
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line with no newline is still examined; text then becomes empty, which ends the loop.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const auto at = line.find(kKey);
    if (at == std::string_view::npos) continue;
    std::string_view value = line.substr(at + kKey.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
    // Quotes are stripped only when both ends carry the same one, so 'abc" stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

// What create or open builds once; afterwards only seeds changes, and only under mu.
struct KeystoreStore::State {
  struct Seed {
    std::string tag;
    bool exportable;
    oka::BinDataSized<32> ed25519_pub;
    oka::BinDataSized<32> x25519_pub;
    SecretBuffer secret;  // the 64-byte Ed25519 secret key; its first 32 bytes are the seed
  };

  State(fs::path f, ServerKeyPair k, SecretBuffer hash, SecretBuffer skey, std::array<std::uint8_t, kSaltLen> s,
        PwHashParams p, std::vector<Seed> sd)
      : folder(std::move(f)), key(std::move(k)), passphrase_hash(std::move(hash)), store_key(std::move(skey)), salt(s),
        params(p), seeds(std::move(sd)) {}

  fs::path folder;
  ServerKeyPair key;
  // The hash_passphrase result, used only by unlocks_with; it is not the store key.
  SecretBuffer passphrase_hash;
  // Reused for every persist; salt and params are kept with it so each rewritten header lets open
  // derive this same key again.
  SecretBuffer store_key;
  std::array<std::uint8_t, kSaltLen> salt;
  PwHashParams params;
  mutable std::shared_mutex mu;
  std::vector<Seed> seeds;  // guarded by mu

  oka::SeedInfo info(const Seed& s) const { return {s.ed25519_pub, s.x25519_pub, s.exportable}; }

  // The whole store, sealed under the store key. Caller holds mu.
  Result<Unit, std::string> persist_locked() const {
    // Plaintext layout: the 32-byte server secret, a 4-byte little-endian seed count, then per
    // seed a 2-byte little-endian tag length, the tag, one exportable byte and the 32-byte seed.
    // One seed tagged "ab" gives 32 + 4 + 2 + 2 + 1 + 32 = 73 bytes.
    std::size_t plain_len = 32 + 4;
    for (const auto& s : seeds) plain_len += 2 + s.tag.size() + 1 + 32;
    auto plain = oka::GuardedBytes::create(plain_len);
    if (!plain) return Err(std::string("InternalSodium"));
    auto out = plain->bytes();
    std::size_t at = 0;
    {
      // Only the first 32 bytes of the server secret are stored; open rebuilds the pair from them
      // with ServerKeyPair::from_secret.
      const auto sk = key.secret.read();
      std::memcpy(out.data(), sk.bytes().data(), 32);
    }
    at = 32;
    const auto count = static_cast<std::uint32_t>(seeds.size());
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<std::uint8_t>((count >> (8 * i)) & 0xff);
    for (const auto& s : seeds) {
      out[at++] = static_cast<std::uint8_t>(s.tag.size() & 0xff);
      out[at++] = static_cast<std::uint8_t>(s.tag.size() >> 8);
      std::memcpy(out.data() + at, s.tag.data(), s.tag.size());
      at += s.tag.size();
      out[at++] = s.exportable ? 1 : 0;
      const auto sk = s.secret.read();
      // Only the seed half of the 64-byte secret is written; open regenerates the full key pair
      // from it through seed_from.
      std::memcpy(out.data() + at, sk.bytes().data(), 32);
      at += 32;
    }

    std::string file(kMagic);
    file.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    put_u64(file, params.ops_limit);
    put_u64(file, params.mem_limit);
    // A fresh random 24-byte nonce on every persist, so repeated rewrites under the one store key
    // do not reuse a nonce.
    std::array<std::uint8_t, kNonceLen> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    file.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    // The header bytes are the AEAD's additional data, so changing the magic, salt, limits or
    // nonce in the file makes decryption fail.
    const std::size_t header_len = file.size();
    // The ciphertext is the plaintext plus the 16-byte authentication tag.
    file.resize(header_len + plain_len + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long cipher_len = 0;
    int rc;
    {
      const auto k = store_key.read();
      rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
          reinterpret_cast<unsigned char*>(file.data() + header_len), &cipher_len, out.data(), plain_len,
          reinterpret_cast<const unsigned char*>(file.data()), header_len, nullptr, nonce.data(), k.bytes().data());
    }
    if (rc != 0) return Err(std::string("InternalSodium"));
    if (auto written = qm::files::write_file_atomically(folder / kStoreFile, file); !written) {
      return Err(std::string(written.error().what()));
    }
    return Unit{};
  }
};

namespace {

// Expands a 32-byte seed into the Ed25519 key pair and converts its public key to X25519. new_seed
// and open both use it, so one seed always yields the same keys.
Result<KeystoreStore::State::Seed, OrielError> seed_from(std::string tag, bool exportable,
                                                         std::span<const std::uint8_t> seed32) {
  std::array<std::uint8_t, 32> pub{};
  std::array<std::uint8_t, 32> x25519{};
  int rc = -1;
  auto secret = SecretBuffer::create(crypto_sign_SECRETKEYBYTES, [&](std::span<std::uint8_t> sk) {
    rc = crypto_sign_seed_keypair(pub.data(), sk.data(), seed32.data());
  });
  if (!secret || rc != 0 || crypto_sign_ed25519_pk_to_curve25519(x25519.data(), pub.data()) != 0) {
    return Err(OrielError("InternalSodium"));
  }
  return KeystoreStore::State::Seed{std::move(tag), exportable, oka::BinDataSized<32>(pub),
                                    oka::BinDataSized<32>(x25519), std::move(*secret)};
}

}  // namespace

// libsodium's interactive limits: the cost of stretching on every create and open.
KeystoreStore::PwHashParams KeystoreStore::default_pwhash_params() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

// Only checks for the store file; the error_code overload makes an unreadable folder report false
// instead of throwing.
bool KeystoreStore::exists(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / kStoreFile, ec);
}

// stat follows symlinks. The folder must belong to the effective user and have no group or other
// permission bits: mode 0700 passes, 0750 fails.
Result<Unit, std::string> check_private_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Err("cannot look at " + folder.string() + ": " + errno_text(errno));
  if (st.st_uid != ::geteuid()) return Err(folder.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return Err(folder.string() + " can be entered by other users");
  return Unit{};
}

Result<KeystoreStore, std::string> KeystoreStore::create(const fs::path& folder, const SecretBuffer& passphrase,
                                                         PwHashParams params) {
  if (!oka::sodium_ready()) return Err(std::string("InternalSodium: libsodium cannot be used"));
  // Refuses to overwrite an existing store, so its sealed seeds cannot be lost this way.
  if (exists(folder)) return Err("a keystore exists in " + folder.string() + " already");
  auto key = ServerKeyPair::generate();
  if (!key) return Err(std::string("InternalSodium"));
  std::array<std::uint8_t, kSaltLen> salt{};
  randombytes_buf(salt.data(), salt.size());
  auto store_key = derive_store_key(passphrase, salt, params.ops_limit, params.mem_limit);
  if (!store_key) return Err(std::move(store_key).error());
  auto hash = hash_passphrase(passphrase);
  if (!hash) return Err(std::move(hash).error());
  auto st = std::make_shared<State>(folder, std::move(*key), std::move(*hash), std::move(*store_key), salt, params,
                                    std::vector<State::Seed>{});
  {
    // persist_locked expects mu to be held; the file is written with no seeds before the store is
    // returned.
    std::unique_lock lk(st->mu);
    if (auto r = st->persist_locked(); !r) return Err(std::move(r).error());
  }
  return KeystoreStore(std::move(st));
}

Result<KeystoreStore, std::string> KeystoreStore::open(const fs::path& folder, const SecretBuffer& passphrase) {
  if (!oka::sodium_ready()) return Err(std::string("InternalSodium: libsodium cannot be used"));
  const fs::path path = folder / kStoreFile;
  auto file = read_file(path);
  if (!file) return Err(std::move(file).error());
  const auto* bytes = reinterpret_cast<const unsigned char*>(file->data());
  const std::string damaged = "the store " + path.string() + " is damaged";
  // The smallest acceptable file is the 64-byte header plus the 16-byte tag, 80 bytes; this also
  // keeps the subtraction at cipher_len from going below zero.
  if (file->size() < kHeaderLen + crypto_aead_xchacha20poly1305_ietf_ABYTES ||
      std::string_view(*file).substr(0, kMagic.size()) != kMagic) {
    return Err(damaged);
  }
  std::array<std::uint8_t, kSaltLen> salt{};
  std::memcpy(salt.data(), bytes + kMagic.size(), kSaltLen);
  const std::uint64_t ops = get_u64(bytes + kMagic.size() + kSaltLen);
  const std::uint64_t mem = get_u64(bytes + kMagic.size() + kSaltLen + 8);
  const unsigned char* nonce = bytes + kMagic.size() + kSaltLen + 16;
  // The limits come from the file itself, so they are bounded between libsodium's MIN and
  // SENSITIVE values before any Argon2id work is done with them.
  if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > crypto_pwhash_OPSLIMIT_SENSITIVE || mem < crypto_pwhash_MEMLIMIT_MIN ||
      mem > crypto_pwhash_MEMLIMIT_SENSITIVE) {
    return Err(damaged + " (password-hash limits out of range)");
  }
  auto store_key = derive_store_key(passphrase, salt, ops, static_cast<std::size_t>(mem));
  if (!store_key) return Err(std::move(store_key).error());

  const std::size_t cipher_len = file->size() - kHeaderLen;
  auto plain = oka::GuardedBytes::create(cipher_len - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  if (!plain) return Err(std::string("InternalSodium"));
  unsigned long long plain_len = 0;
  int rc;
  {
    const auto k = store_key->read();
    rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain->bytes().data(), &plain_len, nullptr, bytes + kHeaderLen,
                                                    cipher_len, bytes, kHeaderLen, nonce, k.bytes().data());
  }
  // The one failure a wrong passphrase gives.
  if (rc != 0) return Err(std::string("InternalSodium: the passphrase does not open this keystore"));

  std::span<const std::uint8_t> p = plain->bytes();
  // At least the 32-byte server secret and the 4-byte count must be present.
  if (p.size() < 36) return Err(damaged);
  auto server_secret = SecretBuffer::copy_of(p.subspan(0, 32));
  if (!server_secret) return Err(std::string("InternalSodium"));
  auto key = ServerKeyPair::from_secret(std::move(*server_secret));
  if (!key) return Err(std::string("InternalSodium"));
  // Little-endian count; the top byte is widened to uint32 before it is shifted by 24.
  const std::uint32_t count = p[32] | (p[33] << 8) | (p[34] << 16) | (std::uint32_t{p[35]} << 24);
  std::size_t at = 36;
  std::vector<State::Seed> seeds;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each check compares against the bytes still left, and at never exceeds p.size(), so a count
    // larger than the records really stored ends as damaged instead of reading past the plaintext.
    if (p.size() - at < 2) return Err(damaged);
    const std::size_t tag_len = p[at] | (p[at + 1] << 8);
    at += 2;
    if (p.size() - at < tag_len + 1 + 32) return Err(damaged);
    std::string tag(reinterpret_cast<const char*>(p.data() + at), tag_len);
    at += tag_len;
    const bool exportable = p[at++] != 0;
    auto seed = seed_from(std::move(tag), exportable, p.subspan(at, 32));
    at += 32;
    if (!seed) return Err(std::string("InternalSodium"));
    seeds.push_back(std::move(*seed));
  }
  // Recomputed from the supplied passphrase, which has just proven correct by opening the store.
  auto hash = hash_passphrase(passphrase);
  if (!hash) return Err(std::move(hash).error());
  auto st = std::make_shared<State>(folder, std::move(*key), std::move(*hash), std::move(*store_key), salt,
                                    PwHashParams{ops, static_cast<std::size_t>(mem)}, std::move(seeds));
  return KeystoreStore(std::move(st));
}

const fs::path& KeystoreStore::folder() const { return st_->folder; }

const ServerKeyPair& KeystoreStore::server_key() const { return st_->key; }

// Takes a 64-byte passphrase hash, not the passphrase itself; any other size is refused, and
// sodium_memcmp compares in constant time.
bool KeystoreStore::unlocks_with(const SecretBuffer& passphrase_hash) const {
  if (passphrase_hash.size() != 64) return false;
  const auto a = passphrase_hash.read();
  const auto b = st_->passphrase_hash.read();
  return sodium_memcmp(a.bytes().data(), b.bytes().data(), 64) == 0;
}

// Returns the first seed whose tag matches, read under a shared lock.
std::optional<oka::OrielEntryInfo> KeystoreStore::entry(const std::string& tag) const {
  std::shared_lock lk(st_->mu);
  for (const auto& s : st_->seeds) {
    if (s.tag == tag) return oka::OrielEntryInfo(oka::OrielEntrySeed{s.tag, st_->info(s)});
  }
  return std::nullopt;
}

// A duplicate tag is rejected before any random bytes are drawn. The seed comes from 32 random
// bytes in guarded memory, and the whole store is rewritten under the exclusive lock.
Result<oka::SeedInfo, OrielError> KeystoreStore::new_seed(const std::string& tag, bool exportable) {
  std::unique_lock lk(st_->mu);
  for (const auto& s : st_->seeds) {
    if (s.tag == tag) return Err(OrielError("AlreadyExists", "a seed is stored under this tag already"));
  }
  auto random = oka::GuardedBytes::create(32);
  if (!random) return Err(OrielError("InternalSodium"));
  randombytes_buf(random->data(), 32);
  auto seed = seed_from(tag, exportable, random->bytes());
  if (!seed) return Err(std::move(seed).error());
  st_->seeds.push_back(std::move(*seed));
  if (auto r = st_->persist_locked(); !r) {
    // Drops the new seed when the file could not be written, so memory keeps matching the file on
    // disk.
    st_->seeds.pop_back();
    return Err(OrielError("Other", "the seed could not be stored: " + r.error()));
  }
  return st_->info(st_->seeds.back());
}

// Finds the seed by its Ed25519 public key and makes a detached 64-byte signature under the shared
// lock; no match gives NotFound.
Result<oka::BinDataSized<64>, OrielError> KeystoreStore::sign(const oka::BinDataSized<32>& pub,
                                                              std::span<const std::uint8_t> data) const {
  std::shared_lock lk(st_->mu);
  for (const auto& s : st_->seeds) {
    if (!(s.ed25519_pub == pub)) continue;
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    int rc;
    {
      const auto sk = s.secret.read();
      rc = crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk.bytes().data());
    }
    if (rc != 0) return Err(OrielError("InternalSodium"));
    return oka::BinDataSized<64>(sig);
  }
  return Err(OrielError("NotFound", "no seed of this keystore has the public key " + pub.display()));
}

}  // namespace oriel_keystore_standin
