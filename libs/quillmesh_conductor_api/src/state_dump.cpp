/*
 * Reads and writes a full state dump as a record through the serializer's generic record helpers,
 * and prints its debug form the same way; read errors name it as a struct under its described
 * name.
 */
#include "quillmesh_conductor_api/state_dump.hpp"

namespace quillmesh_conductor_api {

namespace {
constexpr std::string_view kName = sb::description<FullStateDump>().name;
}

void wire_write(sb::Writer& w, const FullStateDump& d) { sb::detail::write_record(w, d); }
FullStateDump wire_read(sb::Reader& r, sb::tag<FullStateDump>) {
  return sb::detail::read_record<FullStateDump>(r, "struct", kName);
}
FullStateDump wire_read(const sb::Value& v, sb::tag<FullStateDump>) {
  return sb::detail::read_record<FullStateDump>(v, "struct", kName);
}
void debug_fmt(std::string& out, const FullStateDump& d) { sb::detail::debug_record(out, d); }

}  // namespace quillmesh_conductor_api
