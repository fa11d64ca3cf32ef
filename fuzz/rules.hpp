#pragma once
// The properties the record fuzzers share. A breach aborts, which libFuzzer reports as a crash
// with its input.
//
// The two reading paths (straight from the bytes, and from the value read whole into a tree
// first) accept different forms: among others, the tree takes a bare name for a variant without
// data, and only the 8- and 64-bit forms of a field or variant index; the direct path steps over
// surplus elements of a positional record. Where both read an input, though, they read the same
// value.

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace fuzz {

namespace sb = quillmesh_serialized_bytes;

// Types compared by their debug text: those without ==, and those a target names (a union whose
// == would need one on every record it may hold).
template <class T>
inline constexpr bool by_debug_text = !std::equality_comparable<T>;

template <class T>
bool same(const T& a, const T& b) {
  if constexpr (!by_debug_text<T>) {
    return a == b;
  } else {
    return sb::to_debug(a) == sb::to_debug(b);
  }
}

// Whatever reads must write, read back on both paths to the same value and write again to the
// same bytes.
template <class T>
void round_trip(const T& value) {
  const auto bytes = sb::encode(value);
  if (!bytes) std::abort();
  const auto direct = sb::decode<T>(*bytes);
  const auto buffered = sb::decode_buffered<T>(bytes->bytes);
  if (!direct || !buffered) std::abort();
  if (!same(*direct, value) || !same(*buffered, value)) std::abort();
  const auto again = sb::encode(*direct);
  if (!again || again->bytes != bytes->bytes) std::abort();
  (void)sb::to_debug(value);
}

// Reads T from `in` on both paths: what either reads must round-trip, and where both read, they
// read the same value.
template <class T>
void both(std::span<const std::uint8_t> in) {
  const auto direct = sb::decode<T>(in);
  const auto buffered = sb::decode_buffered<T>(in);
  if (direct) round_trip(*direct);
  if (buffered) round_trip(*buffered);
  if (direct && buffered && !same(*direct, *buffered)) std::abort();
}

// For types that are only ever read: both paths must read without crashing and print, and where
// both read, they read the same value.
template <class T>
void read_only(std::span<const std::uint8_t> in) {
  const auto direct = sb::decode<T>(in);
  const auto buffered = sb::decode_buffered<T>(in);
  if (direct) (void)sb::to_debug(*direct);
  if (buffered) (void)sb::to_debug(*buffered);
  if (direct && buffered && !same(*direct, *buffered)) std::abort();
}

namespace detail {

// Steps over the rest of the value whose head `it` was just read from `at`.
inline void skip_rest(sb::Reader& r, const std::uint8_t* at, const sb::Item& it) {
  if (it.kind != sb::Kind::Seq && it.kind != sb::Kind::Map) return;
  r.reset({at, r.depth_budget() + 1});
  r.skip();
}

}  // namespace detail

// `in` with the tag of an internally tagged union (the value of each top-level `tag_key` entry of
// a map, or the first element of an array) rewritten from the 16- or 32-bit unsigned form to
// the 64-bit one, which names the same variant; nothing when no tag comes in such a form.
inline std::optional<std::vector<std::uint8_t>> widened_tag(std::span<const std::uint8_t> in,
                                                            std::string_view tag_key) {
  std::vector<const std::uint8_t*> tags;  // where a 16- or 32-bit tag starts
  try {
    sb::Reader r(in);
    auto take_tag = [&] {
      const std::uint8_t* at = r.cursor();
      const sb::Item v = r.read_item();
      if (v.kind == sb::Kind::U16 || v.kind == sb::Kind::U32) tags.push_back(at);
      detail::skip_rest(r, at, v);
    };
    const std::uint8_t m = r.peek_marker();
    if (sb::Reader::is_map_marker(m)) {
      const std::uint32_t n = r.read_header_uncounted();
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* at = r.cursor();
        const sb::Item k = r.read_item();
        detail::skip_rest(r, at, k);
        if (k.is_text_or_bytes() && k.chars() == tag_key) {
          take_tag();
        } else {
          r.skip();
        }
      }
    } else if (sb::Reader::is_array_marker(m) && r.read_header_uncounted() > 0) {
      take_tag();
    }
  } catch (const sb::DecodeError&) {
    // The input ends or breaks down here: the tags found before it still count.
  }
  if (tags.empty()) return std::nullopt;
  std::vector<std::uint8_t> out;
  const std::uint8_t* p = in.data();
  for (const std::uint8_t* at : tags) {
    out.insert(out.end(), p, at);
    const std::size_t width = *at == 0xcd ? 2 : 4;
    std::uint64_t v = 0;
    for (std::size_t i = 1; i <= width; ++i) v = (v << 8) | at[i];
    out.push_back(0xcf);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    p = at + 1 + width;
  }
  out.insert(out.end(), p, in.data() + in.size());
  return out;
}

