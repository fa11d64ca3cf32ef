#pragma once
// The file-system error whose text bundle and app-bundle errors print inside theirs.
// In `quillmesh_util::ffs`: the name its texts print ("ffs::IoError").

#include <optional>
#include <string>
#include <system_error>

namespace quillmesh_util::ffs {

// A file-system failure with the path it concerned.
struct IoError {
  std::error_code original;
  std::optional<std::string> path;  // raw bytes of the path
  std::string backtrace;            // captured trace text; empty when capture is off

  std::string display() const;
  std::string debug() const;
};

}  // namespace quillmesh_util::ffs
