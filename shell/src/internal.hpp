#pragma once
// Pieces shared between the shell's own translation units.

#include <qm_common/result.hpp>
#include <qm_shell/error.hpp>

namespace qm::shell::detail {

// Starts /proc/self/exe with this process's command line, detached (not
// registered as a companion child, never waited for).
Result<Unit, Error> spawn_self_detached();

}  // namespace qm::shell::detail
