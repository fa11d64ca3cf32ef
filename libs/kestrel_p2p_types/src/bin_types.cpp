/*
 * Renders the network ids as their type name followed by their bytes in hex, and derives an
 * agent's ring location from the trailing bytes of its id.
 */
#include "kestrel_p2p_types/bin_types.hpp"

#include "quill_hash/hex.hpp"

namespace kestrel_p2p_types {
namespace {

void hex_form(std::string& out, std::string_view name, const sb::Bytes& b) {
  out += name;
  out += "(0x";
  out += quillmesh_util::hex::bytes_to_hex(b);
  out += ')';
}

}  // namespace

std::optional<DhtLocation> KestrelAgent::get_loc() const {
  const std::size_t n = bytes.size();
  // An empty or too-short id has no location, so decoding an agent info with such an id fails.
  if (n < 4) return std::nullopt;
  // For the id 9 9 1 2 3 4, the bytes 1 2 3 4 give 0x04030201, which is 67305985. The leading
  // bytes are ignored.
  return DhtLocation{static_cast<std::uint32_t>(bytes[n - 4]) | static_cast<std::uint32_t>(bytes[n - 3]) << 8 |
                     static_cast<std::uint32_t>(bytes[n - 2]) << 16 | static_cast<std::uint32_t>(bytes[n - 1]) << 24};
}

void debug_fmt(std::string& out, const KestrelSpace& v) { hex_form(out, "KestrelSpace", v.bytes); }
void debug_fmt(std::string& out, const KestrelAgent& v) { hex_form(out, "KestrelAgent", v.bytes); }
void debug_fmt(std::string& out, const KestrelSignature& v) { hex_form(out, "KestrelSignature", v.bytes); }

}  // namespace kestrel_p2p_types
