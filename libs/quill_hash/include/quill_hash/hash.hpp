#pragma once
// The framework's typed 39-byte hashes: a 3-byte kind prefix, the 32-byte core and a 4-byte
// location derived from the core. Text form: "u" and the unpadded base64url of the 39 bytes.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_common/result.hpp"

namespace quill_hash {

// `QuillHashError`, variants in the order of its debug printer.
struct QuillHashError {
  enum class Kind : std::uint8_t { NoU, BadBase64, BadSize, BadPrefix, BadChecksum, BadHashSize };
  Kind kind = Kind::NoU;
  std::string name;                     // BadPrefix: the expected kind's name
  std::array<std::uint8_t, 3> found{};  // BadPrefix: the prefix bytes found
  std::string text;                     // BadChecksum: the whole text that failed

  static QuillHashError of(Kind k) { return QuillHashError{k, {}, {}, {}}; }
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const QuillHashError&, const QuillHashError&) = default;
};

inline constexpr std::size_t kHashLen = 39;
inline constexpr std::size_t kCoreLen = 32;
using RawHash = std::array<std::uint8_t, kHashLen>;

// Kinds. `prefixes` lists every prefix the kind accepts (a composite kind accepts several);
// `error_name` is the name a BadPrefix error carries, `debug_name` the printed name.
namespace primitive {
struct Agent {
  static constexpr std::uint8_t prefixes[][3] = {{0x84, 0x20, 0x24}};
  static constexpr std::string_view error_name = "AgentPubKey";
  static constexpr std::string_view debug_name = "AgentPubKey";
};
struct Entry {
  static constexpr std::uint8_t prefixes[][3] = {{0x84, 0x21, 0x24}};
  static constexpr std::string_view error_name = "EntryHash";
  static constexpr std::string_view debug_name = "EntryHash";
};
struct Dna {
  static constexpr std::uint8_t prefixes[][3] = {{0x84, 0x2d, 0x24}};
  static constexpr std::string_view error_name = "DnaHash";
  static constexpr std::string_view debug_name = "DnaHash";
};
struct Action {
  static constexpr std::uint8_t prefixes[][3] = {{0x84, 0x29, 0x24}};
  static constexpr std::string_view error_name = "ActionHash";
  static constexpr std::string_view debug_name = "ActionHash";
};
struct Wasm {
  static constexpr std::uint8_t prefixes[][3] = {{0x84, 0x2a, 0x24}};
  static constexpr std::string_view error_name = "WasmHash";
  static constexpr std::string_view debug_name = "WasmHash";
};
struct DhtOp {
  static constexpr std::uint8_t prefixes[][3] = {{0x84, 0x24, 0x24}};
  static constexpr std::string_view error_name = "DhtOpHash";
  static constexpr std::string_view debug_name = "DhtOpHash";
};
}  // namespace primitive

namespace composite {
struct AnyLinkable {
  static constexpr std::uint8_t prefixes[][3] = {{0x84, 0x21, 0x24}, {0x84, 0x29, 0x24}, {0x84, 0x2f, 0x24}};
  static constexpr std::string_view error_name = "AnyLinkable";
  static constexpr std::string_view debug_name = "AnyLinkableHash";
};
struct AnyDht {
  static constexpr std::uint8_t prefixes[][3] = {{0x84, 0x21, 0x24}, {0x84, 0x29, 0x24}};
  static constexpr std::string_view error_name = "AnyDht";
  static constexpr std::string_view debug_name = "AnyDhtHash";
};
}  // namespace composite

// The primitive kind a composite hash's prefix names.
enum class LinkableKind : std::uint8_t { Entry, Action, External };

template <class K>
class QuillHash {
 public:
  using kind_type = K;

  QuillHash() { bytes_.fill(0); }

