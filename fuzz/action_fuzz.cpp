// Fuzzes the action readers: the tagged action, the five kinds read without a tag, new-entry
// actions, entry types and weights, on both reading paths. Whatever reads must write and read
// back to the same value, and a tagged action the buffered path reads, the direct path reads
// the same (the direct path only accepts more).

#include <cstdint>
#include <cstdlib>
#include <span>

#include "quillmesh_integrity_types/action.hpp"
#include "quillmesh_types/new_entry_action.hpp"
#include "round_trip.hpp"

namespace sb = quillmesh_serialized_bytes;
namespace it = quillmesh_integrity_types;
using fuzz::both;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);

  both<it::Action>(in);
  if (const auto buffered = sb::decode_buffered<it::Action>(in)) {
    const auto direct = sb::decode<it::Action>(in);
    if (!direct || !(*direct == *buffered)) std::abort();
  }
  both<quillmesh_types::NewEntryAction>(in);
  both<it::Create>(in);
  both<it::Update>(in);
  both<it::Delete>(in);
  both<it::CreateLink>(in);
  both<it::DeleteLink>(in);
  both<it::EntryType>(in);
  both<it::EntryRateWeight>(in);
  return 0;
}
