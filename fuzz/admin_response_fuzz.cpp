// Fuzzes the admin response reader on both paths (the envelope with "type" or "data" first, every
// payload reader, the signed agent infos). Whatever decodes must print, encode again and decode
// to the same value. Where both paths read, and where a response reads both with "data" after
// "type" (its payload read straight from the input) and before it (read from buffered content),
// the two read the same.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "quillmesh_conductor_api/admin_response.hpp"
#include "rules.hpp"

namespace sb = quillmesh_serialized_bytes;
using quillmesh_conductor_api::AdminResponse;

// Not every payload record has ==.
template <>
inline constexpr bool fuzz::by_debug_text<AdminResponse> = true;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  const auto direct = sb::decode<AdminResponse>(in);
  const auto buffered = sb::decode_buffered<AdminResponse>(in);
  for (const auto* v : {&direct, &buffered}) {
    if (!*v) continue;
    const std::string text = sb::to_debug(**v);
    auto bytes = sb::encode(**v);
    if (!bytes) std::abort();
    auto again = sb::decode<AdminResponse>(bytes->bytes);
    if (!again || sb::to_debug(*again) != text) std::abort();
  }
  if (direct && buffered && !fuzz::same(*direct, *buffered)) std::abort();
  fuzz::adjacently_tagged<AdminResponse>(in, "type", "data");
  return 0;
}
