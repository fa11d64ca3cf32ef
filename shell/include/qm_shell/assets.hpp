#pragma once
// Files embedded into the program at build time (see qm_embed_assets).

#include <cstddef>
#include <span>
#include <string_view>

namespace qm::shell {

struct Asset {
  std::string_view path;  // relative, "/"-separated: "assets/app.js"
  std::span<const unsigned char> bytes;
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
