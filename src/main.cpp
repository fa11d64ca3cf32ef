// vintor-launcher: describes the application to the desktop shell, builds it (the start-up
// hook runs as the build's last step) and hands the main thread to the event loop.

#include <cstdio>
#include <string>

#include <qm_assets/launcher_assets.hpp>
#include <qm_assets/launcher_icons.hpp>
#include <qm_common/log.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/commands.hpp>

#include "commands/commands.hpp"
#include "lifecycle.hpp"
#include "menu.hpp"
#include "startup.hpp"
#include "system_tray.hpp"
#include "utils.hpp"

namespace {

using namespace quillmesh_marjoram;

qm::shell::AppConfig app_config() {
  qm::shell::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kBundleIdentifier);
  if (const qm::shell::Asset* icon = qm::shell::embedded::launcher_icons().find("32x32.png")) {
    if (auto png = icon->contents()) config.icon_png = std::move(*png);
  }
  return config;
}

}  // namespace

int main() {
  // Until the profile's log file exists, records go nowhere: the standard streams carry only
  // the lines that start-up writes to them itself.
  qm::log::set_sink(nullptr);

  StartupReport report;
  qm::shell::AppBuilder builder;
  builder.on_menu_event(handle_menu_event);
  builder.tray(system_tray());
  builder.on_tray_event(handle_system_tray_event);
  builder.commands(commands::handle_command);
  builder.setup([&report](qm::shell::AppHandle app) { return setup(app, report); });

  auto app = builder.build(app_config(), qm::shell::embedded::launcher_assets());
  if (!app) {
    if (report.command_line_error) {
      std::fprintf(stderr, "Error building the app: %s\n", report.command_line_error->c_str());
      return 2;
    }
    const std::string message = "Error building the app: " + app.error().debug();
    qm::log::error(kLogTarget, message);
    // Without a log file the failure would leave no trace at all.
    if (!report.logs_ready) std::fprintf(stderr, "%s\n", message.c_str());
    // Status 0 all the same: a failed build has always ended the program that way, and what
    // starts it may rely on that. Only a start-up stopped by a fatal error ends with 101 (and a
    // refused command line with the parser's status).
    return 0;
  }
  const int code = app->run(handle_run_event);
  forget_runtime_at_exit();
  return code;
}
