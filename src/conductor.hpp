#pragma once
// The conductor companion: its configuration file, its start with the passphrase on standard
// input, the watch of its output until it is ready or fails in one of the known ways, and the
// forwarding of its further output to the log.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <qm_common/log.hpp>
#include <qm_common/result.hpp>
#include <qm_common/task.hpp>
#include <qm_common/url.hpp>
#include <qm_shell/process.hpp>

#include "errors.hpp"
#include "filesystem.hpp"
#include "quillmesh_conductor_api/config.hpp"

namespace quillmesh_marjoram {

inline constexpr std::string_view kConductorExecutable = "quillmesh-v0.2.3-beta-rc.1";
inline constexpr std::string_view kConductorConfigFile = "conductor-config.yaml";
inline constexpr std::string_view kConductorLogTarget = "quillmesh_marjoram::conductor";
inline constexpr std::string_view kQuillmeshLinePrefix = "[QUILLMESH] ";
// The conductor's second log filter, for the zomes' own log.
inline constexpr std::string_view kZomeLogEnvVar = "ZOME_LOG";

// The network's fixed endpoints.
inline constexpr std::string_view kBootstrapServiceUrl = "https://bootstrap.quillmesh.org";
inline constexpr std::string_view kSignalServiceUrl = "wss://signal.quillmesh.org";

// What the conductor prints: readiness, and the marks of the start-up failures it can report.
inline constexpr std::string_view kConductorReady = "Conductor ready.";
inline constexpr std::string_view kPanicMarks[] = {"FATAL PANIC PanicInfo", "Well, this is embarrassing"};
inline constexpr std::string_view kInterfaceErrorMark =
    "Could not initialize Conductor from configuration: InterfaceError(WebsocketError(Io(Os";
inline constexpr std::string_view kAddressInUseMark = "Address already in use";
inline constexpr std::string_view kNotADatabaseMark =
    "DatabaseError(SqliteError(SqliteFailure(Error { code: NotADatabase, extended_code: 26 }, Some(\"file is not a "
    "database\"))))";
inline constexpr std::string_view kPanicEndMark = "Thank you kindly!";
inline constexpr std::string_view kAddressInUseText =
    "Could not initialize Conductor from configuration: Address already in use";
inline constexpr std::string_view kUnknownInitErrorText =
    "Unknown error when trying to initialize conductor. See log file for details.";
inline constexpr std::string_view kStillPendingText =
    "LaunchQuillmeshProcessState still pending after launching the quillmesh process.";

// A TCP port on the local machine that nothing uses right now, or the system's error text.
qm::Result<std::uint16_t, std::string> pick_unused_port();

// The two log filters of the conductor, both at `level`.
std::map<std::string, std::string> conductor_environment(qm::log::Level level);
// "-c", the configuration file, "-p".
std::vector<std::string> conductor_arguments(const std::filesystem::path& config_file);

// The configuration of this profile's conductor with one admin websocket interface.
quillmesh_conductor_api::ConductorConfig conductor_config(const AppFileSystem& fs, const qm::url::Url& keystore_url,
                                                          std::uint16_t admin_port);

struct WrittenConductorConfig {
  std::filesystem::path file;
  std::uint16_t admin_port = 0;
};
// Picks a new admin port and writes "conductor-config.yaml" in the conductor folder, whole.
qm::Result<WrittenConductorConfig, LaunchQuillmeshError> write_conductor_config(const AppFileSystem& fs,
                                                                                const qm::url::Url& keystore_url);

// What watching the conductor's output came to.
struct Pending {};
struct Success {};
using LaunchQuillmeshProcessState = std::variant<Pending, InitializeConductorError, Success>;

// Watches the conductor's output events one at a time (logging each) until it is ready or
// reports a known start-up failure.
class ConductorOutputWatch {
 public:
  // Takes the next event; true when the watch is over.
  bool take(const qm::shell::CommandEvent& event);
  const LaunchQuillmeshProcessState& state() const { return state_; }
  // The last standard-error line taken so far (empty when there was none).
  const std::string& last_error_line() const { return last_error_line_; }

 private:
  bool panic_seen_ = false;
  std::string last_error_line_;
  LaunchQuillmeshProcessState state_ = Pending{};
};

// Starts the conductor with the configuration file, writes the passphrase and a "\n" to it,
// watches its output until the watch is over and then forwards its output to the log. The
// child's standard input stays open while the returned handle lives.
qm::async::Task<qm::Result<qm::shell::Child, LaunchQuillmeshError>> launch_quillmesh_process(
    qm::log::Level log_level, std::filesystem::path config_file, std::string_view passphrase);

}  // namespace quillmesh_marjoram
