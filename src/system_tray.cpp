#include "system_tray.hpp"

#include <exception>

#include <qm_shell/app.hpp>

#include "commands/restart.hpp"
#include "filesystem.hpp"
#include "main_window.hpp"
#include "shared_state.hpp"

namespace quillmesh_marjoram {

using qm::shell::MenuItem;
using qm::shell::Separator;

qm::shell::TrayConfig system_tray() {
  qm::shell::TrayConfig tray;
  tray.menu = {MenuItem{"open", "Open"}, MenuItem{"restart", "Restart"}, Separator{}, MenuItem{"quit", "Quit"}};
  return tray;
}

void open_main_window(const qm::shell::AppHandle& app) {
  if (bring_main_window_forward(app)) return;
  const auto* fs = app.try_state<AppFileSystem>();
  const auto* ports = app.try_state<InterfacePorts>();
  if (fs == nullptr || ports == nullptr) return;
  // The same environment as the first window: this run's conductor, this profile's folders.
  try {
    build_main_window(*fs, app, ports->app_interface_port, ports->admin_interface_port);
  } catch (const std::exception&) {
    // Already logged where it failed; the program stays in the tray and "Open" can try again.
  }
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
