#pragma once
// Internally tagged unions: the tag is found first, the rest is read from a buffered value, or
// in place when the tag comes first.
// Part of the engine behind codec.hpp, which includes it; include codec.hpp, not this.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

namespace quillmesh_serialized_bytes {
namespace detail {

template <class U, std::size_t I>
U read_internal_rest(const Value& rest, std::string_view union_name) {
  using A = alternative<U, I>;
  constexpr auto ad = description<A>();
  if constexpr (ad.shape == dsl::Shape::Unit) {
    return U{std::in_place_index<I>};
  } else if constexpr (ad.shape == dsl::Shape::Newtype) {
    A a{};
    a.*(ad.ptr) = read<std::remove_cvref_t<decltype(a.*(ad.ptr))>>(rest);
    return U{std::in_place_index<I>, std::move(a)};
  } else if constexpr (ad.shape == dsl::Shape::Record) {
    return U{std::in_place_index<I>, read_record<A>(rest, "struct variant", variant_path_of<U, A>())};
  } else {
    static_assert(ad.shape == dsl::Shape::Record, "an internally tagged variant holds fields");
  }
}

template <class U, std::size_t... I>
constexpr auto internal_readers(std::index_sequence<I...>) {
  return std::array<U (*)(const Value&, std::string_view), sizeof...(I)>{&read_internal_rest<U, I>...};
}

// Reading in place. The writer puts the tag first; then the variant's fields are read straight
// from the stream in plain mode (see `Reader::PlainOnly`), where every form that could read
// otherwise than from buffered content fails, as does a second tag. Any failure, and a tag that
// is not the first key, goes the buffered way from the start, so the value or the error is
// always the buffered one.

// Whether a described record's fields can be read in place after the tag: no field may take the
// tag's name, and a strict record refuses keys the buffered reading would not see.
template <class T>
constexpr bool fields_around(std::string_view tag) {
  constexpr auto d = description<T>();
  for (std::string_view n : names_of(d))
    if (n == tag) return false;
  return !d.deny_unknown;
}
// The same for the type a newtype variant holds: a plain record without reading hooks.
template <class T>
constexpr bool readable_around(std::string_view tag) {
  if constexpr (HasReadHook<T> || HasValueHook<T> || !Described<T>) {
    return false;
  } else if constexpr (description<T>().shape != dsl::Shape::Record) {
    return false;
  } else {
    return fields_around<T>(tag);
  }
}

template <class T, std::size_t... I>
constexpr auto names_and(std::string_view extra, std::index_sequence<I...>) {
  constexpr auto d = description<T>();
  return std::array<std::string_view, sizeof...(I) + 1>{std::get<I>(d.fields).name..., extra};
}

// The `entries` map entries after the tag, as the fields of `out` (a default value); a second
// tag fails.
template <class T, class U>
void read_fields_after_tag(Reader& r, T& out, std::uint32_t entries) {
  constexpr auto d = description<T>();
  constexpr std::size_t N = d.size;
  static constexpr auto names = names_and<T>(description<U>().tag_key, std::make_index_sequence<N>{});
  static constexpr auto readers = field_readers<T>(std::make_index_sequence<N>{});
  static constexpr auto optional = optional_flags<T>(std::make_index_sequence<N>{});
  std::uint64_t seen = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const int idx = read_field_key(r, names, false, i);
    if (idx < 0) {
      r.skip();
      continue;
    }
    if (static_cast<std::size_t>(idx) == N) err::duplicate_field(names[N]);
    if (seen & (std::uint64_t{1} << idx)) err::duplicate_field(names[static_cast<std::size_t>(idx)]);
    seen |= std::uint64_t{1} << idx;
    readers[static_cast<std::size_t>(idx)](r, out);
  }
  r.leave();
  check_missing(seen, std::span<const std::string_view>(names.data(), N), optional);
}

// Makes `out` the variant I and reads its fields into it; false when the variant cannot be read
// in place.
template <class U, std::size_t I>
bool read_internal_in_place(Reader& r, U& out, std::uint32_t entries) {
  using A = alternative<U, I>;
  constexpr auto ad = description<A>();
  constexpr std::string_view tag = description<U>().tag_key;
  if constexpr (ad.shape == dsl::Shape::Record) {
    if constexpr (fields_around<A>(tag)) {
      read_fields_after_tag<A, U>(r, out.template emplace<I>(), entries);
      return true;
    } else {
      return false;
    }
  } else if constexpr (ad.shape == dsl::Shape::Newtype) {
    using Inner = std::remove_cvref_t<decltype(std::declval<A&>().*(ad.ptr))>;
    if constexpr (readable_around<Inner>(tag)) {
      read_fields_after_tag<Inner, U>(r, out.template emplace<I>().*(ad.ptr), entries);
      return true;
    } else {
      return false;
    }
  } else {
    return false;
  }
}

template <class U, std::size_t... I>
constexpr auto in_place_readers(std::index_sequence<I...>) {
  return std::array<bool (*)(Reader&, U&, std::uint32_t), sizeof...(I)>{&read_internal_in_place<U, I>...};
}

template <class U>
bool try_internal_in_place(Reader& r, U& out) {
  constexpr auto d = description<U>();
  static constexpr auto readers = in_place_readers<U>(std::make_index_sequence<union_size<U>()>{});
  try {
    const std::uint32_t n = r.read_map_header();
    std::size_t len = 0;
    const std::uint8_t* key = n ? r.take_str_bytes(len) : nullptr;
    if (!key || len != d.tag_key.size() || std::memcmp(key, d.tag_key.data(), len) != 0) return false;
    const std::size_t idx = read_variant_key(r, d.wire_names);
    Reader::PlainOnly plain(r);
    return readers[idx](r, out, n - 1);
  } catch (const DecodeError&) {
    return false;
  }
}

template <class U>
U read_internal_buffered(Reader& r) {
  constexpr auto d = description<U>();
  static constexpr auto readers = internal_readers<U>(std::make_index_sequence<union_size<U>()>{});
  const std::uint8_t m = r.peek_marker();
  Value rest;
  std::size_t idx = 0;
  if (Reader::is_map_marker(m)) {
    const std::uint32_t n = r.read_map_header();
    rest.kind = Kind::Map;
    rest.children.reserve(2 * std::min<std::size_t>({n, kMaxPrealloc, r.remaining()}));
    bool tagged = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const Item k = r.read_item();
      if (key_is(k, d.tag_key)) {
        if (tagged) err::duplicate_field(d.tag_key);
        tagged = true;
        idx = read_variant_key(r, d.wire_names);
        continue;
      }
      rest.children.push_back(capture_from(r, k));
      rest.children.push_back(capture(r));
    }
    r.leave();
    if (!tagged) err::missing_field(d.tag_key);
    rest.len = rest.children.size() / 2;
  } else if (Reader::is_array_marker(m)) {
    const std::uint32_t n = r.read_array_header();
    if (n == 0) err::missing_field(d.tag_key);
    idx = read_variant_key(r, d.wire_names);
    rest.kind = Kind::Seq;
    rest.children.reserve(std::min<std::size_t>({n - 1, kMaxPrealloc, r.remaining()}));
    for (std::uint32_t i = 1; i < n; ++i) rest.children.push_back(capture(r));
    r.leave();
    rest.len = rest.children.size();
  } else {
    reject_type(r.read_item(), tagged_enum("internally", d.name));
  }
  return readers[idx](rest, d.name);
}

