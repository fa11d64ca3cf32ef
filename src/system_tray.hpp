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

// Item clicks only; an unknown id is ignored. "Restart" and "Quit" stop the companion
// processes first; "Open" brings the main window forward.
void handle_system_tray_event(qm::shell::AppHandle app, const qm::shell::TrayEvent& event);

}  // namespace quillmesh_marjoram
