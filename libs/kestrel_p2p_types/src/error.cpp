/*
 * Renders the error kinds as a display text and a debug text. Other passes its two stored texts
 * through, and TimedOut's text shows only in the debug form, quoted.
 */
#include "kestrel_p2p_types/error.hpp"

#include "quillmesh_serialized_bytes/text.hpp"

namespace kestrel_p2p_types {

std::string KestrelErrorKind::display() const {
  switch (kind) {
    case Kind::Unit: return "Unit";
    case Kind::TimedOut: return "Operation timed out";
    case Kind::Closed: return "This object is closed, calls on it are invalid.";
    case Kind::Unauthorized: return "Unauthorized";
    case Kind::Other: return other.display;
  }
  // Reached only for a kind value outside the enum, which falls back to "Unit".
  return "Unit";
}

std::string KestrelErrorKind::debug() const {
  switch (kind) {
    case Kind::Unit: return "Unit";
    case Kind::TimedOut: return "TimedOut(" + quillmesh_serialized_bytes::debug_str(timed_out) + ")";
    case Kind::Closed: return "Closed";
    case Kind::Unauthorized: return "Unauthorized";
    case Kind::Other: return "Other(" + other.debug + ")";
  }
  return "Unit";
}

}  // namespace kestrel_p2p_types
