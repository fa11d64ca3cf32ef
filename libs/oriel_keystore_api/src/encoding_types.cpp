/*
 * Converts bytes to and from unpadded URL-safe base64 through libsodium. Decoding is preceded by a
 * stricter check that rejects bad symbols, impossible lengths and non-zero spare bits, with a
 * message naming the byte and its offset. The file also gives the shared-buffer BinData its empty
 * default and debug text for byte types. It provides a sealing step that encrypts one secret as a
 * single final secretstream message, and serializer adapters that write byte buffers and 24-byte
 * nonces as arrays of integers.
 */
#include "oriel_keystore_api/encoding_types.hpp"

#include <sodium.h>

#include <algorithm>
#include <string>

namespace oriel_keystore_api {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// The 6-bit value of a symbol of the URL-safe alphabet, or -1.
int symbol_value(char c) {
  // Returns 0 to 63 for the 64 symbols, so a negative result is the only signal of a foreign
  // character.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string invalid(std::string_view what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Why `text` is not the text form of some bytes, or an empty text when it is. `data_len`
// receives the number of symbols before any padding.
std::string check_base64_url(std::string_view text, std::size_t& data_len) {
  // Padding: one or two "=" that complete the last group of four.
  std::size_t pad = 0;
  // Padding is recognised only when the total length is a multiple of four: "QQ==" gives pad 2 and
  // data_len 2, while "QQ=" keeps its "=" as data and fails as an invalid byte at offset 2.
  if (text.size() % 4 == 0) {
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  }
  data_len = text.size() - pad;
  for (std::size_t i = 0; i < data_len; ++i) {
    if (symbol_value(text[i]) < 0) return invalid("Invalid byte", static_cast<unsigned char>(text[i]), i);
  }
  const std::size_t rem = data_len % 4;
  // A single leftover symbol carries only 6 bits, too few for a byte; two or three leftover
  // symbols carry one or two bytes.
  if (rem == 1) return "Encoded text cannot have a 6-bit remainder.";
  // The last symbol of a partial group may not carry bits beyond the encoded bytes.
  if (rem != 0) {
    const char last = text[data_len - 1];
    // Two symbols hold 12 bits for one 8-bit byte, leaving 4 spare bits; three hold 18 bits for
    // two bytes, leaving 2. For example, "QR" fails because R is 17 and its low 4 bits are not
    // zero, while "QQ" passes.
    const int unused_bits = rem == 2 ? 4 : 2;
    if ((symbol_value(last) & ((1 << unused_bits) - 1)) != 0) {
      return invalid("Invalid last symbol", static_cast<unsigned char>(last), data_len - 1);
    }
  }
  return {};
}

}  // namespace

std::string to_base64_url(std::span<const std::uint8_t> bytes) {
  // sodium_base64_encoded_len counts the NUL that sodium_bin2base64 writes, so the string is one
  // byte too long until pop_back removes it.
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.pop_back();  // the terminating NUL
  return out;
}

qm::Result<sb::Bytes, OrielError> from_base64_url(std::string_view text) {
  std::size_t data_len = 0;
  if (auto why = check_base64_url(text, data_len); !why.empty()) return qm::Err{OrielError(why)};
  // Room for three bytes per full group plus three for a partial group. For example, data_len 6
  // reserves 6 bytes, and the resize below trims the buffer to the 4 bytes actually decoded.
  sb::Bytes out(data_len / 4 * 3 + 3);
  std::size_t len = 0;
  // Only data_len symbols are passed, so padding accepted by the check never reaches the
  // no-padding decoder.
  if (sodium_base642bin(out.data(), out.size(), text.data(), data_len, nullptr, &len, nullptr, kVariant) != 0) {
    return qm::Err{OrielError("InternalSodium")};  // unreachable after the check above
  }
  out.resize(len);
  return out;
}

BinData::BinData() {
  // Every default BinData points at this one shared empty buffer, so only the first default
  // construction allocates.
  static const auto empty = std::make_shared<const sb::Bytes>();
  bytes_ = empty;
}

BinData::BinData(std::span<const std::uint8_t> bytes)
    : bytes_(std::make_shared<const sb::Bytes>(bytes.begin(), bytes.end())) {}

void debug_fmt(std::string& out, const BinData& v) {
  out += "BinData(";
  sb::debug_str(out, to_base64_url(v.bytes()));
  out += ')';
}

namespace detail {

// Bad text and a length other than the requested size are both reported through sb::err::custom;
// value() is reached only when neither check fails.
sb::Bytes read_base64_text(const sb::Item& it, std::optional<std::size_t> size) {
  auto bytes = from_base64_url(sb::item_to_text(it));
  if (!bytes) sb::err::custom(bytes.error().kind_text());
  if (size && bytes->size() != *size) sb::err::custom("invalid buffer length");
  return std::move(bytes).value();
}

void debug_bin_data_sized(std::string& out, std::size_t n, std::span<const std::uint8_t> bytes) {
  out += "BinDataSized<";
  out += std::to_string(n);
  out += ">(";
  out += to_base64_url(bytes);
  out += ')';
}

qm::Result<qm::Unit, OrielError> secretstream_seal(const SecretBuffer& key, const SecretBuffer& secret,
                                                   std::span<std::uint8_t, 24> header,
                                                   std::span<std::uint8_t> cipher) {
  static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == 24);
  // Fails before any cipher work when sodium is not ready, the key is not a stream key, or cipher
  // is not exactly the secret's size plus the authentication bytes.
  if (!sodium_ready() || key.size() != crypto_secretstream_xchacha20poly1305_KEYBYTES ||
      cipher.size() != secret.size() + crypto_secretstream_xchacha20poly1305_ABYTES) {
    return qm::Err{OrielError("InternalSodium")};
  }
  crypto_secretstream_xchacha20poly1305_state state;
  int rc;
  {
    // The key's read view lives only for init_push and closes before the secret is read.
    const auto k = key.read();
    rc = crypto_secretstream_xchacha20poly1305_init_push(&state, header.data(), k.bytes().data());
  }
  if (rc == 0) {
    const auto s = secret.read();
    // The whole secret goes out as one message tagged FINAL, so the stream ends with it.
    rc = crypto_secretstream_xchacha20poly1305_push(&state, cipher.data(), nullptr, s.bytes().data(),
                                                     s.bytes().size(), nullptr, 0,
                                                     crypto_secretstream_xchacha20poly1305_TAG_FINAL);
  }
  // The state holds the stream's key.
  sodium_memzero(&state, sizeof state);
  if (rc != 0) return qm::Err{OrielError("InternalSodium")};
  return qm::Unit{};
}

}  // namespace detail

