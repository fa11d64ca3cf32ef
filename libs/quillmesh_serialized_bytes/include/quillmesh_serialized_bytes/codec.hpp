#pragma once
// The codec engine: one dispatch for writing, direct reading, buffered reading and the debug
// text of any value, and the declarative descriptions (records, tuple records, newtypes, units,
// tagged unions) from which those four follow.
//
// A type takes part in one of three ways:
//  - it is a standard type handled here (integers, bool, floating point, std::string, byte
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

namespace quillmesh_serialized_bytes {

template <class T>
struct tag {};

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Traits

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_set : std::false_type {};
template <class T, class C, class A> struct is_set<std::set<T, C, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class K, class V, class C, class A> struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T> struct is_pair : std::false_type {};
template <class A, class B> struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T> struct is_shared : std::false_type {};
template <class T> struct is_shared<std::shared_ptr<T>> : std::true_type {};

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

// The name of an integer type in the readers' errors ("u8", "i64").
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else static_assert(sizeof(T) == 0, "unsupported integer type");
}

// ---------------------------------------------------------------------------------------------
// Dispatch (declarations; definitions follow the description engine)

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

namespace detail {

template <class T>
using desc_t = decltype(description<T>());

template <class T>
constexpr dsl::Shape shape_of() {
  return desc_t<T>::shape;
}

// The record type a field description belongs to.
template <class F> struct field_owner;
template <class C, class M, class W, unsigned Fl> struct field_owner<dsl::Field<C, M, W, Fl>> { using type = C; };

template <class F>
void write_field_value(Writer& w, const typename F::member_type& v) {
  if constexpr (std::is_void_v<typename F::with>) write(w, v);
  else F::with::write(w, v);
}
template <class F>
typename F::member_type read_field_value(Reader& r) {
  if constexpr (std::is_void_v<typename F::with>) return read<typename F::member_type>(r);
  else return F::with::read(r);
}
template <class F>
typename F::member_type read_field_value(const Value& v) {
  if constexpr (std::is_void_v<typename F::with>) return read<typename F::member_type>(v);
  else return F::with::read(v);
}
template <class F>
void debug_field_value(std::string& out, const typename F::member_type& v) {
  if constexpr (std::is_void_v<typename F::with>) debug(out, v);
  else F::with::debug(out, v);
}

// Field identifiers. Returns the field index, or -1 for a key that names no field.
int match_name(std::span<const std::string_view> names, const std::uint8_t* data, std::size_t len);
int read_field_key_slow(Reader& r, std::span<const std::string_view> names, bool deny_unknown);
[[noreturn]] void unknown_field_bytes(const std::uint8_t* data, std::size_t len, std::span<const std::string_view> names);

// Whether `key` (its `name.size()` bytes) spells `name`. Names are short: words compare
// faster here than a call to memcmp.
inline bool same_bytes(std::string_view name, const std::uint8_t* key) {
  const char* a = name.data();
  std::size_t n = name.size();
  for (; n >= 8; n -= 8, a += 8, key += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, key, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n, ++a, ++key)
    if (static_cast<std::uint8_t>(*a) != *key) return false;
  return true;
}

// Field keys are nearly always texts in declaration order: try the expected name first.
inline int read_field_key(Reader& r, std::span<const std::string_view> names, bool deny_unknown, std::size_t hint) {
  std::size_t len;
  const std::uint8_t* key = r.take_str_bytes(len);
  if (!key) return read_field_key_slow(r, names, deny_unknown);
  if (hint < names.size() && names[hint].size() == len && same_bytes(names[hint], key)) return static_cast<int>(hint);
  const int idx = match_name(names, key, len);
  if (idx < 0 && deny_unknown) unknown_field_bytes(key, len, names);
  return idx;
}
int value_field_key(const Value& k, std::span<const std::string_view> names, bool deny_unknown);
// Variant identifiers: always a valid index (or throws).
std::size_t read_variant_key(Reader& r, std::span<const std::string_view> names);

std::size_t value_variant_key(const Value& k, std::span<const std::string_view> names);

template <class D, std::size_t... I>
constexpr auto field_names(const D& d, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(d.fields).name...};
}

template <class D>
constexpr auto names_of(const D& d) {
  return field_names(d, std::make_index_sequence<D::size>{});
}

// ----- records -----

