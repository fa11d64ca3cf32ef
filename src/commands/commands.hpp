#pragma once
// The command table: the one handler the shell hands every command a page invokes. It matches
// the name against the table in order; an unknown name is refused with "command <name> not
// found". `sign_zome_call` runs as a task on the program's run time; every other command runs
// to its end on the main thread.

#include <string_view>

namespace qm::shell {
class AppHandle;
struct Invocation;
class Responder;
}  // namespace qm::shell

namespace quillmesh_marjoram::commands {

void handle_command(qm::shell::AppHandle app, qm::shell::Invocation invocation, qm::shell::Responder responder);

// Whether an invocation comes from the main window's own page, the only one that may have
// zome calls signed: the packaged UI, not the launcher's profile page nor any other origin.
bool from_main_page(const qm::shell::Invocation& invocation);

}  // namespace quillmesh_marjoram::commands