// An internally tagged union: the tag read straight from the input takes every unsigned form,
// from a tree only the 8- and 64-bit ones; everything else is read from the tree on both paths.
// So the direct reading of an input is exactly the tree reading of the same input with its tag
// in the 64-bit form, and the tree refuses a tag in the 16- or 32-bit form.
template <class T>
void internally_tagged(std::span<const std::uint8_t> in, std::string_view tag_key) {
  const auto direct = sb::decode<T>(in);
  const auto widened = widened_tag(in, tag_key);
  if (widened && sb::decode_buffered<T>(in)) std::abort();
  const auto buffered = widened ? sb::decode_buffered<T>(*widened) : sb::decode_buffered<T>(in);
  if (direct.has_value() != buffered.has_value()) std::abort();
  if (direct && !same(*direct, *buffered)) std::abort();
}

// `in` with the first top-level `content_key` entry of a map moved to just before the first
// `tag_key` entry, when the tag came first; nothing otherwise.
inline std::optional<std::vector<std::uint8_t>> content_first(std::span<const std::uint8_t> in,
                                                              std::string_view tag_key, std::string_view content_key) {
  const std::uint8_t* tag_at = nullptr;
  const std::uint8_t* content_at = nullptr;
  const std::uint8_t* content_end = nullptr;
  try {
    sb::Reader r(in);
    if (!sb::Reader::is_map_marker(r.peek_marker())) return std::nullopt;
    const std::uint32_t n = r.read_header_uncounted();
    for (std::uint32_t i = 0; i < n && !content_end; ++i) {
      const std::uint8_t* at = r.cursor();
      const sb::Item k = r.read_item();
      detail::skip_rest(r, at, k);
      r.skip();
      if (!k.is_text_or_bytes()) continue;
      if (k.chars() == tag_key && !tag_at) tag_at = at;
      if (k.chars() == content_key) {
        if (!tag_at) return std::nullopt;
        content_at = at;
        content_end = r.cursor();
      }
    }
  } catch (const sb::DecodeError&) {
    return std::nullopt;
  }
  if (!content_end) return std::nullopt;
  const std::uint8_t* begin = in.data();
  std::vector<std::uint8_t> out(begin, tag_at);
  out.insert(out.end(), content_at, content_end);
  out.insert(out.end(), tag_at, content_at);
  out.insert(out.end(), content_end, begin + in.size());
  return out;
}

// An adjacently tagged union: content that comes before the tag is read from a tree, content
// after it straight from the input. The two readings accept different forms, but where both
// read, they read the same value.
template <class T>
void adjacently_tagged(std::span<const std::uint8_t> in, std::string_view tag_key, std::string_view content_key) {
  const auto swapped = content_first(in, tag_key, content_key);
  if (!swapped) return;
  const auto tag_first = sb::decode<T>(in);
  const auto data_first = sb::decode<T>(*swapped);
  if (tag_first && data_first && !same(*tag_first, *data_first)) std::abort();
}

}  // namespace fuzz
