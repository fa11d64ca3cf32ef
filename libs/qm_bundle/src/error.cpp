/*
 * Renders QmBundleError and its parts as display, debug and source text. Debug text nests: the
 * outer variant name from kVariantNames wraps the inner error's debug form, e.g.
 * UnpackingError(YamlError("bad yaml")). kVariantNames and kBundleFaults are indexed by variant
 * index and enum value, so they must keep the order of QmBundleError::Value and BundleFault::Kind.
 * Decode errors are instead classified by matching the start of their text against kReaderErrors.
 */
#include "qm_bundle/error.hpp"

#include <string_view>

#include "qm_bundle/location.hpp"
#include "qm_common/overloaded.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace qm_bundle {
namespace {

namespace sb = quillmesh_serialized_bytes;
using quillmesh_util::ffs::IoError;

// The quoted, escaped form in which debug output shows strings.
std::string as_debug(std::string_view s) { return sb::debug_str(s); }
// A form of debug_path that returns a string.
std::string path_debug(const std::filesystem::path& p) {
  std::string out;
  debug_path(out, p);
  return out;
}

// Indexed by value_.index(), in the same order as Value and Kind.
constexpr const char* kVariantNames[] = {
    "StdIoError", "BundleError", "UnpackingError", "PackingError", "IoError",
    "HttpError", "MsgpackEncodeError", "MsgpackDecodeError", "BundleValidationError",
};

// Bundle faults: debug name, text before the path, text after it.
constexpr struct {
  // Indexed by BundleFault::Kind. Display text is before, then the path, then after; debug text
  // uses name.
  const char* name;
  const char* before;
  const char* after;
} kBundleFaults[] = {
    {"BundledPathNotInManifest", "The bundled resource path '",
     "' is not mentioned in the manifest.\n        Make sure that Manifest::location returns this path as a "
     "Location::Bundled."},
    {"BundledResourceMissing", "Attempted to resolve a bundled resource not present in this bundle: ", ""},
    {"RelativeLocalPath", "Cannot use relative paths for local locations. The following local path is relative: ", ""},
};

// Reader errors with a text of their own before the detail; the rest are structural (Syntax).
constexpr struct {
  // The first row whose prefix starts the text wins; a text with no match becomes Syntax("…").
  // Rows marked unit return the name alone; the others append the rest of the text, quoted when
  // quote is set.
  std::string_view prefix;
  const char* name;
  bool unit;    // the kind carries nothing
  bool quote;   // the detail is a text (quoted in the debug form)
  bool io;      // the detail is the I/O failure behind the error
} kReaderErrors[] = {
    {"IO error while reading marker: ", "InvalidMarkerRead", false, true, true},
    {"IO error while reading data: ", "InvalidDataRead", false, true, true},
    {"wrong msgpack marker ", "TypeMismatch", false, false, false},
    {"numeric cast found out of range", "OutOfRange", true, false, false},
    {"array had incorrect length, expected ", "LengthMismatch", false, false, false},
    {"uncategorized error: ", "Uncategorized", false, true, false},
    {"string found to be invalid utf8: ", "Utf8Error", false, true, false},
    {"depth limit exceeded", "DepthLimitExceeded", true, false, false},
};

// A StdIoError shows its message bare, while the filesystem IoError gets an "IO error: " prefix.
std::string unpacking_display(const UnpackingFault& f) {
  return std::visit(
      qm::overloaded{
          [](const StdIoError& e) { return e.display(); },
          [](const IoError& e) { return "IO error: " + e.display(); },
          [](const YamlError& e) { return e.text; },
          [](const ParentlessPath& e) { return "The supplied path '" + path_display(e.path) + "' has no parent directory."; },
          [](const DirectoryExists& e) { return "The target directory '" + path_display(e.path) + "' already exists."; },
          [](const ManifestPathSuffixMismatch& e) {
            return "When imploding a bundle directory, the absolute manifest path specified did not match the relative "
                   "path expected by the manifest.\n    Absolute path: '" +
                   path_display(e.absolute) + "'. Relative path: '" + path_display(e.relative) + "'.";
          },
      },
      f);
}

// Each alternative's name wraps its debug text; QmBundleError::debug then adds the outer
// UnpackingError(...).
std::string unpacking_debug(const UnpackingFault& f) {
  return std::visit(
      qm::overloaded{
          [](const StdIoError& e) { return "StdIoError(" + e.debug() + ")"; },
          [](const IoError& e) { return "IoError(" + e.debug() + ")"; },
          [](const YamlError& e) { return "YamlError(" + as_debug(e.text) + ")"; },
          [](const ParentlessPath& e) { return "ParentlessPath(" + path_debug(e.path) + ")"; },
          [](const DirectoryExists& e) { return "DirectoryExists(" + path_debug(e.path) + ")"; },
          [](const ManifestPathSuffixMismatch& e) {
            return "ManifestPathSuffixMismatch(" + path_debug(e.absolute) + ", " + path_debug(e.relative) + ")";
          },
      },
      f);
}

}  // namespace

