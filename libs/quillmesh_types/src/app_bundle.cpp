/*
 * Decodes an app bundle from its gzipped bytes and moves it to and from the single "bundle" or
 * "path" entry that a request payload flattens its source into. It also prints each source. The
 * Reader overload of read_source_entry sends paths through the Value overload, so both apply one
 * check.
 */
#include "quillmesh_types/app_bundle.hpp"

namespace quillmesh_types {

qm::Result<AppBundle, AppBundleError> AppBundle::decode(std::span<const std::uint8_t> gz) {
  auto b = qm_bundle::Bundle<AppManifest>::decode(gz);
  // Any bundle-level failure is returned wrapped in AppBundleError.
  if (!b) return qm::Err{AppBundleError{std::move(b).error()}};
  return AppBundle{std::move(*b)};
}

void write_source_entry(sb::Writer& w, const AppBundleSource& s) {
  if (const auto* b = std::get_if<AppBundle>(&s.value)) {
    w.str("bundle");
    sb::write(w, *b);
  } else {
    w.str("path");
    qm_bundle::write_path(w, std::get<std::filesystem::path>(s.value));
  }
}

std::optional<AppBundleSource> read_source_entry(std::string_view key, sb::Reader& r) {
  if (key == "bundle") return AppBundleSource{sb::read<AppBundle>(r)};
  if (key == "path") return read_source_entry(key, sb::capture(r));
  // Other keys return nothing, which leaves the key to the caller.
  return std::nullopt;
}

std::optional<AppBundleSource> read_source_entry(std::string_view key, const sb::Value& v) {
  if (key == "bundle") return AppBundleSource{sb::read<AppBundle>(v)};
  if (key == "path") {
    // A bin that is not UTF-8 is an invalid value and any other non-text an invalid type; a str or
    // a UTF-8 bin becomes the path.
    if (v.kind == sb::Kind::Bytes && !sb::is_utf8(v.data, v.len)) sb::reject_value(v, "path string");
    if (!v.is_text_or_bytes()) sb::reject_type(v, "path string");
    return AppBundleSource{std::filesystem::path(std::string(v.chars()))};
  }
  return std::nullopt;
}

void debug_fmt(std::string& out, const AppBundleSource& s) {
  if (const auto* b = std::get_if<AppBundle>(&s.value)) {
    sb::DebugTuple(out, "Bundle").field(*b).finish();
    return;
  }
  out += "Path(";
  qm_bundle::debug_path(out, std::get<std::filesystem::path>(s.value));
  out += ')';
}

}  // namespace quillmesh_types
