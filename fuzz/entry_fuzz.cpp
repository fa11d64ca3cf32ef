// Fuzzes the entry and record readers: entries (tag and payload in either order), record
// entries, and the claims, grants, countersigning session data and zome lists below them, on
// both reading paths. Whatever reads must write and read back to the same value, and where both
// paths read, they read the same; an entry reads the same with its payload before its tag
// (read from buffered content) as after it (read straight from the input), where both read.

#include <cstdint>
#include <optional>
#include <span>

#include "quillmesh_integrity_types/record.hpp"
#include "quillmesh_zome_types/zome.hpp"
#include "rules.hpp"

namespace it = quillmesh_integrity_types;
using fuzz::both;
using fuzz::read_only;

// The zome definitions have no ==.
template <>
inline constexpr bool fuzz::by_debug_text<quillmesh_zome_types::IntegrityZomes> = true;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  both<it::Entry>(in);
  fuzz::adjacently_tagged<it::Entry>(in, "entry_type", "entry");
  both<std::optional<it::Entry>>(in);
  both<it::RecordEntry>(in);
  both<it::CapClaim>(in);
  both<it::ZomeCallCapGrant>(in);
  both<it::CounterSigningSessionData>(in);
  read_only<quillmesh_zome_types::IntegrityZomes>(in);
  return 0;
}