// The kind stays bare and the message is quoted, as in Custom { kind: NotFound, error: "gone" }.
std::string StdIoError::debug() const { return "Custom { kind: " + kind + ", error: " + as_debug(message) + " }"; }

// "wrong msgpack marker Str8" gives TypeMismatch(Str8), unquoted. "IO error while reading data:
// failed to fill whole buffer" gives InvalidDataRead("failed to fill whole buffer"). "depth limit
// exceeded" gives DepthLimitExceeded. Any other text gives Syntax with the text quoted.
std::string MsgpackDecodeError::debug() const {
  for (const auto& k : kReaderErrors) {
    if (!std::string_view(text).starts_with(k.prefix)) continue;
    if (k.unit) return k.name;
    const std::string detail = text.substr(k.prefix.size());
    return std::string(k.name) + "(" + (k.quote ? as_debug(detail) : detail) + ")";
  }
  return "Syntax(" + as_debug(text) + ")";
}

// Only the two I/O read rows have a cause: the text after their prefix, e.g. "failed to fill whole
// buffer".
std::optional<std::string> MsgpackDecodeError::source() const {
  for (const auto& k : kReaderErrors) {
    if (k.io && std::string_view(text).starts_with(k.prefix)) return text.substr(k.prefix.size());
  }
  return std::nullopt;
}

std::string QmBundleError::display() const {
  return std::visit(
      qm::overloaded{
          [](const StdIoError& e) { return e.display(); },
          [](const BundleFault& e) {
            // The fault's Kind picks its row, and the path's display text goes between before and
            // after.
            const auto& t = kBundleFaults[static_cast<int>(e.kind)];
            return t.before + path_display(e.path) + t.after;
          },
          [](const UnpackingFault& e) { return unpacking_display(e); },
          [](const BadManifestPath& e) {
            // Appends the display text of the I/O failure that came with the path.
            return "Must supply the path to the manifest file inside a bundle directory to pack. You supplied: " +
                   path_display(e.path) + ". Original error: " + e.io.display();
          },
          [](const IoError& e) { return "IO error: " + e.display(); },
          [](const HttpError& e) { return e.text; },
          [](const MsgpackEncodeError& e) { return e.text; },
          [](const MsgpackDecodeError& e) { return e.text; },
          [](const BundleValidationError& e) { return "This bundle failed to validate because: " + e.reason; },
      },
      value_);
}

// The plain-text errors (HTTP, encode, validation) are quoted; the others supply their own debug
// form.
std::string QmBundleError::debug() const {
  const std::string inner = std::visit(
      qm::overloaded{
          [](const StdIoError& e) { return e.debug(); },
          [](const BundleFault& e) {
            return std::string(kBundleFaults[static_cast<int>(e.kind)].name) + "(" + path_debug(e.path) + ")";
          },
          [](const UnpackingFault& e) { return unpacking_debug(e); },
          [](const BadManifestPath& e) { return "BadManifestPath(" + path_debug(e.path) + ", " + e.io.debug() + ")"; },
          [](const IoError& e) { return e.debug(); },
          [](const HttpError& e) { return as_debug(e.text); },
          [](const MsgpackEncodeError& e) { return as_debug(e.text); },
          [](const MsgpackDecodeError& e) { return e.debug(); },
          [](const BundleValidationError& e) { return as_debug(e.reason); },
      },
      value_);
  return std::string(kVariantNames[value_.index()]) + "(" + inner + ")";
}

// A source comes only from the filesystem IoError, whether bare or inside an UnpackingFault, and
// from a decode error that ran short on I/O. A StdIoError gives none, even inside an
// UnpackingFault.
std::optional<std::string> QmBundleError::source() const {
  return std::visit(
      qm::overloaded{
          [](const IoError& e) -> std::optional<std::string> { return e.display(); },
          [](const UnpackingFault& e) -> std::optional<std::string> {
            if (const auto* io = std::get_if<IoError>(&e)) return io->display();
            return std::nullopt;
          },
          [](const MsgpackDecodeError& e) { return e.source(); },
          // I/O errors of a stream, HTTP and encoding failures carry no cause of their own here.
          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
      },
      value_);
}

}  // namespace qm_bundle