// Whether a field marked `skip_if_default` is left out of this value.
template <class F, class M>
bool skipped(const M& m) {
  if constexpr (!F::skips_default) return false;
  else if constexpr (is_optional<M>::value) return !m.has_value();
  else return m == M{};
}

template <class T>
void write_record_fields(Writer& w, const T& v) {
  constexpr auto d = description<T>();
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& fd) {
          using F = std::remove_cvref_t<decltype(fd)>;
          if (skipped<F>(v.*(fd.ptr))) return;
          w.str(fd.name);
          write_field_value<F>(w, v.*(fd.ptr));
        };
        (one(f), ...);
      },
      d.fields);
}

// The number of fields `write_record_fields` writes for this value.
template <class T>
std::uint32_t written_fields(const T& v) {
  constexpr auto d = description<T>();
  return std::apply(
      [&](const auto&... f) {
        return static_cast<std::uint32_t>(
            (0u + ... + (skipped<std::remove_cvref_t<decltype(f)>>(v.*(f.ptr)) ? 0u : 1u)));
      },
      d.fields);
}

template <class T>
void write_record(Writer& w, const T& v) {
  w.map(written_fields(v));
  write_record_fields(w, v);
}

template <class T>
using field_reader = void (*)(Reader&, T&);
template <class T>
using value_field_reader = void (*)(const Value&, T&);

// A described record read by the record reader itself (no reading hook): a list reads such
// elements straight into their place instead of moving each one there.
template <class T>
constexpr bool plain_record() {
  if constexpr (HasReadHook<T> || !Described<T>) return false;
  else return description<T>().shape == dsl::Shape::Record;
}
template <class T>
void read_record_into(Reader& r, T& out, std::string_view kind, std::string_view name);

template <class T, std::size_t I>
void read_one_field(Reader& r, T& out) {
  constexpr auto d = description<T>();
  using F = std::remove_cvref_t<decltype(std::get<I>(d.fields))>;
  out.*(std::get<I>(d.fields).ptr) = read_field_value<F>(r);
}
template <class T, std::size_t I>
void read_one_field_value(const Value& v, T& out) {
  constexpr auto d = description<T>();
  using F = std::remove_cvref_t<decltype(std::get<I>(d.fields))>;
  out.*(std::get<I>(d.fields).ptr) = read_field_value<F>(v);
}

template <class T, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
  return std::array<field_reader<T>, sizeof...(I)>{&read_one_field<T, I>...};
}
template <class T, std::size_t... I>
constexpr auto value_field_readers(std::index_sequence<I...>) {
  return std::array<value_field_reader<T>, sizeof...(I)>{&read_one_field_value<T, I>...};
}
// Fields a map may leave out: optionals and fields with a default.
template <class T, std::size_t... I>
constexpr auto optional_flags(std::index_sequence<I...>) {
  constexpr auto d = description<T>();
  return std::array<bool, sizeof...(I)>{(std::remove_cvref_t<decltype(std::get<I>(d.fields))>::optional ||
                                         std::remove_cvref_t<decltype(std::get<I>(d.fields))>::has_default)...};
}
// Fields an array may end before.
template <class T, std::size_t... I>
constexpr auto default_flags(std::index_sequence<I...>) {
  constexpr auto d = description<T>();
  return std::array<bool, sizeof...(I)>{std::remove_cvref_t<decltype(std::get<I>(d.fields))>::has_default...};
}

// After a map: the first field in declaration order that never came fails, unless optional.
void check_missing(std::uint64_t seen, std::span<const std::string_view> names, std::span<const bool> optional);

// `kind` is "struct" or "struct variant"; `name` the record's (or Union::Variant) name.
std::string expecting(std::string_view kind, std::string_view name);
std::string expecting_len(std::string_view kind, std::string_view name, std::size_t n);

