#pragma once
// Adjacently tagged unions: a map of the tag and the content, in either order when read.
// Part of the engine behind codec.hpp, which includes it; include codec.hpp, not this.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quillmesh_serialized_bytes {
namespace detail {

template <class U, std::size_t I>
U read_adjacent_data(Reader& r, std::string_view union_name) {
  using A = alternative<U, I>;
  constexpr auto ad = description<A>();
  if constexpr (ad.shape == dsl::Shape::Unit) {
    const Item it = r.read_item();
    if (it.kind != Kind::Unit) reject_type(it, expecting("unit variant", variant_path(union_name, ad.name)));
    return U{std::in_place_index<I>};
  } else if constexpr (ad.shape == dsl::Shape::Record) {
    if (!Reader::is_map_marker(r.peek_marker())) {
      reject_type(r.read_item(), expecting("struct variant", variant_path(union_name, ad.name)));
    }
    return read_alternative<U, I>(r, union_name);
  } else {
    return read_alternative<U, I>(r, union_name);
  }
}

template <class U, std::size_t I>
U read_adjacent_value(const Value* v, std::string_view union_name) {
  using A = alternative<U, I>;
  constexpr auto ad = description<A>();
  if constexpr (ad.shape == dsl::Shape::Unit) {
    if (v && v->kind != Kind::Unit) reject_type(*v, expecting("unit variant", variant_path(union_name, ad.name)));
    return U{std::in_place_index<I>};
  } else {
    if (!v) err::missing_field(description<U>().content_key);
    if constexpr (ad.shape == dsl::Shape::Record) {
      if (v->kind != Kind::Map) reject_type(*v, expecting("struct variant", variant_path(union_name, ad.name)));
    }
    return read_alternative<U, I>(v, union_name);
  }
}

template <class U, std::size_t... I>
constexpr auto adjacent_readers(std::index_sequence<I...>) {
  return std::array<U (*)(Reader&, std::string_view), sizeof...(I)>{&read_adjacent_data<U, I>...};
}
template <class U, std::size_t... I>
constexpr auto adjacent_value_readers(std::index_sequence<I...>) {
  return std::array<U (*)(const Value*, std::string_view), sizeof...(I)>{&read_adjacent_value<U, I>...};
}
template <class U, std::size_t... I>
constexpr auto unit_flags(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{(description<alternative<U, I>>().shape == dsl::Shape::Unit)...};
}

// Which of the two keys a map key is: 0 the tag, 1 the content, 2 another name (skipped).
int adjacent_key(const Item& k, std::string_view tag, std::string_view content, bool buffered);

// The positional form [tag, content], for the engine and for unions with readers of their own.
// `content(in, idx)` reads the variant `idx`'s content. The tag is read before a missing
// content is reported, so a lone tag that names no variant fails on the tag itself; only a lone
// good tag is a short array.
template <class U, class Content>
U read_adjacent_array(Reader& r, std::string_view union_name, std::span<const std::string_view> names,
                      Content&& content) {
  const std::uint32_t n = r.read_array_header();
  if (n == 0) err::invalid_length(0, tagged_enum("adjacently", union_name));
  const std::size_t idx = read_variant_key(r, names);
  if (n == 1) err::invalid_length(1, tagged_enum("adjacently", union_name));
  U out = content(r, idx);
  // Surplus elements are stepped over whole so the stream stays in step.
  for (std::uint32_t i = 2; i < n; ++i) r.skip();
  r.leave();
  return out;
}

// Buffered, the array must be used up as a positional record's is: surplus elements fail once
// the content has been read.
template <class U, class Content>
U read_adjacent_array(const Value& v, std::string_view union_name, std::span<const std::string_view> names,
                      Content&& content) {
  const std::size_t n = v.children.size();
  if (n == 0) err::invalid_length(0, tagged_enum("adjacently", union_name));
  const std::size_t idx = value_variant_key(v.children[0], names);
  if (n == 1) err::invalid_length(1, tagged_enum("adjacently", union_name));
  U out = content(v.children[1], idx);
  if (n > 2) err::invalid_length(n, err::in_sequence(2));
  return out;
}

template <class U>
U read_adjacent(Reader& r) {
  constexpr auto d = description<U>();
  constexpr std::size_t N = union_size<U>();
  static constexpr auto readers = adjacent_readers<U>(std::make_index_sequence<N>{});
  static constexpr auto vreaders = adjacent_value_readers<U>(std::make_index_sequence<N>{});
  static constexpr auto units = unit_flags<U>(std::make_index_sequence<N>{});
  const std::uint8_t m = r.peek_marker();
  if (Reader::is_array_marker(m)) {
    return read_adjacent_array<U>(r, d.name, d.wire_names,
                                  [&](Reader& in, std::size_t idx) { return readers[idx](in, d.name); });
  }
  if (!Reader::is_map_marker(m)) reject_type(r.read_item(), tagged_enum("adjacently", d.name));
  const std::uint32_t n = r.read_map_header();
  std::uint32_t i = 0;
  std::optional<U> out;
  // Up to the first of the two keys.
  for (; i < n; ++i) {
    const int which = adjacent_key(r.read_item(), d.tag_key, d.content_key, false);
    if (which == 2) {
      r.skip();
      continue;
    }
    ++i;
    if (which == 0) {
      const std::size_t idx = read_variant_key(r, d.wire_names);
      for (; i < n; ++i) {
        const int next = adjacent_key(r.read_item(), d.tag_key, d.content_key, false);
        if (next == 2) {
          r.skip();
          continue;
        }
        if (next == 0) err::duplicate_field(d.tag_key);
        out.emplace(readers[idx](r, d.name));
        ++i;
        break;
      }
      if (!out) {
        if (!units[idx]) err::missing_field(d.content_key);
        out.emplace(vreaders[idx](nullptr, d.name));
      }
    } else {
      // The content came first: hold it until the tag is known.
      const Value data = capture(r);
      for (; i < n; ++i) {
        const int next = adjacent_key(r.read_item(), d.tag_key, d.content_key, false);
        if (next == 2) {
          r.skip();
          continue;
        }
        if (next == 1) err::duplicate_field(d.content_key);
        const std::size_t idx = read_variant_key(r, d.wire_names);
        out.emplace(vreaders[idx](&data, d.name));
        ++i;
        break;
      }
      if (!out) err::missing_field(d.tag_key);
    }
    break;
  }
  if (!out) err::missing_field(d.tag_key);
  // The rest of the map: other keys are skipped, the two known ones may not come again.
  for (; i < n; ++i) {
    const int which = adjacent_key(r.read_item(), d.tag_key, d.content_key, false);
    if (which == 0) err::duplicate_field(d.tag_key);
    if (which == 1) err::duplicate_field(d.content_key);
    r.skip();
  }
  r.leave();
  return std::move(*out);
}

template <class U>
U read_adjacent(const Value& v) {
  constexpr auto d = description<U>();
  constexpr std::size_t N = union_size<U>();
  static constexpr auto vreaders = adjacent_value_readers<U>(std::make_index_sequence<N>{});
  if (v.kind == Kind::Seq) {
    return read_adjacent_array<U>(v, d.name, d.wire_names,
                                  [&](const Value& in, std::size_t idx) { return vreaders[idx](&in, d.name); });
  }
  if (v.kind != Kind::Map) reject_type(v, tagged_enum("adjacently", d.name));
  // In the order of the entries, as the stream is read: the data is read as soon as both keys
  // have come, so the same map fails with the same error on both paths.
  const Value* data = nullptr;
  std::optional<std::size_t> idx;
  std::optional<U> out;
  for (std::size_t i = 0; i < v.map_size(); ++i) {
    const int which = adjacent_key(v.key(i), d.tag_key, d.content_key, true);
    if (which == 0) {
      if (idx) err::duplicate_field(d.tag_key);
      idx = value_variant_key(v.val(i), d.wire_names);
      if (data) out.emplace(vreaders[*idx](data, d.name));
    } else if (which == 1) {
      if (data) err::duplicate_field(d.content_key);
      data = &v.val(i);
      if (idx) out.emplace(vreaders[*idx](data, d.name));
    }
  }
  if (!idx) err::missing_field(d.tag_key);
  if (!out) out.emplace(vreaders[*idx](nullptr, d.name));
  return std::move(*out);
}

}  // namespace detail
}  // namespace quillmesh_serialized_bytes
