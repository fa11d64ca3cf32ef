#pragma once
// The UI's `log` command: a page's text as an INFO line of the profile's log file.

#include <string_view>

namespace quillmesh_marjoram::commands {

// The log target of the lines pages send and of the log folder's failures.
inline constexpr std::string_view kLogsLogTarget = "quillmesh_marjoram::logs";

// Logs "[vintor UI] " followed by `text`, at INFO, as one line: the text's control characters
// (line ends among them) and backslashes are escaped as in debug texts ("\n", "\u{1b}", "\\").
void log_from_ui(std::string_view text);

}  // namespace quillmesh_marjoram::commands
