// Windows under a real display (Xvfb when there is none): an embedded page,
// initialization scripts, commands from the page, menus, exit handling, and
// the process-level operations of a small application (exit, restart,
// single instance).

#include <qm_shell/app.hpp>
#include <qm_shell/commands.hpp>
#include <qm_shell/process.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <qm_assets/test_assets.hpp>

#include "../src/testing.hpp"

namespace qm::shell {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Ends a stuck test instead of letting it hang; not a speed check.
void watchdog(AppHandle app) {
  std::thread([app] {
    std::this_thread::sleep_for(std::chrono::seconds(180));
    app.run_on_main_thread([app] {
      ADD_FAILURE() << "the window test did not finish";
      app.exit(3);
    });
  }).detach();
}

TEST(ShellWindow, PageCommandsScriptsMenusAndExit) {
  const fs::path data = fs::temp_directory_path() / ("qm-window-test-" + std::to_string(::getpid()));
  json report;
  std::vector<std::string> events;
  std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id async_thread;
  int exit_requests = 0;

  Menu menu = default_app_menu("qmtest");
  menu.submenus.push_back(Submenu{"Menu", {MenuItem{"version", "Version"}, MenuItem{"hello", "Hello"}}});

  AppBuilder builder;
  builder.tray(TrayConfig{{MenuItem{"open", "Open"}, MenuItem{"restart", "Restart"}, Separator{}, MenuItem{"quit", "Quit"}}, ""});
  builder.on_tray_event([&](AppHandle, const TrayEvent& e) { events.push_back("tray:" + e.id); });
  builder.on_menu_event([&](AppHandle, Window w, const std::string& id) {
    events.push_back("menu:" + w.label() + ":" + id);
    if (id == "version") {
      EXPECT_TRUE(w.message_dialog("qmtest", "Version 0.0.0").has_value());
    }
  });
  builder.commands([&](AppHandle app, Invocation inv, Responder r) {
    if (inv.command == "echo") {
      json answer;
      answer["label"] = inv.window_label;
      answer["url"] = inv.url;
      answer["args"] = inv.args;
      r.resolve(answer);
    } else if (inv.command == "ordered") {
      r.resolve_text(R"({"zeta":1,"alpha":2,"mid":3})");
    } else if (inv.command == "async_add") {
      const int a = inv.args.value("a", 0), b = inv.args.value("b", 0);
      std::thread([&async_thread, r, a, b]() mutable {
        async_thread = std::this_thread::get_id();
        r.resolve(json(a + b));
      }).detach();
    } else if (inv.command == "fail") {
      r.reject("nope: it failed");
    } else if (inv.command == "needs_arg") {
      auto profile = inv.arg<std::string>("profile");
      if (!profile) return r.reject(profile.error());
      r.resolve(json(*profile));
    } else if (inv.command == "silent") {
      // dropped without an answer
    } else if (inv.command == "report") {
      report = inv.args;
      r.resolve(nullptr);
      auto w = app.get_window("main");
      ASSERT_TRUE(w.has_value());
      EXPECT_EQ(*w->url(), "app://localhost/index.html");
      EXPECT_TRUE(testing::activate_menu_item(*w, "hello"));
      EXPECT_TRUE(testing::activate_menu_item(*w, "version"));
      EXPECT_FALSE(testing::activate_menu_item(*w, "no-such-item"));
      EXPECT_TRUE(testing::activate_tray_item(app, "quit"));
      EXPECT_TRUE(w->show().has_value());
      EXPECT_TRUE(w->unminimize().has_value());
      EXPECT_TRUE(w->set_focus().has_value());
      EXPECT_TRUE(w->close().has_value());
    } else {
      r.reject("command " + inv.command + " not found");
    }
  });
  builder.setup([&](AppHandle app) -> Result<Unit, std::string> {
    WindowConfig w;
    w.label = "main";
    w.title = "Test";
    w.width = 640;
    w.height = 480;
    w.menu = menu;
    w.data_directory = data;
    w.initialization_scripts = {"window.__ORDER__ = ['a']; window.__TEST_ENV__ = { 'PORT': 55000, 'NAME': 'x' }",
                                "window.__ORDER__.push('b')"};
    auto win = app.create_window(w);
    if (!win) return Err{win.error().debug()};
    auto again = app.create_window(w);
    EXPECT_FALSE(again.has_value());
    EXPECT_TRUE(app.get_window("main").has_value());
    EXPECT_FALSE(app.get_window("other").has_value());
    EXPECT_TRUE(app.manage(std::string("shared")));
    watchdog(app);
    return Unit{};
  });

  auto app = builder.build(AppConfig{"qmtest", "0.0.0", "qm.shell.window-test", {}}, embedded::test_assets());
  ASSERT_TRUE(app.has_value()) << app.error().debug();
  const int code = app->run([&](AppHandle h, RunEvent& e) {
    switch (e.kind()) {
      case RunEvent::Kind::WindowClosed: events.push_back("closed:" + e.window_label()); break;
      case RunEvent::Kind::ExitRequested:
        events.push_back("exit-requested");
        if (++exit_requests == 1) {
          e.prevent_exit();
          // Later, from the loop: a new window that closes again, and this time the exit goes on.
          std::thread([h] {
            h.run_on_main_thread([h] {
              WindowConfig w;
              w.label = "again";
              w.url = "empty.txt";
              auto win = h.create_window(w);
              ASSERT_TRUE(win.has_value());
              EXPECT_TRUE(win->close().has_value());
            });
          }).join();
        }
        break;
      case RunEvent::Kind::Exit: events.push_back("exit:" + std::to_string(e.exit_code())); break;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(*app->handle().try_state<std::string>(), "shared");
  EXPECT_EQ(events, (std::vector<std::string>{"menu:main:hello", "menu:main:version", "tray:quit", "closed:main",
                                              "exit-requested", "closed:again", "exit-requested", "exit:0"}));

  EXPECT_EQ(report["env"], json::parse(R"({"PORT":55000,"NAME":"x"})"));
  EXPECT_EQ(report["order"], json::parse(R"(["a","b"])"));
  EXPECT_EQ(report["invokeType"], "function");
  EXPECT_EQ(report["charset"], "UTF-8");
  EXPECT_EQ(report["title"], "Grüße");
  EXPECT_EQ(report["echo"]["ok"],
            json::parse(R"({"label":"main","url":"app://localhost/index.html","args":{"z":1,"a":[1,2],"s":"ü"}})"));
  EXPECT_EQ(report["orderedKeys"], json::parse(R"(["zeta","alpha","mid"])"));
  EXPECT_EQ(report["async"]["ok"], 42);
  EXPECT_NE(async_thread, main_thread);
  EXPECT_EQ(report["fail"], json::parse(R"({"err":"nope: it failed","type":"string"})"));
  EXPECT_EQ(report["unknown"]["err"], "command nope not found");
  EXPECT_EQ(report["missingArg"]["err"],
            "invalid args `profile` for command `needs_arg`: command needs_arg missing required key profile");
  EXPECT_TRUE(report["wrongArg"]["err"].is_string() &&
              report["wrongArg"]["err"].get<std::string>().starts_with("invalid args `profile` for command `needs_arg`: "))
      << report["wrongArg"];
  EXPECT_EQ(report["silent"]["err"], "command silent gave no answer");
  EXPECT_TRUE(report["jsonType"].is_string() && report["jsonType"].get<std::string>().starts_with("application/json"))
      << report["jsonType"];
  EXPECT_EQ(report["json"], json::parse(R"({"b":1,"a":[true,null]})"));
  EXPECT_EQ(report["missing"], "error");
  EXPECT_TRUE(fs::exists(data));
  fs::remove_all(data);
}

// ---- a process of its own ----

Command gui_child(std::vector<std::string> args) {
  auto cmd = Command::sidecar("qm_shell_gui_child");
  EXPECT_TRUE(cmd.has_value());
  return std::move(*cmd).args(std::move(args));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("qm-gui-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(ShellAppProcess, ExitEndsWithTheGivenStatus) {
  const fs::path dir = scratch("exit");
  auto out = gui_child({"exit", "7"}).env("XDG_DATA_HOME", dir.string()).output();
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->status, (Terminated{7, std::nullopt})) << out->stderr_text;
  fs::remove_all(dir);
}

TEST(ShellAppProcess, RestartStartsTheSameCommandLineAgain) {
  const fs::path dir = scratch("restart");
  const fs::path marker = dir / "marker";
  auto cmd = gui_child({"restart", marker.string(), "--profile", "a b"}).env("XDG_DATA_HOME", dir.string());
  auto out = cmd.output();
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->status, (Terminated{0, std::nullopt})) << out->stderr_text;
  // The new instance is detached from us; wait (bounded) for its line.
  const std::string want = "first\nsecond " + cmd.program().string() + "|restart|" + marker.string() + "|--profile|a b|\n";
  for (int i = 0; i < 1200 && read_file(marker) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(marker), want);
  fs::remove_all(dir);
}

TEST(ShellAppProcess, SecondInstanceHandsItsCommandLineToTheFirst) {
  const fs::path dir = scratch("single");
  const fs::path marker = dir / "marker";
  std::mutex m;
  std::condition_variable cv;
  std::vector<CommandEvent> first_events;
  auto first = gui_child({"single", marker.string()})
                   .env("XDG_RUNTIME_DIR", dir.string())
                   .env("XDG_DATA_HOME", dir.string())
                   .spawn([&](CommandEvent e) {
                     std::lock_guard lock(m);
                     first_events.push_back(std::move(e));
                     cv.notify_all();
                   });
  ASSERT_TRUE(first.has_value());
  auto seen = [&](auto pred) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& e : first_events) {
        if (pred(e)) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(seen([](const CommandEvent& e) {
    const auto* l = std::get_if<StdoutLine>(&e);
    return l != nullptr && l->line == "listening";
  }));
  auto second = gui_child({"single", "other-marker", "--extra"})
                    .env("XDG_RUNTIME_DIR", dir.string())
                    .env("XDG_DATA_HOME", dir.string())
                    .output();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, (Terminated{0, std::nullopt})) << second->stderr_text;
  EXPECT_EQ(second->stdout_text, "");  // it never became the running instance
  ASSERT_TRUE(seen([](const CommandEvent& e) { return std::holds_alternative<Terminated>(e); }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(std::get<Terminated>(first_events.back()), (Terminated{0, std::nullopt}));
  }
  const std::string program = Command::sidecar("qm_shell_gui_child")->program().string();
  EXPECT_EQ(read_file(marker), program + "|single|other-marker|--extra|\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qm::shell
