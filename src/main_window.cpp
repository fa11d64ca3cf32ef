#include "main_window.hpp"

#include <qm_shell/app.hpp>

namespace quillmesh_marjoram {

bool bring_main_window_forward(const qm::shell::AppHandle& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return false;
  // A window that closed meanwhile refuses these; there is nothing left to bring forward.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
  return true;
}

}  // namespace quillmesh_marjoram
