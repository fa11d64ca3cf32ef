#pragma once
// The desktop application: a builder with the program's configuration, windows
// with web views on embedded pages, menus, a tray icon, commands from pages,
// shared state and the event loop on the main thread.
//
// Everything here is used from the main thread unless a comment says otherwise.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qm_common/result.hpp>
#include <qm_shell/assets.hpp>
#include <qm_shell/error.hpp>
#include <qm_shell/menu.hpp>
#include <qm_shell/single_instance.hpp>
#include <qm_shell/state.hpp>

namespace qm::shell {

struct Invocation;
class Responder;

namespace detail {
struct Core;
}

struct AppConfig {
  std::string product_name;  // default window title
  std::string version;
  std::string identifier;    // names the app's data, log and runtime folders
  std::vector<unsigned char> icon_png;  // PNG: the default window icon and the tray icon
};

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // an embedded page, served under the app URL
  std::string title;               // empty: the product name
  int width = 800;                 // inner size, logical pixels
  int height = 600;
  bool resizable = true;
  bool minimizable = true;
  bool centered = false;
  std::optional<Menu> menu;
  // The web view's data folder (storage, cache); without one the app's default.
  std::optional<std::filesystem::path> data_directory;
  // Run at document start of every page load, in this order, before the
  // page's own scripts.
  std::vector<std::string> initialization_scripts;
};

// A window named by its label. Operations on a window that has closed give
// Error::Kind::NotFound.
class Window {
 public:
  const std::string& label() const { return label_; }
  Result<std::string, Error> url() const;
  Result<Unit, Error> show() const;
  Result<Unit, Error> unminimize() const;
  Result<Unit, Error> set_focus() const;
  Result<Unit, Error> open_devtools() const;
  Result<Unit, Error> close() const;
  // A message dialog with one OK button, attached to this window; returns at once.
  Result<Unit, Error> message_dialog(const std::string& title, const std::string& text) const;

 private:
  friend struct detail::Core;
  Window(std::shared_ptr<detail::Core> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  std::shared_ptr<detail::Core> core_;
  std::string label_;
};

struct TrayConfig {
  std::vector<MenuEntry> menu;  // items, separators, submenus
  std::string title;            // optional text beside the icon
};

struct TrayEvent {
  enum class Kind { MenuItemClick };
  Kind kind = Kind::MenuItemClick;
  std::string id;
};

class RunEvent {
 public:
  enum class Kind {
    WindowClosed,   // window_label has closed
    ExitRequested,  // the last window closed; prevent_exit() keeps the loop running
    Exit,           // the event loop has ended; run() returns next
  };
  RunEvent(Kind kind, std::string window_label = {}, int exit_code = 0)
      : kind_(kind), window_label_(std::move(window_label)), exit_code_(exit_code) {}
  Kind kind() const { return kind_; }
  const std::string& window_label() const { return window_label_; }
  int exit_code() const { return exit_code_; }
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::string window_label_;
  int exit_code_ = 0;
  bool prevented_ = false;
};

// A cheap, copyable handle of the running application.
class AppHandle {
 public:
  const AppConfig& config() const;
  const AssetSet& assets() const;
  // The app URL of an embedded file: "app://localhost/" + path.
  std::string app_url(std::string_view path) const;
  // True when `url` is a page of the embedded assets.
  static bool is_app_url(std::string_view url);

  // InvalidInput when the label is empty or taken.
  Result<Window, Error> create_window(WindowConfig config) const;
  std::optional<Window> get_window(std::string_view label) const;

  // Shared state by type (usable from any thread).
  StateRegistry& state() const;
  template <class T>
  bool manage(T value) const {
    return state().manage<T>(std::move(value));
  }
  template <class T>
  T* try_state() const {
    return state().template try_get<T>();
  }

  // The single-instance guard for this app (lock and socket in
  // app_runtime_dir). When another instance runs, this process hands it its
  // command line and exits with status 0. The handler runs on the main thread.
  using SecondInstanceHandler =
      std::function<void(AppHandle, std::vector<std::string> args, std::string cwd)>;
  Result<Unit, Error> register_single_instance(SecondInstanceHandler handler) const;

  // Runs `fn` on the main thread: at once when called there, else from the
  // event loop. Usable from any thread.
  void run_on_main_thread(std::function<void()> fn) const;

  // Starts the program again with the same command line (detached, same
  // environment, folder and standard streams) and ends this process with
  // status 0. No exit event; companion processes are not touched.
  [[noreturn]] void restart() const;
  // Ends the process with `status` at once. No exit event.
  [[noreturn]] void exit(int status) const;

 private:
  friend struct detail::Core;
  friend class App;
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

using CommandHandler = std::function<void(AppHandle, Invocation, Responder)>;
using MenuEventHandler = std::function<void(AppHandle, Window, const std::string& item_id)>;
using TrayEventHandler = std::function<void(AppHandle, const TrayEvent&)>;
// The start-up hook's error is any text (for example a debug form); the build
// fails with Error::Kind::Setup carrying it.
using SetupHook = std::function<Result<Unit, std::string>(AppHandle)>;
using RunCallback = std::function<void(AppHandle, RunEvent&)>;

class App {
 public:
  AppHandle handle() const { return AppHandle(core_); }
  // Runs the event loop until it ends (the last window closed and the exit was
  // not prevented, or SIGINT/SIGTERM/SIGHUP), delivering the Exit event last;
  // returns the exit status (128 + signal number after a signal).
  int run(RunCallback callback);

 private:
  friend class AppBuilder;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

class AppBuilder {
 public:
  AppBuilder& on_menu_event(MenuEventHandler handler);
  AppBuilder& tray(TrayConfig tray);
  AppBuilder& on_tray_event(TrayEventHandler handler);
  AppBuilder& commands(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);

  // Opens the display, creates the tray icon and then runs the start-up hook.
  Result<App, Error> build(AppConfig config, AssetSet assets);

 private:
  MenuEventHandler on_menu_;
  std::optional<TrayConfig> tray_;
  TrayEventHandler on_tray_;
  CommandHandler commands_;
  SetupHook setup_;
};

}  // namespace qm::shell
