#pragma once
// Test helpers shared by every wire library's tests: hex fixtures and the outcome of a read on
// either path as one comparable text.

#include <cstdio>
#include <string>
#include <string_view>

#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_serialized_bytes::testing {

namespace sb = quillmesh_serialized_bytes;

// Hex text (blanks allowed) to bytes.
inline sb::Bytes hex(std::string_view h) {
  sb::Bytes out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < h.size(); ++i) {
    if (h[i] == ' ') continue;
    out.push_back(static_cast<std::uint8_t>(nib(h[i]) * 16 + nib(h[i + 1])));
    ++i;
  }
  return out;
}

inline std::string to_hex(const sb::Bytes& b) {
  std::string out;
  char buf[3];
  for (auto c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// `piece` written `n` times (hex fixtures of repeated bytes).
inline std::string rep(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A text written as a MessagePack string, as hex (to splice into fixtures).
inline std::string s(std::string_view t) {
  sb::Writer w;
  w.str(t);
  return to_hex(w.bytes());
}

// The value's debug form, or "ERR " and the reader's message.
template <class T>
std::string direct(const sb::Bytes& b) {
  auto r = sb::decode<T>(b);
  return r ? sb::to_debug(*r) : "ERR " + r.error().text;
}
template <class T>
std::string buffered(const sb::Bytes& b) {
  auto r = sb::decode_buffered<T>(b);
  return r ? sb::to_debug(*r) : "ERR " + r.error().text;
}
template <class T>
sb::Bytes enc(const T& v) {
  return sb::encode(v).value().bytes;
}

}  // namespace quillmesh_serialized_bytes::testing
