#include "quillmesh_zome_types/zome.hpp"

namespace quillmesh_zome_types {

void wire_write(sb::Writer& w, const ZomeDef& d) {
  if (const auto* wasm = std::get_if<zome_def::Wasm>(&d.as_variant())) {
    sb::write(w, wasm->zome);
    return;
  }
  throw sb::EncodeError("an inline zome has no wire form");
}

ZomeDef wire_read(sb::Reader& r, sb::tag<ZomeDef>) {
  // A malformed value fails here with the reader's own error.
  const sb::Value v = sb::capture(r);
  return wire_read(v, sb::tag<ZomeDef>{});
}

ZomeDef wire_read(const sb::Value& v, sb::tag<ZomeDef>) {
  // `Inline` is never read, so `Wasm` is the only candidate.
  try {
    return zome_def::Wasm{sb::read<WasmZome>(v)};
  } catch (const sb::DecodeError&) {
    sb::err::custom("data did not match any variant of untagged enum ZomeDef");
  }
}

void debug_fmt(std::string& out, const ZomeDef& d) {
  std::visit([&](const auto& v) { sb::debug(out, v); }, d.as_variant());
}

}  // namespace quillmesh_zome_types
