/*
 * Renders an IoError as text in two ways. display is for people: it decodes the path lossily as
 * UTF-8 and appends the error message and the backtrace. debug gives a struct-like form with the
 * OS error code, the quoted message and an optional path.
 */
#include "quill_hash/io_error.hpp"

#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_util::ffs {

std::string IoError::display() const {
  std::string out = "ffs::IoError at path '";
  // The path may hold bytes that are not UTF-8, so utf8_lossy replaces bad sequences instead of
  // failing; a lone 0xff byte becomes the replacement character.
  if (path) {
    out += quillmesh_serialized_bytes::utf8_lossy(
        {reinterpret_cast<const std::uint8_t*>(path->data()), path->size()});
  } else {
    out += "(unknown path)";
  }
  out += "': ";
  out += original.message();
  out += "\nbacktrace:\n";
  // An empty backtrace string stands for one that was never captured.
  out += backtrace.empty() ? "disabled backtrace" : backtrace;
  return out;
}

std::string IoError::debug() const {
  std::string out = "IoError { original: ";
  out += "Os { code: " + std::to_string(original.value()) + ", message: " +
         quillmesh_serialized_bytes::debug_str(original.message()) + " }";
  out += ", path: ";
  out += path ? "Some(" + quillmesh_serialized_bytes::debug_str(quillmesh_serialized_bytes::utf8_lossy(
                              {reinterpret_cast<const std::uint8_t*>(path->data()), path->size()})) +
                    ")"
              : "None";
  out += ", backtrace: ";
  out += backtrace.empty() ? "<disabled>" : backtrace;
  out += " }";
  return out;
}

}  // namespace quillmesh_util::ffs
