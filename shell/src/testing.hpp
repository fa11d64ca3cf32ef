#pragma once
// Hooks for the shell's own tests: drive menus from code (no pointer needed).

#include <string_view>

#include <qm_shell/app.hpp>

namespace qm::shell::testing {

// Activates the custom item `id` of the window's menu bar; false when absent.
bool activate_menu_item(const Window& window, std::string_view id);
// Activates the custom item `id` of the tray menu; false when absent.
bool activate_tray_item(const AppHandle& app, std::string_view id);

}  // namespace qm::shell::testing
