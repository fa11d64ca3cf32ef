#pragma once
// Payloads whose records are not built yet (DNA definitions, state dumps, storage information,
// source-chain records, capability grants). Each is held as the MessagePack bytes of exactly one
// value: read as it comes (any value is accepted and kept), written back unchanged, and printed
// as the record's name around the value's JSON form. A later record type replaces each alias.

#include <string>
#include <string_view>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_conductor_api {

namespace sb = quillmesh_serialized_bytes;

template <class Tag>
struct Opaque {
  sb::Bytes msgpack;  // one complete MessagePack value
  friend bool operator==(const Opaque&, const Opaque&) = default;
};

namespace opaque {
// Writes the bytes after checking that they hold exactly one value.
void write(sb::Writer& w, std::string_view name, const sb::Bytes& msgpack);
// The bytes of the next value, exactly as they stand in the input (nesting counted).
sb::Bytes read(sb::Reader& r);
// A buffered value written out again.
sb::Bytes read(const sb::Value& v);
void debug(std::string& out, std::string_view name, const sb::Bytes& msgpack);
// Writes a buffered value by the writer's conventions (smallest forms).
void write_value(sb::Writer& w, const sb::Value& v);
}  // namespace opaque

template <class Tag>
void wire_write(sb::Writer& w, const Opaque<Tag>& o) {
  opaque::write(w, Tag::name, o.msgpack);
}
template <class Tag>
Opaque<Tag> wire_read(sb::Reader& r, sb::tag<Opaque<Tag>>) {
  return {opaque::read(r)};
}
template <class Tag>
Opaque<Tag> wire_read(const sb::Value& v, sb::tag<Opaque<Tag>>) {
  return {opaque::read(v)};
}
template <class Tag>
void debug_fmt(std::string& out, const Opaque<Tag>& o) {
  opaque::debug(out, Tag::name, o.msgpack);
}

namespace opaque_tag {
struct DnaDef { static constexpr std::string_view name = "DnaDef"; };
struct FullStateDump { static constexpr std::string_view name = "FullStateDump"; };
struct StorageInfo { static constexpr std::string_view name = "StorageInfo"; };
struct Record { static constexpr std::string_view name = "Record"; };
struct ZomeCallCapGrant { static constexpr std::string_view name = "ZomeCallCapGrant"; };
}  // namespace opaque_tag

using OpaqueDnaDef = Opaque<opaque_tag::DnaDef>;
using OpaqueFullStateDump = Opaque<opaque_tag::FullStateDump>;
using OpaqueStorageInfo = Opaque<opaque_tag::StorageInfo>;
using OpaqueRecord = Opaque<opaque_tag::Record>;
using OpaqueZomeCallCapGrant = Opaque<opaque_tag::ZomeCallCapGrant>;

}  // namespace quillmesh_conductor_api
