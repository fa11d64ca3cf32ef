// The tray icon, as a StatusNotifierItem through libayatana-appindicator.
// Without a tray host it shows nothing and reports no error.

#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include <qm_common/files.hpp>
#include <qm_shell/paths.hpp>

#include "gtk_internal.hpp"

namespace qm::shell::detail {
namespace fs = std::filesystem;

namespace {

// The indicator takes icons by name from a theme folder, so the embedded PNG
// is written to one. Written under a temporary name and renamed, so a second
// instance never sees half a file.
std::optional<fs::path> write_icon(const AppConfig& config) {
  if (config.icon_png.empty()) return std::nullopt;
  auto base = app_runtime_dir(config.identifier);
  if (!base) return std::nullopt;
  const fs::path dir = *base / "tray";
  // Private like every folder of the app's: without a session runtime folder this is the data
  // folder, which holds the profiles.
  if (!files::create_private_dirs(dir)) return std::nullopt;
  std::error_code ec;
  const fs::path tmp = dir / ("tray-icon.png." + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(config.icon_png.data()),
              static_cast<std::streamsize>(config.icon_png.size()));
    if (!out) return std::nullopt;
  }
  fs::rename(tmp, dir / "tray-icon.png", ec);
  if (ec) return std::nullopt;
  return dir;
}

}  // namespace

void create_tray(Core& core, const TrayConfig& tray) {
  GtkWidget* menu = build_menu(core, tray.menu, std::string(), true);
  gtk_widget_show_all(menu);
  const auto icon_dir = write_icon(core.config);
  const std::string id = core.config.identifier.empty() ? "qm-shell" : core.config.identifier;
  // The indicator fetches the session bus asynchronously and may meet an already running tray
  // host before it has the connection (it then never registers). With the shared connection
  // made here first, and held for as long as the tray lives, its fetch finds it at once: a
  // shared connection whose last reference goes is closed and made anew on the next fetch.
  core.tray_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  AppIndicator* indicator = app_indicator_new(id.c_str(), icon_dir ? "tray-icon" : "application-x-executable",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (icon_dir) {
    // Without a tray host the indicator falls back to a status icon and looks for this folder in
    // the icon theme's search path; when the folder is not there, it reads past the end of that
    // list before adding the folder itself. Added here first, it is found within the list.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir->c_str());
    app_indicator_set_icon_theme_path(indicator, icon_dir->c_str());
  }
  if (!tray.title.empty()) app_indicator_set_title(indicator, tray.title.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  core.tray = indicator;
  core.tray_menu = menu;
}

void destroy_tray(Core& core) {
  if (core.tray != nullptr) {
    auto* indicator = static_cast<AppIndicator*>(core.tray);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator);
    core.tray = nullptr;
  }
  core.tray_menu = nullptr;  // owned by the indicator
  if (core.tray_bus != nullptr) {
    g_object_unref(core.tray_bus);
    core.tray_bus = nullptr;
  }
}

}  // namespace qm::shell::detail
