#pragma once
// The keystore companion: its first initialisation, its start through a temporary link to the
// profile's keystore folder (and the removal of that link), the wait for its readiness line, and
// its connection URL.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <qm_common/result.hpp>
#include <qm_common/task.hpp>
#include <qm_common/url.hpp>

#include "companion.hpp"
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

}  // namespace quillmesh_marjoram
