#pragma once
// What the three taggings of a union share: the alternatives, variant names and identifiers,
// and the reading of one variant's data.
// Part of the engine behind codec.hpp, which includes it; include codec.hpp, not this.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillmesh_serialized_bytes {
namespace detail {

template <class U>
using variant_of = typename U::variant_type;

template <class U, std::size_t I>
using alternative = std::variant_alternative_t<I, variant_of<U>>;

// Variant identifiers: always a valid index (or throws).
std::size_t read_variant_key(Reader& r, std::span<const std::string_view> names);
std::size_t value_variant_key(const Value& k, std::span<const std::string_view> names);

std::string variant_path(std::string_view union_name, std::string_view variant_name);

// "Union::Variant" of the union U's alternative A, made once: the readers of struct and tuple
// variants name it in their errors.
template <class U, class A>
std::string_view variant_path_of() {
  static const std::string path = variant_path(description<U>().name, description<A>().name);
  return path;
}

template <class U, std::size_t I>
U read_alternative(Reader& r, std::string_view union_name) {
  using A = alternative<U, I>;
  constexpr auto ad = description<A>();
  if constexpr (ad.shape == dsl::Shape::Unit) {
    if (!r.take_nil()) err::wrong_marker(r.peek_marker());
    return U{std::in_place_index<I>};
  } else if constexpr (ad.shape == dsl::Shape::Newtype) {
    A a{};
    a.*(ad.ptr) = read<std::remove_cvref_t<decltype(a.*(ad.ptr))>>(r);
    return U{std::in_place_index<I>, std::move(a)};
  } else if constexpr (ad.shape == dsl::Shape::Record) {
    return U{std::in_place_index<I>, read_record<A>(r, "struct variant", variant_path_of<U, A>())};
  } else if constexpr (ad.shape == dsl::Shape::Tuple) {
    return U{std::in_place_index<I>, read_tuple<A>(r, "tuple variant", variant_path_of<U, A>())};
  } else {
    static_assert(ad.shape != dsl::Shape::Union, "a union variant holds a newtype around a union");
  }
}

template <class U, std::size_t I>
U read_alternative(const Value* v, std::string_view union_name) {
  using A = alternative<U, I>;
  constexpr auto ad = description<A>();
  if constexpr (ad.shape == dsl::Shape::Unit) {
    if (v && !(v->kind == Kind::Unit || (v->kind == Kind::Map && v->children.empty()))) reject_type(*v, "unit");
    return U{std::in_place_index<I>};
  } else if constexpr (ad.shape == dsl::Shape::Newtype) {
    if (!v) err::invalid_type("unit variant", "newtype variant");
    A a{};
    a.*(ad.ptr) = read<std::remove_cvref_t<decltype(a.*(ad.ptr))>>(*v);
    return U{std::in_place_index<I>, std::move(a)};
  } else if constexpr (ad.shape == dsl::Shape::Record) {
    if (!v) err::invalid_type("unit variant", "struct variant");
    if (v->kind != Kind::Map && v->kind != Kind::Seq) reject_type(*v, "struct variant");
    return U{std::in_place_index<I>, read_record<A>(*v, "struct variant", variant_path_of<U, A>())};
  } else if constexpr (ad.shape == dsl::Shape::Tuple) {
    if (!v) err::invalid_type("unit variant", "tuple variant");
    if (v->kind != Kind::Seq) reject_type(*v, "tuple variant");
    return U{std::in_place_index<I>, read_tuple<A>(*v, "tuple variant", variant_path_of<U, A>())};
  }
}

template <class U>
constexpr std::size_t union_size() {
  return std::variant_size_v<variant_of<U>>;
}

// Names the union's reading errors use ("adjacently tagged enum X", "internally tagged enum X").
std::string tagged_enum(std::string_view how, std::string_view name);
// Whether a key item spells `name` (as text or as bytes).
bool key_is(const Item& k, std::string_view name);

}  // namespace detail
}  // namespace quillmesh_serialized_bytes
