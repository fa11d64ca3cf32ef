#pragma once
// The tray icon's menu and what its items do.

namespace qm::shell {
class AppHandle;
struct TrayConfig;
struct TrayEvent;
}  // namespace qm::shell

namespace quillmesh_marjoram {

// "Open", "Restart", a separator, "Quit" (ids "open", "restart", "quit").
qm::shell::TrayConfig system_tray();

// Item clicks only; an unknown id is ignored. "Open" brings the main window forward, or builds
// it again with the ports of this run when it was closed; "Restart" and "Quit" stop the
// companion processes first.
void handle_system_tray_event(qm::shell::AppHandle app, const qm::shell::TrayEvent& event);

}  // namespace quillmesh_marjoram
