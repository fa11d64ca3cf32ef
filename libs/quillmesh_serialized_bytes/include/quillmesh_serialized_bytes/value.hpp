#pragma once
// The buffered value: one MessagePack value read whole into a tree, for readers that must look
// at a value twice (tags that may come after the data, unions without tags, flattened fields).
//
// Texts and byte strings are borrowed from the input, so a `Value` never outlives the bytes it
// was read from. Integers keep the width and sign of their wire form. A string that is not UTF-8
// is held as bytes; an extension value as a newtype mark around the sequence (tag, bytes).

#include <vector>

#include "quillmesh_serialized_bytes/item.hpp"
#include "quillmesh_serialized_bytes/reader.hpp"

namespace quillmesh_serialized_bytes {

struct Value : Item {
  // Seq: the elements. Map: key, value, key, value, ... in wire order. Newtype: the one inner value.
  std::vector<Value> children;

  std::size_t map_size() const { return children.size() / 2; }
  const Value& key(std::size_t i) const { return children[2 * i]; }
  const Value& val(std::size_t i) const { return children[2 * i + 1]; }
  // A newtype mark unwrapped one level, or the value itself.
  const Value& unwrap_newtype() const { return kind == Kind::Newtype ? children[0] : *this; }
};

// Reads one whole value from the reader into a tree.
Value capture(Reader& r);
// Continues a capture whose head (`Reader::read_item`) was already read.
Value capture_from(Reader& r, const Item& head);

}  // namespace quillmesh_serialized_bytes
