#pragma once
// Zome definitions: where each zome of a DNA gets its code, and the DNA's two lists of
// (name, definition) pairs. Read only; the variant of a definition is told by its shape.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quill_hash/hash_codec.hpp"
#include "quillmesh_integrity_types/zome.hpp"
#include "quillmesh_zome_types/zome_inline_zome.hpp"

namespace quillmesh_zome_types {

namespace sb = quillmesh_serialized_bytes;
using quillmesh_integrity_types::FunctionName;
using quillmesh_integrity_types::ZomeName;

struct WasmZome {
  quill_hash::WasmHash wasm_hash;
  std::vector<ZomeName> dependencies;
  std::optional<std::string> preserialized_path;  // a file-system path; absent in the program's own data
  friend bool operator==(const WasmZome&, const WasmZome&) = default;
};
QM_DESCRIBE(WasmZome, record("WasmZome", field("wasm_hash", &WasmZome::wasm_hash),
                             field("dependencies", &WasmZome::dependencies),
                             field("preserialized_path", &WasmZome::preserialized_path).with_default()))

namespace zome_def {
struct Wasm {
  WasmZome zome;
};
QM_DESCRIBE(Wasm, newtype("Wasm", &Wasm::zome))
// Never read from any input; only printed.
struct Inline {
  DynInlineZome inline_zome;
  std::vector<ZomeName> dependencies;
};
QM_DESCRIBE(Inline, record("Inline", field("inline_zome", &Inline::inline_zome),
                           field("dependencies", &Inline::dependencies)))
}  // namespace zome_def

struct ZomeDef : sb::Union<zome_def::Wasm, zome_def::Inline> {
  using Union::Union;
};
// Untagged: the value is buffered and read as a `WasmZome`; any failure to do so is reported
// as the one text "data did not match any variant of untagged enum ZomeDef". Written untagged
// as well (a `Wasm` definition is its `WasmZome` record); an inline zome has no wire form.
void wire_write(sb::Writer& w, const ZomeDef& d);
ZomeDef wire_read(sb::Reader& r, sb::tag<ZomeDef>);
ZomeDef wire_read(const sb::Value& v, sb::tag<ZomeDef>);
void debug_fmt(std::string& out, const ZomeDef& d);

struct IntegrityZomeDef {
  ZomeDef def;
};
QM_DESCRIBE(IntegrityZomeDef, newtype("IntegrityZomeDef", &IntegrityZomeDef::def))

struct CoordinatorZomeDef {
  ZomeDef def;
};
QM_DESCRIBE(CoordinatorZomeDef, newtype("CoordinatorZomeDef", &CoordinatorZomeDef::def))

// A DNA's zomes in their given order; names are not required to be unique.
using IntegrityZomes = std::vector<std::pair<ZomeName, IntegrityZomeDef>>;
using CoordinatorZomes = std::vector<std::pair<ZomeName, CoordinatorZomeDef>>;

}  // namespace quillmesh_zome_types
