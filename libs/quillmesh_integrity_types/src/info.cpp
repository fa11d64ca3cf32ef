/*
 * Reads, writes and prints a `Duration`. Writing always emits the two-key map. Reading accepts
 * that map or a [secs, nanos] array, from either the stream or buffered content. Map entries are
 * collected in `DurationFields`, and every path ends in one normalizing helper that carries excess
 * nanoseconds into seconds. Printing picks seconds, milliseconds, microseconds or nanoseconds by
 * the size of the value.
 */
#include "quillmesh_integrity_types/info.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace quillmesh_integrity_types {
namespace {

constexpr std::array<std::string_view, 2> kDurationFields{"secs", "nanos"};
constexpr std::string_view kDurationExpecting = "struct Duration";
constexpr std::uint32_t kNanosPerSec = 1'000'000'000;

// 0 for "secs", 1 for "nanos"; any other name is an unknown field, any other kind of key
// (integers included) names neither.
int duration_key(const sb::Item& k) {
  // A key that is neither text nor bytes is refused for its kind before any name is matched.
  if (!k.is_text_or_bytes()) sb::reject_type(k, "`secs` or `nanos`");
  const int idx = sb::detail::match_name(kDurationFields, k.data, k.len);
  if (idx < 0) sb::err::unknown_field(sb::utf8_lossy({k.data, k.len}), kDurationFields);
  return idx;
}

Duration normalized(std::uint64_t secs, std::uint32_t nanos) {
  const std::uint64_t carry = nanos / kNanosPerSec;
  // Example: secs 5 with nanos 2'500'000'000 gives carry 2, so 7 s and 500'000'000 ns. Secs close
  // enough to UINT64_MAX that adding the carry would wrap are refused instead.
  if (secs > UINT64_MAX - carry) sb::err::custom("overflow deserializing Duration");
  return {secs + carry, nanos % kNanosPerSec};
}

// The map form's entries, from either path: each key is offered to `key`, each value to `value`.
struct DurationFields {
  std::optional<std::uint64_t> secs;
  std::optional<std::uint32_t> nanos;

  template <class Src>
  void take(int idx, Src& src) {
    if (idx == 0) {
      // A repeated key is refused even when its second value equals the first.
      if (secs) sb::err::duplicate_field("secs");
      secs = sb::read<std::uint64_t>(src);
    } else {
      if (nanos) sb::err::duplicate_field("nanos");
      nanos = sb::read<std::uint32_t>(src);
    }
  }
  Duration finish() const {
    // Both fields are required in the map form; when both are absent, the missing `secs` is
    // reported first.
    if (!secs) sb::err::missing_field("secs");
    if (!nanos) sb::err::missing_field("nanos");
    return normalized(*secs, *nanos);
  }
};

}  // namespace

void wire_write(sb::Writer& w, const Duration& d) {
  w.map(2);
  w.str("secs");
  w.uint(d.secs);
  w.str("nanos");
  w.uint(d.nanos);
}

Duration wire_read(sb::Reader& r, sb::tag<Duration>) {
  const std::uint8_t m = r.peek_marker();
  if (sb::Reader::is_map_marker(m)) {
    const std::uint32_t n = r.read_map_header();
    DurationFields f;
    for (std::uint32_t i = 0; i < n; ++i) {
      // The key is checked before its value is read, so an unknown key fails before the value is
      // consumed.
      const int idx = duration_key(r.read_item());
      f.take(idx, r);
    }
    r.leave();
    return f.finish();
  }
  if (sb::Reader::is_array_marker(m)) {
    const std::uint32_t n = r.read_array_header();
    // Example: [] fails with length 0 and [5] with length 1, each before any later element is
    // read.
    if (n < 1) sb::err::invalid_length(0, kDurationExpecting);
    const auto secs = sb::read<std::uint64_t>(r);
    if (n < 2) sb::err::invalid_length(1, kDurationExpecting);
    const auto nanos = sb::read<std::uint32_t>(r);
    // Surplus elements are stepped over so the stream stays in step.
    for (std::uint32_t i = 2; i < n; ++i) r.skip();
    r.leave();
    return normalized(secs, nanos);
  }
  sb::reject_type(r.read_item(), kDurationExpecting);
}

Duration wire_read(const sb::Value& v, sb::tag<Duration>) {
  if (v.kind == sb::Kind::Map) {
    DurationFields f;
    for (std::size_t i = 0; i < v.map_size(); ++i) f.take(duration_key(v.key(i)), v.val(i));
    return f.finish();
  }
  if (v.kind == sb::Kind::Seq) {
    const std::size_t n = v.children.size();
    if (n < 1) sb::err::invalid_length(0, kDurationExpecting);
    const auto secs = sb::read<std::uint64_t>(v.children[0]);
    if (n < 2) sb::err::invalid_length(1, kDurationExpecting);
    const auto nanos = sb::read<std::uint32_t>(v.children[1]);
    // Unlike the stream path, buffered content refuses surplus elements and reports the full
    // length, for example 3 for [1, 2, 3].
    if (n > 2) sb::err::invalid_length(n, sb::err::in_sequence(2));
    return normalized(secs, nanos);
  }
  sb::reject_type(v, kDurationExpecting);
}

void debug_fmt(std::string& out, const Duration& d) {
  // The largest unit that keeps a whole part, then the fraction without trailing zeros.
  std::uint64_t whole = 0;
  std::uint32_t frac = 0;
  int digits = 0;
  const char* unit = "ns";
  // Example: 2 s 500'000'000 ns prints "2.5s", 1'500'000 ns prints "1.5ms", and 300 s with no
  // nanoseconds prints "300s" with no fraction.
  if (d.secs > 0) {
    whole = d.secs, frac = d.nanos, digits = 9, unit = "s";
  } else if (d.nanos >= 1'000'000) {
    whole = d.nanos / 1'000'000, frac = d.nanos % 1'000'000, digits = 6, unit = "ms";
  } else if (d.nanos >= 1'000) {
    whole = d.nanos / 1'000, frac = d.nanos % 1'000, digits = 3, unit = "\xc2\xb5s";
  } else {
    whole = d.nanos;
  }
  out += std::to_string(whole);
  if (frac != 0) {
    char buf[16];
    // Zero-padding to the unit's digit count keeps the leading zeros: 2 s 5'000'000 ns pads to
    // "005000000", trims to "005" and prints "2.005s".
    std::snprintf(buf, sizeof buf, "%0*u", digits, frac);
    std::string_view f(buf);
    while (!f.empty() && f.back() == '0') f.remove_suffix(1);
    out += '.';
    out += f;
  }
  out += unit;
}

}  // namespace quillmesh_integrity_types
