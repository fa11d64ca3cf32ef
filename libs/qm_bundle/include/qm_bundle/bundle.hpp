#pragma once
// `Bundle`: a manifest with the resource files it names, addressed by path. As a file it is a
// gzip stream over one MessagePack document, the map {"manifest", "resources"}; inside admin
// requests it travels as that map alone.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>

#include "qm_bundle/error.hpp"
#include "qm_bundle/location.hpp"
#include "qm_bundle/resource.hpp"
#include "qm_common/result.hpp"

namespace qm_bundle {

namespace sb = quillmesh_serialized_bytes;

// Resources in ascending path order (paths compared component by component), so a bundle is
// always written the same way.
using ResourceMap = std::map<std::filesystem::path, ResourceBytes>;

// Decompressed bundles larger than this are refused: the real ones are a few megabytes, and a
// hostile stream must not be able to exhaust memory.
inline constexpr std::size_t kMaxBundleSize = std::size_t{256} << 20;

// Inflates a gzip stream (header, DEFLATE data and the CRC-32 and length trailer), refusing
// more than `limit` bytes of output. Failures are `StdIoError`s with the decompressor's text.
qm::Result<sb::Bytes, QmBundleError> gunzip(std::span<const std::uint8_t> gz, std::size_t limit = kMaxBundleSize);
// The inverse, for making bundle files (at build time and in tests): best compression, no file
// name and a zero time in the header, so the same bytes always give the same stream.
sb::Bytes gzip(std::span<const std::uint8_t> data);

template <class M>
struct Bundle {
  M manifest;
  ResourceMap resources;
  std::optional<std::filesystem::path> root_dir;  // never written or read; absent after decoding

  // Reads a bundle file: gunzip, then one MessagePack document (bytes after it are ignored).
  static qm::Result<Bundle, QmBundleError> decode(std::span<const std::uint8_t> gz);

  friend bool operator==(const Bundle&, const Bundle&) = default;
};

// The resources map on the wire: path keys as str (read from a str or a UTF-8 bin, "path
// string"), contents as bin. An entry whose path equals an earlier one replaces its value.
struct ResourcesCodec {
  static void write(sb::Writer& w, const ResourceMap& m);
  static ResourceMap read(sb::Reader& r);
  static ResourceMap read(const sb::Value& v);
  static void debug(std::string& out, const ResourceMap& m);
};

template <class M>
constexpr auto describe(sb::tag<Bundle<M>>) {
  using namespace sb::dsl;
  return record("Bundle", field("manifest", &Bundle<M>::manifest),
                field<ResourcesCodec>("resources", &Bundle<M>::resources));
}

template <class M>
void debug_fmt(std::string& out, const Bundle<M>& b) {
  std::string resources;
  ResourcesCodec::debug(resources, b.resources);
  std::string root = "None";
  if (b.root_dir) {
    root = "Some(";
    debug_path(root, *b.root_dir);
    root += ')';
  }
  sb::DebugStruct(out, "Bundle")
      .field("manifest", b.manifest)
      .field_text("resources", resources)
      .field_text("root_dir", root)
      .finish();
}

// Reads one bundle from a decompressed document with the 1024-level nesting budget.
template <class M>
qm::Result<Bundle<M>, QmBundleError> read_bundle_document(std::span<const std::uint8_t> doc) {
  try {
    sb::Reader r(doc, sb::kDepthLimit);
    return sb::read<Bundle<M>>(r);
  } catch (const sb::DecodeError& e) {
    return qm::Err{QmBundleError(MsgpackDecodeError{e.message()})};
  }
}

template <class M>
qm::Result<Bundle<M>, QmBundleError> Bundle<M>::decode(std::span<const std::uint8_t> gz) {
  auto doc = gunzip(gz);
  if (!doc) return qm::Err{std::move(doc).error()};
  return read_bundle_document<M>(*doc);
}

}  // namespace qm_bundle
