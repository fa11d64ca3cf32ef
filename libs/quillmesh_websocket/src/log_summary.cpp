/*
 * Decodes a msgpack message and writes a short, bounded text outline of it for logging.
 * outline_msgpack captures the whole value through the serialized-bytes reader and passes it to
 * the recursive outline. That function writes scalars as they are, replaces byte strings and most
 * text with their size, and cuts containers by depth and entry count. The result is capped near
 * kMaxText and trimmed back to a character boundary, and undecodable input yields only its size.
 */
#include "log_summary.hpp"

#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_serialized_bytes/value.hpp"

namespace quillmesh_websocket::detail {

namespace sb = quillmesh_serialized_bytes;

namespace {

constexpr int kMaxDepth = 4;           // deeper containers show only their size
constexpr std::size_t kMaxEntries = 16;  // per map or array
constexpr std::size_t kMaxKey = 64;      // longer keys show only their size
constexpr std::size_t kMaxText = 2048;   // the whole outline

// With what = "text of " and n = 12 this writes <text of 12 bytes>; what must carry its own
// trailing space.
void sized(std::string& out, const char* what, std::size_t n) {
  out += '<';
  out += what;
  out += std::to_string(n);
  out += " bytes>";
}

void outline(std::string& out, const sb::Value& v, int depth, bool is_tag) {
  // Checked only on entry, so a single value can push the outline past kMaxText; outline_msgpack
  // trims the excess afterwards.
  if (out.size() > kMaxText) return;
  switch (v.kind) {
    case sb::Kind::Unit: out += "null"; return;
    case sb::Kind::Bool: out += v.b ? "true" : "false"; return;
    case sb::Kind::U8: case sb::Kind::U16: case sb::Kind::U32: case sb::Kind::U64:
      out += std::to_string(v.u);
      return;
    case sb::Kind::I8: case sb::Kind::I16: case sb::Kind::I32: case sb::Kind::I64:
      out += std::to_string(v.i);
      return;
    case sb::Kind::F32: case sb::Kind::F64:
      sb::display_float(out, v.f);
      return;
    case sb::Kind::Str:
      // Text shows only as the value under a "type" key and only up to kMaxKey bytes; all other
      // text shows as its size.
      if (is_tag && v.len <= kMaxKey) sb::debug_str(out, v.chars());
      else sized(out, "text of ", v.len);
      return;
    case sb::Kind::Bytes: sized(out, "", v.len); return;
    case sb::Kind::Newtype: out += "<extension>"; return;
    case sb::Kind::Seq: {
      if (depth >= kMaxDepth) {
        out += "[" + std::to_string(v.children.size()) + " items]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < v.children.size(); ++i) {
        if (i) out += ", ";
        // With 20 items, 16 are outlined and then ", … 20 items" closes the list.
        if (i == kMaxEntries) {
          out += "… " + std::to_string(v.children.size()) + " items";
          break;
        }
        outline(out, v.children[i], depth + 1, false);
      }
      out += ']';
      return;
    }
    case sb::Kind::Map: {
      if (depth >= kMaxDepth) {
        out += "{" + std::to_string(v.map_size()) + " entries}";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < v.map_size(); ++i) {
        if (i) out += ", ";
        if (i == kMaxEntries) {
          out += "… " + std::to_string(v.map_size()) + " entries";
          break;
        }
        const sb::Value& k = v.key(i);
        const bool text_key = k.kind == sb::Kind::Str && k.len <= kMaxKey;
        if (text_key) out += k.chars();
        else outline(out, k, kMaxDepth, false);
        out += ": ";
        // This is the only place is_tag can be true, which is what lets "type" values through.
        outline(out, v.val(i), depth + 1, text_key && k.chars() == "type");
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string outline_msgpack(std::span<const std::uint8_t> bytes) {
  std::string out;
  try {
    sb::Reader r(bytes);
    const sb::Value v = sb::capture(r);
    outline(out, v, 0, false);
  } catch (const sb::DecodeError&) {
    out.clear();
    sized(out, "undecodable ", bytes.size());
    return out;
  }
  if (out.size() > kMaxText) {
    out.resize(kMaxText);
    // Not in the middle of a character.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "…";
  }
  return out;
}

}  // namespace quillmesh_websocket::detail
