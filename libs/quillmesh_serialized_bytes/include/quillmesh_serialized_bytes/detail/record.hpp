#pragma once
// Records: a map of named fields (or, read, an array of them in order). Field values, field
// identifiers, and the writer, both readers and the debug text of a described record.
// Part of the engine behind codec.hpp, which includes it; include codec.hpp, not this.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quillmesh_serialized_bytes {
namespace detail {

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

template <class D, std::size_t... I>
constexpr auto field_names(const D& d, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(d.fields).name...};
}

template <class D>
constexpr auto names_of(const D& d) {
  return field_names(d, std::make_index_sequence<D::size>{});
}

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

}  // namespace detail
}  // namespace quillmesh_serialized_bytes
