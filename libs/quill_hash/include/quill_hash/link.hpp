#pragma once
// A link's type and its tag.
// In `quillmesh`, with the other small values the message families share.

#include <compare>
#include <cstdint>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;

// `LinkType`: a link type's index within its zome, written as the bare integer.
struct LinkType {
  std::uint8_t value = 0;
  friend auto operator<=>(const LinkType&, const LinkType&) = default;
};
QM_DESCRIBE(LinkType, newtype("LinkType", &LinkType::value))

// `LinkTag`: the tag bytes of a link, any length.
struct LinkTag {
  sb::Bytes bytes;
  friend auto operator<=>(const LinkTag&, const LinkTag&) = default;
};
QM_DESCRIBE(LinkTag, newtype("LinkTag", &LinkTag::bytes))

}  // namespace quillmesh
