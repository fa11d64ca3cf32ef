#pragma once
// Records with a flattened source: the source union contributes one entry of the record's own
// map (its variant's name with the variant's value) instead of an entry of its own.
//
// A record describes its fields as usual and marks the source with `field<Flatten<E>>`; its
// `wire_write` / `wire_read` hooks then call `write_flattened` / `read_flattened`. `E` says how
// the source travels: `type` (the source union), `name` (its name in error texts), a static
// `write(Writer&, const type&)` that writes the one entry (key and value) and, when the source
// can be read, a static `read(std::string_view key, const Value&)` giving nullopt for a key the
// source does not own. The generic part could move into the codec engine as a field modifier.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_conductor_api::flat {

namespace sb = quillmesh_serialized_bytes;

template <class E>
struct Flatten {
  using entry = E;
  static void debug(std::string& out, const typename E::type& s) { sb::debug(out, s); }
};
template <class W>
struct is_flatten : std::false_type {};
template <class E>
struct is_flatten<Flatten<E>> : std::true_type {};

// The entries are gathered first and the header written with their final count.
template <class T>
void write_flattened(sb::Writer& w, const T& v) {
  constexpr auto d = sb::description<T>();
  sb::Writer body;
  std::uint32_t n = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          using F = std::remove_cvref_t<decltype(fd)>;
          if constexpr (is_flatten<typename F::with>::value) {
            F::with::entry::write(body, v.*(fd.ptr));
          } else {
            body.str(fd.name);
            sb::write(body, v.*(fd.ptr));
          }
          ++n;
        };
        (one(f), ...);
      },
      d.fields);
  w.map(n);
  w.raw(body.bytes());
}

// From a map only (keys by name; a key that names no field is offered to the source, and skipped
// when the source does not own it either). The first source entry wins. After the map: the first
// missing plain field in declaration order, then a missing source.
template <class T>
T read_flattened(const sb::Value& v) {
  constexpr auto d = sb::description<T>();
  if (v.kind != sb::Kind::Map) sb::reject_type(v, "struct " + std::string(d.name));
  T out{};
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < v.map_size(); ++i) {
    const sb::Value& k = v.key(i);
    if (!k.is_text_or_bytes()) continue;
    const std::string_view key = k.chars();
    std::size_t idx = 0;
    bool taken = false;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            using F = std::remove_cvref_t<decltype(fd)>;
            using M = typename F::member_type;
            const std::uint64_t bit = std::uint64_t{1} << idx++;
            if (taken) return;
            if constexpr (is_flatten<typename F::with>::value) {
              if (seen & bit) return;
              if (auto s = F::with::entry::read(key, v.val(i))) {
                out.*(fd.ptr) = std::move(*s);
                seen |= bit;
                taken = true;
              }
            } else if (key == fd.name) {
              if (seen & bit) sb::err::duplicate_field(fd.name);
              out.*(fd.ptr) = sb::read<M>(v.val(i));
              seen |= bit;
              taken = true;
            }
          };
          (one(f), ...);
        },
        d.fields);
  }
  std::size_t idx = 0;
  std::string_view source_missing;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          using F = std::remove_cvref_t<decltype(fd)>;
          const bool missing = !(seen & (std::uint64_t{1} << idx++));
          if (!missing || F::optional) return;
          if constexpr (is_flatten<typename F::with>::value) {
            if (source_missing.empty()) source_missing = F::with::entry::name;
          } else {
            sb::err::missing_field(fd.name);
          }
        };
        (one(f), ...);
      },
      d.fields);
  if (!source_missing.empty()) {
    sb::err::custom("no variant of enum " + std::string(source_missing) + " found in flattened data");
  }
  return out;
}

}  // namespace quillmesh_conductor_api::flat
