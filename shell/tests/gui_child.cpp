// A small application on the shell for the tests that need a process of
// their own: exit with a status, restart, and the single-instance guard.
//
//   gui_child exit <status>       a page command ends the process with <status>
//   gui_child restart <marker>    restarts once; the second run appends its command line to <marker>
//   gui_child single <marker>     holds the guard; a later launch's command line goes to <marker>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <qm_assets/gui_child_assets.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/commands.hpp>
#include <qm_shell/process.hpp>

using namespace qm::shell;

namespace {
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + "|";
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string param = argc > 2 ? argv[2] : "";

  AppBuilder builder;
  builder.commands([&](AppHandle app, Invocation inv, Responder r) {
    if (inv.command != "go") return r.reject("unknown");
    if (mode == "exit") app.exit(std::stoi(param));
    if (mode == "restart") app.restart();
    r.resolve(nullptr);
  });
  builder.setup([&](AppHandle app) -> qm::Result<qm::Unit, std::string> {
    if (mode == "single") {
      auto ok = app.register_single_instance([param](AppHandle app, std::vector<std::string> args, std::string cwd) {
        std::ofstream(param, std::ios::app) << joined(args) << "\n";
        app.exit(0);
      });
      if (!ok) return qm::Err{ok.error().debug()};
      std::cout << "listening" << std::endl;
      return qm::Unit{};
    }
    if (mode == "restart") {
      std::ifstream in(param);
      std::string seen;
      std::getline(in, seen);
      if (seen == "first") {
        std::ofstream(param, std::ios::app) << "second " << joined(command_line()) << "\n";
        app.exit(0);
      }
      std::ofstream(param) << "first\n";
    }
    WindowConfig w;
    w.label = "main";
    auto win = app.create_window(w);
    if (!win) return qm::Err{win.error().debug()};
    return qm::Unit{};
  });
  auto app = builder.build(AppConfig{"qmchild", "0.0.0", "qm.shell.gui-child", {}}, embedded::gui_child_assets());
  if (!app) {
    std::cerr << "Error building the app: " << app.error().debug() << std::endl;
    return 0;
  }
  return app->run([](AppHandle, RunEvent& e) {
    if (e.kind() == RunEvent::Kind::Exit) kill_all_children();
  });
}
