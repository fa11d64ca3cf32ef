#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include "startup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <qm_common/log.hpp>
#include <qm_common/runtime.hpp>
#include <qm_common/task.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/process.hpp>

#include "cli.hpp"
#include "companion.hpp"
#include "filesystem.hpp"
#include "launch.hpp"
#include "lifecycle.hpp"
#include "logs.hpp"
#include "main_window.hpp"
#include "profile_lock.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "settings.hpp"
#include "shared_state.hpp"
#include "startup_timing.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {

using quillmesh_serialized_bytes::debug_str;

namespace {

void print_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

std::optional<std::string> command_line_profile_refusal(std::string_view name) {
  if (name == kDefaultProfile) return "Error: The name 'default' is not allowed for a profile.";
  if (name.find_first_of("/\\?") != std::string_view::npos) {
    return R"(Error: "/", "\" and "?" are not allowed in profile names.)";
  }
  if (auto refusal = profile_folder_refusal(name)) return "Error: " + *refusal;
  return std::nullopt;
}

void stop_startup(const qm::shell::AppHandle& app, std::string_view report) {
  print_line(stderr, std::string(kProductName) + " stopped: " + std::string(report));
  app.exit(kFatalExitStatus);
}

qm::Result<qm::Unit, std::string> setup(qm::shell::AppHandle app, StartupReport& report) {
  startup_mark("setup");
  auto command_line = parse_command_line(qm::shell::command_line());
  if (!command_line) {
    report.command_line_error = command_line.error();
    return qm::Err{command_line.error()};
  }

  std::string profile;
  if (command_line->profile) {
    if (auto refusal = command_line_profile_refusal(*command_line->profile)) {
      print_line(stderr, *refusal);
      stop_startup(app, *refusal);
    }
    profile = *command_line->profile;
  } else {
    // Processes with a --profile of their own run beside this one; without it, one at a time.
    if (auto guard = app.register_single_instance(on_second_instance); !guard) {
      return qm::Err{guard.error().debug()};
    }
    // The folder set of "default" serves only to find the profiles root.
    auto defaults = AppFileSystem::create(app, kDefaultProfile);
    if (!defaults) return qm::Err{defaults.error().debug()};
    profile = defaults->get_active_profile();
  }

  auto fs = AppFileSystem::create(app, profile);
  if (!fs) return qm::Err{fs.error().debug()};

  // A passphrase that cannot reach both companions stops the start before anything of the
  // profile is made: a keystore made with it could never be opened by the conductor.
  auto settings = settings_file_path(app.config().identifier);
  auto passphrase = settings ? load_keystore_passphrase(*settings) : qm::Result<std::string, std::string>(qm::Err{settings.error()});
  if (!passphrase) stop_startup(app, passphrase.error());
  // Before anything of the profile is touched: another run of it stops here.
  if (auto claimed = claim_profile(*fs, app.config().identifier); !claimed) stop_startup(app, claimed.error());

  if (auto logs = setup_logs(*fs); !logs) {
    print_line(stdout, "Error setting up the logs: " + debug_str(logs.error()));
  } else {
    report.logs_ready = true;
  }
  qm::log::info(kLogTarget, "Starting ", kProductName, " ", kVersion, " with the profile ", debug_str(profile));
  warn_about_open_settings(*settings);

  app.manage(*fs);

  // The program's async run time: the launch runs on it, and the tasks it starts (output
  // forwarders, the keystore client's checks) live on it for the whole run.
  app.state().emplace<qm::async::Runtime>();
  qm::async::Runtime& runtime = *app.try_state<qm::async::Runtime>();
  stop_runtime_at_exit(runtime);
  stop_companions_on_signals();

  std::optional<qm::Result<LaunchOutcome, AppError>> launched;
  std::string failure;
  try {
    launched.emplace(qm::async::block_on(runtime.executor(), launch(*fs, std::move(*passphrase))));
  } catch (const std::exception& e) {
    failure = std::string("the launch stopped: ") + e.what();
  }
  wipe_text(*passphrase);
  if (launched && !*launched) failure = (*launched).error().debug();
  if (!failure.empty()) {
    // The stop signal's thread ends the program.
    while (stopping_on_signal()) ::pause();
    qm::log::error(kLogTarget, "Could not launch: ", failure);
    // None of the companions started so far may outlive the program holding the keystore's
    // socket, the ports or the database that the next start needs.
    (void)stop_companions();
    stop_startup(app, failure);
  }

  LaunchOutcome& outcome = **launched;
  app.state().emplace<SharedKeystoreClient>(std::move(outcome.client));
  app.manage(InterfacePorts{outcome.app_port, outcome.admin_port});
  startup_mark("main-window");
  (void)build_main_window(*fs, app, outcome.app_port, outcome.admin_port);
  startup_mark("main-window-built");
  return qm::Unit{};
}

void on_second_instance(qm::shell::AppHandle app, std::vector<std::string>, std::string) { open_main_window(app); }

}  // namespace quillmesh_marjoram
