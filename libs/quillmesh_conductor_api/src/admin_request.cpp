/*
 * Writes, reads and prints the pieces of admin requests that need hand-written handling: a
 * coordinator source, the untagged CloneCellId and the flattened payloads. Of those payloads only
 * install_app can be read back; reading register_dna or update_coordinators ends in an error.
 * AdminRequest itself goes through the generic union helpers.
 */
#include "quillmesh_conductor_api/admin_request.hpp"

#include "qm_bundle/location.hpp"

namespace quillmesh_conductor_api {

void write_source_entry(sb::Writer& w, const CoordinatorSource& s) {
  // A bundle is written as the text "bundle" followed by the bundle; any other source is written
  // as "path" followed by the path, through qm_bundle's writer.
  if (const auto* b = std::get_if<quillmesh_types::CoordinatorBundle>(&s.value)) {
    w.str("bundle");
    sb::write(w, *b);
  } else {
    w.str("path");
    qm_bundle::write_path(w, std::get<std::filesystem::path>(s.value));
  }
}

// Debug text mirrors the wire choice: Bundle(...) for a bundle, or Path(...) with the path as
// qm_bundle prints it.
void debug_fmt(std::string& out, const CoordinatorSource& s) {
  if (const auto* b = std::get_if<quillmesh_types::CoordinatorBundle>(&s.value)) {
    sb::DebugTuple(out, "Bundle").field(*b).finish();
    return;
  }
  out += "Path(";
  qm_bundle::debug_path(out, std::get<std::filesystem::path>(s.value));
  out += ')';
}

// ----- CloneCellId: untagged, so the reader tries a cell id, then a clone id -----

void wire_write(sb::Writer& w, const CloneCellId& c) {
  std::visit([&](const auto& id) { sb::write(w, id); }, c.value);
}

// The order decides ambiguous input: a value that decodes as a CellId is never tried as a CloneId.
// Only decode errors move on to the next try. If both tries fail, a custom error is raised.
CloneCellId wire_read(const sb::Value& v, sb::tag<CloneCellId>) {
  try {
    return {sb::read<CellId>(v)};
  } catch (const sb::DecodeError&) {
  }
  try {
    return {sb::read<CloneId>(v)};
  } catch (const sb::DecodeError&) {
  }
  sb::err::custom("data did not match any variant of untagged enum CloneCellId");
}

// A stream can be read only once, so it is buffered into a Value that both attempts of the
// untagged read can retry.
CloneCellId wire_read(sb::Reader& r, sb::tag<CloneCellId>) { return wire_read(sb::capture(r), sb::tag<CloneCellId>{}); }

std::string CloneCellId::display() const {
  return std::visit([](const auto& id) { return id.display(); }, value);
}

void debug_fmt(std::string& out, const CloneCellId& c) {
  if (const auto* cell = std::get_if<CellId>(&c.value)) {
    sb::DebugTuple(out, "CellId").field(*cell).finish();
  } else {
    sb::DebugTuple(out, "CloneId").field(std::get<CloneId>(c.value)).finish();
  }
}

// ----- flattened payloads -----

void payload_not_read(std::string_view what) {
  // Raises the decode error that ends every read of the register_dna and update_coordinators
  // payloads below.
  sb::err::custom(std::string(what) + " payloads are not read by this program");
}

void wire_write(sb::Writer& w, const RegisterDnaPayload& p) { flat::write_flattened(w, p); }
RegisterDnaPayload wire_read(sb::Reader&, sb::tag<RegisterDnaPayload>) { payload_not_read("register_dna"); }
RegisterDnaPayload wire_read(const sb::Value&, sb::tag<RegisterDnaPayload>) { payload_not_read("register_dna"); }

void wire_write(sb::Writer& w, const UpdateCoordinatorsPayload& p) { flat::write_flattened(w, p); }
UpdateCoordinatorsPayload wire_read(sb::Reader&, sb::tag<UpdateCoordinatorsPayload>) {
  payload_not_read("update_coordinators");
}
UpdateCoordinatorsPayload wire_read(const sb::Value&, sb::tag<UpdateCoordinatorsPayload>) {
  payload_not_read("update_coordinators");
}

void wire_write(sb::Writer& w, const InstallAppPayload& p) { flat::write_flattened(w, p); }
// Reads the flattened fields back from the buffered map with the flat helper, the counterpart of
// write_flattened.
InstallAppPayload wire_read(const sb::Value& v, sb::tag<InstallAppPayload>) {
  return flat::read_flattened<InstallAppPayload>(v);
}
InstallAppPayload wire_read(sb::Reader& r, sb::tag<InstallAppPayload>) {
  // The source may stand anywhere in the map, so the map is buffered first.
  return wire_read(sb::capture(r), sb::tag<InstallAppPayload>{});
}

}  // namespace quillmesh_conductor_api

namespace quillmesh_conductor_api {

// Writing, reading from a stream or a buffered value, and debug text for AdminRequest all go
// through the generic union helpers.
void wire_write(sb::Writer& w, const AdminRequest& v) { sb::detail::write_union(w, v); }
AdminRequest wire_read(sb::Reader& r, sb::tag<AdminRequest>) { return sb::detail::read_union<AdminRequest>(r); }
AdminRequest wire_read(const sb::Value& v, sb::tag<AdminRequest>) { return sb::detail::read_union<AdminRequest>(v); }
void debug_fmt(std::string& out, const AdminRequest& v) { sb::detail::debug_union(out, v); }

}  // namespace quillmesh_conductor_api
