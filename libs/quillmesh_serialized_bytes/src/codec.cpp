/*
 * Turns keys read from the wire into positions in a list of declared field or variant names, for
 * both the direct reader and the buffered tree, and builds the phrases the errors expect. A key is
 * either text compared byte for byte with the names, or an unsigned integer taken as the position.
 * An unknown field may be ignored, while an unknown variant always fails. The `buffered` flag
 * refuses 16- and 32-bit indices, which also makes plain mode give up on them at once.
 */
#include "quillmesh_serialized_bytes/codec.hpp"

#include <cstring>

namespace quillmesh_serialized_bytes {
namespace detail {

// The first matching name wins. The result is -1 when nothing matches, including for an empty name
// list.
int match_name(std::span<const std::string_view> names, const std::uint8_t* data, std::size_t len) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() == len && same_bytes(names[i], data)) return static_cast<int>(i);
  }
  return -1;
}

namespace {

[[noreturn]] void bad_field_index(const Item& k, std::size_t n) {
  err::invalid_value(k.found(), "field index 0 <= i < " + std::to_string(n));
}

[[noreturn]] void bad_variant_index(const Item& k, std::size_t n) {
  err::invalid_value(k.found(), "variant index 0 <= i < " + std::to_string(n));
}

// Returns the field position, or -1 for an unknown key that is to be ignored; with `deny_unknown`,
// an unknown name or an out-of-range index throws instead. A binary key names a field just as a
// string does, while negative integers, floats, nil and containers are refused.
int field_key(const Item& k, std::span<const std::string_view> names, bool deny_unknown, bool buffered) {
  switch (k.kind) {
    case Kind::Str:
    case Kind::Bytes: {
      const int idx = match_name(names, k.data, k.len);
      if (idx < 0 && deny_unknown) err::unknown_field(utf8_lossy({k.data, k.len}), names);
      return idx;
    }
    case Kind::U8:
    case Kind::U64:
      break;
    case Kind::U16:
    case Kind::U32:
      // Buffered, only the 8- and 64-bit forms name a position.
      if (buffered) reject_type(k, "field identifier");
      break;
    default:
      reject_type(k, "field identifier");
  }
  // With names {a, b, c}, the key 2 gives field c. The key 5 gives -1, or with `deny_unknown`
  // throws "invalid value: integer `5`, expected field index 0 <= i < 3".
  if (k.u < names.size()) return static_cast<int>(k.u);
  if (deny_unknown) bad_field_index(k, names.size());
  return -1;
}

std::size_t variant_key(const Item& k, std::span<const std::string_view> names, bool buffered) {
  switch (k.kind) {
    case Kind::Str:
    case Kind::Bytes: {
      const int idx = match_name(names, k.data, k.len);
      if (idx >= 0) return static_cast<std::size_t>(idx);
      // On the direct path, a non-UTF-8 name reports its UTF-8 failure rather than an unknown
      // variant.
      if (k.bad_utf8) err::invalid_utf8(k.data, k.len);
      err::unknown_variant(utf8_lossy({k.data, k.len}), names);
    }
    case Kind::U8:
    case Kind::U64:
      break;
    case Kind::U16:
    case Kind::U32:
      if (buffered) reject_type(k, "variant identifier");
      break;
    default:
      reject_type(k, "variant identifier");
  }
  if (k.u < names.size()) return static_cast<std::size_t>(k.u);
  bad_variant_index(k, names.size());
}

}  // namespace

void unknown_field_bytes(const std::uint8_t* data, std::size_t len, std::span<const std::string_view> names) {
  err::unknown_field(utf8_lossy({data, len}), names);
}

// Plain mode counts as buffered here, so a 16- or 32-bit index throws and the caller can go back
// to its mark and read the buffered way.
int read_field_key_slow(Reader& r, std::span<const std::string_view> names, bool deny_unknown) {
  return field_key(r.read_item(), names, deny_unknown, r.plain_only());
}

int value_field_key(const Value& k, std::span<const std::string_view> names, bool deny_unknown) {
  return field_key(k, names, deny_unknown, true);
}

