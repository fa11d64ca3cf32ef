#pragma once
// The program's fixed values and small file helpers shared by the launcher's modules.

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

// Reads a whole file as UTF-8 text, unchanged. A file that is not valid UTF-8 fails with the
// kind InvalidData.
qm::Result<std::string, IoError> read_text_file(const std::filesystem::path& path);

// Creates `dir` and its missing parents with the permission bits `mode` (before the umask).
// A path part that exists and is not a folder fails with NotADirectory.
qm::Result<qm::Unit, IoError> create_private_dirs(const std::filesystem::path& dir, unsigned mode = 0700);

}  // namespace quillmesh_marjoram
