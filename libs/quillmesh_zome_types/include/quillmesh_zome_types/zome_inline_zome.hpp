#pragma once
// Inline zomes: zomes whose functions are built into a running program instead of WebAssembly.
// This program builds none; a zome definition only names the handle so it can be printed.

#include <memory>
#include <string>

namespace quillmesh_zome_types {

class InlineZome {
 public:
  virtual ~InlineZome() = default;
  // The zome's own printed form.
  virtual std::string debug() const = 0;
};

// A shared handle to an inline zome.
struct DynInlineZome {
  std::shared_ptr<const InlineZome> zome;
};
// "DynInlineZome(<the zome's own text>)".
inline void debug_fmt(std::string& out, const DynInlineZome& z) {
  out += "DynInlineZome(";
  out += z.zome ? z.zome->debug() : "None";
  out += ')';
}

}  // namespace quillmesh_zome_types
