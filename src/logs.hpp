#pragma once
// The profile's log file: one file per profile, "vintor.log" in its log folder, collecting every
// record at INFO and above from every module, one line per record:
//   [2024-03-05T14:07:09.123456+01:00] INFO - message
// The file is only ever appended to, across runs.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include <qm_common/log.hpp>
#include <qm_common/result.hpp>

#include "filesystem.hpp"

namespace quillmesh_marjoram {

// The log file of a profile: `profile_log_dir` / "vintor.log".
std::filesystem::path log_file_path(const AppFileSystem& fs);

// Installs the log file as the process-wide log sink with the INFO threshold. Creates the
// missing folders (0700) and the file (0600) first. Once per process: a second call fails.
// Errors: "Could not build log config: " and the I/O error's debug form when the folder or the
// file cannot be made; "Could not init log config: " when a log file is already installed.
qm::Result<qm::Unit, std::string> setup_logs(AppFileSystem fs);

// The local time of `ts` in ISO 8601 with the local UTC offset; the fraction of the second has
// 3, 6 or 9 digits as needed, none when it is zero: 2024-03-05T14:07:09.123456+01:00.
std::string format_log_time(const timespec& ts);

// One line of the file: "[" time "] " level " - " message "\n".
std::string format_log_line(const timespec& ts, qm::log::Level level, std::string_view message);

}  // namespace quillmesh_marjoram
