#pragma once
// `ExternIO`: the opaque payload of a zome call or an app signal, bytes the framework never looks
// inside. Written as one binary value; printed as its bytes in decimal, "ExternIO([1, 2])".

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_integrity_types {

namespace sb = quillmesh_serialized_bytes;

struct ExternIO {
  sb::Bytes bytes;
  friend bool operator==(const ExternIO&, const ExternIO&) = default;
};
QM_DESCRIBE(ExternIO, newtype("ExternIO", &ExternIO::bytes))

}  // namespace quillmesh_integrity_types
