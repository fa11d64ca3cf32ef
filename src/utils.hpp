#pragma once
// The program's fixed values and small file helpers shared by the launcher's modules.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <qm_common/result.hpp>

#include "errors.hpp"

namespace quillmesh_marjoram {

// The packaged app: its id names the installed app, the log file and the window title.
inline constexpr std::string_view kAppId = "vintor";
inline constexpr std::string_view kProductName = "vintor";
inline constexpr std::string_view kVersion = "0.0.0";
// Names the per-user data, log, settings and runtime folders.
inline constexpr std::string_view kBundleIdentifier = "vintor.with-unique-identifier.in-reverse-domain-notation";

// Log targets: the program's package name and its modules.
inline constexpr std::string_view kLogTarget = "quillmesh_marjoram";
inline constexpr std::string_view kFilesystemLogTarget = "quillmesh_marjoram::filesystem";

// Opens a regular file with the open(2) `flags` (and `mode` when it creates one), close-on-exec,
// and gives its descriptor. Never waits: a folder fails as the system says ("Is a directory"),
// anything else that is not a regular file (a FIFO, a socket, a device) with the kind
// InvalidInput.
qm::Result<int, IoError> open_regular_file(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Reads a whole file as UTF-8 text, unchanged. A file that is not valid UTF-8 fails with the
// kind InvalidData; a file longer than `max_bytes` is read no further and fails with the kind
// FileTooLarge. Only a regular file is read (see open_regular_file).
qm::Result<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                                std::size_t max_bytes = SIZE_MAX);

// Overwrites every byte a text owns (a passphrase's copy) and empties it.
void wipe_text(std::string& text);

// The length in bytes of the control character that starts at `at` in UTF-8 `text`: 1 for
// U+0000 to U+001F and U+007F, 2 for U+0080 to U+009F, 0 when none starts there.
std::size_t control_character_size(std::string_view text, std::size_t at);

// Creates `dir` and its missing parents with the permission bits `mode` (before the umask).
// A path part that exists and is not a folder fails with NotADirectory.
qm::Result<qm::Unit, IoError> create_private_dirs(const std::filesystem::path& dir, unsigned mode = 0700);

}  // namespace quillmesh_marjoram
