/*
 * Reads a capability access value from buffered content. The enum arrives externally tagged: a
 * bare string names a variant with no data, and a single-key map names the variant and holds its
 * payload. `Unrestricted` takes no payload. `Transferable` and `Assigned` are struct variants,
 * read by a helper that accepts a map or an array and refuses an array longer than the struct.
 */
#include "quillmesh_integrity_types/capability_grant.hpp"

namespace quillmesh_integrity_types {

namespace {

// A struct variant from buffered content: a map, or an array of one to N elements.
template <class A>
A struct_variant(const sb::Value* v, std::string_view path) {
  if (!v) sb::err::invalid_type("unit variant", "struct variant");
  if (v->kind == sb::Kind::Map) return sb::detail::read_record<A>(*v, "struct variant", path);
  if (v->kind != sb::Kind::Seq) sb::reject_type(*v, "struct variant");
  // An empty array is refused as a unit value, not as a short record.
  if (v->children.empty()) sb::err::invalid_type("unit value", sb::detail::expecting("struct variant", path));
  constexpr std::size_t n = sb::description<A>().size;
  // An array of at most n elements is left entirely to the record reader.
  if (v->children.size() <= n) return sb::detail::read_record<A>(*v, "struct variant", path);
  // The fields are read before the surplus is refused, so their own failures come first.
  sb::Value head;
  head.kind = sb::Kind::Seq;
  head.children.assign(v->children.begin(), v->children.begin() + n);
  head.len = n;
  (void)sb::detail::read_record<A>(head, "struct variant", path);
  // Example: a two-field struct given three elements has its first two read and checked, and only
  // then fails with length 3.
  sb::err::invalid_length(v->children.size(), "fewer elements in array");
}

}  // namespace

CapAccess wire_read(const sb::Value& v, sb::tag<CapAccess>) {
  static constexpr auto names = sb::description<CapAccess>().wire_names;
  const sb::Value* data = nullptr;
  std::size_t idx = 0;
  if (v.kind == sb::Kind::Str) {
    idx = sb::detail::value_variant_key(v, names);
  } else if (v.kind == sb::Kind::Map) {
    // A map with zero keys, or with two or more, names no single variant.
    if (v.map_size() != 1) sb::err::invalid_value("map", "map with a single key");
    idx = sb::detail::value_variant_key(v.key(0), names);
    data = &v.val(0);
  } else {
    sb::reject_type(v, "string or map");
  }
  switch (idx) {
    case 0:
      // Given as a map, `Unrestricted` may carry nil (a Unit value) or an empty map as its
      // payload; any other payload is refused.
      if (data && !(data->kind == sb::Kind::Unit || (data->kind == sb::Kind::Map && data->children.empty()))) {
        sb::reject_type(*data, "unit");
      }
      return cap_access::Unrestricted{};
    case 1:
      return struct_variant<cap_access::Transferable>(data, "CapAccess::Transferable");
    // Every index past 1 is read as `Assigned`.
    default:
      return struct_variant<cap_access::Assigned>(data, "CapAccess::Assigned");
  }
}

}  // namespace quillmesh_integrity_types
