#pragma once
// Names of zomes and of the functions they export.

#include <compare>
#include <string>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_integrity_types {

namespace sb = quillmesh_serialized_bytes;

// A zome's name: any UTF-8 text, written as a plain string. Names compare byte by byte as
// unsigned bytes (the order of the function sets in capability grants).
struct ZomeName {
  std::string text;
  const std::string& display() const { return text; }
  friend auto operator<=>(const ZomeName&, const ZomeName&) = default;
};
QM_DESCRIBE(ZomeName, newtype("ZomeName", &ZomeName::text))

// The name of a function a zome exports; the same text rules as `ZomeName`.
struct FunctionName {
  std::string text;
  const std::string& display() const { return text; }
  friend auto operator<=>(const FunctionName&, const FunctionName&) = default;
};
QM_DESCRIBE(FunctionName, newtype("FunctionName", &FunctionName::text))

}  // namespace quillmesh_integrity_types
