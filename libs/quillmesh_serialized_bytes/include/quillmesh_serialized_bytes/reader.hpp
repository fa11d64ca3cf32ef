#pragma once
// MessagePack pull reader over a byte span: the direct reading path.
//
// Every array, map and extension that the reader enters takes one level of the nesting budget
// (1024 by default, so at most 1023 containers nest) and gives it back on `leave()`. Lengths are
// checked against the remaining input before anything is reserved.

#include <cstdint>
#include <span>
#include <string_view>

#include "quillmesh_serialized_bytes/error.hpp"
#include "quillmesh_serialized_bytes/item.hpp"

namespace quillmesh_serialized_bytes {

inline constexpr int kDepthLimit = 1024;
// Lists never reserve room for more elements than this ahead of what arrived.
inline constexpr std::size_t kMaxPrealloc = 4096;

// The debug name of a marker byte ("FixPos(5)", "Str8", "FixMap(1)", "Reserved", ...).
std::string marker_name(std::uint8_t marker);

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input, int depth_limit = kDepthLimit)
      : p_(input.data()), end_(input.data() + input.size()), depth_(depth_limit) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t position(const std::uint8_t* start) const { return static_cast<std::size_t>(p_ - start); }
  const std::uint8_t* cursor() const { return p_; }

  std::uint8_t peek_marker() const {
    if (p_ == end_) err::eof_marker();
    return *p_;
  }
  static bool is_array_marker(std::uint8_t m) { return (m & 0xf0) == 0x90 || m == 0xdc || m == 0xdd; }
  static bool is_map_marker(std::uint8_t m) { return (m & 0xf0) == 0x80 || m == 0xde || m == 0xdf; }
  static bool is_nil_marker(std::uint8_t m) { return m == 0xc0; }

  // Reads the next value's head. Scalars, texts, byte strings and extensions are consumed
  // whole; for an array or map only the header is consumed and one nesting level is taken:
  // the caller reads the `len` elements (or entries) and calls `leave()`, or throws.
  Item read_item();

  // Reads an array or map header (consuming the marker) and takes a nesting level;
  // any other marker fails with "wrong msgpack marker".
  std::uint32_t read_array_header();
  std::uint32_t read_map_header();
  // An array header also in plain mode (see `PlainOnly`), for a reader whose elements read
  // alike in place and from buffered content, such as an array of integers; the elements are
  // read in plain mode again.
  std::uint32_t read_array_header_alike() {
    const bool was = plain_only_;
    plain_only_ = false;
    struct Restore {
      Reader& r;
      bool was;
      ~Restore() { r.plain_only_ = was; }
    } restore{*this, was};
    return read_array_header();
  }
  // An array or map header, consumed without taking a nesting level.
  std::uint32_t read_header_uncounted();
  void enter() {
    if (--depth_ == 0) {
      ++depth_;
      err::depth_exceeded();
    }
  }
  void leave() { ++depth_; }

  // Steps over one whole value, nested containers included (depth-counted).
  void skip();

  // Reads nil (consumes it) and returns true, or returns false leaving the input untouched.
  bool take_nil() {
    if (p_ != end_ && *p_ == 0xc0) {
      ++p_;
      return true;
    }
    return false;
  }

  // A string's raw content when the next value is a string (consumed); otherwise nothing is
  // consumed and the result is null. No UTF-8 check: for callers that compare bytes.
  const std::uint8_t* take_str_bytes(std::size_t& len) {
    if (p_ == end_) return nullptr;
    const std::uint8_t m = *p_;
    std::size_t n;
    std::size_t head;
    if ((m & 0xe0) == 0xa0) {
      n = m & 0x1f;
      head = 1;
    } else if (m == 0xd9 && end_ - p_ >= 2) {
      n = p_[1];
      head = 2;
    } else {
      return nullptr;
    }
    if (static_cast<std::size_t>(end_ - p_) < head + n) return nullptr;
    const std::uint8_t* d = p_ + head;
    p_ += head + n;
    len = n;
    return d;
  }

  // Raw access for the parts of the codec that read content after a header.
  const std::uint8_t* take_bytes(std::size_t n);  // "unexpected end of file" when short

  int depth_budget() const { return depth_; }

  // A place in the input to come back to, with the nesting budget it had there.
  struct Mark {
    const std::uint8_t* p;
    int depth;
  };
  Mark mark() const { return {p_, depth_}; }
  void reset(const Mark& m) {
    p_ = m.p;
    depth_ = m.depth;
  }

  // Plain mode, for reading in place what is defined as read from buffered content: every form
  // that the two paths take differently (an array, an extension value, a string that is not
  // UTF-8, a field or variant index in 16 or 32 bits) fails at once, so that the caller can go
  // back to its mark and read the buffered way.
  bool plain_only() const { return plain_only_; }
  class PlainOnly {
   public:
    explicit PlainOnly(Reader& r) : r_(r), was_(r.plain_only_) { r.plain_only_ = true; }
    ~PlainOnly() { r_.plain_only_ = was_; }
    PlainOnly(const PlainOnly&) = delete;
    PlainOnly& operator=(const PlainOnly&) = delete;

   private:
    Reader& r_;
    bool was_;
  };

 private:
  template <class U>
  U read_be();
  std::uint32_t read_len(std::uint8_t marker);

  [[noreturn]] static void not_plain();

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  int depth_;
  bool plain_only_ = false;
};

}  // namespace quillmesh_serialized_bytes
