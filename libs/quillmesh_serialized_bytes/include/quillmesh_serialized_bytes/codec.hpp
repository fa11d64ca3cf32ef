#pragma once
// The codec: one dispatch for writing, direct reading, buffered reading and the debug text of
// any value, and the declarative descriptions (records, tuple records, newtypes, units, tagged
// unions) from which those four follow.
//
// This header is what a record's author writes with: the descriptions, the hooks, the debug
// builders and the entry points. The engine behind them is in detail/ (records, tuple records,
// what unions share, each tagging, the dispatch), included at the end.
//
// A type takes part in one of three ways:
//  - it is a standard type the engine handles (integers, bool, floating point, std::string, byte
//    strings as std::vector<std::uint8_t>, std::optional, std::vector, std::set, std::map,
//    std::pair, std::shared_ptr);
//  - it is described: a function `describe(quillmesh_serialized_bytes::tag<T>)` found by ADL
//    returns a description (see `record`, `tuple_record`, `newtype`, `unit`, `one_of`);
//  - it brings its own hooks, found by ADL in its namespace:
//      void wire_write(Writer&, const T&);
//      T wire_read(Reader&, tag<T>);
//      T wire_read(const Value&, tag<T>);
//      void debug_fmt(std::string&, const T&);
//    A hook wins over a description, operation by operation.
//
// Readers throw `DecodeError`; `decode` (serialized_bytes.hpp) turns that into a result.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quillmesh_serialized_bytes/error.hpp"
#include "quillmesh_serialized_bytes/item.hpp"
#include "quillmesh_serialized_bytes/reader.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_serialized_bytes/value.hpp"
#include "quillmesh_serialized_bytes/writer.hpp"
#include "quillmesh_serialized_bytes/detail/traits.hpp"

