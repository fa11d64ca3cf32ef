#pragma once
// Files embedded into the program at build time (see qm_embed_assets): each is
// packed by the build, compressed when that makes it smaller, and unpacked
// when it is read.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <qm_common/result.hpp>
#include <qm_shell/error.hpp>

namespace qm::shell {

struct Asset {
  std::string_view path;  // relative, "/"-separated: "assets/app.js"
  // The file as the build packed it: a method byte (0: kept as it is, 1: a
  // zlib stream), the file's size (8 bytes, little-endian), then the payload.
  std::span<const unsigned char> packed;

  // The file's own size (0 when the packed form is damaged).
  std::size_t size() const;
  bool compressed() const;
  // The file's bytes in place, when the build kept them as they are.
  std::optional<std::span<const unsigned char>> stored() const;
  // The file's bytes, decompressed when needed; Error::Kind::InvalidData when
  // the packed form is damaged.
  Result<std::vector<unsigned char>, Error> contents() const;
};

// A read-only view of a table of embedded files; cheap to copy.
class AssetSet {
 public:
  AssetSet() = default;
  explicit AssetSet(std::span<const Asset> assets) : assets_(assets) {}

  // The asset at `path` (no leading "/"), or nullptr.
  const Asset* find(std::string_view path) const {
    for (const Asset& a : assets_) {
      if (a.path == path) return &a;
    }
    return nullptr;
  }
  std::span<const Asset> entries() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

// The MIME type served for a file name, by its extension (case-insensitive);
// "application/octet-stream" when the extension is unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace qm::shell
