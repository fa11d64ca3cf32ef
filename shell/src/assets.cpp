// Reading embedded files back from the form the build packed them in.

#include <zlib.h>

#include <cstdint>

#include <qm_shell/assets.hpp>

namespace qm::shell {

namespace {

// Header layout: one method byte, then the uncompressed size as 8 bytes little-endian, then the
// payload.
constexpr std::size_t kHeader = 9;
constexpr unsigned char kStored = 0;
constexpr unsigned char kZlib = 1;

struct Packed {
  unsigned char method;
  std::uint64_t size;
  std::span<const unsigned char> payload;
};

std::optional<Packed> unpack_header(std::span<const unsigned char> packed) {
  if (packed.size() < kHeader) return std::nullopt;
  Packed p{packed[0], 0, packed.subspan(kHeader)};
  // The size is read low byte first. For example, bytes 00 10 00 00 00 00 00 00 give 0x1000, which
  // is 4096.
  for (int i = 0; i < 8; ++i) p.size |= std::uint64_t{packed[1 + i]} << (8 * i);
  // A stored payload must be exactly the stated size. A zlib payload's size is checked only when
  // it is unpacked.
  if (p.method == kStored && p.payload.size() != p.size) return std::nullopt;
  if (p.method != kStored && p.method != kZlib) return std::nullopt;
  return p;
}

Error damaged(std::string_view path, std::string_view why) {
  return Error{Error::Kind::InvalidData, "embedded file " + debug_quote(path) + " is damaged: " + std::string(why)};
}

}  // namespace

// Reports 0 when the header is malformed.
std::size_t Asset::size() const {
  auto p = unpack_header(packed);
  return p ? static_cast<std::size_t>(p->size) : 0;
}

bool Asset::compressed() const {
  auto p = unpack_header(packed);
  return p && p->method == kZlib;
}

// Only stored assets give a span, pointing into the packed bytes themselves.
std::optional<std::span<const unsigned char>> Asset::stored() const {
  auto p = unpack_header(packed);
  if (!p || p->method != kStored) return std::nullopt;
  return p->payload;
}

Result<std::vector<unsigned char>, Error> Asset::contents() const {
  auto p = unpack_header(packed);
  if (!p) return Err{damaged(path, "no valid header")};
  if (p->method == kStored) return std::vector<unsigned char>(p->payload.begin(), p->payload.end());
  // The build packs files one by one; nothing embedded comes near this.
  if (p->size > (std::uint64_t{1} << 32)) return Err{damaged(path, "size out of range")};
  std::vector<unsigned char> out(static_cast<std::size_t>(p->size));
  uLongf out_size = static_cast<uLongf>(out.size());
  // uncompress wants a non-null buffer even for an empty file.
  unsigned char none = 0;
  const int rc = uncompress(out.empty() ? &none : out.data(), &out_size, p->payload.data(),
                            static_cast<uLong>(p->payload.size()));
  // zlib reports Z_BUF_ERROR when the output would exceed the stated size.
  if (rc != Z_OK) return Err{damaged(path, rc == Z_BUF_ERROR ? "longer than its size" : "corrupt zlib stream")};
  // A stream that unpacks to fewer bytes than the header says is rejected too.
  if (out_size != out.size()) return Err{damaged(path, "shorter than its size")};
  return out;
}

}  // namespace qm::shell