// Reads a record into `out`, which holds the record's default value: fields that do not come
// keep it (an optional or defaulted field).
template <class T>
void read_record_into(Reader& r, T& out, std::string_view kind, std::string_view name) {
  constexpr auto d = description<T>();
  constexpr std::size_t N = d.size;
  static_assert(N <= 64, "records hold at most 64 fields");
  static constexpr auto names = names_of(d);
  static constexpr auto readers = field_readers<T>(std::make_index_sequence<N>{});
  static constexpr auto optional = optional_flags<T>(std::make_index_sequence<N>{});
  static constexpr auto defaulted = default_flags<T>(std::make_index_sequence<N>{});
  const std::uint8_t m = r.peek_marker();
  if (Reader::is_map_marker(m)) {
    const std::uint32_t n = r.read_map_header();
    std::uint64_t seen = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const int idx = read_field_key(r, names, d.deny_unknown, i);
      if (idx < 0) {
        r.skip();
        continue;
      }
      if (seen & (std::uint64_t{1} << idx)) err::duplicate_field(names[static_cast<std::size_t>(idx)]);
      seen |= std::uint64_t{1} << idx;
      readers[static_cast<std::size_t>(idx)](r, out);
    }
    r.leave();
    check_missing(seen, names, optional);
    return;
  }
  if (Reader::is_array_marker(m)) {
    const std::uint32_t n = r.read_array_header();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= n) {
        if (defaulted[i]) continue;
        err::invalid_length(i, expecting_len(kind, name, N));
      }
      readers[i](r, out);
    }
    // Surplus elements are stepped over whole so the stream stays in step.
    for (std::size_t i = N; i < n; ++i) r.skip();
    r.leave();
    return;
  }
  reject_type(r.read_item(), expecting(kind, name));
}

template <class T>
T read_record(Reader& r, std::string_view kind, std::string_view name) {
  T out{};
  read_record_into(r, out, kind, name);
  return out;
}

template <class T>
T read_record(const Value& v, std::string_view kind, std::string_view name) {
  constexpr auto d = description<T>();
  constexpr std::size_t N = d.size;
  static constexpr auto names = names_of(d);
  static constexpr auto readers = value_field_readers<T>(std::make_index_sequence<N>{});
  static constexpr auto optional = optional_flags<T>(std::make_index_sequence<N>{});
  static constexpr auto defaulted = default_flags<T>(std::make_index_sequence<N>{});
  T out{};
  if (v.kind == Kind::Map) {
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < v.map_size(); ++i) {
      const int idx = value_field_key(v.key(i), names, d.deny_unknown);
      if (idx < 0) continue;
      if (seen & (std::uint64_t{1} << idx)) err::duplicate_field(names[static_cast<std::size_t>(idx)]);
      seen |= std::uint64_t{1} << idx;
      readers[static_cast<std::size_t>(idx)](v.val(i), out);
    }
    check_missing(seen, names, optional);
    return out;
  }
  if (v.kind == Kind::Seq) {
    const std::size_t n = v.children.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= n) {
        if (defaulted[i]) continue;
        err::invalid_length(i, expecting_len(kind, name, N));
      }
      readers[i](v.children[i], out);
    }
    if (n > N) err::invalid_length(n, err::in_sequence(N));
    return out;
  }
  reject_type(v, expecting(kind, name));
}

template <class T>
void debug_record(std::string& out, const T& v) {
  constexpr auto d = description<T>();
  DebugStruct s(out, d.name);
  std::apply(
      [&](const auto&... f) {
        ((s.field_text(f.debug_name(), [&] {
          std::string t;
          debug_field_value<std::remove_cvref_t<decltype(f)>>(t, v.*(f.ptr));
          return t;
        }())),
         ...);
      },
      d.fields);
  s.finish();
}

// ----- tuple records -----

template <class T>
void write_tuple(Writer& w, const T& v) {
  constexpr auto d = description<T>();
  w.array(d.size);
  std::apply([&](auto... p) { (write(w, v.*p), ...); }, d.ptrs);
}

template <class T>
T read_tuple(Reader& r, std::string_view kind, std::string_view name) {
  constexpr auto d = description<T>();
  constexpr std::size_t N = d.size;
  T out{};
  const std::uint8_t m = r.peek_marker();
  if (!Reader::is_array_marker(m)) reject_type(r.read_item(), expecting(kind, name));
  const std::uint32_t n = r.read_array_header();
  std::size_t i = 0;
  std::apply(
      [&](auto... p) {
        ((i >= n ? err::invalid_length(i, expecting_len(kind, name, N))
                 : void(out.*p = read<std::remove_cvref_t<decltype(out.*p)>>(r)),
          ++i),
         ...);
      },
      d.ptrs);
  for (std::size_t k = N; k < n; ++k) r.skip();
  r.leave();
  return out;
}

