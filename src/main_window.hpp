#pragma once
// The launcher's two windows: the main window (label "main") on the packaged UI, and the
// "Change Profile" window (label "change_profile") on the launcher's own page.

#include <cstdint>
#include <string>
#include <string_view>

#include <qm_common/result.hpp>
#include <qm_shell/app.hpp>

#include "filesystem.hpp"

namespace quillmesh_marjoram {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kProfileWindowLabel = "change_profile";

// The script that hands the packaged UI the conductor's ports and the installed app id as
// `window.__QM_LAUNCHER_ENV__`, before any page script runs.
std::string environment_script(std::uint16_t app_port, std::uint16_t admin_port);

// The main window's zoom script: the mouse wheel zooms the page while Control is held.
std::string_view zoom_script();

// Builds and opens the main window on the packaged UI, with the conductor's ports injected
// before any page script. The folder set's profile data folder becomes the web view's.
// Throws std::runtime_error, after logging it, when the shell refuses the window (its data
// folder cannot be made); a main window that is already open is returned as it is.
qm::shell::Window build_main_window(AppFileSystem fs, const qm::shell::AppHandle& app, std::uint16_t app_port,
                                    std::uint16_t admin_port);

// Opens the "Change Profile" window, or brings the open one forward. Never fails.
qm::Result<qm::Unit, qm::shell::Error> open_profile_settings(const qm::shell::AppHandle& app);

// Shows the main window, restores it when minimised and gives it the input focus, in this
// order. False when there is no main window.
bool bring_main_window_forward(const qm::shell::AppHandle& app);

// Brings the main window forward, or builds it again from the shared folder set and ports when
// it was closed (the tray's "Open", a second launch of the program). Does nothing before
// start-up has registered them.
void open_main_window(const qm::shell::AppHandle& app);

}  // namespace quillmesh_marjoram