namespace {

std::uint8_t read_byte(const sb::Value& v) { return sb::read<std::uint8_t>(v); }

}  // namespace

void AsIntegers::write(sb::Writer& w, const sb::Bytes& b) {
  w.array(b.size());
  for (const auto x : b) w.uint(x);
}

sb::Bytes AsIntegers::read(const sb::Value& v) {
  if (v.kind != sb::Kind::Seq) sb::reject_type(v, "a sequence");
  sb::Bytes out;
  out.reserve(v.children.size());
  for (const auto& e : v.children) out.push_back(read_byte(e));
  return out;
}

sb::Bytes AsIntegers::read(sb::Reader& r) {
  // Any reader that is not plain-only, or any next item that is not an array, takes the buffered
  // path through capture.
  if (!r.plain_only() || !sb::Reader::is_array_marker(r.peek_marker())) return read(sb::capture(r));
  // In place, an array of integers reads as it does from buffered content; whatever fails here
  // is read again the buffered way, so only what succeeds has to agree.
  const std::uint32_t n = r.read_array_header_alike();
  sb::Bytes out;
  // The reservation is capped by the input that remains, so a large declared count does not force
  // a large allocation before any element is read.
  out.reserve(std::min<std::size_t>(n, r.remaining()));
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(sb::read<std::uint8_t>(r));
  r.leave();
  return out;
}

void AsNonce::write(sb::Writer& w, const Nonce& n) {
  w.array(n.size());
  for (const auto x : n) w.uint(x);
}

Nonce AsNonce::read(const sb::Value& v) {
  constexpr std::string_view kExpected = "an array of length 24";
  if (v.kind != sb::Kind::Seq) sb::reject_type(v, kExpected);
  Nonce out{};
  const std::size_t n = v.children.size();
  // Exactly out.size() elements are read. A shorter array fails at its first missing index; a
  // longer one fails only after all of them are read, and reports its full length.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i >= n) sb::err::invalid_length(i, kExpected);
    out[i] = read_byte(v.children[i]);
  }
  if (n > out.size()) sb::err::invalid_length(n, sb::err::in_sequence(out.size()));
  return out;
}

Nonce AsNonce::read(sb::Reader& r) { return read(sb::capture(r)); }

}  // namespace oriel_keystore_api