template <class T>
T read_tuple(const Value& v, std::string_view kind, std::string_view name) {
  constexpr auto d = description<T>();
  constexpr std::size_t N = d.size;
  T out{};
  if (v.kind != Kind::Seq) reject_type(v, expecting(kind, name));
  const std::size_t n = v.children.size();
  std::size_t i = 0;
  std::apply(
      [&](auto... p) {
        ((i >= n ? err::invalid_length(i, expecting_len(kind, name, N))
                 : void(out.*p = read<std::remove_cvref_t<decltype(out.*p)>>(v.children[i])),
          ++i),
         ...);
      },
      d.ptrs);
  if (n > N) err::invalid_length(n, err::in_sequence(N));
  return out;
}

template <class T>
void debug_tuple(std::string& out, const T& v) {
  constexpr auto d = description<T>();
  DebugTuple t(out, d.name);
  std::apply([&](auto... p) { (t.field(v.*p), ...); }, d.ptrs);
  t.finish();
}

// ----- unions -----

template <class U>
using variant_of = typename U::variant_type;

template <class U, std::size_t I>
using alternative = std::variant_alternative_t<I, variant_of<U>>;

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
constexpr std::size_t union_size() {
  return std::variant_size_v<variant_of<U>>;
}

// Names the union's reading errors use ("adjacently tagged enum X", "internally tagged enum X").
std::string tagged_enum(std::string_view how, std::string_view name);
// Whether a key item spells `name` (as text or as bytes).
bool key_is(const Item& k, std::string_view name);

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

// ----- internally tagged: the tag is found first, the rest is read from a buffered value -----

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

// ----- adjacently tagged -----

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

template <class U>
U read_adjacent(Reader& r) {
  constexpr auto d = description<U>();
  constexpr std::size_t N = union_size<U>();
  static constexpr auto readers = adjacent_readers<U>(std::make_index_sequence<N>{});
  static constexpr auto vreaders = adjacent_value_readers<U>(std::make_index_sequence<N>{});
  static constexpr auto units = unit_flags<U>(std::make_index_sequence<N>{});
  const std::uint8_t m = r.peek_marker();
  if (Reader::is_array_marker(m)) {
    const std::uint32_t n = r.read_array_header();
    if (n < 2) err::invalid_length(n, tagged_enum("adjacently", d.name));
    const std::size_t idx = read_variant_key(r, d.wire_names);
    U out = readers[idx](r, d.name);
    for (std::uint32_t i = 2; i < n; ++i) r.skip();
    r.leave();
    return out;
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
    if (v.children.size() < 2) err::invalid_length(v.children.size(), tagged_enum("adjacently", d.name));
    return vreaders[value_variant_key(v.children[0], d.wire_names)](&v.children[1], d.name);
  }
  if (v.kind != Kind::Map) reject_type(v, tagged_enum("adjacently", d.name));
  const Value* data = nullptr;
  std::optional<std::size_t> idx;
  for (std::size_t i = 0; i < v.map_size(); ++i) {
    const int which = adjacent_key(v.key(i), d.tag_key, d.content_key, true);
    if (which == 0) {
      if (idx) err::duplicate_field(d.tag_key);
      idx = value_variant_key(v.val(i), d.wire_names);
    } else if (which == 1) {
      if (data) err::duplicate_field(d.content_key);
      data = &v.val(i);
    }
  }
  if (!idx) err::missing_field(d.tag_key);
  return vreaders[*idx](data, d.name);
}

