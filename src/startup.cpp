#include "startup.hpp"

#include <cstdio>

#include <qm_common/log.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/process.hpp>

#include "cli.hpp"
#include "filesystem.hpp"
#include "logs.hpp"
#include "main_window.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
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

  if (auto logs = setup_logs(*fs); !logs) {
    print_line(stdout, "Error setting up the logs: " + debug_str(logs.error()));
  } else {
    report.logs_ready = true;
  }
  qm::log::info(kLogTarget, "Starting ", kProductName, " ", kVersion, " with the profile ", debug_str(profile));

  app.manage(*fs);
  return qm::Unit{};
}

void on_second_instance(qm::shell::AppHandle app, std::vector<std::string>, std::string) {
  bring_main_window_forward(app);
}

}  // namespace quillmesh_marjoram
