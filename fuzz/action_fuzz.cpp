// Fuzzes the action readers: the tagged action, the five kinds read without a tag, new-entry
// actions, entry types and weights, on both reading paths. Whatever reads must write and read
// back to the same value, and where both paths read, they read the same. A tagged action is
// read from buffered content on both paths but for its tag: the direct reading is the buffered
// one of the same input with the tag in its 64-bit form.

#include <cstdint>
#include <span>

#include "quillmesh_integrity_types/action.hpp"
#include "quillmesh_types/new_entry_action.hpp"
#include "rules.hpp"

namespace it = quillmesh_integrity_types;
using fuzz::both;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);

  both<it::Action>(in);
  fuzz::internally_tagged<it::Action>(in, "type");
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
