#pragma once
// The keystore's binary values and their forms inside keystore messages.
//
// `BinData` (any length) and `BinDataSized<N>` (exactly N bytes) travel as texts holding the
// unpadded base64url of their bytes; `SecretData` and `SecretDataSized<M, C>` (a secret
// encrypted as one secret-stream message: a 24-byte header and its cipher) as arrays of two
// such texts. Plain byte strings and nonces travel as arrays of integers, one per byte
// (`AsIntegers`, `AsNonce`, codecs for record fields).

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oriel_keystore_api/error.hpp"
#include "oriel_keystore_api/secret_buffer.hpp"
#include "qm_common/result.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace oriel_keystore_api {

// Base64 with the URL-safe alphabet ("-" and "_"), without padding.
std::string to_base64_url(std::span<const std::uint8_t> bytes);
// Decodes that text form; "=" padding at the end is accepted. A failure's kind text is the
// decoder's message: "Invalid byte 43, offset 3.", "Invalid last symbol 66, offset 2.",
// "Encoded text cannot have a 6-bit remainder.".
qm::Result<sb::Bytes, OrielError> from_base64_url(std::string_view text);

// A byte string of any length, shared and immutable: a copy shares the bytes.
class BinData {
 public:
  BinData();
  explicit BinData(std::span<const std::uint8_t> bytes);
  std::span<const std::uint8_t> bytes() const { return *bytes_; }
  friend bool operator==(const BinData& a, const BinData& b) { return *a.bytes_ == *b.bytes_; }

 private:
  std::shared_ptr<const sb::Bytes> bytes_;
};

// Exactly N bytes, shared and immutable.
template <std::size_t N>
class BinDataSized {
 public:
  using Array = std::array<std::uint8_t, N>;
  BinDataSized() : bytes_(zeros()) {}
  explicit BinDataSized(const Array& bytes) : bytes_(std::make_shared<const Array>(bytes)) {}
  // Exactly N bytes, else the error "invalid buffer length".
  static qm::Result<BinDataSized, OrielError> from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != N) return qm::Err{OrielError("invalid buffer length")};
    Array a;
    std::copy(bytes.begin(), bytes.end(), a.begin());
    return BinDataSized(a);
  }
  const Array& bytes() const { return *bytes_; }
  // The display text: the text form alone.
  std::string display() const { return to_base64_url(*bytes_); }
  friend bool operator==(const BinDataSized& a, const BinDataSized& b) { return *a.bytes_ == *b.bytes_; }

 private:
  static std::shared_ptr<const Array> zeros() {
    static const auto z = std::make_shared<const Array>();
    return z;
  }
  std::shared_ptr<const Array> bytes_;
};

// A secret of any length encrypted as one secret-stream message.
struct SecretData {
  BinDataSized<24> header;
  BinData cipher;
  friend bool operator==(const SecretData&, const SecretData&) = default;
};
QM_DESCRIBE(SecretData, tuple_record("SecretData", &SecretData::header, &SecretData::cipher))

namespace detail {
// Pushes `secret` as one FINAL secret-stream message under `key` (32 bytes); `cipher` receives
// secret.size() + 17 bytes. "InternalSodium" on any failure.
qm::Result<qm::Unit, OrielError> secretstream_seal(const SecretBuffer& key, const SecretBuffer& secret,
                                                   std::span<std::uint8_t, 24> header,
                                                   std::span<std::uint8_t> cipher);
}  // namespace detail

// A secret of exactly M bytes encrypted as one secret-stream message (C = M + 17 cipher bytes).
template <std::size_t M, std::size_t C>
struct SecretDataSized {
  static_assert(C == M + 17, "a secret-stream message adds a 1-byte tag and a 16-byte authenticator");
  BinDataSized<24> header;
  BinDataSized<C> cipher;
  friend bool operator==(const SecretDataSized&, const SecretDataSized&) = default;

