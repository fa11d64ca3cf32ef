#pragma once
// How hashes travel in MessagePack: a 39-byte binary; read from a binary, the text form, or an
// array of 39 integers, on both reading paths.

#include "quill_hash/hash.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace quill_hash {

namespace sb = quillmesh_serialized_bytes;

inline constexpr std::string_view kHashExpecting = "a QuillHash of primitive hash_type";

namespace detail {
// The shared steps of every reading path; each throws the reader's error text.
RawHash bytes_to_raw(std::span<const std::uint8_t> bytes);   // the exact-39-bytes rule
RawHash text_to_raw(std::string_view text);                  // the text-form checks
[[noreturn]] void prefix_failure(const QuillHashError& e);
RawHash read_raw(sb::Reader& r);
RawHash read_raw(const sb::Value& v);

template <class K>
QuillHash<K> checked(const RawHash& raw) {
  if (auto h = QuillHash<K>::with_prefix(raw)) return *h;
  prefix_failure(QuillHash<K>::from_raw_39(raw).error());
}
}  // namespace detail

template <class K>
void wire_write(sb::Writer& w, const QuillHash<K>& h) {
  w.bin(h.bytes());
}
template <class K>
QuillHash<K> wire_read(sb::Reader& r, sb::tag<QuillHash<K>>) {
  return detail::checked<K>(detail::read_raw(r));
}
template <class K>
QuillHash<K> wire_read(const sb::Value& v, sb::tag<QuillHash<K>>) {
  return detail::checked<K>(detail::read_raw(v));
}
template <class K>
void debug_fmt(std::string& out, const QuillHash<K>& h) {
  out += h.debug();
}

template <class K>
void wire_write(sb::Writer& w, const QuillHashB64<K>& h) {
  w.str(h.hash.to_text());
}
template <class K>
QuillHashB64<K> wire_read(sb::Reader& r, sb::tag<QuillHashB64<K>>) {
  return {wire_read(r, sb::tag<QuillHash<K>>{})};
}
template <class K>
QuillHashB64<K> wire_read(const sb::Value& v, sb::tag<QuillHashB64<K>>) {
  return {wire_read(v, sb::tag<QuillHash<K>>{})};
}
template <class K>
void debug_fmt(std::string& out, const QuillHashB64<K>& h) {
  out += h.hash.debug();
}

}  // namespace quill_hash
