#pragma once
// `Timestamp`: signed microseconds since the Unix epoch; a bare integer on every wire, RFC 3339
// in UTC for people.
// In `quillmesh`, with the other small values the message families share.

#include <cstdint>
#include <string>
#include <variant>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;

struct Timestamp {
  std::int64_t micros = 0;

  std::string display() const;  // RFC 3339, or the raw form "(<n>μs)" outside years 0 to 9999
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

void wire_write(sb::Writer& w, const Timestamp& t);
Timestamp wire_read(sb::Reader& r, sb::tag<Timestamp>);
Timestamp wire_read(const sb::Value& v, sb::tag<Timestamp>);
void debug_fmt(std::string& out, const Timestamp& t);  // "Timestamp(<display>)"

struct TimestampError {
  enum class Kind : std::uint8_t { Overflow, ParseError, OutOfOrder };
  enum class ParseKind : std::uint8_t { OutOfRange, Impossible, NotEnough, Invalid, TooShort, TooLong, BadFormat };
  Kind kind = Kind::Overflow;
  ParseKind parse = ParseKind::OutOfRange;  // ParseError only

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const TimestampError&, const TimestampError&) = default;
};

// A calendar date-time in UTC with nanosecond precision.
struct DateTimeUtc {
  std::int64_t seconds = 0;  // since the epoch
  std::uint32_t nanos = 0;   // 0 to 999999999
  friend bool operator==(const DateTimeUtc&, const DateTimeUtc&) = default;
};

// `HumanTimestamp`: how a manifest may give a time. Only printed.
struct HumanTimestamp {
  std::variant<Timestamp, DateTimeUtc> value;  // Micros, RFC3339
  std::string debug() const;
};
inline void debug_fmt(std::string& out, const HumanTimestamp& h) { out += h.debug(); }

}  // namespace quillmesh
