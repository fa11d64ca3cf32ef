#pragma once
// Restart and Quit, from the menus, the tray and the UI: both stop the keystore and the conductor
// first and wait (bounded) for them to end, so a new instance never meets the old ones (see
// lifecycle.hpp).

#include <string_view>

namespace qm::shell {
class AppHandle;
}

namespace quillmesh_marjoram::commands {

inline constexpr std::string_view kRestartLogTarget = "quillmesh_marjoram::commands::restart";

// Stops the companions, then starts the program again with the same arguments and ends this
// process with status 0.
[[noreturn]] void restart_app(const qm::shell::AppHandle& app);

// Stops the companions, then ends the process with status 0.
[[noreturn]] void quit_app(const qm::shell::AppHandle& app);

// The UI's `restart`: says so in the log (WARN), then restart_app.
[[noreturn]] void restart_command(const qm::shell::AppHandle& app);

}  // namespace quillmesh_marjoram::commands
