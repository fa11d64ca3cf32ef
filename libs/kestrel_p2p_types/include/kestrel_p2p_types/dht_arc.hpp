#pragma once
// Places on the ring of 2^32 locations and the arcs of it that agents store.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel_p2p_types {

// A point on the ring; arithmetic wraps modulo 2^32.
struct DhtLocation {
  std::uint32_t value = 0;
  friend auto operator<=>(const DhtLocation&, const DhtLocation&) = default;
};
void debug_fmt(std::string& out, const DhtLocation& v);  // "DhtLocation(<decimal>)"

// Empty, Full, or Bounded from `start` to `end`, both inclusive, running clockwise and wrapping
// past the top of the ring when end < start.
template <class Loc>
struct DhtArcRange {
  enum class Kind : std::uint8_t { Empty, Full, Bounded };
  Kind kind = Kind::Empty;
  Loc start{};
  Loc end{};

  static DhtArcRange empty() { return {Kind::Empty, {}, {}}; }
  static DhtArcRange full() { return {Kind::Full, {}, {}}; }
  static DhtArcRange bounded(Loc s, Loc e) { return {Kind::Bounded, s, e}; }
  friend bool operator==(const DhtArcRange&, const DhtArcRange&) = default;
};
void debug_fmt(std::string& out, const DhtArcRange<DhtLocation>& v);

// A range and, for Empty and Full (which have no start of their own), where the arc starts.
struct DhtArc {
  DhtArcRange<DhtLocation> range;
  std::optional<DhtLocation> start;

  // The arc of `half_len` locations either side of `start` (as the network layer sizes it).
  static DhtArc from_start_and_half_len(DhtLocation start, std::uint32_t half_len);
  friend bool operator==(const DhtArc&, const DhtArc&) = default;
};
void debug_fmt(std::string& out, const DhtArc& v);

}  // namespace kestrel_p2p_types
