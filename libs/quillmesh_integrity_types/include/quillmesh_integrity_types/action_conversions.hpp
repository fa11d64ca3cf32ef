#pragma once
// The failure of taking an action as a kind it is not.

#include <string>

namespace quillmesh_integrity_types {

// Carries a text of the producer's choosing, which only the debug text shows.
struct WrongActionError {
  std::string text;

  std::string display() const;  // always "Tried to unwrap an action to the wrong variant"
  std::string debug() const;    // WrongActionError("<text>")
  friend bool operator==(const WrongActionError&, const WrongActionError&) = default;
};
inline void debug_fmt(std::string& out, const WrongActionError& e) { out += e.debug(); }

}  // namespace quillmesh_integrity_types
