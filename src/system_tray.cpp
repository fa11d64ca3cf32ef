/*
 * Builds the tray menu of three items around one separator and routes clicks on its items by id to
 * the main-window opener or to the restart and quit commands. Other event kinds and unknown ids do
 * nothing.
 */
#include "system_tray.hpp"

#include <qm_shell/app.hpp>

#include "commands/restart.hpp"
#include "main_window.hpp"

namespace quillmesh_marjoram {

using qm::shell::MenuItem;
using qm::shell::Separator;

qm::shell::TrayConfig system_tray() {
  qm::shell::TrayConfig tray;
  tray.menu = {MenuItem{"open", "Open"}, MenuItem{"restart", "Restart"}, Separator{}, MenuItem{"quit", "Quit"}};
  return tray;
}

void handle_system_tray_event(qm::shell::AppHandle app, const qm::shell::TrayEvent& event) {
  if (event.kind != qm::shell::TrayEvent::Kind::MenuItemClick) return;
  if (event.id == "open") {
    open_main_window(app);
  } else if (event.id == "restart") {
    commands::restart_app(app);
  } else if (event.id == "quit") {
    commands::quit_app(app);
  }
}

}  // namespace quillmesh_marjoram