namespace quillmesh_serialized_bytes {

template <class T>
struct tag {};

using Bytes = std::vector<std::uint8_t>;

// The three ways of taking part (see above).
template <class T>
concept Described = requires { describe(tag<T>{}); };
template <class T>
concept HasWriteHook = requires(Writer& w, const T& v) { wire_write(w, v); };
template <class T>
concept HasReadHook = requires(Reader& r) { { wire_read(r, tag<T>{}) } -> std::same_as<T>; };
template <class T>
concept HasValueHook = requires(const Value& v) { { wire_read(v, tag<T>{}) } -> std::same_as<T>; };
template <class T>
concept HasDebugHook = requires(std::string& s, const T& v) { debug_fmt(s, v); };

// ---------------------------------------------------------------------------------------------
// Dispatch (declarations; the definitions are in detail/dispatch.hpp)

template <class T> void write(Writer& w, const T& v);
template <class T> T read(Reader& r);
template <class T> T read(const Value& v);
template <class T> void debug(std::string& out, const T& v);
template <class T> std::string to_debug(const T& v) {
  std::string s;
  debug(s, v);
  return s;
}

// Byte strings: a binary, a string (its bytes) or an array of integers 0 to 255.
Bytes read_byte_string(Reader& r, std::string_view expected = "byte array");
Bytes read_byte_string(const Value& v, std::string_view expected = "byte array");
// The same, appending into `out` (so fixed-size readers can check the length afterwards).
void read_byte_string_into(Reader& r, Bytes& out, std::string_view expected);
void read_byte_string_into(const Value& v, Bytes& out, std::string_view expected);

// ---------------------------------------------------------------------------------------------
// Debug builders, in the printed forms every record shares.

class DebugStruct {
 public:
  DebugStruct(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <class T>
  DebugStruct& field(std::string_view name, const T& v) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    debug(out_, v);
    return *this;
  }
  // A field whose debug text is already made.
  DebugStruct& field_text(std::string_view name, std::string_view text) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += text;
    return *this;
  }
  void finish() {
    if (!first_) out_ += " }";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

class DebugTuple {
 public:
  DebugTuple(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <class T>
  DebugTuple& field(const T& v) {
    out_ += first_ ? "(" : ", ";
    first_ = false;
    debug(out_, v);
    return *this;
  }
  DebugTuple& field_text(std::string_view text) {
    out_ += first_ ? "(" : ", ";
    first_ = false;
    out_ += text;
    return *this;
  }
  void finish() {
    if (!first_) out_ += ')';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class Range>
void debug_seq(std::string& out, const Range& r, char open, char close) {
  out += open;
  bool first = true;
  for (const auto& e : r) {
    if (!first) out += ", ";
    first = false;
    debug(out, e);
  }
  out += close;
}

// ---------------------------------------------------------------------------------------------
// Descriptions

namespace dsl {

// Field modifiers, kept in the field's type so writers only test what a field asks for.
inline constexpr unsigned kOrDefault = 1;    // missing reads as the default value
inline constexpr unsigned kSkipDefault = 2;  // not written while it holds the default value

// A field of a record. `With` may name a codec of its own for this field (a struct with static
// write, read(Reader&), read(const Value&) and debug), for example bytes written as integers.
template <class C, class M, class With = void, unsigned Flags = 0>
struct Field {
  std::string_view name;
  M C::*ptr;
  std::string_view label{};  // the name the debug text shows, when it differs from `name`
  using member_type = M;
  using with = With;
  static constexpr bool optional = is_optional<M>::value;
  static constexpr bool has_default = (Flags & kOrDefault) != 0;
  static constexpr bool skips_default = (Flags & kSkipDefault) != 0;

  // A missing field (absent from a map, or past the end of an array) takes its default value
  // (an absent optional, false, 0, empty), and an array reader goes on with the next field.
  constexpr Field<C, M, With, Flags | kOrDefault> with_default() const { return {name, ptr, label}; }
  // The field is left out while it holds its default value; the map header counts only the
  // fields written.
  constexpr Field<C, M, With, Flags | kSkipDefault> skip_if_default() const { return {name, ptr, label}; }
  // The debug text names the field `debug_name` (the wire still uses `name`).
  constexpr Field shown_as(std::string_view debug_name) const { return {name, ptr, debug_name}; }
  constexpr std::string_view debug_name() const { return label.empty() ? name : label; }
};

template <class With = void, class C, class M>
constexpr Field<C, M, With> field(std::string_view name, M C::*ptr) {
  return {name, ptr};
}

enum class Shape : std::uint8_t { Record, Tuple, Newtype, Unit, Union };

template <class... Fs>
struct RecordDesc {
  static constexpr Shape shape = Shape::Record;
  static constexpr std::size_t size = sizeof...(Fs);
  std::string_view name;
  std::tuple<Fs...> fields;
  bool deny_unknown = false;

  // Refuse keys that name no field ("unknown field `x`, expected ...").
  constexpr RecordDesc strict() const {
    RecordDesc d = *this;
    d.deny_unknown = true;
    return d;
  }
};

// A record written as a map of its named fields, in declaration order.
template <class... Fs>
constexpr auto record(std::string_view name, Fs... fields) {
  return RecordDesc<Fs...>{name, std::tuple<Fs...>{fields...}};
}

template <class T, class... Ms>
struct TupleDesc {
  static constexpr Shape shape = Shape::Tuple;
  static constexpr std::size_t size = sizeof...(Ms);
  std::string_view name;
  std::tuple<Ms T::*...> ptrs;
};

// A tuple record, written as an array of its elements.
template <class T, class... Ms>
constexpr auto tuple_record(std::string_view name, Ms T::*... ptrs) {
  return TupleDesc<T, Ms...>{name, std::tuple<Ms T::*...>{ptrs...}};
}

template <class T, class M>
struct NewtypeDesc {
  static constexpr Shape shape = Shape::Newtype;
  std::string_view name;
  M T::*ptr;
};

// A record of one unnamed field, written as that field alone.
template <class T, class M>
constexpr auto newtype(std::string_view name, M T::*ptr) {
  return NewtypeDesc<T, M>{name, ptr};
}

struct UnitDesc {
  static constexpr Shape shape = Shape::Unit;
  std::string_view name;
};

// A record without data (the variants of unions that carry nothing); written as nil.
constexpr UnitDesc unit(std::string_view name) { return {name}; }

enum class Tagging : std::uint8_t {
  External,  // {variant: data}
  Internal,  // {tag: variant, field: value, ...}; the tag may stand anywhere when read
  Adjacent,  // {tag: variant, content: data}; the two keys in either order when read
};

template <std::size_t N>
struct UnionDesc {
  static constexpr Shape shape = Shape::Union;
  std::string_view name;
  std::array<std::string_view, N> wire_names;
  Tagging tagging = Tagging::External;
  std::string_view tag_key;
  std::string_view content_key;

  // The variant's fields in one map whose first entry is `tag` with the variant's name.
  constexpr UnionDesc internal(std::string_view tag) const {
    UnionDesc d = *this;
    d.tagging = Tagging::Internal;
    d.tag_key = tag;
    return d;
  }
  // A map of `tag` with the variant's name, then `content` with its data (left out for a
  // variant without data).
  constexpr UnionDesc adjacent(std::string_view tag, std::string_view content) const {
    UnionDesc d = *this;
    d.tagging = Tagging::Adjacent;
    d.tag_key = tag;
    d.content_key = content;
    return d;
  }
  // One-entry-map unions only, buffered: a tuple or struct variant given as an array reads that
  // array as a plain value. An empty one is no data at all ("invalid type: unit value, expected
  // tuple variant U::V"), and one longer than the variant is refused, once its first elements
  // were read, with "invalid length <n>, expected fewer elements in array". Without it the array
  // must match the variant exactly, as a positional record does.
  constexpr UnionDesc variant_arrays_as_values() const {
    UnionDesc d = *this;
    d.arrays_as_values = true;
    return d;
  }
  bool arrays_as_values = false;
};

// A tagged union over the alternatives of a `Union<...>` type, named on the wire by
// `wire_names` (in the order of the alternatives).
template <class... Names>
constexpr auto one_of(std::string_view name, Names... wire_names) {
  return UnionDesc<sizeof...(Names)>{name, {std::string_view(wire_names)...}, Tagging::External, {}, {}};
}

}  // namespace dsl

// The base of every tagged union: a std::variant over one struct per variant.
template <class... As>
struct Union : std::variant<As...> {
  using variant_type = std::variant<As...>;
  using std::variant<As...>::variant;
  Union() = default;
  const variant_type& as_variant() const { return *this; }
  variant_type& as_variant() { return *this; }
};

template <class T>
constexpr auto description() {
  return describe(tag<T>{});
}

}  // namespace quillmesh_serialized_bytes

// The engine: records, tuple records, each tagging of unions, and the dispatch.
#include "quillmesh_serialized_bytes/detail/record.hpp"
#include "quillmesh_serialized_bytes/detail/tuple.hpp"
#include "quillmesh_serialized_bytes/detail/union.hpp"
#include "quillmesh_serialized_bytes/detail/external.hpp"
#include "quillmesh_serialized_bytes/detail/internal.hpp"
#include "quillmesh_serialized_bytes/detail/adjacent.hpp"
#include "quillmesh_serialized_bytes/detail/dispatch.hpp"

// Describes a type in its own namespace: QM_DESCRIBE(AppInfo, record("AppInfo", field(...), ...)).
#define QM_DESCRIBE(Type, ...)                                                        \
  constexpr auto describe(::quillmesh_serialized_bytes::tag<Type>) {                  \
    using namespace ::quillmesh_serialized_bytes::dsl;                                \
    return __VA_ARGS__;                                                               \
  }
