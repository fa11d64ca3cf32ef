/*
 * Writes, reads and prints Location entries and paths. Paths go on the wire only as valid UTF-8
 * str, while display and debug text replace invalid bytes, so a path that cannot be written can
 * still be shown.
 */
#include "qm_bundle/location.hpp"

namespace qm_bundle {
namespace {

// Views the path's native string storage as bytes, without copying.
std::span<const std::uint8_t> native_bytes(const std::filesystem::path& p) {
  const auto& s = p.native();
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr const char* kDebugNames[] = {"Bundled", "Path", "Url"};

}  // namespace

// The variant index maps straight onto Kind, so kLocationNames must keep Kind's order.
Location::Kind read_location_kind(sb::Reader& r) {
  return static_cast<Location::Kind>(sb::detail::read_variant_key(r, kLocationNames));
}

Location::Kind read_location_kind(const sb::Value& key) {
  return static_cast<Location::Kind>(sb::detail::value_variant_key(key, kLocationNames));
}

void write_location_entry(sb::Writer& w, const Location& loc) {
  w.str(kLocationNames[static_cast<int>(loc.kind)]);
  if (loc.kind == Location::Kind::Url) w.str(loc.url);
  else write_path(w, loc.path);
}

void debug_fmt(std::string& out, const Location& loc) {
  out += kDebugNames[static_cast<int>(loc.kind)];
  out += '(';
  if (loc.kind == Location::Kind::Url) sb::debug_str(out, loc.url);
  else debug_path(out, loc.path);
  out += ')';
}

// The check comes before writing, so write_path itself writes nothing for a non-UTF-8 path.
void write_path(sb::Writer& w, const std::filesystem::path& p) {
  const auto bytes = native_bytes(p);
  if (!sb::is_utf8(bytes.data(), bytes.size())) throw sb::EncodeError("path contains invalid UTF-8 characters");
  w.str(p.native());
}

std::string path_display(const std::filesystem::path& p) { return sb::utf8_lossy(native_bytes(p)); }

void debug_path(std::string& out, const std::filesystem::path& p) { sb::debug_str(out, path_display(p)); }

}  // namespace qm_bundle
