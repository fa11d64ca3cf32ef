/*
 * Debug text for resource contents: the type name around the hex helper's rendering.
 */
#include "qm_bundle/resource.hpp"

#include "quill_hash/hex.hpp"

namespace qm_bundle {

void debug_fmt(std::string& out, const ResourceBytes& r) {
  out += "qm_bundle::ResourceBytes(";
  out += quillmesh_util::hex::many_bytes_string(r.bytes);
  out += ')';
}

}  // namespace qm_bundle
