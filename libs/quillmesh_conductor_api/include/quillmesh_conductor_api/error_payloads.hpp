#pragma once
// Payload values of the error tables made from the wire-level types that exist: hashes, cell
// and clone ids, timestamps, signatures and role assignments as values; the wire-level errors as
// outside errors.

#include "quill_hash/hash.hpp"
#include "quillmesh_conductor_api/error_table.hpp"

namespace quillmesh_serialized_bytes {
struct SerializedBytesError;
}
namespace quill_hash {
struct QuillHashError;
}
namespace quillmesh {
struct CellId;
struct CloneId;
struct Timestamp;
struct Signature;
struct TimestampError;
struct SecurePrimitiveError;
}  // namespace quillmesh
namespace quillmesh_util::ffs {
struct IoError;
}
namespace kestrel_p2p_types {
struct KestrelError;
struct KestrelSpace;
struct KestrelAgent;
}  // namespace kestrel_p2p_types

namespace quillmesh_conductor_api {
struct CloneCellId;
struct AppRoleAssignment;
}  // namespace quillmesh_conductor_api

namespace quillmesh_conductor_api::errors {

// A hash: its text form and its debug form.
template <class K>
Value payload(const quill_hash::QuillHash<K>& h) {
  return Value::shown(h.to_text(), h.debug());
}
Value payload(const quillmesh::CellId& id);        // "Cell(<dna>, <agent>)", CellId(…)
Value payload(const quillmesh::CloneId& id);       // "<role>.<index>", CloneId("…")
Value payload(const quillmesh::Timestamp& t);      // RFC 3339, Timestamp(…)
Value payload(const quillmesh::Signature& s);      // debug form only
Value payload(const kestrel_p2p_types::KestrelSpace& s);  // debug form only
Value payload(const kestrel_p2p_types::KestrelAgent& a);  // debug form only
Value payload(const CloneCellId& id);       // the held id's display, CellId(…) or CloneId(…)
Value payload(const AppRoleAssignment& a);  // debug form only: AppRoleAssignment { … }

Error as_error(const quillmesh_serialized_bytes::SerializedBytesError& e);
Error as_error(const quill_hash::QuillHashError& e);
Error as_error(const quillmesh::TimestampError& e);
Error as_error(const quillmesh::SecurePrimitiveError& e);
Error as_error(const quillmesh_util::ffs::IoError& e);
Error as_error(const kestrel_p2p_types::KestrelError& e);

}  // namespace quillmesh_conductor_api::errors
