#pragma once
// The main window, labelled "main".

#include <string_view>

namespace qm::shell {
class AppHandle;
}

namespace quillmesh_marjoram {

inline constexpr std::string_view kMainWindowLabel = "main";

// Shows the main window, restores it when minimised and gives it the input focus, in this
// order. False when there is no main window.
bool bring_main_window_forward(const qm::shell::AppHandle& app);

}  // namespace quillmesh_marjoram
