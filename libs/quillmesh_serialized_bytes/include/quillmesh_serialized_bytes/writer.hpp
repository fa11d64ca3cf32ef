/*
 * Builds one MessagePack encoding in a single byte vector. Each method appends one value or one
 * container header, choosing the shortest marker that holds it, and `put` writes every multi-byte
 * number or length big-endian. After a container header the caller must append exactly that many
 * elements, or twice as many values for a map (key, then value), because the writer keeps no
 * count. Lengths above 32 bits throw `EncodeError`, which `encode` turns into a result.
 */
#pragma once
// MessagePack writer: appends to one growing buffer, always choosing the smallest form.

#include <cstdint>
#include <cstring>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "quillmesh_serialized_bytes/error.hpp"

namespace quillmesh_serialized_bytes {

class Writer {
 public:
  // Reserving 128 bytes up front lets small values be written without the buffer regrowing.
  Writer() { buf_.reserve(128); }

  void nil() { buf_.push_back(0xc0); }
  void boolean(bool v) { buf_.push_back(v ? 0xc3 : 0xc2); }

  void uint(std::uint64_t v) {
    // Positive fixint: a value from 0 to 127 is its own marker byte. 200 takes the 8-bit form 0xcc
    // 0xc8.
    if (v < 128) {
      buf_.push_back(static_cast<std::uint8_t>(v));
    } else if (v <= 0xff) {
      put(0xcc, static_cast<std::uint8_t>(v));
    } else if (v <= 0xffff) {
      put(0xcd, static_cast<std::uint16_t>(v));
    } else if (v <= 0xffffffffu) {
      put(0xce, static_cast<std::uint32_t>(v));
    } else {
      put(0xcf, v);
    }
  }

  // A non-negative value of a signed type takes the unsigned forms.
  void sint(std::int64_t v) {
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    // Negative fixint: -1 to -32 are their own two's-complement byte, so -1 is 0xff and -32 is
    // 0xe0. Below -32 the signed forms carry the value in two's complement.
    if (v >= -32) {
      buf_.push_back(static_cast<std::uint8_t>(v));
    } else if (v >= -128) {
      put(0xd0, static_cast<std::uint8_t>(v));
    } else if (v >= -32768) {
      put(0xd1, static_cast<std::uint16_t>(v));
    } else if (v >= -2147483648LL) {
      put(0xd2, static_cast<std::uint32_t>(v));
    } else {
      put(0xd3, static_cast<std::uint64_t>(v));
    }
  }

  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put(0xca, bits);
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put(0xcb, bits);
  }

  void str(std::string_view s) {
    const auto n = checked_length(s.size());
    // A fixstr holds lengths under 32 in the marker. Binaries have no such form, so `bin` starts
    // at the 8-bit length.
    if (n < 32) {
      buf_.push_back(static_cast<std::uint8_t>(0xa0 | n));
    } else if (n <= 0xff) {
      put(0xd9, static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      put(0xda, static_cast<std::uint16_t>(n));
    } else {
      put(0xdb, static_cast<std::uint32_t>(n));
    }
    buf_.insert(buf_.end(), s.begin(), s.end());
  }

  void bin(std::span<const std::uint8_t> b) {
    const auto n = checked_length(b.size());
    if (n <= 0xff) {
      put(0xc4, static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      put(0xc5, static_cast<std::uint16_t>(n));
    } else {
      put(0xc6, static_cast<std::uint32_t>(n));
    }
    buf_.insert(buf_.end(), b.begin(), b.end());
  }

  void array(std::size_t n) { header(checked_length(n), 0x90, 0xdc, 0xdd); }
  void map(std::size_t n) { header(checked_length(n), 0x80, 0xde, 0xdf); }

  // Bytes that already are one MessagePack value.
  void raw(std::span<const std::uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }

  const std::vector<std::uint8_t>& bytes() const { return buf_; }
  // Moves the buffer out and leaves the writer holding a moved-from vector.
  std::vector<std::uint8_t> take() { return std::move(buf_); }
  std::size_t size() const { return buf_.size(); }

 private:
  // Every length field holds 32 bits; a longer value would be written with a wrapped length and
  // read back as something else, so it fails the encoding instead.
  static std::uint32_t checked_length(std::size_t n) {
    if (n > 0xffffffffu) throw EncodeError("length " + std::to_string(n) + " does not fit a MessagePack length of 32 bits");
    return static_cast<std::uint32_t>(n);
  }

  void header(std::uint32_t n, std::uint8_t fix, std::uint8_t m16, std::uint8_t m32) {
    // Shared by arrays and maps: a count under 16 goes into the low nibble of the fix marker, so a
    // 3-element array is 0x93.
    if (n < 16) {
      buf_.push_back(static_cast<std::uint8_t>(fix | n));
    } else if (n <= 0xffff) {
      put(m16, static_cast<std::uint16_t>(n));
    } else {
      put(m32, n);
    }
  }

  template <class U>
  void put(std::uint8_t marker, U v) {
    // Marker and value are assembled together, most significant byte first, then appended in one
    // insert. put(0xcd, uint16 300) appends 0xcd 0x01 0x2c.
    std::uint8_t tmp[1 + sizeof(U)];
    tmp[0] = marker;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      tmp[1 + i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(U) - 1 - i)));
    }
    buf_.insert(buf_.end(), tmp, tmp + sizeof tmp);
  }

  std::vector<std::uint8_t> buf_;
};

}  // namespace quillmesh_serialized_bytes
