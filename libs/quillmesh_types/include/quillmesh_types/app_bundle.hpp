#pragma once
// `AppBundle`: the app manifest with the resources it names (DNA bundles, addressed by path).
// As a file, and as the launcher embeds it, a gzip stream over the bundle map; inside the install
// request the bundle map alone.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "qm_bundle/bundle.hpp"
#include "quillmesh_types/app_manifest.hpp"

namespace quillmesh_types {

namespace sb = quillmesh_serialized_bytes;

// `AppBundleError`: what decoding an app bundle fails with; its one variant `QmBundleError`
// shows the bundle error unchanged.
struct AppBundleError {
  qm_bundle::QmBundleError error;
  std::string display() const { return error.display(); }
  std::string debug() const { return "QmBundleError(" + error.debug() + ")"; }
  std::optional<std::string> source() const { return error.source(); }
};

struct AppBundle {
  qm_bundle::Bundle<AppManifest> bundle;

  // Gunzips and reads the bundle map. Resources are passed on unread; nothing relates the
  // manifest to them here.
  static qm::Result<AppBundle, AppBundleError> decode(std::span<const std::uint8_t> gz);

  friend bool operator==(const AppBundle&, const AppBundle&) = default;
};
QM_DESCRIBE(AppBundle, newtype("AppBundle", &AppBundle::bundle))

// `AppBundleSource`: what an install request installs, flattened into its payload as one entry
// "bundle" (the bundle map) or "path" (a bundle file).
struct AppBundleSource {
  std::variant<AppBundle, std::filesystem::path> value;  // Bundle, Path
};
void write_source_entry(sb::Writer& w, const AppBundleSource& s);
// Reads the value of a source entry whose key is "bundle" or "path"; nullopt for any other key.
std::optional<AppBundleSource> read_source_entry(std::string_view key, sb::Reader& r);
std::optional<AppBundleSource> read_source_entry(std::string_view key, const sb::Value& v);
// Bundle(AppBundle(…)) or Path("…").
void debug_fmt(std::string& out, const AppBundleSource& s);

}  // namespace quillmesh_types
