/*
 * Implements the hash text form and the shared reading steps. Encoding puts "u" before the
 * unpadded base64url of the bytes. Decoding reverses that, then recomputes the 4-byte location
 * from the core and compares it with the stored one. The detail readers turn a binary, a text or
 * an integer-array wire value into a raw 39-byte hash and throw the reader's error text on any
 * failure. Errors print as a sentence for display and in a variant-shaped form for debug.
 */
#include <sodium.h>
#include <cstring>

#include "quill_hash/hash.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace quill_hash {

namespace {
// Prints the three prefix bytes in decimal, e.g. {1, 2, 3} becomes "[1, 2, 3]".
std::string prefix_list(const std::array<std::uint8_t, 3>& b) {
  return "[" + std::to_string(b[0]) + ", " + std::to_string(b[1]) + ", " + std::to_string(b[2]) + "]";
}
}  // namespace

std::string QuillHashError::display() const {
  switch (kind) {
    case Kind::NoU: return "Quill Hash missing 'u' prefix";
    case Kind::BadBase64: return "Quill Hash has invalid base64 encoding";
    case Kind::BadSize: return "Quill Hash has incorrect size";
    case Kind::BadPrefix: return "Quill Hash " + name + " has unknown prefix " + prefix_list(found);
    case Kind::BadChecksum: return "Quill Hash checksum validation failed";
    case Kind::BadHashSize: return "Bad Blake2B hash size.";
  }
  return {};
}

std::string QuillHashError::debug() const {
  switch (kind) {
    case Kind::NoU: return "NoU";
    case Kind::BadBase64: return "BadBase64";
    case Kind::BadSize: return "BadSize";
    case Kind::BadPrefix:
      return "BadPrefix(" + quillmesh_serialized_bytes::debug_str(name) + ", " + prefix_list(found) + ")";
    case Kind::BadChecksum: return "BadChecksum(" + quillmesh_serialized_bytes::debug_str(text) + ")";
    case Kind::BadHashSize: return "BadHashSize";
  }
  return {};
}

// Folds a 16-byte BLAKE2b digest of the core into 4 bytes by XORing its four 4-byte quarters, e.g.
// loc[0] = d[0]^d[4]^d[8]^d[12]; value() cannot fail because 16 lies within 1 to 64.
std::array<std::uint8_t, 4> location_of(std::span<const std::uint8_t, kCoreLen> core) {
  const auto d = blake2b_n(core, 16).value();
  std::array<std::uint8_t, 4> loc{};
  for (std::size_t i = 0; i < 4; ++i) loc[i] = d[i] ^ d[i + 4] ^ d[i + 8] ^ d[i + 12];
  return loc;
}

// Decides by the second prefix byte alone, so every byte other than the entry or action value
// yields External.
LinkableKind linkable_kind(const AnyLinkableHash& h) {
  switch (h.raw()[1]) {
    case 0x21: return LinkableKind::Entry;
    case 0x29: return LinkableKind::Action;
    default: return LinkableKind::External;
  }
}

std::string quill_hash_encode(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // For 39 bytes the encoded length is 52 characters plus the NUL, giving 53 characters once the
  // NUL is dropped and "u" is added.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();  // the terminating NUL
  out.insert(out.begin(), 'u');
  return out;
}

qm::Result<RawHash, QuillHashError> quill_hash_decode_unchecked(std::string_view text) {
  using K = QuillHashError::Kind;
  // Empty text also counts as NoU.
  if (text.empty() || text.front() != 'u') return qm::Err{QuillHashError::of(K::NoU)};
  std::string_view b64 = text.substr(1);
  // Padding is tolerated when it is well formed (a whole number of 4-character groups).
  if (b64.size() % 4 == 0) {
    // At most two '=' are dropped, and only when the body length is a multiple of 4; any other '='
    // is left for the decoder.
    std::size_t pad = 0;
    while (pad < 2 && pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
    b64.remove_suffix(pad);
  }
  std::uint8_t buf[64];
  std::size_t len = 0;
  // With integer division the limit is 85 characters, which keeps the decoded output within the
  // 64-byte buffer; longer bodies are BadSize before decoding.
  if (b64.size() > 4 * sizeof buf / 3) return qm::Err{QuillHashError::of(K::BadSize)};
  if (sodium_base642bin(buf, sizeof buf, b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return qm::Err{QuillHashError::of(K::BadBase64)};
  }
  // Valid base64 of any length other than 39 is still BadSize.
  if (len != kHashLen) return qm::Err{QuillHashError::of(K::BadSize)};
  // Checks bytes 35 to 38 against the location of bytes 3 to 34; the prefix is left to the caller.
  const auto loc = location_of(std::span<const std::uint8_t, kCoreLen>(buf + 3, kCoreLen));
  if (std::memcmp(loc.data(), buf + 35, 4) != 0) {
    QuillHashError e = QuillHashError::of(K::BadChecksum);
    e.text = std::string(text);
    return qm::Err{std::move(e)};
  }
  RawHash raw;
  std::memcpy(raw.data(), buf, kHashLen);
  return raw;
}

namespace detail {

RawHash bytes_to_raw(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kHashLen) sb::err::custom("QuillHash serialized representation must be exactly 39 bytes");
  RawHash raw;
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return raw;
}

// Decode failures from text_to_raw also pass through here, so their texts look like "QuillHash
// error: BadSize".
void prefix_failure(const QuillHashError& e) { sb::err::custom("QuillHash error: " + e.debug()); }

RawHash text_to_raw(std::string_view text) {
  auto raw = quill_hash_decode_unchecked(text);
  if (!raw) prefix_failure(raw.error());
  return *raw;
}

RawHash read_raw(sb::Reader& r) {
  // An array is first read as integers into bytes, then held to the same 39-byte rule as a binary.
  if (sb::Reader::is_array_marker(r.peek_marker())) {
    sb::Bytes b;
    sb::read_byte_string_into(r, b, kHashExpecting);
    return bytes_to_raw(b);
  }
  const sb::Item it = r.read_item();
  if (it.kind == sb::Kind::Bytes) return bytes_to_raw({it.data, it.len});
  if (it.kind == sb::Kind::Str) return text_to_raw(it.chars());
  // Any other kind, such as a map or an integer, is rejected with kHashExpecting as the expected
  // text.
  sb::reject_type(it, kHashExpecting);
}

RawHash read_raw(const sb::Value& v) {
  // Follows the same order as the streaming reader, applied to an already parsed value.
  if (v.kind == sb::Kind::Seq) {
    sb::Bytes b;
    sb::read_byte_string_into(v, b, kHashExpecting);
    return bytes_to_raw(b);
  }
  if (v.kind == sb::Kind::Bytes) return bytes_to_raw({v.data, v.len});
  if (v.kind == sb::Kind::Str) return text_to_raw(v.chars());
  sb::reject_type(v, kHashExpecting);
}

}  // namespace detail
}  // namespace quill_hash
