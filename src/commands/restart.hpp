#pragma once
// The ways out of the running program: every one stops the keystore and the conductor first
// and waits (bounded) for them to end, so a new instance never meets the old ones.

#include <chrono>
#include <string_view>

namespace qm::shell {
class AppHandle;
}

namespace quillmesh_marjoram::commands {

inline constexpr std::string_view kRestartLogTarget = "quillmesh_marjoram::commands::restart";

// How long an exit waits for the companions to end after the kill signal.
inline constexpr std::chrono::milliseconds kCompanionStopBound{5000};

// Sends the kill signal to every companion process still running and waits until they have
// ended, at most kCompanionStopBound, then removes the keystore's temporary link. True when none
// is left.
bool stop_companions();

// Stops the companions, then starts the program again with the same arguments and ends this
// process with status 0.
[[noreturn]] void restart_app(const qm::shell::AppHandle& app);

// Stops the companions, then ends the process with status 0.
[[noreturn]] void quit_app(const qm::shell::AppHandle& app);

// The UI's `restart`: says so in the log (WARN), then restart_app.
[[noreturn]] void restart_command(const qm::shell::AppHandle& app);

}  // namespace quillmesh_marjoram::commands
