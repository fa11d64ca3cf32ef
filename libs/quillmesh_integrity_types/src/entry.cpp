#include "quillmesh_integrity_types/entry.hpp"

#include <optional>
#include <utility>

// The entry's own reader. It differs from the generic adjacently tagged reading in one point:
// the countersigned payload names its variant when it is not an array, also when it was
// buffered. As there, a buffered map is read in the order of its entries, exactly as the stream
// is, so the same input fails with the same error on both paths; the array form is the generic one.

namespace quillmesh_integrity_types {

namespace {

constexpr std::string_view kName = sb::description<Entry>().name;
constexpr auto kNames = sb::description<Entry>().wire_names;
constexpr std::string_view kTag = sb::description<Entry>().tag_key;
constexpr std::string_view kContent = sb::description<Entry>().content_key;
constexpr std::string_view kCounterSign = "Entry::CounterSign";

const std::string& expecting() {
  static const std::string text = sb::detail::tagged_enum("adjacently", kName);
  return text;
}

// What `adjacent_key` makes of a map key; any other name is stepped over.
enum Key { kTagKey = 0, kContentKey = 1 };

// The payload of the variant `idx`, from the stream or from a buffered value.
template <class In>
Entry payload(In& in, std::size_t idx) {
  switch (idx) {
    case 0:
      return entry::Agent{sb::read<quill_hash::AgentPubKey>(in)};
    case 1:
      return entry::App{sb::read<AppEntryBytes>(in)};
    case 2:
      return sb::detail::read_tuple<entry::CounterSign>(in, "tuple variant", kCounterSign);
    case 3:
      return entry::CapClaim{sb::read<CapClaim>(in)};
    default:
      return entry::CapGrant{sb::read<ZomeCallCapGrant>(in)};
  }
}

}  // namespace

Entry wire_read(sb::Reader& r, sb::tag<Entry>) {
  const std::uint8_t m = r.peek_marker();
  if (sb::Reader::is_array_marker(m)) {
    return sb::detail::read_adjacent_array<Entry>(r, kName, kNames, payload<sb::Reader>);
  }
  if (!sb::Reader::is_map_marker(m)) sb::reject_type(r.read_item(), expecting());
  const std::uint32_t n = r.read_map_header();
  std::optional<std::size_t> idx;
  std::optional<Entry> out;
  std::optional<sb::Value> held;  // a payload that came before its tag
  bool content_seen = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    switch (sb::detail::adjacent_key(r.read_item(), kTag, kContent, false)) {
      case kTagKey:
        if (idx) sb::err::duplicate_field(kTag);
        idx = sb::detail::read_variant_key(r, kNames);
        if (held) out.emplace(payload(std::as_const(*held), *idx));
        break;
      case kContentKey:
        if (content_seen) sb::err::duplicate_field(kContent);
        content_seen = true;
        if (idx) out.emplace(payload(r, *idx));
        else held.emplace(sb::capture(r));
        break;
      default:
        r.skip();
    }
  }
  r.leave();
  if (!idx) sb::err::missing_field(kTag);
  if (!content_seen) sb::err::missing_field(kContent);
  return std::move(*out);
}

Entry wire_read(const sb::Value& v, sb::tag<Entry>) {
  if (v.kind == sb::Kind::Seq) {
    return sb::detail::read_adjacent_array<Entry>(v, kName, kNames, payload<const sb::Value>);
  }
  if (v.kind != sb::Kind::Map) sb::reject_type(v, expecting());
  std::optional<std::size_t> idx;
  std::optional<Entry> out;
  const sb::Value* held = nullptr;
  bool content_seen = false;
  for (std::size_t i = 0; i < v.map_size(); ++i) {
    switch (sb::detail::adjacent_key(v.key(i), kTag, kContent, true)) {
      case kTagKey:
        if (idx) sb::err::duplicate_field(kTag);
        idx = sb::detail::value_variant_key(v.val(i), kNames);
        if (held) out.emplace(payload(*held, *idx));
        break;
      case kContentKey:
        if (content_seen) sb::err::duplicate_field(kContent);
        content_seen = true;
        if (idx) out.emplace(payload(v.val(i), *idx));
        else held = &v.val(i);
        break;
      default:
        break;
    }
  }
  if (!idx) sb::err::missing_field(kTag);
  if (!content_seen) sb::err::missing_field(kContent);
  return std::move(*out);
}

}  // namespace quillmesh_integrity_types
