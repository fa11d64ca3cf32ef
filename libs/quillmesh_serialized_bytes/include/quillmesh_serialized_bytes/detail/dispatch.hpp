/*
 * Sends each type to the code that writes it, reads it from the stream, reads it from a buffered
 * Value, or prints its debug text. The four entry points test in the same order: an ADL hook, then
 * a description split by shape (unions passed on by their tagging), then the standard types, and
 * anything else fails to compile at its static_assert. Hooks are tested per operation, so a type
 * may hook one operation and take the rest from its description. The stream and buffered readers
 * mirror each other case by case, with the surplus of a pair handled differently.
 */
#pragma once
// The dispatch: from a type to the code that writes, reads (directly or buffered) and prints it,
// for hooks, descriptions (a union by its tagging) and the standard types.
// Part of the engine behind codec.hpp, which includes it; include codec.hpp, not this.

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillmesh_serialized_bytes {
namespace detail {

// The description's type, so the shape can be read as a static member without building a
// description value.
template <class T>
using desc_t = decltype(description<T>());

template <class T>
constexpr dsl::Shape shape_of() {
  return desc_t<T>::shape;
}

// A union by its tagging.
template <class U>
U read_union(Reader& r) {
  constexpr auto d = description<U>();
  // A description whose wire name count differs from the number of alternatives fails to compile
  // here, before any tagging reader indexes wire_names by alternative.
  static_assert(d.wire_names.size() == union_size<U>(), "one wire name per alternative");
  // The tagging is a constant of the description, so only the reader for this union's own tagging
  // is instantiated.
  if constexpr (d.tagging == dsl::Tagging::External) return read_external<U>(r);
  else if constexpr (d.tagging == dsl::Tagging::Internal) return read_internal<U>(r);
  else return read_adjacent<U>(r);
}

template <class U>
U read_union(const Value& v) {
  constexpr auto d = description<U>();
  if constexpr (d.tagging == dsl::Tagging::External) return read_external<U>(v);
  else if constexpr (d.tagging == dsl::Tagging::Internal) return read_internal<U>(v);
  else return read_adjacent<U>(v);
}

template <class U>
void write_union(Writer& w, const U& u) {
  constexpr auto d = description<U>();
  std::visit(
      [&](const auto& a) {
        using A = std::remove_cvref_t<decltype(a)>;
        constexpr auto ad = description<A>();
        // The active alternative's index picks its wire name, which is why one_of's names must
        // follow the order of the alternatives.
        const std::string_view name = d.wire_names[u.index()];
        if constexpr (d.tagging == dsl::Tagging::External) {
          // External: a one-entry map from the variant's name to its data; a unit variant's data
          // is nil.
          w.map(1);
          w.str(name);
          if constexpr (ad.shape == dsl::Shape::Unit) w.nil();
          else write(w, a);
        } else if constexpr (d.tagging == dsl::Tagging::Adjacent) {
          // Adjacent: a unit variant writes only the tag (a one-entry map), the others write tag
          // then content; read_adjacent accepts a missing content only for unit variants.
          if constexpr (ad.shape == dsl::Shape::Unit) {
            w.map(1);
            w.str(d.tag_key);
            w.str(name);
          } else {
            w.map(2);
            w.str(d.tag_key);
            w.str(name);
            w.str(d.content_key);
            write(w, a);
          }
        } else {
          // Internal: the tag and the variant's fields share one map, with the tag written first.
          if constexpr (ad.shape == dsl::Shape::Unit) {
            w.map(1);
            w.str(d.tag_key);
            w.str(name);
          } else if constexpr (ad.shape == dsl::Shape::Record) {
            // The header must equal the entries emitted, so it counts the tag plus written_fields,
            // which leaves out skip_if_default fields holding their default; a record of three
            // fields with one skipped gives map(3).
            w.map(1 + written_fields(a));
            w.str(d.tag_key);
            w.str(name);
            write_record_fields(w, a);
          } else {
            using Inner = std::remove_cvref_t<decltype(a.*(ad.ptr))>;
            // A newtype variant is flattened through its inner value, which must be a record so
            // its fields can stand beside the tag.
            static_assert(description<Inner>().shape == dsl::Shape::Record, "an internally tagged variant holds fields");
            w.map(1 + written_fields(a.*(ad.ptr)));
            w.str(d.tag_key);
            w.str(name);
            write_record_fields(w, a.*(ad.ptr));
          }
        }
      },
      u.as_variant());
}

template <class U>
void debug_union(std::string& out, const U& u) {
  // Only the active alternative is printed, by its own debug form; the union's wire name does not
  // appear.
  std::visit([&](const auto& a) { debug(out, a); }, u.as_variant());
}

}  // namespace detail

template <class T>
void write(Writer& w, const T& v) {
  // The hook is tested first, so it overrides a description for writing only.
  if constexpr (HasWriteHook<T>) {
    wire_write(w, v);
  } else if constexpr (Described<T>) {
    constexpr auto s = detail::shape_of<T>();
    if constexpr (s == dsl::Shape::Record) detail::write_record(w, v);
    else if constexpr (s == dsl::Shape::Tuple) detail::write_tuple(w, v);
    else if constexpr (s == dsl::Shape::Newtype) write(w, v.*(description<T>().ptr));
    else if constexpr (s == dsl::Shape::Unit) w.nil();
    else detail::write_union(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    // bool is tested before the integers because it is itself an integral type.
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.uint(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.sint(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    // std::string_view can be written, but read below accepts only std::string.
    w.str(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.bin(v);
  } else if constexpr (is_optional<T>::value) {
    // An empty optional is written as nil, which the readers turn back into an empty optional.
    if (v) write(w, *v);
    else w.nil();
  } else if constexpr (is_shared<T>::value) {
    write(w, *v);
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    // The header carries the element count; a set is written in its own iteration order.
    w.array(v.size());
    for (const auto& e : v) write(w, e);
  } else if constexpr (is_map<T>::value) {
    w.map(v.size());
    // Each entry is written as key then value, and the header counts entries, not items.
    for (const auto& [k, e] : v) {
      write(w, k);
      write(w, e);
    }
  } else if constexpr (is_pair<T>::value) {
    w.array(2);
    write(w, v.first);
    write(w, v.second);
  } else {
    static_assert(sizeof(T) == 0, "no writer for this type: describe it or give it wire_write");
  }
}

template <class T>
T read(Reader& r) {
  if constexpr (HasReadHook<T>) {
    return wire_read(r, tag<T>{});
  } else if constexpr (Described<T>) {
    constexpr auto d = description<T>();
    constexpr auto s = d.shape;
    // The kind word and the described name are passed on for the error text of a record or tuple
    // record.
    if constexpr (s == dsl::Shape::Record) return detail::read_record<T>(r, "struct", d.name);
    else if constexpr (s == dsl::Shape::Tuple) return detail::read_tuple<T>(r, "tuple struct", d.name);
    else if constexpr (s == dsl::Shape::Newtype) {
      // T must be default-constructible; only the described member is filled in.
      T out{};
      out.*(d.ptr) = read<std::remove_cvref_t<decltype(out.*(d.ptr))>>(r);
      return out;
    } else if constexpr (s == dsl::Shape::Unit) {
      const Item it = r.read_item();
      // A unit struct accepts only nil; any other item is refused, naming the unit struct.
      if (it.kind != Kind::Unit) reject_type(it, "unit struct " + std::string(d.name));
      return T{};
    } else {
      return detail::read_union<T>(r);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    return item_to_bool(r.read_item());
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    // The item reader is given T's largest value and its name, and its result is narrowed to T by
    // the cast.
    return static_cast<T>(item_to_unsigned(r.read_item(), std::numeric_limits<T>::max(), int_name<T>()));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(item_to_signed(r.read_item(), std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max(), int_name<T>()));
  } else if constexpr (std::is_floating_point_v<T>) {
    // Both float widths are read as double and narrowed; the error names f32 or f64.
    return static_cast<T>(item_to_double(r.read_item(), std::is_same_v<T, float> ? "f32" : "f64"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(item_to_text(r.read_item()));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return read_byte_string(r);
  } else if constexpr (is_optional<T>::value) {
    // A nil gives an empty optional; anything else is read as the inner type.
    if (r.take_nil()) return T{};
    return T{read<typename T::value_type>(r)};
  } else if constexpr (is_shared<T>::value) {
    return std::make_shared<typename T::element_type>(read<typename T::element_type>(r));
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    const std::uint8_t m = r.peek_marker();
    if (!Reader::is_array_marker(m)) reject_type(r.read_item(), "a sequence");
    const std::uint32_t n = r.read_array_header();
    T out;
    // The reservation is capped by kMaxPrealloc and the bytes left, so a header claiming four
    // billion elements with ten bytes remaining reserves at most ten.
    if constexpr (is_vector<T>::value) out.reserve(std::min<std::size_t>({n, kMaxPrealloc, r.remaining()}));
    for (std::uint32_t i = 0; i < n; ++i) {
      if constexpr (is_vector<T>::value) {
        using E = typename T::value_type;
        // A plain record is read in place into the new last element instead of being built and
        // moved in.
        if constexpr (detail::plain_record<E>()) {
          detail::read_record_into(r, out.emplace_back(), "struct", description<E>().name);
        } else {
          out.push_back(read<E>(r));
        }
      }
      else out.insert(read<typename T::value_type>(r));
    }
    // Closes the container opened by the header once all its elements are read.
    r.leave();
    return out;
  } else if constexpr (is_map<T>::value) {
    const std::uint8_t m = r.peek_marker();
    if (!Reader::is_map_marker(m)) reject_type(r.read_item(), "a map");
    const std::uint32_t n = r.read_map_header();
    T out;
    for (std::uint32_t i = 0; i < n; ++i) {
      auto k = read<typename T::key_type>(r);
      auto e = read<typename T::mapped_type>(r);
      // A repeated key keeps its last value: {a: 1, a: 2} reads as a = 2.
      out.insert_or_assign(std::move(k), std::move(e));
    }
    r.leave();
    return out;
  } else if constexpr (is_pair<T>::value) {
    const std::uint8_t m = r.peek_marker();
    if (!Reader::is_array_marker(m)) reject_type(r.read_item(), "a tuple of size 2");
    const std::uint32_t n = r.read_array_header();
    // An empty array fails with length 0; a one-element array fails with length 1 only after its
    // first element was read.
    if (n < 1) err::invalid_length(0, "a tuple of size 2");
    auto a = read<typename T::first_type>(r);
    if (n < 2) err::invalid_length(1, "a tuple of size 2");
    auto b = read<typename T::second_type>(r);
    // In the stream, surplus elements are skipped whole so the reader stays in step; the buffered
    // reader refuses them instead.
    for (std::uint32_t k = 2; k < n; ++k) r.skip();
    r.leave();
    return T{std::move(a), std::move(b)};
  } else {
    static_assert(sizeof(T) == 0, "no reader for this type: describe it or give it wire_read");
  }
}

template <class T>
T read(const Value& v) {
  if constexpr (HasValueHook<T>) {
    return wire_read(v, tag<T>{});
  } else if constexpr (Described<T>) {
    constexpr auto d = description<T>();
    constexpr auto s = d.shape;
    if constexpr (s == dsl::Shape::Record) return detail::read_record<T>(v, "struct", d.name);
    else if constexpr (s == dsl::Shape::Tuple) return detail::read_tuple<T>(v, "tuple struct", d.name);
    else if constexpr (s == dsl::Shape::Newtype) {
      T out{};
      // The Value is unwrapped before the inner field is read from it.
      out.*(d.ptr) = read<std::remove_cvref_t<decltype(out.*(d.ptr))>>(v.unwrap_newtype());
      return out;
    } else if constexpr (s == dsl::Shape::Unit) {
      if (v.kind != Kind::Unit) reject_type(v, "unit struct " + std::string(d.name));
      return T{};
    } else {
      return detail::read_union<T>(v);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    return item_to_bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return static_cast<T>(item_to_unsigned(v, std::numeric_limits<T>::max(), int_name<T>()));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(item_to_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                         int_name<T>()));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(item_to_double(v, std::is_same_v<T, float> ? "f32" : "f64"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(item_to_text(v));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return read_byte_string(v);
  } else if constexpr (is_optional<T>::value) {
    // A unit value reads as an empty optional.
    if (v.kind == Kind::Unit) return T{};
    return T{read<typename T::value_type>(v)};
  } else if constexpr (is_shared<T>::value) {
    return std::make_shared<typename T::element_type>(read<typename T::element_type>(v));
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    if (v.kind != Kind::Seq) reject_type(v, "a sequence");
    T out;
    // The elements are already in memory, so the exact count is reserved.
    if constexpr (is_vector<T>::value) out.reserve(v.children.size());
    for (const auto& e : v.children) {
      if constexpr (is_vector<T>::value) out.push_back(read<typename T::value_type>(e));
      else out.insert(read<typename T::value_type>(e));
    }
    return out;
  } else if constexpr (is_map<T>::value) {
    if (v.kind != Kind::Map) reject_type(v, "a map");
    T out;
    for (std::size_t i = 0; i < v.map_size(); ++i) {
      out.insert_or_assign(read<typename T::key_type>(v.key(i)), read<typename T::mapped_type>(v.val(i)));
    }
    return out;
  } else if constexpr (is_pair<T>::value) {
    if (v.kind != Kind::Seq) reject_type(v, "a tuple of size 2");
    const std::size_t n = v.children.size();
    if (n < 1) err::invalid_length(0, "a tuple of size 2");
    auto a = read<typename T::first_type>(v.children[0]);
    if (n < 2) err::invalid_length(1, "a tuple of size 2");
    auto b = read<typename T::second_type>(v.children[1]);
    // More than two elements fail after both were read, with the expected length given by
    // in_sequence(2).
    if (n > 2) err::invalid_length(n, err::in_sequence(2));
    return T{std::move(a), std::move(b)};
  } else {
    static_assert(sizeof(T) == 0, "no buffered reader for this type: describe it or give it wire_read");
  }
}

template <class T>
void debug(std::string& out, const T& v) {
  if constexpr (HasDebugHook<T>) {
    debug_fmt(out, v);
  } else if constexpr (Described<T>) {
    constexpr auto d = description<T>();
    constexpr auto s = d.shape;
    if constexpr (s == dsl::Shape::Record) detail::debug_record(out, v);
    else if constexpr (s == dsl::Shape::Tuple) detail::debug_tuple(out, v);
    else if constexpr (s == dsl::Shape::Newtype) {
      // A newtype prints as its name with the inner value in parentheses.
      DebugTuple(out, d.name).field(v.*(d.ptr)).finish();
    } else if constexpr (s == dsl::Shape::Unit) {
      // A unit record prints as its bare name.
      out += d.name;
    } else {
      detail::debug_union(out, v);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    // Other integer types print as decimal numbers, char types among them.
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    const auto before = out.size();
    display_float(out, v);
    if (out.find_first_of(".NIi", before) == std::string::npos) out += ".0";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    debug_str(out, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    debug_byte_list(out, v);
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      out += "Some(";
      debug(out, *v);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (is_shared<T>::value) {
    debug(out, *v);
  } else if constexpr (is_vector<T>::value) {
    // Vectors print in brackets and sets in braces, elements separated by commas.
    debug_seq(out, v, '[', ']');
  } else if constexpr (is_set<T>::value) {
    debug_seq(out, v, '{', '}');
  } else if constexpr (is_map<T>::value) {
    // A map prints as {key: value, ...} in its iteration order.
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ", ";
      first = false;
      debug(out, k);
      out += ": ";
      debug(out, e);
    }
    out += '}';
  } else if constexpr (is_pair<T>::value) {
    out += '(';
    debug(out, v.first);
    out += ", ";
    debug(out, v.second);
    out += ')';
  } else {
    static_assert(sizeof(T) == 0, "no debug form for this type: describe it or give it debug_fmt");
  }
}

}  // namespace quillmesh_serialized_bytes