template <class U>
U read_internal(Reader& r) {
  U out;
  if (Reader::is_map_marker(r.peek_marker())) {
    const Reader::Mark start = r.mark();
    if (try_internal_in_place<U>(r, out)) return out;
    r.reset(start);
  }
  out = read_internal_buffered<U>(r);
  return out;
}

template <class U>
U read_internal(const Value& v) {
  constexpr auto d = description<U>();
  static constexpr auto readers = internal_readers<U>(std::make_index_sequence<union_size<U>()>{});
  Value rest;
  std::size_t idx = 0;
  if (v.kind == Kind::Map) {
    rest.kind = Kind::Map;
    bool tagged = false;
    for (std::size_t i = 0; i < v.map_size(); ++i) {
      if (key_is(v.key(i), d.tag_key)) {
        if (tagged) err::duplicate_field(d.tag_key);
        tagged = true;
        idx = value_variant_key(v.val(i), d.wire_names);
        continue;
      }
      rest.children.push_back(v.key(i));
      rest.children.push_back(v.val(i));
    }
    if (!tagged) err::missing_field(d.tag_key);
    rest.len = rest.children.size() / 2;
  } else if (v.kind == Kind::Seq) {
    if (v.children.empty()) err::missing_field(d.tag_key);
    idx = value_variant_key(v.children[0], d.wire_names);
    rest.kind = Kind::Seq;
    rest.children.assign(v.children.begin() + 1, v.children.end());
    rest.len = rest.children.size();
  } else {
    reject_type(v, tagged_enum("internally", d.name));
  }
  return readers[idx](rest, d.name);
}

}  // namespace detail
}  // namespace quillmesh_serialized_bytes
