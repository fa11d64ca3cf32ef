#pragma once
// What the launch needs of any companion process (the keystore and the conductor): its output
// events as an ordered channel, the logging of that output, its environment, the error text of a
// companion that ended before it was ready.

#include <map>
#include <string>
#include <string_view>

#include <qm_common/log.hpp>
#include <qm_common/queue.hpp>
#include <qm_common/result.hpp>
#include <qm_common/task.hpp>
#include <qm_shell/process.hpp>

namespace quillmesh_marjoram {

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

// The environment of a companion whose log filter is `level`: the filter variable the
// companions read, set to the level's upper-case name.
std::map<std::string, std::string> companion_log_environment(qm::log::Level level);

}  // namespace quillmesh_marjoram
