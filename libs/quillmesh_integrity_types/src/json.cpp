/*
 * Converts zome-call fields between parsed JSON values and compact JSON text. Readers check the
 * JSON kind and each element, and report failures through the serializer's error helpers in the
 * same wording as the binary readers. A capability secret is passed on to the binary secret reader
 * for its length check. Writers append to the caller's string, with byte arrays built from a
 * precomputed digit table.
 */
#include "quillmesh_integrity_types/json.hpp"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "quill_hash/json.hpp"

namespace quillmesh_integrity_types::json {

namespace {

using nlohmann::json;
using quillmesh::json::found;
using quillmesh::json::read_u8;

const std::string& read_text(const json& j) {
  if (!j.is_string()) sb::err::invalid_type(found(j), "a string");
  // Returns a reference into the JSON value; the name readers copy it into their result.
  return j.get_ref<const std::string&>();
}

const std::string kSecretExpecting = "a byte array of length " + std::to_string(CapSecret::kSize);

}  // namespace

ZomeName read_zome_name(const json& j) { return ZomeName{read_text(j)}; }
FunctionName read_function_name(const json& j) { return FunctionName{read_text(j)}; }

ExternIO read_extern_io(const json& j) {
  ExternIO payload;
  if (j.is_string()) {
    const auto& text = j.get_ref<const std::string&>();
    // Each char becomes one byte, so a string payload is taken as its UTF-8 bytes with no further
    // decoding.
    payload.bytes.assign(text.begin(), text.end());
  } else if (j.is_array()) {
    payload.bytes.reserve(j.size());
    // `read_u8` checks each element, so a non-number or a value past 255 fails at that element.
    for (const auto& e : j) payload.bytes.push_back(read_u8(e));
  } else {
    sb::err::invalid_type(found(j), "byte array");
  }
  return payload;
}

std::optional<CapSecret> read_cap_secret_opt(const json& j) {
  if (j.is_null()) return std::nullopt;
  if (!j.is_array()) sb::err::invalid_type(found(j), kSecretExpecting);
  sb::Bytes bytes;
  bytes.reserve(j.size());
  for (const auto& e : j) bytes.push_back(read_u8(e));
  // The byte check every secret reader ends in, with its "64 bytes, got <n> bytes".
  sb::Value collected;
  collected.kind = sb::Kind::Bytes;
  collected.data = bytes.data();
  collected.len = bytes.size();
  return wire_read(collected, sb::tag<CapSecret>{});
}

void read_byte_array(const json& j, std::span<std::uint8_t> out, std::string_view expected) {
  if (!j.is_array()) sb::err::invalid_type(found(j), expected);
  // Every element is checked before the length, as for the other byte readers.
  std::size_t i = 0;
  for (const auto& e : j) {
    const std::uint8_t b = read_u8(e);
    // Elements past `out.size()` are still read and checked but dropped, so a long array reports
    // its full length; for example, 70 elements into 64 slots reports 70.
    if (i < out.size()) out[i] = b;
    ++i;
  }
  if (i != out.size()) sb::err::invalid_length(i, expected);
}

void write_string(std::string& out, std::string_view text) {
  // An indent of -1 gives compact output, and the replace handler substitutes U+FFFD for bytes
  // that are not valid UTF-8 instead of throwing.
  out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  // Each number with its comma, from a table: answers carry hundreds of them.
  struct Digits {
    char text[4];
    std::uint8_t len;
  };
  static constexpr auto kDigits = [] {
    std::array<Digits, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
      Digits& d = t[b];
      // Example: 7 gives "7," (len 2), 42 gives "42," (len 3) and 255 gives "255," (len 4).
      if (b >= 100) d.text[d.len++] = static_cast<char>('0' + b / 100);
      if (b >= 10) d.text[d.len++] = static_cast<char>('0' + b / 10 % 10);
      d.text[d.len++] = static_cast<char>('0' + b % 10);
      d.text[d.len++] = ',';
    }
    return t;
  }();
  const std::size_t start = out.size();
  // This reserves the two brackets plus four chars per byte, the most any entry needs; the final
  // resize cuts off what was not used.
  out.resize(start + 2 + 4 * bytes.size());
  char* p = out.data() + start;
  *p++ = '[';
  for (const std::uint8_t b : bytes) {
    // All four chars are copied because the buffer holds four per byte; advancing `p` by `len`
    // keeps only the real digits and comma.
    std::memcpy(p, kDigits[b].text, 4);
    p += kDigits[b].len;
  }
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void write(std::string& out, const std::optional<CapSecret>& secret) {
  if (secret) {
    write_byte_array(out, secret->bytes);
  } else {
    out += "null";
  }
}

}  // namespace quillmesh_integrity_types::json
