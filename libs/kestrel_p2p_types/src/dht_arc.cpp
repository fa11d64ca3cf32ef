/*
 * Prints locations, ranges and arcs in a nested debug form, and sizes an agent's storage arc from
 * a start and a half length. Empty and Full arcs keep their start, while Bounded arcs carry their
 * start inside the range.
 */
#include "kestrel_p2p_types/dht_arc.hpp"

namespace kestrel_p2p_types {

void debug_fmt(std::string& out, const DhtLocation& v) {
  out += "DhtLocation(";
  out += std::to_string(v.value);
  out += ')';
}

void debug_fmt(std::string& out, const DhtArcRange<DhtLocation>& v) {
  using K = DhtArcRange<DhtLocation>::Kind;
  switch (v.kind) {
    case K::Empty: out += "Empty"; return;
    case K::Full: out += "Full"; return;
    case K::Bounded:
      out += "Bounded(";
      debug_fmt(out, v.start);
      out += ", ";
      debug_fmt(out, v.end);
      out += ')';
      return;
  }
}

void debug_fmt(std::string& out, const DhtArc& v) {
  out += "DhtArc(";
  debug_fmt(out, v.range);
  out += ", ";
  if (v.start) {
    out += "Some(";
    debug_fmt(out, *v.start);
    out += ')';
  } else {
    out += "None";
  }
  out += ')';
}

DhtArc DhtArc::from_start_and_half_len(DhtLocation start, std::uint32_t half_len) {
  using Range = DhtArcRange<DhtLocation>;
  // A zero half length gives an empty arc that still remembers where it starts.
  if (half_len == 0) return {Range::empty(), start};
  // Any half length above 2^31 covers the whole ring, for example 4294967295.
  if (half_len > 2147483648u) return {Range::full(), start};
  // Unsigned arithmetic wraps modulo 2^32, as the ring does.
  const std::uint32_t end = start.value + 2u * half_len - 2u;
  // Here end = 2*half_len - 2, so only half 2^31 reaches 4294967294, and it is treated as full.
  // From start 5 the same half stays Bounded(5, 3).
  if (start.value == 0 && end >= 4294967294u) return {Range::full(), DhtLocation{0}};
  return {Range::bounded(start, DhtLocation{end}), std::nullopt};
}

}  // namespace kestrel_p2p_types