  // Takes the bytes as they are, checking the prefix only (the location is not checked).
  static qm::Result<QuillHash, QuillHashError> from_raw_39(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kHashLen) return qm::Err{QuillHashError::of(QuillHashError::Kind::BadSize)};
    if (auto h = with_prefix(bytes.first<kHashLen>())) return *h;
    QuillHashError e;
    e.kind = QuillHashError::Kind::BadPrefix;
    e.name = std::string(K::error_name);
    e.found = {bytes[0], bytes[1], bytes[2]};
    return qm::Err{std::move(e)};
  }

  // The same check without an error value: the hash when the prefix is one of the kind's.
  static std::optional<QuillHash> with_prefix(std::span<const std::uint8_t, kHashLen> bytes) {
    for (const auto& p : K::prefixes) {
      if (bytes[0] == p[0] && bytes[1] == p[1] && bytes[2] == p[2]) {
        QuillHash h;
        std::copy(bytes.begin(), bytes.end(), h.bytes_.begin());
        return h;
      }
    }
    return std::nullopt;
  }

  // Builds a hash from a 32-byte core: the kind's (first) prefix, the core and its location.
  static QuillHash from_core(std::span<const std::uint8_t, kCoreLen> core);

  const RawHash& raw() const { return bytes_; }
  std::span<const std::uint8_t, kCoreLen> core() const {
    return std::span<const std::uint8_t, kCoreLen>(bytes_.data() + 3, kCoreLen);
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  std::string to_text() const;  // the display form
  std::string debug() const;

  friend bool operator==(const QuillHash&, const QuillHash&) = default;
  friend auto operator<=>(const QuillHash& a, const QuillHash& b) { return a.bytes_ <=> b.bytes_; }

 private:
  RawHash bytes_;
};

using AgentPubKey = QuillHash<primitive::Agent>;
using EntryHash = QuillHash<primitive::Entry>;
using DnaHash = QuillHash<primitive::Dna>;
using ActionHash = QuillHash<primitive::Action>;
using WasmHash = QuillHash<primitive::Wasm>;
using DhtOpHash = QuillHash<primitive::DhtOp>;
using AnyLinkableHash = QuillHash<composite::AnyLinkable>;
using AnyDhtHash = QuillHash<composite::AnyDht>;

LinkableKind linkable_kind(const AnyLinkableHash& h);

// "u" followed by the unpadded base64url of the bytes.
std::string quill_hash_encode(std::span<const std::uint8_t> bytes);
// The text-form reader: checks the "u", the base64url, the size and the location, not the prefix.
qm::Result<RawHash, QuillHashError> quill_hash_decode_unchecked(std::string_view text);
// Unkeyed BLAKE2b with an n-byte digest, n from 1 to 64.
qm::Result<std::vector<std::uint8_t>, QuillHashError> blake2b_n(std::span<const std::uint8_t> data, std::size_t n);
// The 4-byte location of a 32-byte core.
std::array<std::uint8_t, 4> location_of(std::span<const std::uint8_t, kCoreLen> core);

template <class K>
QuillHash<K> QuillHash<K>::from_core(std::span<const std::uint8_t, kCoreLen> core) {
  RawHash raw;
  std::copy(std::begin(K::prefixes[0]), std::end(K::prefixes[0]), raw.begin());
  std::copy(core.begin(), core.end(), raw.begin() + 3);
  const auto loc = location_of(core);
  std::copy(loc.begin(), loc.end(), raw.begin() + 35);
  return from_raw_39(raw).value();
}

template <class K>
std::string QuillHash<K>::to_text() const {
  return quill_hash_encode(bytes_);
}

template <class K>
std::string QuillHash<K>::debug() const {
  std::string s(K::debug_name);
  s += '(';
  s += to_text();
  s += ')';
  return s;
}

// `QuillHashB64`: a hash whose wire form is its text form.
template <class K>
struct QuillHashB64 {
  QuillHash<K> hash;
  friend bool operator==(const QuillHashB64&, const QuillHashB64&) = default;
};

}  // namespace quill_hash

template <class K>
struct std::hash<quill_hash::QuillHash<K>> {
  std::size_t operator()(const quill_hash::QuillHash<K>& h) const noexcept {
    std::size_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | h.raw()[3 + static_cast<std::size_t>(i)];
    return v;
  }
};
