#include "system_tray.hpp"

#include <qm_shell/app.hpp>
#include <qm_shell/process.hpp>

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
    bring_main_window_forward(app);
  } else if (event.id == "restart") {
    qm::shell::kill_all_children();
    app.restart();
  } else if (event.id == "quit") {
    qm::shell::kill_all_children();
    app.exit(0);
  }
}

}  // namespace quillmesh_marjoram