template <class U>
U read_union(Reader& r) {
  constexpr auto d = description<U>();
  static_assert(d.wire_names.size() == union_size<U>(), "one wire name per alternative");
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
        const std::string_view name = d.wire_names[u.index()];
        if constexpr (d.tagging == dsl::Tagging::External) {
          w.map(1);
          w.str(name);
          if constexpr (ad.shape == dsl::Shape::Unit) w.nil();
          else write(w, a);
        } else if constexpr (d.tagging == dsl::Tagging::Adjacent) {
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
          if constexpr (ad.shape == dsl::Shape::Unit) {
            w.map(1);
            w.str(d.tag_key);
            w.str(name);
          } else if constexpr (ad.shape == dsl::Shape::Record) {
            w.map(1 + written_fields(a));
            w.str(d.tag_key);
            w.str(name);
            write_record_fields(w, a);
          } else {
            using Inner = std::remove_cvref_t<decltype(a.*(ad.ptr))>;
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
  std::visit([&](const auto& a) { debug(out, a); }, u.as_variant());
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Dispatch (definitions)

template <class T>
void write(Writer& w, const T& v) {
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
    w.str(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.bin(v);
  } else if constexpr (is_optional<T>::value) {
    if (v) write(w, *v);
    else w.nil();
  } else if constexpr (is_shared<T>::value) {
    write(w, *v);
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    w.array(v.size());
    for (const auto& e : v) write(w, e);
  } else if constexpr (is_map<T>::value) {
    w.map(v.size());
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
    if constexpr (s == dsl::Shape::Record) return detail::read_record<T>(r, "struct", d.name);
    else if constexpr (s == dsl::Shape::Tuple) return detail::read_tuple<T>(r, "tuple struct", d.name);
    else if constexpr (s == dsl::Shape::Newtype) {
      T out{};
      out.*(d.ptr) = read<std::remove_cvref_t<decltype(out.*(d.ptr))>>(r);
      return out;
    } else if constexpr (s == dsl::Shape::Unit) {
      const Item it = r.read_item();
      if (it.kind != Kind::Unit) reject_type(it, "unit struct " + std::string(d.name));
      return T{};
    } else {
      return detail::read_union<T>(r);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    return item_to_bool(r.read_item());
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return static_cast<T>(item_to_unsigned(r.read_item(), std::numeric_limits<T>::max(), int_name<T>()));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(item_to_signed(r.read_item(), std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max(), int_name<T>()));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(item_to_double(r.read_item(), std::is_same_v<T, float> ? "f32" : "f64"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(item_to_text(r.read_item()));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return read_byte_string(r);
  } else if constexpr (is_optional<T>::value) {
    if (r.take_nil()) return T{};
    return T{read<typename T::value_type>(r)};
  } else if constexpr (is_shared<T>::value) {
    return std::make_shared<typename T::element_type>(read<typename T::element_type>(r));
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    const std::uint8_t m = r.peek_marker();
    if (!Reader::is_array_marker(m)) reject_type(r.read_item(), "a sequence");
    const std::uint32_t n = r.read_array_header();
    T out;
    if constexpr (is_vector<T>::value) out.reserve(std::min<std::size_t>({n, kMaxPrealloc, r.remaining()}));
    for (std::uint32_t i = 0; i < n; ++i) {
      if constexpr (is_vector<T>::value) {
        using E = typename T::value_type;
        if constexpr (detail::plain_record<E>()) {
          detail::read_record_into(r, out.emplace_back(), "struct", description<E>().name);
        } else {
          out.push_back(read<E>(r));
        }
      }
      else out.insert(read<typename T::value_type>(r));
    }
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
      out.insert_or_assign(std::move(k), std::move(e));
    }
    r.leave();
    return out;
  } else if constexpr (is_pair<T>::value) {
    const std::uint8_t m = r.peek_marker();
    if (!Reader::is_array_marker(m)) reject_type(r.read_item(), "a tuple of size 2");
    const std::uint32_t n = r.read_array_header();
    if (n < 1) err::invalid_length(0, "a tuple of size 2");
    auto a = read<typename T::first_type>(r);
    if (n < 2) err::invalid_length(1, "a tuple of size 2");
    auto b = read<typename T::second_type>(r);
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
    if (v.kind == Kind::Unit) return T{};
    return T{read<typename T::value_type>(v)};
  } else if constexpr (is_shared<T>::value) {
    return std::make_shared<typename T::element_type>(read<typename T::element_type>(v));
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    if (v.kind != Kind::Seq) reject_type(v, "a sequence");
    T out;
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
      DebugTuple(out, d.name).field(v.*(d.ptr)).finish();
    } else if constexpr (s == dsl::Shape::Unit) {
      out += d.name;
    } else {
      detail::debug_union(out, v);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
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
    debug_seq(out, v, '[', ']');
  } else if constexpr (is_set<T>::value) {
    debug_seq(out, v, '{', '}');
  } else if constexpr (is_map<T>::value) {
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

// Describes a type in its own namespace: QM_DESCRIBE(AppInfo, record("AppInfo", field(...), ...)).
#define QM_DESCRIBE(Type, ...)                                                        \
  constexpr auto describe(::quillmesh_serialized_bytes::tag<Type>) {                  \
    using namespace ::quillmesh_serialized_bytes::dsl;                                \
    return __VA_ARGS__;                                                               \
  }
