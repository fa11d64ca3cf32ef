// qm_asset_pack <input> <output>: packs one file for embedding (see qm_embed_assets).
//
// The packed form is one method byte (0: the file as it is, 1: a zlib stream of it), the
// file's size as 8 bytes little-endian, then the payload. Files that zlib does not make
// smaller (pictures, fonts) are kept as they are, so serving them needs no copy.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "qm_asset_pack: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: qm_asset_pack <input> <output>");
  const std::filesystem::path input = argv[1], output = argv[2];

  std::ifstream in(input, std::ios::binary);
  if (!in) return fail("cannot read " + input.string());
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + input.string());

  std::vector<unsigned char> packed(compressBound(static_cast<uLong>(data.size())));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  if (compress2(packed.data(), &packed_size, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) !=
      Z_OK) {
    return fail("cannot compress " + input.string());
  }
  packed.resize(packed_size);
  const bool compressed = packed.size() < data.size();
  const std::vector<unsigned char>& payload = compressed ? packed : data;

  unsigned char header[9];
  header[0] = compressed ? 1 : 0;
  const std::uint64_t size = data.size();
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(size >> (8 * i));

  // Written beside the output and renamed, so an interrupted build never leaves half a file.
  const std::filesystem::path tmp = output.string() + ".tmp";
  std::error_code ec;
  std::filesystem::create_directories(output.parent_path(), ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    if (!out.flush()) return fail("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, output, ec);
  if (ec) return fail("cannot write " + output.string() + ": " + ec.message());
  return 0;
}
