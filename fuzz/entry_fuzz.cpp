// Fuzzes the entry and record readers: entries (tag and payload in either order), record
// entries, and the claims, grants, countersigning session data and zome lists below them, on
// both reading paths. Whatever reads must write and read back to the same value.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "quillmesh_integrity_types/record.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "quillmesh_zome_types/zome.hpp"

namespace sb = quillmesh_serialized_bytes;
namespace it = quillmesh_integrity_types;

namespace {

template <class T>
void round_trip(const T& value) {
  const auto bytes = sb::encode(value);
  if (!bytes) std::abort();
  const auto direct = sb::decode<T>(*bytes);
  const auto buffered = sb::decode_buffered<T>(bytes->bytes);
  if (!direct || !buffered) std::abort();
  if (!(*direct == value) || !(*buffered == value)) std::abort();
  if (sb::encode(*direct)->bytes != bytes->bytes) std::abort();
  (void)sb::to_debug(value);
}

template <class T>
void both(std::span<const std::uint8_t> in) {
  if (const auto direct = sb::decode<T>(in)) round_trip(*direct);
  if (const auto buffered = sb::decode_buffered<T>(in)) round_trip(*buffered);
}

// Types that are only read.
template <class T>
void read_only(std::span<const std::uint8_t> in) {
  if (const auto direct = sb::decode<T>(in)) (void)sb::to_debug(*direct);
  if (const auto buffered = sb::decode_buffered<T>(in)) (void)sb::to_debug(*buffered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  both<it::Entry>(in);
  both<std::optional<it::Entry>>(in);
  both<it::RecordEntry>(in);
  both<it::CapClaim>(in);
  both<it::ZomeCallCapGrant>(in);
  both<it::CounterSigningSessionData>(in);
  read_only<quillmesh_zome_types::IntegrityZomes>(in);
  return 0;
}
