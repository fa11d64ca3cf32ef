/*
 * Turns identifier values into error payload values, and errors from other libraries into errors
 * of this module. Identifiers with a display form become shown values that carry both texts. The
 * others carry only their debug text, so only the first kind can fill a shown slot of an error
 * row. Each foreign error is wrapped under the quoted name, which is what an error slot of a table
 * row compares against when a variant is built.
 */
#include "quillmesh_conductor_api/error_payloads.hpp"

#include "kestrel_p2p_types/bin_types.hpp"
#include "kestrel_p2p_types/error.hpp"
#include "quill_hash/io_error.hpp"
#include "quill_hash/cell_id.hpp"
#include "quill_hash/clone_id.hpp"
#include "quill_hash/secure_primitive.hpp"
#include "quill_hash/signature.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_conductor_api/admin_request.hpp"
#include "quillmesh_conductor_api/app_interface.hpp"
#include "quillmesh_serialized_bytes/error.hpp"

namespace quillmesh_conductor_api::errors {

namespace sb = quillmesh_serialized_bytes;

Value payload(const quillmesh::CellId& id) { return Value::shown(id.display(), sb::to_debug(id)); }
Value payload(const quillmesh::CloneId& id) { return Value::shown(id.display(), sb::to_debug(id)); }
Value payload(const quillmesh::Timestamp& t) { return Value::shown(t.display(), sb::to_debug(t)); }
Value payload(const quillmesh::Signature& s) { return Value::debug_only(sb::to_debug(s)); }
Value payload(const kestrel_p2p_types::KestrelSpace& s) { return Value::debug_only(sb::to_debug(s)); }
Value payload(const kestrel_p2p_types::KestrelAgent& a) { return Value::debug_only(sb::to_debug(a)); }
Value payload(const CloneCellId& id) { return Value::shown(id.display(), sb::to_debug(id)); }
Value payload(const AppRoleAssignment& a) { return Value::debug_only(sb::to_debug(a)); }

// The quoted name must equal the type an error slot asks for; for example, a TimestampError
// wrapped here fits error("TimestampError") in the source chain table.
Error as_error(const sb::SerializedBytesError& e) { return Error::outside("SerializedBytesError", e); }
Error as_error(const quill_hash::QuillHashError& e) { return Error::outside("QuillHashError", e); }
Error as_error(const quillmesh::TimestampError& e) { return Error::outside("TimestampError", e); }
Error as_error(const quillmesh::SecurePrimitiveError& e) { return Error::outside("SecurePrimitiveError", e); }
Error as_error(const quillmesh_util::ffs::IoError& e) { return Error::outside("ffs::IoError", e); }
Error as_error(const kestrel_p2p_types::KestrelError& e) { return Error::outside("KestrelError", e); }

}  // namespace quillmesh_conductor_api::errors
