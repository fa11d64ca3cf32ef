#include "quillmesh_types/app_manifest.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillmesh_types {
namespace {

constexpr std::array<std::string_view, 3> kDnaFields{"modifiers", "installed_hash", "clone_limit"};

// The text of a set-aside entry's key or value: a str, or a bin holding UTF-8.
std::optional<std::string_view> utf8_text(const sb::Value& v) {
  if (v.kind == sb::Kind::Str || (v.kind == sb::Kind::Bytes && sb::is_utf8(v.data, v.len))) return v.chars();
  return std::nullopt;
}

// The flattened location: the first set-aside entry whose key names one. A value that is not a
// text leaves the location absent; nothing is reported either way.
std::optional<Location> take_location(const std::vector<const sb::Value*>& aside) {
  for (std::size_t i = 0; i < aside.size(); i += 2) {
    const auto key = utf8_text(*aside[i]);
    if (!key) continue;
    const auto it = std::find(std::begin(qm_bundle::kLocationNames), std::end(qm_bundle::kLocationNames), *key);
    if (it == std::end(qm_bundle::kLocationNames)) continue;
    const auto kind = qm_bundle::read_location_kind(*aside[i]);
    const auto text = utf8_text(*aside[i + 1]);
    if (!text) return std::nullopt;
    Location loc;
    loc.kind = kind;
    if (kind == Location::Kind::Url) loc.url = std::string(*text);
    else loc.path = std::filesystem::path(std::string(*text));
    return loc;
  }
  return std::nullopt;
}

}  // namespace

CloneOnlyFields wire_read(sb::Reader& r, sb::tag<CloneOnlyFields>) {
  return wire_read(sb::capture(r), sb::tag<CloneOnlyFields>{});
}

CloneOnlyFields wire_read(const sb::Value& v, sb::tag<CloneOnlyFields>) {
  if (v.kind == sb::Kind::Seq && !v.children.empty()) {
    sb::err::invalid_length(v.children.size(), sb::err::in_sequence(0));
  }
  return {};
}

void wire_write(sb::Writer& w, const AppRoleDnaManifest& d) {
  w.map(d.location ? 4 : 3);
  if (d.location) qm_bundle::write_location_entry(w, *d.location);
  w.str("modifiers");
  sb::write(w, d.modifiers);
  w.str("installed_hash");
  if (d.installed_hash) w.str(d.installed_hash->to_text());
  else w.nil();
  w.str("clone_limit");
  w.uint(d.clone_limit);
}

AppRoleDnaManifest wire_read(sb::Reader& r, sb::tag<AppRoleDnaManifest>) {
  return wire_read(sb::capture(r), sb::tag<AppRoleDnaManifest>{});
}

AppRoleDnaManifest wire_read(const sb::Value& v, sb::tag<AppRoleDnaManifest>) {
  // Always a map, also inside a role given as an array: the location has no position.
  if (v.kind != sb::Kind::Map) sb::reject_type(v, "struct AppRoleDnaManifest");
  AppRoleDnaManifest out;
  std::array<bool, 3> seen{};
  std::vector<const sb::Value*> aside;
  for (std::size_t i = 0; i < v.map_size(); ++i) {
    const sb::Value& k = v.key(i);
    const sb::Value& val = v.val(i);
    int idx = -1;
    if (k.is_text_or_bytes()) {
      idx = sb::detail::match_name(kDnaFields, k.data, k.len);
    } else if (k.kind != sb::Kind::U8 && k.kind != sb::Kind::U64) {
      sb::reject_type(k, "field identifier");
    }
    if (idx < 0) {
      // Integers never name a field here; they and unknown names may hold the location.
      aside.push_back(&k);
      aside.push_back(&val);
      continue;
    }
    if (seen[idx]) sb::err::duplicate_field(kDnaFields[idx]);
    seen[idx] = true;
    switch (idx) {
      case 0: out.modifiers = sb::read<DnaModifiersOpt<YamlProperties>>(val); break;
      case 1: out.installed_hash = sb::read<std::optional<DnaHash>>(val); break;
      default: out.clone_limit = sb::read<std::uint32_t>(val); break;
    }
  }
  out.location = take_location(aside);
  return out;
}

void debug_fmt(std::string& out, const AppRoleDnaManifest& d) {
  sb::DebugStruct(out, "AppRoleDnaManifest")
      .field("location", d.location)
      .field("modifiers", d.modifiers)
      .field("installed_hash", d.installed_hash)
      .field("clone_limit", d.clone_limit)
      .finish();
}

}  // namespace quillmesh_types
