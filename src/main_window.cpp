#include "main_window.hpp"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include <qm_common/log.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/menu.hpp>

#include "shared_state.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {

namespace {

// The main window's own submenu, after the default application menu; the window-menu handler
// dispatches on these ids.
struct MenuRow {
  std::string_view id;
  std::string_view label;
};
constexpr MenuRow kMenuRows[] = {
    {"version", "Version"},
    {"change_profile", "Change Profile"},
    {"open_logs", "Open Logs"},
    {"devtools", "Open DevTools"},
    {"restart", "Restart"},
    {"quit", "Quit"},
};
constexpr std::string_view kMenuTitle = "Menu";

constexpr int kMainWidth = 1400;
constexpr int kMainHeight = 880;
constexpr std::string_view kMainPage = "index.html";

constexpr std::string_view kProfilePage = "marjoram_assets/profiles.html";
constexpr std::string_view kProfileTitle = "Change Profile";
constexpr int kProfileWidth = 580;
constexpr int kProfileHeight = 400;

// The zoom level is the body's CSS zoom as a whole percentage ("110%"); the wheel changes it
// by 10 within 30..500 while Control is held. The window's own handler properties are used,
// so a page's handlers there give way to these.
constexpr std::string_view kZoomScript = R"JS((function () {
  var STEP = 10, MIN = 30, MAX = 500;
  function current() {
    var text = document.body.style.zoom;
    if (text === '') return 100;
    var value = parseInt(text.slice(0, -1), 10);
    // A zoom the page set in another form counts as no zoom rather than a jump to a bound.
    return isNaN(value) ? 100 : value;
  }
  function set(value) {
    document.body.style.zoom = value + '%';
  }
  function zoomIn(step) {
    var value = current() + Math.round(step);
    set(value < MAX ? value : MAX);
  }
  function zoomOut(step) {
    var value = current() - Math.round(step);
    set(value > MIN ? value : MIN);
  }
  function onWheel(event) {
    if (!document.body) return;
    if (event.deltaY > 0) zoomOut(STEP);
    else if (event.deltaY < 0) zoomIn(STEP);
  }
  window.onkeydown = function (event) {
    if (event.key === 'Control') window.onwheel = onWheel;
  };
  window.onkeyup = function (event) {
    if (event.key === 'Control') window.onwheel = null;
  };
})();)JS";

qm::shell::Menu main_window_menu() {
  qm::shell::Menu menu = qm::shell::default_app_menu(kProductName);
  qm::shell::Submenu own{std::string(kMenuTitle), {}};
  for (const MenuRow& row : kMenuRows) {
    own.entries.emplace_back(qm::shell::MenuItem{std::string(row.id), std::string(row.label)});
  }
  menu.submenus.push_back(std::move(own));
  return menu;
}

// Shows, restores and focuses the window `label`; false when there is none.
bool bring_forward(const qm::shell::AppHandle& app, std::string_view label) {
  auto window = app.get_window(label);
  if (!window) return false;
  // A window that closed meanwhile refuses these; there is nothing left to bring forward.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
  return true;
}

}  // namespace

std::string environment_script(std::uint16_t app_port, std::uint16_t admin_port) {
  return "window.__QM_LAUNCHER_ENV__ = { 'APP_INTERFACE_PORT': " + std::to_string(app_port) +
         ", 'ADMIN_INTERFACE_PORT': " + std::to_string(admin_port) + ", 'INSTALLED_APP_ID': '" +
         std::string(kAppId) + "' }";
}

std::string_view zoom_script() { return kZoomScript; }

bool bring_main_window_forward(const qm::shell::AppHandle& app) { return bring_forward(app, kMainWindowLabel); }

qm::shell::Window build_main_window(AppFileSystem fs, const qm::shell::AppHandle& app, std::uint16_t app_port,
                                    std::uint16_t admin_port) {
  qm::shell::WindowConfig config;
  config.label = std::string(kMainWindowLabel);
  config.url = std::string(kMainPage);
  config.width = kMainWidth;
  config.height = kMainHeight;
  config.resizable = true;
  config.title = std::string(kAppId);
  config.data_directory = fs.profile_data_dir();
  config.menu = main_window_menu();
  config.initialization_scripts = {environment_script(app_port, admin_port), std::string(kZoomScript)};
  auto window = app.create_window(std::move(config));
  if (window) return std::move(*window);
  if (auto open = app.get_window(kMainWindowLabel)) return std::move(*open);
  const std::string message = "Could not open the main window: " + window.error().debug();
  qm::log::error(kLogTarget, message);
  throw std::runtime_error(message);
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
    // Already logged where it failed; the program stays in the tray and can try again.
  }
}

qm::Result<qm::Unit, qm::shell::Error> open_profile_settings(const qm::shell::AppHandle& app) {
  if (bring_forward(app, kProfileWindowLabel)) return qm::Unit{};
  qm::shell::WindowConfig config;
  config.label = std::string(kProfileWindowLabel);
  config.url = std::string(kProfilePage);
  config.title = std::string(kProfileTitle);
  config.width = kProfileWidth;
  config.height = kProfileHeight;
  config.centered = true;
  config.minimizable = false;
  // A refused window shows nothing; opening the profile window still counts as done.
  (void)app.create_window(std::move(config));
  return qm::Unit{};
}

}  // namespace quillmesh_marjoram
