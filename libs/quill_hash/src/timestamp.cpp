/*
 * Formats microsecond timestamps as UTC date-time text and reads and writes them on the wire as
 * signed 64-bit integers. Timestamp::display splits the count into seconds and fraction and turns
 * the seconds into a date through civil_from_days. It falls back to a raw parenthesised count
 * outside a fixed range or when the fraction is negative. HumanTimestamp::debug shares date_time
 * but prints signed years and up to nine fraction digits. TimestampError texts come from tables
 * indexed by the parse kind, so the table order must match that kind's values.
 */
#include "quill_hash/timestamp.hpp"

#include <cstdio>

namespace quillmesh {
namespace {

// A calendar date, with the month from 1 to 12 and the day from 1 to 31.
struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so the year is bumped by one for January and February.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Rounds toward negative infinity: floor_div(-1, 86400) is -1, so one second before the epoch
// falls on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Date and time of day (seconds since the epoch), without fraction or suffix.
// `signed_year`: years outside 0 to 9999 with their sign and at least five digits.
void date_time(std::string& out, std::int64_t secs, bool signed_year) {
  const std::int64_t day = floor_div(secs, 86400);
  // Taken from the remainder, not from day * 86400, which leaves 64 bits near the ends of the range.
  std::int64_t sod = secs % 86400;
  // For secs = -1 the remainder is -1, which becomes 86399, that is 23:59:59 of the previous day.
  if (sod < 0) sod += 86400;
  const Civil c = civil_from_days(day);
  char buf[64];
  if (signed_year && (c.year < 0 || c.year > 9999)) {
    // The sign and at least five digits fill a width of six: year -1 prints as "-00001" and year
    // 10000 as "+10000".
    std::snprintf(buf, sizeof buf, "%+06lld", static_cast<long long>(c.year));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
  }
  out += buf;
  std::snprintf(buf, sizeof buf, "-%02u-%02uT%02lld:%02lld:%02lld", c.month, c.day,
                static_cast<long long>(sod / 3600), static_cast<long long>((sod / 60) % 60),
                static_cast<long long>(sod % 60));
  out += buf;
}

// The raw fallback form: the plain microsecond count in parentheses, followed by a unit suffix.
void raw_form(std::string& out, std::int64_t t) {
  out += '(';
  out += std::to_string(t);
  out += "\xce\xbcs)";
}

}  // namespace

std::string Timestamp::display() const {
  std::string out;
  const std::int64_t t = micros;
  // Values outside this range skip date conversion and use the raw form.
  if (t < -62167219200000000LL || t > 253402214400000000LL) {
    raw_form(out, t);
    return out;
  }
  const std::int64_t secs = t / 1000000;  // toward zero
  const std::int64_t rem = t - secs * 1000000;
  // A negative remainder wraps to a huge unsigned count of nanoseconds: no text form.
  const auto nanos = static_cast<std::uint32_t>(rem * 1000);
  // For example, t = -1500000 gives secs -1 and rem -500000, so nanos wraps to 3794967296 and the
  // raw form is chosen.
  if (nanos > 1999999999u) {
    raw_form(out, t);
    return out;
  }
  date_time(out, secs, false);
  char buf[16];
  if (nanos != 0) {
    // Three digits are used when the fraction is whole milliseconds, otherwise six: 1.5 s shows
    // ".500" and 1.000250 s shows ".000250".
    if (nanos % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03u", nanos / 1000000);
    else std::snprintf(buf, sizeof buf, ".%06u", nanos / 1000);
    out += buf;
  }
  out += 'Z';
  return out;
}

// Written as a plain signed integer; both readers accept the full i64 range.
void wire_write(sb::Writer& w, const Timestamp& t) { w.sint(t.micros); }

Timestamp wire_read(sb::Reader& r, sb::tag<Timestamp>) {
  return {sb::item_to_signed(r.read_item(), INT64_MIN, INT64_MAX, "i64")};
}

Timestamp wire_read(const sb::Value& v, sb::tag<Timestamp>) {
  return {sb::item_to_signed(v.unwrap_newtype(), INT64_MIN, INT64_MAX, "i64")};
}

// The debug form wraps the display text, so debug output follows the same fallback rules.
void debug_fmt(std::string& out, const Timestamp& t) {
  out += "Timestamp(";
  out += t.display();
  out += ')';
}

namespace {
constexpr const char* kParseNames[] = {"OutOfRange", "Impossible", "NotEnough", "Invalid",
                                       "TooShort",   "TooLong",    "BadFormat"};
constexpr const char* kParseTexts[] = {"input is out of range",
                                       "no possible date and time matching input",
                                       "input is not enough for unique date and time",
                                       "input contains invalid characters",
                                       "premature end of input",
                                       "trailing input",
                                       "bad or unsupported format string"};
}  // namespace

std::string TimestampError::display() const {
  switch (kind) {
    case Kind::Overflow: return "Overflow in adding, subtracting or creating from a Duration.";
    // Indexes kParseTexts by the parse kind's numeric value, which assumes that value lies in
    // table order.
    case Kind::ParseError: return kParseTexts[static_cast<int>(parse)];
    case Kind::OutOfOrder: return "Start was after the end of a Timestamp bounded range.";
  }
  // Reached only if kind holds a value outside the three cases, and then yields an empty string.
  return {};
}

std::string TimestampError::debug() const {
  switch (kind) {
    case Kind::Overflow: return "Overflow";
    case Kind::ParseError: return std::string("ParseError(ParseError(") + kParseNames[static_cast<int>(parse)] + "))";
    case Kind::OutOfOrder: return "OutOfOrder";
  }
  return {};
}

std::string HumanTimestamp::debug() const {
  // A Micros value prints through display. An RFC3339 value keeps nanosecond precision and picks
  // 3, 6 or 9 fraction digits by how many trailing zeros nanos has.
  if (const auto* t = std::get_if<Timestamp>(&value)) return "Micros(Timestamp(" + t->display() + "))";
  const auto& dt = std::get<DateTimeUtc>(value);
  std::string out = "RFC3339(";
  date_time(out, dt.seconds, true);
  char buf[16];
  if (dt.nanos != 0) {
    if (dt.nanos % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03u", dt.nanos / 1000000);
    else if (dt.nanos % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06u", dt.nanos / 1000);
    else std::snprintf(buf, sizeof buf, ".%09u", dt.nanos);
    out += buf;
  }
  out += "Z)";
  return out;
}

}  // namespace quillmesh
