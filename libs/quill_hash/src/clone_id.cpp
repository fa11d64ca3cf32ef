#include "quill_hash/clone_id.hpp"

#include <cstdint>
#include <string_view>

namespace quillmesh {

std::string CloneId::display() const {
  // Texts not of the form <role>.<u32> are shown as they were read.
  const auto dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::string_view idx = std::string_view(text).substr(dot + 1);
  if (!idx.empty() && idx.front() == '+') idx.remove_prefix(1);
  if (idx.empty()) return text;
  std::uint64_t n = 0;
  for (const char c : idx) {
    if (c < '0' || c > '9') return text;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 0xffffffffu) return text;
  }
  return text.substr(0, dot) + "." + std::to_string(n);
}

}  // namespace quillmesh
