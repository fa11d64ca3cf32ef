#pragma once
// `QuillHashed`: a content value together with its hash.
// In `quillmesh`, with the other small values the message families share.

#include <string>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh {

namespace sb = quillmesh_serialized_bytes;

template <class C, class H>
struct QuillHashed {
  C content;
  H hash;
};
template <class C, class H>
void debug_fmt(std::string& out, const QuillHashed<C, H>& v) {
  sb::DebugStruct(out, "QuillHashed").field("content", v.content).field("hash", v.hash).finish();
}
template <class C, class H>
void wire_write(sb::Writer& w, const QuillHashed<C, H>& v) {
  w.map(2);
  w.str("content");
  sb::write(w, v.content);
  w.str("hash");
  sb::write(w, v.hash);
}

}  // namespace quillmesh
