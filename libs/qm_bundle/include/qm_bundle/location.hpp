#pragma once
// Where a manifest finds one of its resources: inside the bundle, in a local file, or at a URL.
// A location never has a key of its own: manifests flatten it into the map of the record that
// holds it, as one entry whose key is the variant's wire name.

#include <filesystem>
#include <string>
#include <string_view>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace qm_bundle {

namespace sb = quillmesh_serialized_bytes;

struct Location {
  enum class Kind : std::uint8_t { Bundled, Path, Url };
  Kind kind = Kind::Bundled;
  std::filesystem::path path;  // Bundled: a key of the bundle's resources; Path: a local file
  std::string url;             // Url

  static Location bundled(std::filesystem::path p) { return {Kind::Bundled, std::move(p), {}}; }
  static Location local(std::filesystem::path p) { return {Kind::Path, std::move(p), {}}; }
  static Location at_url(std::string u) { return {Kind::Url, {}, std::move(u)}; }

  friend bool operator==(const Location&, const Location&) = default;
};

// The wire names, in variant order.
inline constexpr std::string_view kLocationNames[] = {"bundled", "path", "url"};

// Reads a location's variant identifier (a key of the enclosing map): "bundled", "path" or "url"
// as text or bytes, or the index 0 to 2.
Location::Kind read_location_kind(sb::Reader& r);
Location::Kind read_location_kind(const sb::Value& key);

// Writes the location as one entry (key and value) of the enclosing map.
void write_location_entry(sb::Writer& w, const Location& loc);

// Bundled("…"), Path("…") or Url("…").
void debug_fmt(std::string& out, const Location& loc);

// Paths on the wire: a str holding the path, which must be UTF-8 ("path contains invalid UTF-8
// characters" otherwise).
void write_path(sb::Writer& w, const std::filesystem::path& p);
// A path's display text: its bytes as UTF-8, invalid sequences replaced.
std::string path_display(const std::filesystem::path& p);
// A path's debug text: the display text, quoted and escaped.
void debug_path(std::string& out, const std::filesystem::path& p);

}  // namespace qm_bundle
