#pragma once
// `ZomeError`: failures of looking up a zome or of its wire encoding.

#include <string>
#include <variant>

#include "quillmesh_integrity_types/zome.hpp"
#include "quillmesh_serialized_bytes/error.hpp"

namespace quillmesh_zome_types {

struct ZomeError {
  // No zome of that name.
  struct ZomeNotFound {
    std::string text;
    friend bool operator==(const ZomeNotFound&, const ZomeNotFound&) = default;
  };
  // A WebAssembly zome was expected and another kind was found.
  struct NonWasmZome {
    quillmesh_integrity_types::ZomeName name;
    friend bool operator==(const NonWasmZome&, const NonWasmZome&) = default;
  };

  std::variant<ZomeNotFound, NonWasmZome, quillmesh_serialized_bytes::SerializedBytesError> value;

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const ZomeError&, const ZomeError&) = default;
};
inline void debug_fmt(std::string& out, const ZomeError& e) { out += e.debug(); }

}  // namespace quillmesh_zome_types
