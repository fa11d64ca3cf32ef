#pragma once
// One MessagePack value as the readers see it: a scalar with its width and sign kept, a text or
// byte string borrowed from the input, or the head of a sequence, map or newtype.
// The same shape serves the direct (pull) path and the buffered tree, so every scalar reader is
// written once for both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmesh_serialized_bytes {

enum class Kind : std::uint8_t {
  Unit,  // nil
  Bool,
  U8, U16, U32, U64,  // a positive fixint is a U8
  I8, I16, I32, I64,  // a negative fixint is an I8
  F32, F64,
  Str,      // valid UTF-8 text
  Bytes,    // binary, or a string whose content is not UTF-8
  Seq,      // array; `len` is its element count
  Map,      // map; `len` is its entry count
  Newtype,  // an extension value, held as a newtype mark around (tag, bytes)
};

struct Item {
  Kind kind = Kind::Unit;
  // Set on the direct path when a string's content was not UTF-8: a reader that refuses the
  // bytes then reports the UTF-8 failure instead of its own.
  bool bad_utf8 = false;
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;

  Item() : u(0) {}

  bool is_unsigned() const { return kind >= Kind::U8 && kind <= Kind::U64; }
  bool is_signed() const { return kind >= Kind::I8 && kind <= Kind::I64; }
  bool is_integer() const { return is_unsigned() || is_signed(); }
  bool is_float() const { return kind == Kind::F32 || kind == Kind::F64; }
  bool is_text_or_bytes() const { return kind == Kind::Str || kind == Kind::Bytes; }
  std::string_view chars() const { return {reinterpret_cast<const char*>(data), len}; }

  // What a reader says it found: "integer `5`", "string \"x\"", "byte array", "map", ...
  std::string found() const;
};

// Refusals that respect `bad_utf8` (see above).
[[noreturn]] void reject_type(const Item& it, std::string_view expected);
[[noreturn]] void reject_value(const Item& it, std::string_view expected);

// Scalar readers shared by both paths. `expected` is the phrase of the errors ("u8", "i64").
std::uint64_t item_to_unsigned(const Item& it, std::uint64_t max, std::string_view expected);
std::int64_t item_to_signed(const Item& it, std::int64_t min, std::int64_t max,
                            std::string_view expected);
bool item_to_bool(const Item& it);
double item_to_double(const Item& it, std::string_view expected);
// A text: a string, or bytes holding UTF-8.
std::string_view item_to_text(const Item& it, std::string_view expected = "a string");

}  // namespace quillmesh_serialized_bytes
