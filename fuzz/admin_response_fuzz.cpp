// Fuzzes the admin response reader on both paths (the envelope with "type" or "data" first, every
// payload reader, the signed agent infos). Whatever decodes must print, encode again and decode
// to the same value.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "quillmesh_conductor_api/admin_response.hpp"

namespace sb = quillmesh_serialized_bytes;
using quillmesh_conductor_api::AdminResponse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  for (int path = 0; path < 2; ++path) {
    auto v = path == 0 ? sb::decode<AdminResponse>(in) : sb::decode_buffered<AdminResponse>(in);
    if (!v) continue;
    const std::string text = sb::to_debug(*v);
    auto bytes = sb::encode(*v);
    if (!bytes) std::abort();
    auto again = sb::decode<AdminResponse>(bytes->bytes);
    if (!again || sb::to_debug(*again) != text) std::abort();
  }
  return 0;
}
