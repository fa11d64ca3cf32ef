/*
 * Connects AdminResponse to the serialization library: writing, reading from a stream or a
 * buffered value, and debug text all go through the generic union helpers.
 */
#include "quillmesh_conductor_api/admin_response.hpp"

namespace quillmesh_conductor_api {

void wire_write(sb::Writer& w, const AdminResponse& v) { sb::detail::write_union(w, v); }
AdminResponse wire_read(sb::Reader& r, sb::tag<AdminResponse>) { return sb::detail::read_union<AdminResponse>(r); }
AdminResponse wire_read(const sb::Value& v, sb::tag<AdminResponse>) {
  return sb::detail::read_union<AdminResponse>(v);
}
void debug_fmt(std::string& out, const AdminResponse& v) { sb::detail::debug_union(out, v); }

}  // namespace quillmesh_conductor_api
