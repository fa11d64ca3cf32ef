#pragma once
// The main window's "Menu" items and the opening of the log folder.

#include <filesystem>
#include <optional>
#include <string>

namespace qm::shell {
class AppHandle;
class Window;
struct Output;
}  // namespace qm::shell

namespace quillmesh_marjoram {

// "version", "change_profile", "open_logs", "devtools", "restart" and "quit"; any other id is
// ignored. `window` is the window whose menu was used.
void handle_menu_event(qm::shell::AppHandle app, qm::shell::Window window, const std::string& item_id);

// Opens the profile's log folder with the desktop's opener. Returns at once; a failure is
// logged at ERROR ("Error opening logs folder: " and why), success logs nothing.
void open_logs_folder(const qm::shell::AppHandle& app);
// The same with the opener at `opener` (an absolute path) and any folder.
void open_folder_with(const std::filesystem::path& opener, const std::filesystem::path& folder);

// Why the opener failed, as the log line gives it after "Error opening logs folder: ", or
// nothing when it succeeded.
std::optional<std::string> opener_failure(const qm::shell::Output& output);

}  // namespace quillmesh_marjoram
