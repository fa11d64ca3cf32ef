/*
 * Converts bundle files between gzip bytes and MessagePack. gunzip inflates with zlib in 32 KiB
 * steps under an output cap, gzip deflates in one call, and ResourcesCodec reads and writes the
 * resources map. Bundle::decode calls gunzip, then the reader, which uses ResourcesCodec::read for
 * "resources". Every zlib failure becomes a StdIoError with one of a few fixed texts.
 */
#include "qm_bundle/bundle.hpp"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

namespace qm_bundle {
namespace {

// Both the largest input slice handed to zlib and the size of the output buffer filled by each
// inflate call.
constexpr std::size_t kChunk = 32768;
constexpr std::string_view kPathExpecting = "path string";

// The decompressor's complaints, by zlib's message, as the texts users see.
constexpr struct {
  // Matched exactly against z.msg; several zlib messages share one user text.
  std::string_view zlib;
  const char* text;
} kGzipTexts[] = {
    {"incorrect header check", "invalid gzip header"},
    {"unknown compression method", "invalid gzip header"},
    {"unknown header flags set", "invalid gzip header"},
    {"header crc mismatch", "invalid gzip header"},
    {"incorrect data check", "corrupt gzip stream does not have a matching checksum"},
    {"incorrect length check", "corrupt gzip stream does not have a matching checksum"},
};

QmBundleError io_error(std::string kind, std::string message) {
  return QmBundleError(StdIoError{std::move(kind), std::move(message)});
}

// A null z.msg, or one not listed, falls through to "corrupt deflate stream".
QmBundleError inflate_error(const z_stream& z) {
  const std::string_view msg = z.msg ? z.msg : "";
  for (const auto& t : kGzipTexts) {
    if (msg == t.zlib) return io_error("InvalidInput", t.text);
  }
  return io_error("InvalidInput", "corrupt deflate stream");
}

// A str is taken as is, and a bin only when its bytes are UTF-8: a bin holding 0xff gives "invalid
// value: byte array, expected path string". Any other type, e.g. integer 1, is refused as a type
// error.
std::filesystem::path path_key(const sb::Item& k) {
  if (k.kind == sb::Kind::Str) return std::filesystem::path(std::string(k.chars()));
  if (k.kind == sb::Kind::Bytes) {
    if (!sb::is_utf8(k.data, k.len)) sb::reject_value(k, kPathExpecting);
    return std::filesystem::path(std::string(k.chars()));
  }
  sb::reject_type(k, kPathExpecting);
}

}  // namespace

qm::Result<sb::Bytes, QmBundleError> gunzip(std::span<const std::uint8_t> gz, std::size_t limit) {
  // Zeroed so that zalloc, zfree and opaque are null and zlib uses its default allocators; the
  // guard below then runs inflateEnd on every return.
  z_stream z{};
  // 16 + 15: a gzip wrapper (no other) around a full 32 KiB window.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return qm::Err{io_error("OutOfMemory", "out of memory")};
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);

  sb::Bytes out;
  std::size_t fed = 0;
  auto chunk = std::make_unique<std::uint8_t[]>(kChunk);
  for (;;) {
    // Refills only after zlib has used up the last slice; slices of at most kChunk always fit in
    // avail_in.
    if (z.avail_in == 0 && fed < gz.size()) {
      const std::size_t n = std::min(kChunk, gz.size() - fed);
      z.next_in = const_cast<Bytef*>(gz.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    z.next_out = chunk.get();
    z.avail_out = static_cast<uInt>(kChunk);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = kChunk - z.avail_out;
    // out.size() never exceeds limit, so the subtraction cannot wrap. With limit 1048575 and full
    // 32768-byte chunks, 31 chunks leave room for 32767 bytes, so the 32nd chunk is refused.
    if (produced > limit - out.size()) {
      return qm::Err{io_error("InvalidData", "decompressed bundle exceeds the limit of " + std::to_string(limit) +
                                                 " bytes")};
    }
    out.insert(out.end(), chunk.get(), chunk.get() + produced);
    if (rc == Z_STREAM_END) return out;  // what follows the first member is not read
    if (rc == Z_OK) continue;
    // While input is still left to feed, the loop just refills; a stream cut after 5 bytes ends
    // here as UnexpectedEof.
    if (rc == Z_BUF_ERROR) {
      // No progress without more input: the stream was cut short.
      if (z.avail_in == 0 && fed >= gz.size()) return qm::Err{io_error("UnexpectedEof", "unexpected end of file")};
      continue;
    }
    if (rc == Z_MEM_ERROR) return qm::Err{io_error("OutOfMemory", "out of memory")};
    return qm::Err{inflate_error(z)};
  }
}

sb::Bytes gzip(std::span<const std::uint8_t> data) {
  // avail_in is a uInt, so larger inputs are refused rather than truncated.
  if (data.size() > UINT32_MAX) throw std::length_error("gzip input too large");
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, deflateEnd);
  // Sized by deflateBound, then trimmed to total_out once the single Z_FINISH call has ended the
  // stream.
  sb::Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The bound holds the whole stream, so one call finishes it.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();
  out.resize(z.total_out);
  return out;
}

// Entries go out in ascending path order. write_path throws EncodeError on a non-UTF-8 path, which
// ends the whole encoding.
void ResourcesCodec::write(sb::Writer& w, const ResourceMap& m) {
  w.map(m.size());
  for (const auto& [path, bytes] : m) {
    write_path(w, path);
    w.bin(bytes.bytes);
  }
}

// Anything but a map is read as an item and refused, e.g. "invalid type: sequence, expected a
// map".
ResourceMap ResourcesCodec::read(sb::Reader& r) {
  if (!sb::Reader::is_map_marker(r.peek_marker())) sb::reject_type(r.read_item(), "a map");
  const std::uint32_t n = r.read_map_header();
  ResourceMap out;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto path = path_key(r.read_item());
    // Equal paths such as "d/a" followed by "d//a" keep the first key's spelling and the later
    // value.
    out.insert_or_assign(std::move(path), sb::read<ResourceBytes>(r));
  }
  r.leave();
  return out;
}

// Applies the same rules to an already captured value, for the buffered read path.
ResourceMap ResourcesCodec::read(const sb::Value& v) {
  if (v.kind != sb::Kind::Map) sb::reject_type(v, "a map");
  ResourceMap out;
  for (std::size_t i = 0; i < v.map_size(); ++i) {
    out.insert_or_assign(path_key(v.key(i)), sb::read<ResourceBytes>(v.val(i)));
  }
  return out;
}

void ResourcesCodec::debug(std::string& out, const ResourceMap& m) {
  out += '{';
  bool first = true;
  for (const auto& [path, bytes] : m) {
    if (!first) out += ", ";
    first = false;
    debug_path(out, path);
    out += ": ";
    debug_fmt(out, bytes);
  }
  out += '}';
}

}  // namespace qm_bundle