  // Encrypts the M-byte `secret` under the 32-byte context `key` with a fresh stream header, so
  // that only the holder of the key (the keystore) can read it. Runs inline.
  static qm::Result<SecretDataSized, OrielError> encrypt(const SecretBuffer& key, const SecretBuffer& secret) {
    if (key.size() != 32 || secret.size() != M) return qm::Err{OrielError("InternalSodium")};
    typename BinDataSized<24>::Array header;
    typename BinDataSized<C>::Array cipher;
    auto sealed = detail::secretstream_seal(key, secret, header, cipher);
    if (!sealed) return qm::Err{std::move(sealed).error()};
    return SecretDataSized{BinDataSized<24>(header), BinDataSized<C>(cipher)};
  }
};
template <std::size_t M, std::size_t C>
constexpr auto describe(sb::tag<SecretDataSized<M, C>>) {
  return sb::dsl::tuple_record("SecretDataSized", &SecretDataSized<M, C>::header, &SecretDataSized<M, C>::cipher);
}

// The keystore's passphrase and deep-lock passphrases: 64 bytes, 81 encrypted.
using EncryptedPassphrase = SecretDataSized<64, 81>;

// ----- wire forms -----

namespace detail {
// The bytes of a base64url text value (a string, or a binary holding UTF-8): a value of another
// kind fails with the reader's type error ("a string"), a text that does not decode with the
// decoder's message, and, when `size` is given, another length with "invalid buffer length".
sb::Bytes read_base64_text(const sb::Item& it, std::optional<std::size_t> size = std::nullopt);
void debug_bin_data_sized(std::string& out, std::size_t n, std::span<const std::uint8_t> bytes);
}  // namespace detail

inline void wire_write(sb::Writer& w, const BinData& v) { w.str(to_base64_url(v.bytes())); }
inline BinData wire_read(const sb::Value& v, sb::tag<BinData>) { return BinData(detail::read_base64_text(v)); }
inline BinData wire_read(sb::Reader& r, sb::tag<BinData>) { return BinData(detail::read_base64_text(r.read_item())); }
void debug_fmt(std::string& out, const BinData& v);  // BinData("<text form>")

template <std::size_t N>
void wire_write(sb::Writer& w, const BinDataSized<N>& v) {
  w.str(to_base64_url(v.bytes()));
}
template <std::size_t N>
BinDataSized<N> wire_read(const sb::Value& v, sb::tag<BinDataSized<N>>) {
  return BinDataSized<N>::from_bytes(detail::read_base64_text(v, N)).value();
}
template <std::size_t N>
BinDataSized<N> wire_read(sb::Reader& r, sb::tag<BinDataSized<N>>) {
  return BinDataSized<N>::from_bytes(detail::read_base64_text(r.read_item(), N)).value();
}
// BinDataSized<32>(<text form>)
template <std::size_t N>
void debug_fmt(std::string& out, const BinDataSized<N>& v) {
  detail::debug_bin_data_sized(out, N, v.bytes());
}

// A byte-string field written as an array of integers, one per byte, and read only from such an
// array (expectation "a sequence"); any integer form from 0 to 255 counts.
struct AsIntegers {
  static void write(sb::Writer& w, const sb::Bytes& b);
  static sb::Bytes read(sb::Reader& r);
  static sb::Bytes read(const sb::Value& v);
  static void debug(std::string& out, const sb::Bytes& b) { sb::debug_byte_list(out, b); }
};

// A 24-byte nonce field: an array of exactly 24 integers (expectation "an array of length 24").
using Nonce = std::array<std::uint8_t, 24>;
struct AsNonce {
  static void write(sb::Writer& w, const Nonce& n);
  static Nonce read(sb::Reader& r);
  static Nonce read(const sb::Value& v);
  static void debug(std::string& out, const Nonce& n) { sb::debug_byte_list(out, n); }
};

}  // namespace oriel_keystore_api
