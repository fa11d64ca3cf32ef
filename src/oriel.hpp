#pragma once
// The keystore companion: its first initialisation, its start through a temporary link to the
// profile's keystore folder, and its connection URL. Also the companion-process plumbing that
// the conductor's launch shares: output events as an ordered channel, the passphrase writer and
// the waits for a readiness line.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <qm_common/async.hpp>
#include <qm_common/log.hpp>
#include <qm_common/result.hpp>
#include <qm_common/url.hpp>
#include <qm_shell/process.hpp>

#include "errors.hpp"
#include "filesystem.hpp"

namespace quillmesh_marjoram {

inline constexpr std::string_view kKeystoreExecutable = "oriel-keystore-v0.3.0";
inline constexpr std::string_view kKeystoreConfigFile = "oriel-keystore-config.yaml";
inline constexpr std::string_view kOrielLogTarget = "quillmesh_marjoram::oriel";
inline constexpr std::string_view kOrielLinePrefix = "[ORIEL] ";

// The lines the keystore prints when a run is through, and the mark of a wrong passphrase.
inline constexpr std::string_view kKeystoreInitialized = "oriel-keystore init connection_url";
inline constexpr std::string_view kKeystoreRunning = "oriel-keystore running";
inline constexpr std::string_view kWrongPassphraseMark = "InternalSodium";

// The temporary link: "oriel." and 13 characters drawn uniformly from this alphabet.
inline constexpr std::string_view kLinkPrefix = "oriel.";
inline constexpr std::size_t kLinkIdLength = 13;
inline constexpr std::string_view kLinkIdAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// ----- companion processes -----

using CompanionEvents = qm::async::QueueReceiver<qm::shell::CommandEvent>;

// A started companion: its standard input, and its output events in the order they came. The
// channel ends after the termination event.
struct SpawnedCompanion {
  qm::shell::Child child;
  CompanionEvents events;
};

// Spawns `command` with its output events on a channel instead of a callback.
qm::Result<SpawnedCompanion, qm::shell::Error> spawn_companion(const qm::shell::Command& command);

// Where a companion's output goes in the log: its target, the prefix of its lines, and the
// level of its standard-error lines (standard output and the rest are info).
struct CompanionLog {
  std::string_view target;
  std::string_view prefix;
  qm::log::Level stderr_level;
};
void log_companion_event(const CompanionLog& log, const qm::shell::CommandEvent& event);
// Once a companion is up (or failed), its output only goes to the log, until it ends.
qm::async::Task<void> forward_companion_output(CompanionLog log, CompanionEvents events);

// The error text of a companion that ended before it was ready, with what it last said on its
// standard error stream: `text`, then " Its last error line: <line>" (after a "." that ends
// `text`; a long line cut), or `text` alone when it said nothing there.
std::string with_last_error_line(std::string text, std::string_view line);

// Overwrites every byte a text owns (a passphrase's copy) and empties it.
void wipe_text(std::string& text);

// The environment of a companion whose log filter is `level`: the filter variable the
// companions read, set to the level's upper-case name.
std::map<std::string, std::string> companion_log_environment(qm::log::Level level);

// ----- keystore -----

// A random id for the temporary link.
std::string random_link_id();
// Where the temporary link goes: $XDG_RUNTIME_DIR (a folder of this user alone) when it is set
// to an absolute path, else the system's temporary folder.
std::filesystem::path temporary_link_folder();

// Removes the temporary link of this run's keystore, once that keystore has ended (the companions
// were stopped); does nothing when there is none. Safe to call from any thread, more than once.
void remove_keystore_link();

// Removes the temporary links that earlier runs of this profile left behind (a run that was
// killed cannot remove its own): links in `link_folder` named as ours that point at the
// profile's keystore folder, unless a keystore of this profile still listens on its socket.
// Nothing else in the folder is touched, so another profile's running keystore keeps its link.
void remove_stale_keystore_links(const std::filesystem::path& link_folder, const std::filesystem::path& keystore_dir);

// The keystore configuration with every "connectionUrl:" line replaced by one whose URL goes
// through `link`: "unix://" + link + "/" + the text from the last "socket?" of those lines
// ("%", "?" and "#" of the link's path escaped), as the URL parser serialises it.
qm::Result<std::string, OrielKeystoreError> rewrite_keystore_config(std::string_view config_text,
                                                                    const std::filesystem::path& link);

// Reads the keystore's output until a standard-output line holds `awaited`. A standard-error
// line holding "InternalSodium" gives IncorrectPassword; the end of the output before either
// gives OtherError, naming the keystore's last standard-error line. Every event is logged on
// the way.
qm::async::Task<qm::Result<qm::Unit, OrielKeystoreError>> wait_for_keystore(const CompanionEvents& events,
                                                                           std::string_view awaited);

// Creates a new keystore in the profile's keystore folder ("init -p"); the passphrase goes on
// its standard input.
qm::async::Task<qm::Result<qm::Unit, OrielKeystoreError>> initialize_keystore(const AppFileSystem& fs,
                                                                             std::string_view passphrase);

// Removes links left by earlier runs of the profile, points the keystore's configuration at a new
// temporary link to its folder (removed by remove_keystore_link), starts the server ("server -p")
// there, waits until it runs, forwards its further output to the log, and returns the connection
// URL that the url run prints.
qm::async::Task<qm::Result<qm::url::Url, OrielKeystoreError>> launch_oriel_keystore_process(
    qm::log::Level log_level, const AppFileSystem& fs, std::string_view passphrase);

// ----- start-up timing -----

// A timing mark for the start-up benchmark: when QM_STARTUP_TRACE names a file, appends
// "<CLOCK_REALTIME ns> <name>" to it; otherwise does nothing.
void startup_mark(std::string_view name);

// Marks "begin <name>" now and "end <name>" when it goes. Spans named "wait.*" are time spent
// waiting on a companion.
class StartupSpan {
 public:
  explicit StartupSpan(std::string name);
  ~StartupSpan();
  StartupSpan(const StartupSpan&) = delete;
  StartupSpan& operator=(const StartupSpan&) = delete;

 private:
  std::string name_;
};

}  // namespace quillmesh_marjoram
