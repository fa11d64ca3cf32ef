#pragma once
// The application core behind AppHandle and Window, shared by the GTK
// translation units (app.cpp, tray.cpp). Never included by public headers.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include <qm_shell/app.hpp>

namespace qm::shell::detail {

struct Core;

// What a menu item reports when activated; kept on the item's widget under kItemDataKey.
struct ItemData {
  std::weak_ptr<Core> core;
  std::string window_label;
  std::string id;
  MenuRole role = MenuRole::Custom;
  bool tray = false;
};
inline constexpr const char* kItemDataKey = "qm-item";

struct WindowRec {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* menubar = nullptr;
  // The URL of the document last committed in the view. The view's own URL moves
  // on as soon as a navigation starts, while the old document may still send.
  std::string committed_url;
};

struct Core : std::enable_shared_from_this<Core> {
  AppConfig config;
  AssetSet assets;
  MenuEventHandler on_menu;
  TrayEventHandler on_tray;
  CommandHandler commands;
  RunCallback run_callback;
  StateRegistry state;

  std::map<std::string, std::unique_ptr<WindowRec>, std::less<>> windows;
  std::map<std::string, WebKitWebContext*> contexts;  // by data folder ("" = default)
  std::unique_ptr<SingleInstance> guard;

  GMainLoop* loop = nullptr;
  bool running = false;
  int exit_code = 0;

  void* tray = nullptr;  // the indicator, owned by tray.cpp
  GtkWidget* tray_menu = nullptr;
  GDBusConnection* tray_bus = nullptr;  // held for the indicator (tray.cpp)

  ~Core();

  static std::shared_ptr<Core> of(const Window& w) { return w.core_; }
  static std::shared_ptr<Core> of(const AppHandle& a) { return a.core_; }

  AppHandle handle() { return AppHandle(shared_from_this()); }
  Window window(std::string label) { return Window(shared_from_this(), std::move(label)); }
  WindowRec* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Result<Window, Error> create_window(WindowConfig config);
  Result<WebKitWebContext*, Error> context_for(const std::optional<std::filesystem::path>& dir);
  void quit(int code);
  void deliver(RunEvent& event);
};

// A GtkMenu (or, with `bar`, a GtkMenuBar of the submenus) whose custom items
// report to the window menu handler of `window_label`, or to the tray handler
// when `tray` is set.
GtkWidget* build_menu(Core& core, const std::vector<MenuEntry>& entries, const std::string& window_label, bool tray);
GtkWidget* build_menu_bar(Core& core, const Menu& menu, const std::string& window_label);

void create_tray(Core& core, const TrayConfig& tray);
void destroy_tray(Core& core);

bool on_main_thread();
void post_to_main(std::function<void()> fn);

}  // namespace qm::shell::detail
