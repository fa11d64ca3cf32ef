/*
 * Gives fixed lowercase text for each WaitError and TryError code, and "?" for any value that
 * matches none of the listed enumerators.
 */
#include "qm_common/wait.hpp"

namespace qm::async {

std::string_view to_string(WaitError e) noexcept {
  switch (e) {
    case WaitError::Closed: return "closed";
    case WaitError::TimedOut: return "timed out";
    case WaitError::Stopped: return "stopped";
  }
  return "?";
}

std::string_view to_string(TryError e) noexcept {
  switch (e) {
    case TryError::Empty: return "empty";
    case TryError::Full: return "full";
    case TryError::Closed: return "closed";
  }
  return "?";
}

}  // namespace qm::async
