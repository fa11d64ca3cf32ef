#pragma once
// The start-up hook: run once by the shell, on the main thread, as the last step of building the
// application. It picks the profile, builds its folder set, sets up the log file, registers the
// folder set as shared state, runs the launch (keystore, conductor, app installation) on the
// program's async run time, registers the keystore client and the conductor's ports, and opens
// the main window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qm_common/result.hpp>

namespace qm::shell {
class AppHandle;
}

namespace quillmesh_marjoram {

// The status of a start-up stopped by a fatal error.
inline constexpr int kFatalExitStatus = 101;

// What the hook leaves for `main` when the build fails.
struct StartupReport {
  // The parser's message when the command line was refused.
  std::optional<std::string> command_line_error;
  // Whether the log file took over from the standard streams.
  bool logs_ready = false;
};

// The error line for a name given with --profile, or nothing when the name is accepted.
std::optional<std::string> command_line_profile_refusal(std::string_view name);

// The start-up hook. A refused profile name, a profile that another run holds, an app folder of
// another user, an unreadable settings file and a failed launch stop the process (status 101; a
// failed launch stops the companions it started first); other failures are returned as the
// debug form of their error.
qm::Result<qm::Unit, std::string> setup(qm::shell::AppHandle app, StartupReport& report);

// Ends start-up with status 101, `report` on the standard error stream.
[[noreturn]] void stop_startup(const qm::shell::AppHandle& app, std::string_view report);

// A later launch of the program without --profile: its arguments and folder are not used; it
// brings the main window forward, or opens it again when it was closed.
void on_second_instance(qm::shell::AppHandle app, std::vector<std::string> args, std::string cwd);

}  // namespace quillmesh_marjoram
