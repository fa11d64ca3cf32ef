/*
 * Builds an owned Value tree from a Reader: it reads one item, then for containers captures their
 * elements recursively. Maps store keys and values alternately in children. Each container calls
 * leave after its elements, matching the enter made when its header was read.
 */
#include "quillmesh_serialized_bytes/value.hpp"

#include <algorithm>

namespace quillmesh_serialized_bytes {

Value capture(Reader& r) { return capture_from(r, r.read_item()); }

Value capture_from(Reader& r, const Item& head) {
  Value v;
  static_cast<Item&>(v) = head;
  switch (v.kind) {
    case Kind::Seq: {
      // The reserve is capped by kMaxPrealloc and by the bytes left, since a declared count need
      // not match the data; a count of four billion with 10 bytes left reserves at most 10.
      v.children.reserve(std::min<std::size_t>({v.len, kMaxPrealloc, r.remaining()}));
      for (std::size_t i = 0; i < v.len; ++i) v.children.push_back(capture(r));
      r.leave();
      break;
    }
    case Kind::Map: {
      // The capped count is doubled to give one slot for each key and one for each value.
      v.children.reserve(2 * std::min<std::size_t>({v.len, kMaxPrealloc, r.remaining()}));
      for (std::size_t i = 0; i < v.len; ++i) {
        v.children.push_back(capture(r));
        v.children.push_back(capture(r));
      }
      r.leave();
      break;
    }
    case Kind::Newtype: {
      // (tag, bytes), as an extension reads when it is taken apart.
      Value tag;
      tag.kind = Kind::I8;
      tag.i = v.i;
      Value data;
      data.kind = Kind::Bytes;
      data.data = v.data;
      data.len = v.len;
      Value seq;
      seq.kind = Kind::Seq;
      seq.len = 2;
      seq.children = {std::move(tag), std::move(data)};
      v.children.push_back(std::move(seq));
      break;
    }
    case Kind::Bytes:
      // After this, reject_type and reject_value report these bytes as a byte array, not as
      // invalid UTF-8.
      v.bad_utf8 = false;  // buffered, a broken string simply is bytes
      break;
    default: break;
  }
  return v;
}

}  // namespace quillmesh_serialized_bytes
