#pragma once
// The check the record fuzzers share: whatever either reading path accepts must write, read back
// on both paths to the same value and write again to the same bytes. A breach aborts, which
// libFuzzer reports as a crash with its input.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace fuzz {

namespace sb = quillmesh_serialized_bytes;

template <class T>
void round_trip(const T& value) {
  const auto bytes = sb::encode(value);
  if (!bytes) std::abort();
  const auto direct = sb::decode<T>(*bytes);
  const auto buffered = sb::decode_buffered<T>(bytes->bytes);
  if (!direct || !buffered) std::abort();
  if (!(*direct == value) || !(*buffered == value)) std::abort();
  if (sb::encode(*direct)->bytes != bytes->bytes) std::abort();
  (void)sb::to_debug(value);
}

// Reads T from `in` on both paths and checks every value that comes out.
template <class T>
void both(std::span<const std::uint8_t> in) {
  if (const auto direct = sb::decode<T>(in)) round_trip(*direct);
  if (const auto buffered = sb::decode_buffered<T>(in)) round_trip(*buffered);
}

// For types that are only ever read: both paths must read without crashing and print.
template <class T>
void read_only(std::span<const std::uint8_t> in) {
  if (const auto direct = sb::decode<T>(in)) (void)sb::to_debug(*direct);
  if (const auto buffered = sb::decode_buffered<T>(in)) (void)sb::to_debug(*buffered);
}

}  // namespace fuzz
