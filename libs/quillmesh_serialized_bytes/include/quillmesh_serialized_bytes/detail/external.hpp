#pragma once
// Externally tagged unions: a map of one entry, the variant's name to its data (read buffered, a
// bare name also does for a variant without data).
// Part of the engine behind codec.hpp, which includes it; include codec.hpp, not this.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quillmesh_serialized_bytes {
namespace detail {

template <class U, std::size_t... I>
constexpr auto union_readers(std::index_sequence<I...>) {
  return std::array<U (*)(Reader&, std::string_view), sizeof...(I)>{&read_alternative<U, I>...};
}
// A one-entry-map union's variant from buffered content (see `variant_arrays_as_values`).
template <class U, std::size_t I>
U read_external_alternative(const Value* v, std::string_view union_name) {
  using A = alternative<U, I>;
  constexpr auto ad = description<A>();
  if constexpr (description<U>().arrays_as_values &&
                (ad.shape == dsl::Shape::Tuple || ad.shape == dsl::Shape::Record)) {
    if (v && v->kind == Kind::Seq) {
      constexpr std::string_view kind = ad.shape == dsl::Shape::Tuple ? "tuple variant" : "struct variant";
      if (v->children.empty()) err::invalid_type("unit value", expecting(kind, variant_path(union_name, ad.name)));
      if (v->children.size() > ad.size) {
        // The elements the variant takes are read first, so their own failures come first.
        Value head;
        head.kind = Kind::Seq;
        head.children.assign(v->children.begin(), v->children.begin() + ad.size);
        head.len = ad.size;
        (void)read_alternative<U, I>(&head, union_name);
        err::invalid_length(v->children.size(), "fewer elements in array");
      }
    }
  }
  return read_alternative<U, I>(v, union_name);
}

template <class U, std::size_t... I>
constexpr auto union_value_readers(std::index_sequence<I...>) {
  return std::array<U (*)(const Value*, std::string_view), sizeof...(I)>{&read_external_alternative<U, I>...};
}

template <class U>
U read_external(Reader& r) {
  constexpr auto d = description<U>();
  static constexpr auto readers = union_readers<U>(std::make_index_sequence<union_size<U>()>{});
  const std::uint8_t m = r.peek_marker();
  // The one-entry map of a union takes no nesting level of its own.
  if (!Reader::is_map_marker(m) && !Reader::is_array_marker(m)) err::wrong_marker(m);
  const std::uint32_t n = r.read_header_uncounted();
  if (n != 1) err::length_mismatch(n);
  // An array of one cannot hold a name and its data as one entry.
  if (!Reader::is_map_marker(m)) err::wrong_marker(m);
  const std::size_t idx = read_variant_key(r, d.wire_names);
  return readers[idx](r, d.name);
}

template <class U>
U read_external(const Value& v) {
  constexpr auto d = description<U>();
  static constexpr auto readers = union_value_readers<U>(std::make_index_sequence<union_size<U>()>{});
  // A bare name must be a text; bytes are no name here.
  if (v.kind == Kind::Str) return readers[value_variant_key(v, d.wire_names)](nullptr, d.name);
  if (v.kind == Kind::Map) {
    if (v.map_size() != 1) err::invalid_value("map", "map with a single key");
    return readers[value_variant_key(v.key(0), d.wire_names)](&v.val(0), d.name);
  }
  reject_type(v, "string or map");
}

}  // namespace detail
}  // namespace quillmesh_serialized_bytes
