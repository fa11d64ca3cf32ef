// Fuzzes app bundle decoding: the gzip container (header, DEFLATE data, trailer, the size
// bound) and the bundle document with its manifest on both reading paths. Whatever decodes must
// print, encode again, decode to the same value and encode to the same bytes; where both paths
// read the document, they read the same bundle.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "quillmesh_types/app_bundle.hpp"

namespace sb = quillmesh_serialized_bytes;
using quillmesh_types::AppBundle;

namespace {

void check_round_trip(const AppBundle& app) {
  const std::string text = sb::to_debug(app);
  auto bytes = sb::encode(app);
  if (!bytes) std::abort();
  auto again = sb::decode<AppBundle>(bytes->bytes);
  if (!again || sb::to_debug(*again) != text) std::abort();
  auto twice = sb::encode(*again);
  if (!twice || twice->bytes != bytes->bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  // The input as a bundle file.
  if (auto app = AppBundle::decode(in)) {
    check_round_trip(*app);
  } else {
    (void)app.error().display();
    (void)app.error().debug();
  }
  // The input as the bundle document inside the file, on both paths.
  const auto direct = sb::decode<AppBundle>(in);
  const auto buffered = sb::decode_buffered<AppBundle>(in);
  if (direct) check_round_trip(*direct);
  if (buffered) check_round_trip(*buffered);
  if (direct && buffered && !(*direct == *buffered)) std::abort();
  return 0;
}
