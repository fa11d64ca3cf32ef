/*
 * Runs the main window's menu items and opens the profile's log folder. A menu event's id is
 * matched against a constant table of id and handler pairs, and the matching handler gets the app
 * and the window. Opening the logs finds the desktop's opener and starts it without waiting. When
 * the opener ends, opener_failure turns a failed run into text built from its exit status and its
 * trimmed standard error, and that text is logged under the logs target.
 */
#include "menu.hpp"

#include <string.h>

#include <string_view>

#include <qm_common/log.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/process.hpp>

#include "commands/log.hpp"
#include "commands/restart.hpp"
#include "filesystem.hpp"
#include "main_window.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {
namespace fs = std::filesystem;
using commands::kLogsLogTarget;

namespace {

constexpr std::string_view kOpenLogsFailure = "Error opening logs folder: ";

// How a finished process ended, as people read it: "exit status: 2", "signal: 9 (SIGKILL)".
std::string exit_status_text(const qm::shell::Terminated& status) {
  // An exit code takes precedence over a signal; with neither, the text is "exit status: unknown".
  if (status.code) return "exit status: " + std::to_string(*status.code);
  if (status.signal) {
    std::string text = "signal: " + std::to_string(*status.signal);
    // sigabbrev_np gives the name without "SIG", or null for a number it does not know, so the
    // suffix is added only for known signals: 9 gives "signal: 9 (SIGKILL)".
    if (const char* name = ::sigabbrev_np(*status.signal)) text += std::string(" (SIG") + name + ")";
    return text;
  }
  return "exit status: unknown";
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // A view of nothing but whitespace returns empty at the check above; for " x\n", first is 1 and
  // the last non-space is 1, so the length is 1 - 1 + 1 = 1.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

void show_version(const qm::shell::AppHandle& app, const qm::shell::Window& window) {
  (void)window.message_dialog(std::string(kAppId), "Version " + app.config().version);
}

void change_profile(const qm::shell::AppHandle& app, const qm::shell::Window&) { (void)open_profile_settings(app); }

void open_logs(const qm::shell::AppHandle& app, const qm::shell::Window&) { open_logs_folder(app); }

void open_devtools(const qm::shell::AppHandle&, const qm::shell::Window& window) { (void)window.open_devtools(); }

void restart(const qm::shell::AppHandle& app, const qm::shell::Window&) { commands::restart_app(app); }

void quit(const qm::shell::AppHandle& app, const qm::shell::Window&) { commands::quit_app(app); }

struct Item {
  std::string_view id;
  void (*run)(const qm::shell::AppHandle&, const qm::shell::Window&);
};

// In menu order.
constexpr Item kItems[] = {
    {"version", show_version}, {"change_profile", change_profile}, {"open_logs", open_logs},
    {"devtools", open_devtools}, {"restart", restart},              {"quit", quit},
};

}  // namespace

void handle_menu_event(qm::shell::AppHandle app, qm::shell::Window window, const std::string& item_id) {
  for (const Item& item : kItems) {
    // The first matching id wins; an id with no match falls through the loop and nothing happens.
    if (item_id == item.id) return item.run(app, window);
  }
}

std::optional<std::string> opener_failure(const qm::shell::Output& output) {
  if (output.success()) return std::nullopt;
  // The opener's own name stays "open" in the text, whatever program opened the folder.
  std::string text = "command 'open' did not execute successfully; " + exit_status_text(output.status);
  // Standard error is added only when something is left after trimming, so a blank stream adds no
  // empty section.
  if (const std::string_view err = trimmed(output.stderr_text); !err.empty()) {
    text += "\ncommand stderr:\n";
    text += err;
  }
  return text;
}

void open_folder_with(const fs::path& opener, const fs::path& folder) {
  auto command = qm::shell::Command::at_path(opener);
  // A failure to resolve the opener's path is logged with the same generic "IO error" reason as a
  // failure to run it.
  if (!command) {
    qm::log::error(kLogsLogTarget, kOpenLogsFailure, "IO error");
    return;
  }
  // The folder goes as one argument, never through a shell; the opener may take its time, so
  // the caller does not wait for it.
  command->arg(folder.string()).output_detached([](qm::Result<qm::shell::Output, qm::shell::Error> result) {
    // An error result means the process could not be run or read, so no exit status exists;
    // otherwise opener_failure decides from the status whether anything is logged.
    if (!result) {
      qm::log::error(kLogsLogTarget, kOpenLogsFailure, "IO error");
    } else if (auto failure = opener_failure(*result)) {
      qm::log::error(kLogsLogTarget, kOpenLogsFailure, *failure);
    }
  });
}

void open_logs_folder(const qm::shell::AppHandle& app) {
  const auto* fs = app.try_state<AppFileSystem>();
  // Without a registered AppFileSystem there is no folder to open, and the call returns without
  // logging.
  if (fs == nullptr) return;
  auto opener = qm::shell::desktop_opener();
  if (!opener) {
    qm::log::error(kLogsLogTarget, kOpenLogsFailure, "IO error");
    return;
  }
  open_folder_with(*opener, fs->profile_log_dir());
}

}  // namespace quillmesh_marjoram
