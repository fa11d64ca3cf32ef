/*
 * Turns a decoded Item into a plain C++ value, or throws a DecodeError that names what was
 * actually found. found describes the item in the words the error messages use. reject_type and
 * reject_value wrap it, and first turn a string that failed its UTF-8 check into an invalid utf8
 * error. The item_to_ functions accept items of any width or signedness as long as the value fits
 * the caller's range.
 */
#include "quillmesh_serialized_bytes/item.hpp"

#include <cmath>

#include "quillmesh_serialized_bytes/error.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_serialized_bytes {

std::string Item::found() const {
  switch (kind) {
    case Kind::Unit: return "unit value";
    case Kind::Bool: return b ? "boolean `true`" : "boolean `false`";
    case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64:
      return "integer `" + std::to_string(u) + "`";
    case Kind::I8: case Kind::I16: case Kind::I32: case Kind::I64:
      return "integer `" + std::to_string(i) + "`";
    case Kind::F32: case Kind::F64: {
      std::string out = "floating point `";
      const auto before = out.size();
      display_float(out, f);
      // display_float prints whole values with no decimal point, so .0 is added to mark the value
      // as floating point, e.g. 3 becomes floating point `3.0`; NaN and inf are left as they are.
      if (std::isfinite(f) && out.find('.', before) == std::string::npos) out += ".0";
      out += '`';
      return out;
    }
    case Kind::Str: return "string " + debug_str(chars());
    case Kind::Bytes: return "byte array";
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
    case Kind::Newtype: return "newtype struct";
  }
  return "unit value";
}

void reject_type(const Item& it, std::string_view expected) {
  // A string kept as Bytes because its UTF-8 check failed is reported as bad UTF-8, not as a byte
  // array.
  if (it.bad_utf8) err::invalid_utf8(it.data, it.len);
  err::invalid_type(it.found(), expected);
}

void reject_value(const Item& it, std::string_view expected) {
  if (it.bad_utf8) err::invalid_utf8(it.data, it.len);
  err::invalid_value(it.found(), expected);
}

// Unsigned items up to max and non-negative signed items up to max are accepted; with max 255, U16
// 300 and I8 -1 both give invalid value, while a string gives invalid type.
std::uint64_t item_to_unsigned(const Item& it, std::uint64_t max, std::string_view expected) {
  if (it.is_unsigned()) {
    if (it.u <= max) return it.u;
    reject_value(it, expected);
  }
  if (it.is_signed()) {
    if (it.i >= 0 && static_cast<std::uint64_t>(it.i) <= max) return static_cast<std::uint64_t>(it.i);
    reject_value(it, expected);
  }
  reject_type(it, expected);
}

std::int64_t item_to_signed(const Item& it, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (it.is_unsigned()) {
    // max must be non-negative for this cast; against max 127, an unsigned 200 is rejected as an
    // invalid value.
    if (it.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(it.u);
    reject_value(it, expected);
  }
  if (it.is_signed()) {
    if (it.i >= min && it.i <= max) return it.i;
    reject_value(it, expected);
  }
  reject_type(it, expected);
}

bool item_to_bool(const Item& it) {
  if (it.kind == Kind::Bool) return it.b;
  reject_type(it, "a boolean");
}

double item_to_double(const Item& it, std::string_view expected) {
  if (it.is_float()) return it.f;
  // Integers of every width widen to double, so U64 values above 2^53 can round.
  if (it.is_unsigned()) return static_cast<double>(it.u);
  if (it.is_signed()) return static_cast<double>(it.i);
  reject_type(it, expected);
}

std::string_view item_to_text(const Item& it, std::string_view expected) {
  if (it.kind == Kind::Str) return it.chars();
  if (it.kind == Kind::Bytes) {
    // Byte arrays pass as text only if they hold valid UTF-8 and were not a string that already
    // failed the check.
    if (!it.bad_utf8 && is_utf8(it.data, it.len)) return it.chars();
    reject_value(it, expected);
  }
  reject_type(it, expected);
}

}  // namespace quillmesh_serialized_bytes
