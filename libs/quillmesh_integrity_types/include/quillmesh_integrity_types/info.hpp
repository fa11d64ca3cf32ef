#pragma once
// DNA modifiers: the values that, beside its code, make one DNA instance distinct. The full set
// is what the conductor reports for a cell; the all-optional set is what a manifest or a DNA
// registration gives to override the values built into the DNA.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "quill_hash/timestamp.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_integrity_types {

namespace sb = quillmesh_serialized_bytes;
using quillmesh::Timestamp;

// A span of time: whole seconds and the nanoseconds below one second. On the wire a map of
// "secs" and "nanos" (also read as the array [secs, nanos]); nanoseconds of a second or more
// carry into the seconds when read.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};
void wire_write(sb::Writer& w, const Duration& d);
Duration wire_read(sb::Reader& r, sb::tag<Duration>);
Duration wire_read(const sb::Value& v, sb::tag<Duration>);
// "300s", "2.5s", "1.5ms", "20µs", "7ns".
void debug_fmt(std::string& out, const Duration& d);

// Five minutes: the quantum time of a DNA whose modifiers do not give one.
inline constexpr Duration kDefaultQuantumTime{300, 0};

// `DnaModifiers`: the complete set.
struct DnaModifiers {
  std::string network_seed;
  sb::SerializedBytes properties;  // opaque MessagePack
  Timestamp origin_time;
  Duration quantum_time = kDefaultQuantumTime;
  friend bool operator==(const DnaModifiers&, const DnaModifiers&) = default;
};
QM_DESCRIBE(DnaModifiers, record("DnaModifiers",
    field("network_seed", &DnaModifiers::network_seed),
    field("properties", &DnaModifiers::properties),
    field("origin_time", &DnaModifiers::origin_time),
    field("quantum_time", &DnaModifiers::quantum_time).with_default()))

// `DnaModifiersOpt`: every value optional; `P` is the type of the properties (the app manifest
// and the DNA registration use a YAML value). All four keys are always written, nil when absent.
template <class P>
struct DnaModifiersOpt {
  std::optional<std::string> network_seed;
  std::optional<P> properties;
  std::optional<Timestamp> origin_time;
  std::optional<Duration> quantum_time;
  friend bool operator==(const DnaModifiersOpt&, const DnaModifiersOpt&) = default;
};

template <class P>
constexpr auto describe(sb::tag<DnaModifiersOpt<P>>) {
  using namespace sb::dsl;
  using M = DnaModifiersOpt<P>;
  return record("DnaModifiersOpt",
                field("network_seed", &M::network_seed),
                field("properties", &M::properties),
                field("origin_time", &M::origin_time),
                field("quantum_time", &M::quantum_time));
}

}  // namespace quillmesh_integrity_types
