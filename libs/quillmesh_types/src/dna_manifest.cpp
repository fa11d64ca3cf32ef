/*
 * Writes DNA and coordinator manifests to MessagePack and prints them. Manifest times go out as
 * integers or as RFC 3339 text. Zome entries are five-key maps with the location written as its
 * own entry, and a DNA source is one flattened key and value. rfc3339_utc reshapes the timestamp's
 * debug text instead of formatting the fields itself.
 */
#include "quillmesh_types/dna_manifest.hpp"

#include <cstdio>

#include "qm_common/overloaded.hpp"

namespace quillmesh_types {
namespace {

constexpr std::uint32_t kNanosPerSec = 1'000'000'000;

}  // namespace

std::string rfc3339_utc(const quillmesh::DateTimeUtc& t) {
  // A leap second is held as second 59 with a second's worth of extra nanoseconds.
  const bool leap = t.nanos >= kNanosPerSec;
  // The remainder drops the leap second's extra second: 1,250,000,000 nanos format as second 59
  // with 250,000,000, and the seconds are rewritten to 60 below.
  const HumanTimestamp h{quillmesh::DateTimeUtc{t.seconds, t.nanos % kNanosPerSec}};
  // The printed form is "RFC3339(<text>)"; the text is what the wire carries.
  std::string text = h.debug();
  text = text.substr(8, text.size() - 9);
  // Years outside 0 to 9999 carry their sign within five characters ("-0001", "+10000").
  if (text[0] == '-' || text[0] == '+') {
    // The year ends at the first '-' after the sign, so substr(0, dash) is the signed year, e.g.
    // "+10000".
    const auto dash = text.find('-', 1);
    const long long year = std::stoll(text.substr(0, dash));
    char buf[32];
    // %+05lld pads to five characters including the sign: -1 gives "-0001" and 10000 gives
    // "+10000".
    std::snprintf(buf, sizeof buf, "%+05lld", year);
    text.replace(0, dash, buf);
  }
  if (leap) {
    const auto tpos = text.find('T');
    // The seconds sit seven characters past 'T' (HH:MM:SS), so their two digits become "60".
    text.replace(tpos + 7, 2, "60");
  }
  return text;
}

void HumanTimestampCodec::write(sb::Writer& w, const HumanTimestamp& t) {
  // A Micros time goes out in the Timestamp's own encoding; only a UTC date-time becomes text.
  if (const auto* micros = std::get_if<quillmesh::Timestamp>(&t.value)) return sb::write(w, *micros);
  w.str(rfc3339_utc(std::get<quillmesh::DateTimeUtc>(t.value)));
}

void wire_write(sb::Writer& w, const ZomeManifest& z) {
  w.map(5);
  w.str("name");
  sb::write(w, z.name);
  w.str("hash");
  if (z.hash) w.str(z.hash->to_text());
  else w.nil();
  // Writes the location's own key and value, the third of the map's five entries.
  qm_bundle::write_location_entry(w, z.location);
  w.str("dependencies");
  sb::write(w, z.dependencies);
  w.str("dylib");
  if (z.dylib) qm_bundle::write_path(w, *z.dylib);
  else w.nil();
}

void debug_fmt(std::string& out, const ZomeManifest& z) {
  std::string dylib = "None";
  if (z.dylib) {
    dylib = "Some(";
    qm_bundle::debug_path(dylib, *z.dylib);
    dylib += ')';
  }
  sb::DebugStruct(out, "ZomeManifest")
      .field("name", z.name)
      .field("hash", z.hash)
      .field("location", z.location)
      .field("dependencies", z.dependencies)
      .field_text("dylib", dylib)
      .finish();
}

void write_source_entry(sb::Writer& w, const DnaSource& s) {
  std::visit(qm::overloaded{
                 [&](const std::filesystem::path& p) {
                   w.str("path");
                   qm_bundle::write_path(w, p);
                 },
                 [&](const DnaBundle& b) {
                   w.str("bundle");
                   sb::write(w, b);
                 },
                 [&](const quill_hash::DnaHash& h) {
                   w.str("hash");
                   sb::write(w, h);
                 },
             },
             s.value);
}

void debug_fmt(std::string& out, const DnaSource& s) {
  std::visit(qm::overloaded{
                 [&](const std::filesystem::path& p) {
                   out += "Path(";
                   qm_bundle::debug_path(out, p);
                   out += ')';
                 },
                 [&](const DnaBundle& b) { sb::DebugTuple(out, "Bundle").field(b).finish(); },
                 [&](const quill_hash::DnaHash& h) { sb::DebugTuple(out, "Hash").field(h).finish(); },
             },
             s.value);
}

}  // namespace quillmesh_types
