#pragma once
// `AppEntryBytes`: an application's own serialized entry, carried as opaque bytes.

#include <string>

#include "quill_hash/hex.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_integrity_types {

namespace sb = quillmesh_serialized_bytes;

struct AppEntryBytes {
  sb::SerializedBytes bytes;
  friend bool operator==(const AppEntryBytes&, const AppEntryBytes&) = default;
};
QM_DESCRIBE(AppEntryBytes, newtype("AppEntryBytes", &AppEntryBytes::bytes))
// A digest of the bytes, never the decoded content: "AppEntryBytes(0x01abff)".
inline void debug_fmt(std::string& out, const AppEntryBytes& a) {
  out += "AppEntryBytes(";
  out += quillmesh_util::hex::many_bytes_string(a.bytes.bytes);
  out += ')';
}

}  // namespace quillmesh_integrity_types
