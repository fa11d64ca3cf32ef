/*
 * Writes a described tuple record as an array of its members in `d.ptrs` order, and reads one back
 * from the stream or from a buffered value. Debug text is built the same way. Both readers start
 * from a default `T` and fill members in that same order.
 */
#pragma once
// Tuple records: an array of the elements, in order.
// Part of the engine behind codec.hpp, which includes it; include codec.hpp, not this.

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quillmesh_serialized_bytes {
namespace detail {

template <class T>
void write_tuple(Writer& w, const T& v) {
  constexpr auto d = description<T>();
  w.array(d.size);
  // No member is ever skipped, so the header count always equals `d.size`.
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
  // The members are read in order. A short array fails at the first absent index, with no defaults
  // as records allow: for n=1 and N=3 it fails at i=1.
  std::apply(
      [&](auto... p) {
        ((i >= n ? err::invalid_length(i, expecting_len(kind, name, N))
                 : void(out.*p = read<std::remove_cvref_t<decltype(out.*p)>>(r)),
          ++i),
         ...);
      },
      d.ptrs);
  // Unlike the buffered reader, the stream reader accepts surplus elements and skips them.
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
  // Surplus elements fail here: 4 elements for N=3 reports length 4.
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

}  // namespace detail
}  // namespace quillmesh_serialized_bytes
