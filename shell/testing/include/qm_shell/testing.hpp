#pragma once
// Test-only control of a running application: drive menus, the tray and pages
// from code, list the windows, and wait for the event loop. Linked only into
// test programs (the library qm_shell_testing), never into the program itself.
// Main thread only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qm_common/result.hpp>
#include <qm_shell/app.hpp>

namespace qm::shell::testing {

// Generous bounds: they end a stuck test, they never measure speed.
inline constexpr std::chrono::milliseconds kDefaultBound = std::chrono::minutes(2);

// Activates the custom item `id` of the window's menu bar; false when absent.
bool activate_menu_item(const Window& window, std::string_view id);
// Activates the custom item `id` of the tray menu; false when absent.
bool activate_tray_item(const AppHandle& app, std::string_view id);
// The labels of the open windows, sorted.
std::vector<std::string> window_labels(const AppHandle& app);

// The window's menu bar read back from its widgets (titles, labels, ids, roles and
// separators); nothing when the window is gone or has no menu bar.
std::optional<Menu> menu_bar(const Window& window);

// What the window system was asked for and what it shows of a window.
struct WindowFacts {
  std::string title;
  int width = 0;  // the inner size asked for, logical pixels
  int height = 0;
  bool resizable = false;
  bool centered = false;
  bool minimizable = false;  // the window manager is not told to withhold minimizing
  bool shown = false;        // mapped and not minimized
  bool minimized = false;    // iconified, as a window taken off the screen from outside is
  bool active = false;       // holds the input focus
  std::string data_directory;  // the web view's data folder
};
std::optional<WindowFacts> window_facts(const Window& window);

// Runs the event loop (nested when it already runs) until `done` holds or
// `bound` has passed; returns done().
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds bound = kDefaultBound);

// Runs `body` as the body of an async function in the window's current page
// and runs the event loop until it settles: its value as JSON text ("null" for
// undefined), or Err with the text of what it threw (or why it could not run,
// or that another page came in before it settled).
Result<std::string, std::string> evaluate_script(const Window& window, std::string_view body,
                                                 std::chrono::milliseconds bound = kDefaultBound);

}  // namespace qm::shell::testing
