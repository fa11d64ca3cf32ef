#include "commands/restart.hpp"

#include <qm_common/log.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/process.hpp>

#include "lifecycle.hpp"
#include "profile_lock.hpp"

namespace quillmesh_marjoram::commands {

void restart_app(const qm::shell::AppHandle& app) {
  // A companion that outlives the bound is left to the kill signal already on its way.
  stop_companions();
  // The new instance takes the profile's lock as it starts; this one is done with the profile.
  release_profile();
  // Lets go of the single-instance guard before the new instance starts.
  app.restart();
}

void quit_app(const qm::shell::AppHandle& app) {
  stop_companions();
  app.exit(0);
}

void restart_command(const qm::shell::AppHandle& app) {
  qm::log::warn(kRestartLogTarget, "A Restart of the app has been requested. Restarting...");
  restart_app(app);
}

}  // namespace quillmesh_marjoram::commands