std::size_t read_variant_key(Reader& r, std::span<const std::string_view> names) {
  // Names are nearly always short texts: matched without taking the item apart first.
  std::size_t len = 0;
  // Only a fixstr or str8 whose content is complete is taken here. Any other form, or a short
  // input, leaves the reader untouched and goes through `read_item`, which reports the failure.
  if (const std::uint8_t* key = r.take_str_bytes(len)) {
    const int idx = match_name(names, key, len);
    if (idx >= 0) return static_cast<std::size_t>(idx);
    // An unmatched key is checked for UTF-8 first, so undecodable bytes report the UTF-8 failure.
    if (!is_utf8(key, len)) err::invalid_utf8(key, len);
    err::unknown_variant(utf8_lossy({key, len}), names);
  }
  return variant_key(r.read_item(), names, r.plain_only());
}

std::size_t value_variant_key(const Value& k, std::span<const std::string_view> names) {
  return variant_key(k, names, true);
}

// Bit i of `seen` marks field i as read. The first field in declaration order that is neither read
// nor optional throws `missing_field`.
void check_missing(std::uint64_t seen, std::span<const std::string_view> names, std::span<const bool> optional) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(seen & (std::uint64_t{1} << i)) && !optional[i]) err::missing_field(names[i]);
  }
}

std::string expecting(std::string_view kind, std::string_view name) {
  std::string s(kind);
  s += ' ';
  s += name;
  return s;
}

std::string expecting_len(std::string_view kind, std::string_view name, std::size_t n) {
  return expecting(kind, name) + " with " + err::elements(n);
}

std::string variant_path(std::string_view union_name, std::string_view variant_name) {
  std::string s(union_name);
  s += "::";
  s += variant_name;
  return s;
}

std::string tagged_enum(std::string_view how, std::string_view name) {
  std::string s(how);
  s += " tagged enum ";
  s += name;
  return s;
}

bool key_is(const Item& k, std::string_view name) {
  return (k.kind == Kind::Str || k.kind == Kind::Bytes) && k.len == name.size() &&
         std::memcmp(k.data, name.data(), k.len) == 0;
}

// Returns 0 for the tag key, 1 for the content key and 2 for any other text key; a key that is not
// text throws.
int adjacent_key(const Item& k, std::string_view tag, std::string_view content, bool /*buffered*/) {
  if (k.kind != Kind::Str && k.kind != Kind::Bytes) {
    reject_type(k, "\"" + std::string(tag) + "\", \"" + std::string(content) + "\", or other ignored fields");
  }
  if (key_is(k, tag)) return 0;
  if (key_is(k, content)) return 1;
  return 2;
}

}  // namespace detail

void read_byte_string_into(Reader& r, Bytes& out, std::string_view expected) {
  const std::uint8_t m = r.peek_marker();
  if (Reader::is_array_marker(m)) {
    const std::uint32_t n = r.read_array_header();
    // Each element takes at least one input byte, so the reservation is also capped by the
    // remaining input. A header claiming four billion elements with 10 bytes left reserves 10.
    out.reserve(out.size() + std::min<std::size_t>({n, kMaxPrealloc, r.remaining()}));
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(read<std::uint8_t>(r));
    r.leave();
    return;
  }
  const Item it = r.read_item();
  // An extension or any other form is refused. A string the reader flagged as non-UTF-8 reports
  // its UTF-8 failure through `reject_type`.
  if (!it.is_text_or_bytes()) reject_type(it, expected);
  out.insert(out.end(), it.data, it.data + it.len);
}

void read_byte_string_into(const Value& v, Bytes& out, std::string_view expected) {
  if (v.kind == Kind::Seq) {
    // The tree is already built, so its child count is a real size and needs no cap.
    out.reserve(out.size() + v.children.size());
    for (const auto& e : v.children) out.push_back(read<std::uint8_t>(e));
    return;
  }
  if (!v.is_text_or_bytes()) reject_type(v, expected);
  out.insert(out.end(), v.data, v.data + v.len);
}

Bytes read_byte_string(Reader& r, std::string_view expected) {
  Bytes out;
  read_byte_string_into(r, out, expected);
  return out;
}

Bytes read_byte_string(const Value& v, std::string_view expected) {
  Bytes out;
  read_byte_string_into(v, out, expected);
  return out;
}

}  // namespace quillmesh_serialized_bytes
