// The launcher's two windows on the real shell under a virtual display: the main window with
// its environment object, menu and zoom, and the "Change Profile" window with its page driven
// against a recording command handler.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qm_assets/launcher_assets.hpp>
#include <qm_assets/main_window_probe.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/commands.hpp>
#include <qm_shell/testing.hpp>
#include <vintor/testing/scoped.hpp>

#include "filesystem.hpp"
#include "main_window.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;
namespace shell = qm::shell;
namespace st = qm::shell::testing;

// The whole standard output of `command` run by the shell, or nothing when it failed.
std::optional<std::string> run_command(const std::string& command) {
  // The shell runs `command` and its standard output is read through a pipe; a null pipe means the
  // process could not be started at all.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  // fgets reads at most 255 characters per call, so a longer line arrives in pieces, but each
  // piece is appended in order and `out` ends up as the full output.
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  // pclose gives the command's exit status, so a command that ran but exited nonzero also yields
  // nothing; callers use `has_value()` alone as the success test, as with the `command -v xdotool`
  // probe.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The X window id of the window titled `title` exactly.
std::optional<std::string> x_window_of(const std::string& title) {
  // The title becomes an anchored pattern, so "vintor" matches a window titled exactly that and
  // not one whose title merely contains it; only visible windows are searched.
  auto out = run_command("xdotool search --onlyvisible --name '^" + title + "$'");
  // A failed search and an empty result are treated the same: no window.
  if (!out || out->empty()) return std::nullopt;
  // Only the first line is kept, so when several windows match, the first id listed wins; with no
  // newline, find returns npos and substr keeps the whole text.
  return out->substr(0, out->find('\n'));
}

// A command that has come in and, when the test holds it back, its answer channel.
struct Call {
  // nlohmann's default object keeps keys sorted, so the dumped arguments come out in alphabetical
  // order, e.g. `{"networkSeed":"seed <1>","profile":"new_one"}`; tests compare these strings
  // exactly.
  std::string text;  // command and arguments, as "name {json}"
  // Set only for commands named in `held_`; a test answers it later with resolve, and until then
  // the page's promise stays open.
  std::optional<shell::Responder> pending;
};

// Owns a temporary home with its data and state folders, the app, and the maps that decide how
// each command is answered; members are built in declaration order, which is why `dir_` comes
// before the variables that read its path.
class LauncherWindows : public ::testing::Test {
 protected:
  // An app on `assets` whose commands are recorded and answered from `answers`; a command
  // named in `held` is recorded and left unanswered until the test answers it.
  void build(shell::AssetSet assets) {
    shell::AppBuilder builder;
    // Each menu activation is stored as "label:id", e.g. "main:version", so a test can check both
    // the window and the item.
    builder.on_menu_event([this](shell::AppHandle, shell::Window w, const std::string& id) {
      menu_events_.push_back(w.label() + ":" + id);
    });
    // Precedence is held, then refused, then answered, then "not found"; whichever branch is
    // taken, the call is recorded, so unexpected commands still show up in `calls_`.
    builder.commands([this](shell::AppHandle, shell::Invocation inv, shell::Responder r) {
      Call call{inv.command + " " + inv.args.dump(), std::nullopt};
      // Held is checked first, so a command that is both held and in `answers_` stays unanswered
      // until the test resolves it.
      if (held_.contains(inv.command)) {
        // A copy of the responder is kept so the answer can be given after this handler has
        // returned.
        call.pending = r;
      } else if (auto it = refusals_.find(inv.command); it != refusals_.end()) {
        // The rejection text from `refusals_` reaches the page as the failure of its call.
        r.reject(it->second);
      } else if (auto found = answers_.find(inv.command); found != answers_.end()) {
        r.resolve(found->second);
      } else {
        // A command with no entry anywhere is rejected instead of left hanging, so a page that
        // calls something unplanned fails visibly.
        r.reject("command " + inv.command + " not found");
      }
      // Recorded after the answer is decided; `calls_` keeps arrival order, which the sequence
      // tests index into.
      calls_.push_back(std::move(call));
    });
    // The identifier here matches the one `folders()` uses, so both resolve to the same folders
    // under the temporary home.
    auto app = builder.build(shell::AppConfig{std::string(kProductName), std::string(kVersion), "vintor.window-test", {}},
                             assets);
    // An ASSERT inside a void helper only leaves `build`; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so the test stops as well.
    ASSERT_TRUE(app.has_value()) << app.error().debug();
    app_.emplace(std::move(*app));
  }

  shell::AppHandle handle() const { return app_->handle(); }

  // Computed afresh on each call instead of stored; since HOME and the XDG variables point into
  // `dir_`, every call yields the same paths inside the temporary folder.
  AppFileSystem folders() {
    auto fs = AppFileSystem::create("vintor.window-test", kVersion, "work");
    EXPECT_TRUE(fs.has_value());
    return *fs;
  }

  // A script error becomes an "error: ..." string instead of aborting, so an equality check fails
  // and prints the engine's message.
  std::string eval(const shell::Window& w, const std::string& body) {
    auto r = st::evaluate_script(w, body);
    return r ? *r : "error: " + r.error();
  }
  // Parsing with exceptions off gives a discarded value on bad text; the expectation reports the
  // raw text so a failure shows what came back.
  json eval_json(const shell::Window& w, const std::string& body) {
    const std::string text = eval(w, body);
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
  }

  // Polls until the page is at `url` and fully loaded; the pair is compared as a JSON array, and
  // text that does not parse is discarded and never equals `want`.
  bool wait_for_page(const shell::Window& w, const std::string& url) {
    const json want = {url, "complete"};
    return st::run_until([&] {
      auto seen = st::evaluate_script(w, "return [location.href, document.readyState]");
      return seen.has_value() && json::parse(*seen, nullptr, false) == want;
    });
  }

  // The calls that came in, from the `first` on.
  std::vector<std::string> call_texts(std::size_t first = 0) const {
    // Copies only the texts, so a held call's responder is not part of the comparison.
    std::vector<std::string> out;
    for (std::size_t i = first; i < calls_.size(); ++i) out.push_back(calls_[i].text);
    return out;
  }

  // Waits until `count` calls have come in.
  bool wait_for_calls(std::size_t count) {
    // Uses `>=`, so calls that arrive beyond `count` still end the wait; tests that care about the
    // exact number check `calls_.size()` afterwards.
    return st::run_until([&] { return calls_.size() >= count; });
  }

  vintor::testing::TempDir dir_;
  // HOME points into the temporary folder, so anything the app creates lands there and is removed
  // with `dir_`.
  vintor::testing::EnvVar home_{"HOME", dir_.path().c_str()};
  vintor::testing::EnvVar data_home_{"XDG_DATA_HOME", (dir_.path() / "data").c_str()};
  vintor::testing::EnvVar state_home_{"XDG_STATE_HOME", (dir_.path() / "state").c_str()};
  // Empty until `build` runs, since each fixture chooses its assets first.
  std::optional<shell::App> app_;
  // Default answers: the active profile is "work", the list is deliberately not sorted so tests
  // can see its order kept, and the three state-changing commands answer null.
  std::map<std::string, json> answers_ = {{"get_active_profile", "work"},
                                          {"get_existing_profiles", {"first", "work", "second"}},
                                          {"set_active_profile", nullptr},
                                          {"set_profile_network_seed", nullptr},
                                          {"restart", nullptr}};
  // Consulted before `answers_`, so a refusal overrides a default answer for the same command.
  std::map<std::string, std::string> refusals_;
  std::set<std::string> held_;
  std::vector<Call> calls_;
  std::vector<std::string> menu_events_;
};

// ---- the main window ----

class MainWindow : public LauncherWindows {
 protected:
  // Builds on the probe assets, whose page records what it saw while loading in `window.__SEEN__`.
  void open(std::uint16_t app_port = 55000, std::uint16_t admin_port = 55001) {
    ASSERT_NO_FATAL_FAILURE(build(shell::embedded::main_window_probe()));
    window_.emplace(build_main_window(folders(), handle(), app_port, admin_port));
    // The main window's page is index.html from the app scheme; waiting for "complete" means the
    // page's own scripts have run.
    ASSERT_TRUE(wait_for_page(*window_, "app://localhost/index.html"));
  }
  std::optional<shell::Window> window_;
};

// The probe's first script captured the state: still "loading", it is the only script so far, and
// there is no body yet, so the environment must have been injected before any page code.
TEST_F(MainWindow, EnvironmentIsThereBeforeThePagesFirstScript) {
  ASSERT_NO_FATAL_FAILURE(open());
  const json seen = eval_json(*window_, "return window.__SEEN__");
  EXPECT_EQ(seen["readyState"], "loading");
  EXPECT_EQ(seen["scriptsSoFar"], 1);
  EXPECT_EQ(seen["bodyYet"], false);
  EXPECT_EQ(seen["type"], "object");
  // JSON.stringify keeps insertion order, so this string also pins the order of the three keys.
  EXPECT_EQ(seen["json"], R"({"APP_INTERFACE_PORT":55000,"ADMIN_INTERFACE_PORT":55001,"INSTALLED_APP_ID":"vintor"})");
  EXPECT_EQ(seen["keys"], json::parse(R"(["APP_INTERFACE_PORT", "ADMIN_INTERFACE_PORT", "INSTALLED_APP_ID"])"));
  EXPECT_EQ(seen["types"], json::parse(R"(["number", "number", "string"])"));
  // The zoom script ran too, after the environment and before the page.
  EXPECT_EQ(seen["zoomHandlers"], json::parse(R"(["function", "function", "object"])"));
}

// 0 and 65535 are the ends of the uint16 range; both arrive as JSON numbers, not strings.
TEST_F(MainWindow, PortsAtTheirLimitsArriveAsNumbers) {
  ASSERT_NO_FATAL_FAILURE(open(0, 65535));
  EXPECT_EQ(eval_json(*window_, "return window.__SEEN__.json"),
            R"({"APP_INTERFACE_PORT":0,"ADMIN_INTERFACE_PORT":65535,"INSTALLED_APP_ID":"vintor"})");
}

TEST_F(MainWindow, IsTheVintorWindowOnTheProfilesDataFolder) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(window_->label(), "main");
  EXPECT_EQ(st::window_labels(handle()), std::vector<std::string>{"main"});
  const auto facts = st::window_facts(*window_);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->title, "vintor");
  // The window opens at 1400 by 880, and the page's innerWidth below matches the width.
  EXPECT_EQ(std::pair(facts->width, facts->height), std::pair(1400, 880));
  EXPECT_TRUE(facts->resizable);
  EXPECT_TRUE(facts->minimizable);
  // The window's data folder is the profile's data folder, and it exists by the time the window is
  // open.
  EXPECT_EQ(fs::path(facts->data_directory), folders().profile_data_dir());
  EXPECT_TRUE(fs::is_directory(folders().profile_data_dir()));
  EXPECT_EQ(eval(*window_, "return window.innerWidth"), "1400");
}

TEST_F(MainWindow, MenuBarIsTheDefaultMenuThenTheLaunchersMenu) {
  ASSERT_NO_FATAL_FAILURE(open());
  const auto bar = st::menu_bar(*window_);
  ASSERT_TRUE(bar.has_value());
  const shell::Menu standard = shell::default_app_menu("vintor");
  // Exactly one submenu beyond the default menu, appended after it, as the titles show.
  ASSERT_EQ(bar->submenus.size(), standard.submenus.size() + 1);
  std::vector<std::string> titles;
  for (const auto& sub : bar->submenus) titles.push_back(sub.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"vintor", "Edit", "Menu"}));
  // Only entry counts are compared for the default submenus, not their contents.
  for (std::size_t i = 0; i < standard.submenus.size(); ++i) {
    EXPECT_EQ(bar->submenus[i].entries.size(), standard.submenus[i].entries.size()) << titles[i];
  }

  std::vector<std::pair<std::string, std::string>> items;
  for (const shell::MenuEntry& e : bar->submenus.back().entries) {
    // get_if returns null for a separator or a submenu, so every entry of the launcher's menu must
    // be a plain item.
    const auto* item = std::get_if<shell::MenuItem>(&e);
    ASSERT_NE(item, nullptr) << "only items, no separators or submenus";
    // A Custom role means activation is delivered to the menu handler rather than performed by the
    // shell itself.
    EXPECT_EQ(item->role, shell::MenuRole::Custom);
    items.emplace_back(item->id, item->label);
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"version", "Version"}, {"change_profile", "Change Profile"}, {"open_logs", "Open Logs"},
      {"devtools", "Open DevTools"}, {"restart", "Restart"}, {"quit", "Quit"}};
  EXPECT_EQ(items, want);

  // Each reaches the window-menu handler with its id and the main window.
  for (const auto& [id, label] : want) EXPECT_TRUE(st::activate_menu_item(*window_, id)) << id;
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"main:version", "main:change_profile", "main:open_logs",
                                                    "main:devtools", "main:restart", "main:quit"}));
}

TEST_F(MainWindow, RebuiltAfterClosingWithTheSameEnvironment) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(window_->close().has_value());
  // Waits until the closed window is gone from the app, so the next build creates a new one
  // instead of finding the old one.
  ASSERT_TRUE(st::run_until([&] { return st::window_labels(handle()).empty(); }));
  const shell::Window again = build_main_window(folders(), handle(), 55000, 55001);
  ASSERT_TRUE(wait_for_page(again, "app://localhost/index.html"));
  EXPECT_EQ(eval_json(again, "return window.__SEEN__.json"),
            R"({"APP_INTERFACE_PORT":55000,"ADMIN_INTERFACE_PORT":55001,"INSTALLED_APP_ID":"vintor"})");
  // Asked again while it is open: the open window, not a second one.
  const shell::Window same = build_main_window(folders(), handle(), 1, 2);
  // The ports 1 and 2 are ignored: the open window is returned as it is, still with 55000 and
  // 55001 in its environment.
  EXPECT_EQ(same.label(), "main");
  EXPECT_EQ(st::window_labels(handle()), std::vector<std::string>{"main"});
  EXPECT_EQ(eval_json(same, "return window.__SEEN__.json"),
            R"({"APP_INTERFACE_PORT":55000,"ADMIN_INTERFACE_PORT":55001,"INSTALLED_APP_ID":"vintor"})");
}

// Uses the packaged UI instead of the probe, reading `__QM_LAUNCHER_ENV__` after load just as that
// UI would.
TEST_F(MainWindow, ThePackagedUiHasItsEnvironment) {
  ASSERT_NO_FATAL_FAILURE(build(shell::embedded::launcher_assets()));
  const shell::Window w = build_main_window(folders(), handle(), 55000, 55001);
  ASSERT_TRUE(wait_for_page(w, "app://localhost/index.html"));
  EXPECT_EQ(eval_json(w, "return JSON.stringify(window.__QM_LAUNCHER_ENV__)"),
            R"({"APP_INTERFACE_PORT":55000,"ADMIN_INTERFACE_PORT":55001,"INSTALLED_APP_ID":"vintor"})");
}

// Steps of the zoom: each row is what the page does (keys and wheel events dispatched on the
// window) from a starting zoom style, and the zoom style it ends with.
struct ZoomCase {
  const char* name;
  // An empty start clears the inline zoom style, so the page begins with no zoom of its own.
  const char* start;  // the body's zoom style before ("" = none)
  // JavaScript run in the page, built from the `down`, `up` and `wheel` helpers defined in the
  // test body.
  const char* events;
  const char* end;
};
// Each wheel event moves the zoom by 10 points by the sign of deltaY alone, clamped to 30%..500%;
// e.g. -0.5 then -1000 from 100% is two steps in, 110% then 120%, and 495% one step in gives 500%,
// not 505%.
constexpr ZoomCase kZoomCases[] = {
    {"one step in from no zoom", "", "down('Control'); wheel(-1)", "110%"},
    {"one step in from 100", "100%", "down('Control'); wheel(-120)", "110%"},
    {"one step out", "100%", "down('Control'); wheel(3)", "90%"},
    {"the delta's size does not matter", "100%", "down('Control'); wheel(-0.5); wheel(-1000)", "120%"},
    {"a zero delta does nothing", "100%", "down('Control'); wheel(0)", "100%"},
    {"up to the upper bound", "495%", "down('Control'); wheel(-1)", "500%"},
    {"stays at the upper bound", "500%", "down('Control'); wheel(-1); wheel(-1)", "500%"},
    {"down to the lower bound", "35%", "down('Control'); wheel(1)", "30%"},
    {"stays at the lower bound", "30%", "down('Control'); wheel(1); wheel(1)", "30%"},
    {"no zoom without Control", "100%", "wheel(-1); wheel(1)", "100%"},
    {"no zoom after Control is released", "100%", "down('Control'); wheel(-1); up('Control'); wheel(-1)", "110%"},
    {"Command is not Control", "100%", "down('Meta'); wheel(-1)", "100%"},
    {"another key's release keeps the wheel", "100%", "down('Control'); up('Shift'); wheel(-1)", "110%"},
    {"a page zoom that is not a number counts as 100", "normal", "down('Control'); wheel(-1)", "110%"},
};

TEST_F(MainWindow, ZoomStepsAndBounds) {
  ASSERT_NO_FATAL_FAILURE(open());
  for (const ZoomCase& c : kZoomCases) {
    // `up('Control')` comes first because the page keeps the Control state between cases; without
    // it a case could start with Control still held from the one before.
    const std::string body = std::string(R"JS(
      const down = (key) => window.dispatchEvent(new KeyboardEvent('keydown', { key }));
      const up = (key) => window.dispatchEvent(new KeyboardEvent('keyup', { key }));
      const wheel = (deltaY) => window.dispatchEvent(new WheelEvent('wheel', { deltaY }));
      up('Control');
      document.body.style.zoom = ')JS") + c.start + "';\n" + c.events + ";\nreturn document.body.style.zoom;";
    // eval returns JSON text, so the expected zoom is quoted the same way, e.g. 110% becomes
    // "\"110%\"".
    EXPECT_EQ(eval(*window_, body), json(c.end).dump()) << c.name;
  }
}

// The same with the real keyboard and mouse wheel of the display. Each step waits until the
// page has seen the one before: the wheel handler is there while Control is down.
TEST_F(MainWindow, ControlAndTheRealWheelZoom) {
  ASSERT_NO_FATAL_FAILURE(open());
  // `command -v` exits nonzero when the tool is missing, which run_command turns into nothing.
  if (!run_command("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(window_->set_focus().has_value());
  // Input goes to the active window, so the test waits for the focus to be reported before sending
  // any.
  ASSERT_TRUE(st::run_until([&] { return st::window_facts(*window_)->active; }));
  const auto id = x_window_of("vintor");
  ASSERT_TRUE(id.has_value());
  auto zoom = [&] { return eval(*window_, "return document.body.style.zoom"); };
  auto wheel_handler = [&] { return eval(*window_, "return typeof window.onwheel"); };
  auto xdotool = [&](const std::string& args) { return run_command("xdotool " + args).has_value(); };
  // `--sync` waits until the pointer is inside the window, so wheel clicks land on the page.
  ASSERT_TRUE(xdotool("mousemove --sync --window " + *id + " 400 400"));

  // Button 4 turns the wheel up (a negative delta), button 5 down. The toolkit makes its first
  // smooth-scroll reading of a device a baseline, not a turn: turn until the page hears one.
  ASSERT_EQ(eval(*window_, "window.__wheels = 0; window.addEventListener('wheel', () => ++window.__wheels)"), "null");
  auto wheels = [&] { return std::stoi(eval(*window_, "return window.__wheels")); };
  // At most 20 turns, each given up to 500 ms to be heard, about ten seconds before giving up.
  for (int turn = 0; turn < 20 && wheels() == 0; ++turn) {
    ASSERT_TRUE(xdotool("click 4"));
    // The result is ignored on purpose: a timeout here only means trying another turn.
    st::run_until([&] { return wheels() > 0; }, std::chrono::milliseconds(500));
  }
  // A display that delivers no wheel input at all (it happens on a loaded virtual display) says
  // nothing about the page; the zoom steps themselves are checked without it above.
  if (wheels() == 0) GTEST_SKIP() << "the display delivered no wheel input";
  // Without Control the wheel scrolls, it does not zoom.
  const int before = wheels();
  // The baseline is taken after the loop, so this click is the first one counted from `before`.
  ASSERT_TRUE(xdotool("click 4"));
  ASSERT_TRUE(st::run_until([&] { return wheels() == before + 1; }));
  // No zoom style was ever set, so it reads as an empty string.
  EXPECT_EQ(zoom(), "\"\"");

  // The same for the keyboard: a key press that never reaches the page says nothing about it.
  ASSERT_EQ(eval(*window_, "window.__keys = 0; window.addEventListener('keydown', () => ++window.__keys)"), "null");
  auto keys = [&] { return std::stoi(eval(*window_, "return window.__keys")); };
  // The focus is requested and awaited again so the key press goes to this window.
  ASSERT_TRUE(window_->set_focus().has_value());
  ASSERT_TRUE(st::run_until([&] { return st::window_facts(*window_)->active; }));
  // Control stays down until the keyup further on, so the next clicks happen with Control held.
  ASSERT_TRUE(xdotool("keydown Control_L"));
  if (!st::run_until([&] { return keys() > 0; }, std::chrono::seconds(10))) {
    GTEST_SKIP() << "the display delivered no keyboard input";
  }
  // The zoom script puts a function in `onwheel` only while Control is down; waiting for it keeps
  // the click from arriving before the handler.
  ASSERT_TRUE(st::run_until([&] { return wheel_handler() == "\"function\""; }));
  ASSERT_TRUE(xdotool("click 4"));
  ASSERT_TRUE(st::run_until([&] { return zoom() == "\"110%\""; })) << zoom();
  // Two turns down from 110%: 100%, then 90%.
  ASSERT_TRUE(xdotool("click 5 click 5"));
  ASSERT_TRUE(st::run_until([&] { return zoom() == "\"90%\""; })) << zoom();

  // With Control released `onwheel` goes back to null, whose typeof is "object".
  ASSERT_TRUE(xdotool("keyup Control_L"));
  ASSERT_TRUE(st::run_until([&] { return wheel_handler() == "\"object\""; }));
  ASSERT_TRUE(xdotool("click 4"));
  // before+5 counts this click plus the four from before: one without Control, one in, two out,
  // and this one after release.
  ASSERT_TRUE(st::run_until([&] { return wheels() == before + 5; }));
  EXPECT_EQ(zoom(), "\"90%\"");
}

// ---- the profile window ----

class ProfileWindow : public LauncherWindows {
 protected:
  // The profile window's page, served from the launcher's own assets.
  static constexpr const char* kPage = "app://localhost/marjoram_assets/profiles.html";

  // Every profile test runs on the packaged launcher assets, not the probe.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(build(shell::embedded::launcher_assets())); }

  // Opens the window and waits until the page has both answers and shows the list.
  void open_loaded() {
    ASSERT_TRUE(open_profile_settings(handle()).has_value());
    // The window is found by its label, so the test looks at the one the request created or
    // raised.
    window_ = handle().get_window("change_profile");
    ASSERT_TRUE(window_.has_value());
    ASSERT_TRUE(wait_for_page(*window_, kPage));
    // The expected count comes from `answers_`, so tests that change the list wait for their own
    // length.
    ASSERT_TRUE(st::run_until([&] {
      return eval(*window_, "return document.getElementById('profile-selector').options.length") ==
             std::to_string(answers_["get_existing_profiles"].size());
    }));
    // The page asks for exactly these two, the active profile first.
    ASSERT_EQ(call_texts(), (std::vector<std::string>{"get_active_profile {}", "get_existing_profiles {}"}));
  }

  // Types `name` into the new-profile field as a user would (the page hears an input event).
  std::string type_name(const std::string& name) {
    // `json(name).dump()` makes a quoted, escaped JavaScript string; the snippet also declares
    // `input`, which the scripts appended after it rely on.
    return "const input = document.getElementById('new-profile-input'); input.value = " + json(name).dump() +
           "; input.dispatchEvent(new Event('input', { bubbles: true }));";
  }

  std::optional<shell::Window> window_;
};

TEST_F(ProfileWindow, OpensOnceAndASecondRequestBringsItForward) {
  ASSERT_NO_FATAL_FAILURE(open_loaded());
  const auto facts = st::window_facts(*window_);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->title, "Change Profile");
  // The outer size, the inner size and the absence of a menu bar together show nothing takes space
  // from the page.
  EXPECT_EQ(std::pair(facts->width, facts->height), std::pair(580, 400));
  EXPECT_TRUE(facts->centered);
  EXPECT_FALSE(facts->minimizable);
  EXPECT_FALSE(st::menu_bar(*window_).has_value());
  EXPECT_EQ(eval(*window_, "return [window.innerWidth, window.innerHeight]"), "[580,400]");
  // The launcher's own page sees no environment object.
  EXPECT_EQ(eval(*window_, "return typeof window.__QM_LAUNCHER_ENV__"), "\"undefined\"");
  // A marker that only survives if the page is never reloaded.
  ASSERT_EQ(eval(*window_, "window.__marker = 'first load'"), "null");

  // Another window takes the focus; a second request gives it back without a new window.
  const shell::Window main = build_main_window(folders(), handle(), 55000, 55001);
  // The main window takes the focus, so the next request has something to take it back from.
  ASSERT_TRUE(main.set_focus().has_value());
  ASSERT_TRUE(st::run_until([&] { return st::window_facts(main)->active; }));
  // Checks the precondition: the profile window really lost the focus.
  ASSERT_FALSE(st::window_facts(*window_)->active);
  ASSERT_TRUE(open_profile_settings(handle()).has_value());
  EXPECT_TRUE(st::run_until([&] { return st::window_facts(*window_)->active; }));
  // Still two windows in all: the request raised the existing window rather than opening another.
  EXPECT_EQ(st::window_labels(handle()), (std::vector<std::string>{"change_profile", "main"}));
  EXPECT_EQ(eval(*window_, "return window.__marker"), "\"first load\"");

  // Taken off the screen from outside, as a window manager minimizes, it is restored.
  if (run_command("command -v xdotool >/dev/null")) {
    const auto id = x_window_of("Change Profile");
    ASSERT_TRUE(id.has_value());
    // `--sync` waits until the unmap is done before the test looks at the window's state.
    ASSERT_TRUE(run_command("xdotool windowunmap --sync " + *id));
    // A loaded virtual display sometimes never reports the unmap; only what it reports is judged.
    if (!st::run_until([&] { return st::window_facts(*window_)->minimized; }, std::chrono::seconds(15))) {
      GTEST_SKIP() << "the display did not report the window taken off the screen";
    }
    // Minimized here also means not shown, which the next request must undo.
    EXPECT_FALSE(st::window_facts(*window_)->shown);
    ASSERT_TRUE(open_profile_settings(handle()).has_value());
    EXPECT_TRUE(st::run_until([&] { return st::window_facts(*window_)->shown; }));
    EXPECT_FALSE(st::window_facts(*window_)->minimized);
  }
  // The page was never loaded again.
  EXPECT_EQ(call_texts(), (std::vector<std::string>{"get_active_profile {}", "get_existing_profiles {}"}));
}

TEST_F(ProfileWindow, PageHoldsTheElementsTextsAndColours) {
  ASSERT_NO_FATAL_FAILURE(open_loaded());
  const json page = eval_json(*window_, R"JS(
    const el = (id) => document.getElementById(id);
    const style = (e) => getComputedStyle(e);
    const describe = (id) => {
      const e = el(id);
      return [e.tagName.toLowerCase(), e.type ?? null, e.placeholder ?? null, e.textContent.trim()];
    };
    const current = el('current-profile');
    return {
      title: document.title,
      heading: document.querySelector('h1').textContent,
      currentLine: current.parentElement.textContent,
      labels: Array.from(document.querySelectorAll('b'), (b) => [b.textContent, style(b).fontWeight]),
      ids: Array.from(document.querySelectorAll('[id]'), (e) => e.id),
      elements: ['profile-selector', 'restart-button', 'new-profile-input', 'new-profile-seed-input',
                 'create-and-restart-button'].map(describe),
      form: [el('create-and-restart-form').tagName.toLowerCase(),
             Array.from(el('create-and-restart-form').elements, (e) => e.id)],
      pattern: el('new-profile-input').pattern,
      hint: el('new-profile-input').title,
      options: Array.from(el('profile-selector').options, (o) => [o.value, o.text]),
      selected: el('profile-selector').value,
      body: [style(document.body).color, style(document.body).backgroundColor, style(document.body).fontFamily],
      box: [style(current).backgroundColor, style(current).borderRadius, style(current).paddingTop,
            style(current).paddingBottom, style(current).paddingLeft, style(current).paddingRight],
    })JS");
  EXPECT_EQ(page["title"], "Change Profile");
  EXPECT_EQ(page["heading"], "Change Profile");
  // The parent's text joins the label and the active profile.
  EXPECT_EQ(page["currentLine"], "current profile: work");
  EXPECT_EQ(page["labels"], json::parse(R"([["Select Existing Profile:", "700"], ["Create New Profile:", "700"]])"));
  EXPECT_EQ(page["ids"], json::parse(R"(["current-profile", "profile-selector", "restart-button",
      "create-and-restart-form", "new-profile-input", "new-profile-seed-input", "create-and-restart-button"])"));
  // A select's textContent joins its option texts with nothing between them.
  EXPECT_EQ(page["elements"], json::parse(R"J([
      ["select", "select-one", null, "firstworksecond"],
      ["button", "button", null, "Restart"],
      ["input", "text", "New profile name...", ""],
      ["input", "text", "Network Seed (optional)", ""],
      ["button", "submit", null, "Create and Restart"]])J"));
  EXPECT_EQ(page["form"], json::parse(R"(["form", ["new-profile-input", "new-profile-seed-input",
      "create-and-restart-button"]])"));
  // The pattern applies to the whole value; `*` allows an empty name.
  EXPECT_EQ(page["pattern"], "[0-9a-zA-Z_]*");
  EXPECT_EQ(page["hint"], "Profile name can only contain digits (0-9), letters (a-z) or underscores");
  // In the order answered; the first is selected, not the active profile.
  EXPECT_EQ(page["options"], json::parse(R"([["first", "first"], ["work", "work"], ["second", "second"]])"));
  // The list keeps the answered order and the first option is selected, even though "work" is
  // active.
  EXPECT_EQ(page["selected"], "first");
  EXPECT_EQ(page["body"], json::parse(R"J(["rgb(231, 231, 231)", "rgb(45, 45, 45)",
      "Verdana, Geneva, Tahoma, sans-serif"])J"));
  // The grey box around the current profile: 5px corners, 3px above and below, 5px on each side.
  EXPECT_EQ(page["box"], json::parse(R"J(["rgb(229, 229, 229)", "5px", "3px", "3px", "5px", "5px"])J"));
}

// Holds the active profile, so the page is seen before its first answer.
TEST_F(ProfileWindow, ShowsLoadingUntilTheActiveProfileIsKnown) {
  held_ = {"get_active_profile"};
  ASSERT_TRUE(open_profile_settings(handle()).has_value());
  window_ = handle().get_window("change_profile");
  ASSERT_TRUE(window_.has_value());
  // One call means the page has started and is waiting on that answer.
  ASSERT_TRUE(wait_for_calls(1));
  // A placeholder with a transparent background until the name arrives.
  EXPECT_EQ(eval(*window_, "return document.getElementById('current-profile').textContent"), "\"loading...\"");
  EXPECT_EQ(eval(*window_, "return getComputedStyle(document.getElementById('current-profile')).backgroundColor"),
            "\"rgba(0, 0, 0, 0)\"");
  // The list is asked for only once the active profile has come.
  EXPECT_EQ(call_texts(), std::vector<std::string>{"get_active_profile {}"});
  // Answering releases the second request, so two calls are awaited next.
  calls_[0].pending->resolve("work");
  ASSERT_TRUE(wait_for_calls(2));
  EXPECT_EQ(eval(*window_, "return document.getElementById('current-profile').textContent"), "\"work\"");
}

TEST_F(ProfileWindow, RestartActivatesTheSelectedProfileThenRestarts) {
  ASSERT_NO_FATAL_FAILURE(open_loaded());
  ASSERT_EQ(eval(*window_, "document.getElementById('restart-button').click()"), "null");
  // Four calls: the two loads, then the selected profile activated, then the restart.
  ASSERT_TRUE(wait_for_calls(4));
  EXPECT_EQ(call_texts(), (std::vector<std::string>{"get_active_profile {}", "get_existing_profiles {}",
                                                    R"(set_active_profile {"profile":"first"})", "restart {}"}));
  // Another choice.
  ASSERT_EQ(eval(*window_, "const s = document.getElementById('profile-selector'); s.value = 'second';"
                           "document.getElementById('restart-button').click()"),
            "null");
  // Two more on the second click, in the same order.
  ASSERT_TRUE(wait_for_calls(6));
  EXPECT_EQ(calls_[4].text, R"(set_active_profile {"profile":"second"})");
  EXPECT_EQ(calls_[5].text, "restart {}");
}

TEST_F(ProfileWindow, NothingHappensBeforeBothAnswersHaveCome) {
  // The list is held while the active profile is answered, so the page has one answer and not the
  // other.
  held_ = {"get_existing_profiles"};
  ASSERT_TRUE(open_profile_settings(handle()).has_value());
  window_ = handle().get_window("change_profile");
  ASSERT_TRUE(window_.has_value());
  ASSERT_TRUE(wait_for_calls(2));
  ASSERT_TRUE(st::run_until([&] {
    return eval(*window_, "return document.getElementById('current-profile').textContent") == "\"work\"";
  }));
  // Clicks, submissions and a taken name before the list is there: nothing is called or marked.
  ASSERT_EQ(eval(*window_, "document.getElementById('restart-button').click();" + type_name("work") +
                               "document.getElementById('create-and-restart-form').requestSubmit();"),
            "null");
  EXPECT_EQ(eval(*window_, "return document.getElementById('new-profile-input').validationMessage"), "\"\"");
  // No options until the list comes.
  EXPECT_EQ(eval(*window_, "return document.getElementById('profile-selector').options.length"), "0");

  // Cleared before resolving so the commands that follow are answered normally.
  held_.clear();
  // A list of two, so the wait below counts 2 options.
  calls_[1].pending->resolve(json{"first", "work"});
  ASSERT_TRUE(st::run_until(
      [&] { return eval(*window_, "return document.getElementById('profile-selector').options.length") == "2"; }));
  // Nothing that happened before the list is replayed.
  EXPECT_TRUE(st::run_until([&] { return eval(*window_, "return 1") == "1"; }));
  // Still only the two loads: the earlier click and submit were not replayed.
  EXPECT_EQ(calls_.size(), 2u);
  ASSERT_EQ(eval(*window_, "document.getElementById('restart-button').click()"), "null");
  ASSERT_TRUE(wait_for_calls(4));
  // The restart after loading uses the first option, as in the plain case.
  EXPECT_EQ(calls_[2].text, R"(set_active_profile {"profile":"first"})");
}

TEST_F(ProfileWindow, CreateAndRestartCallsInTurnEachAfterThePreviousAnswer) {
  ASSERT_NO_FATAL_FAILURE(open_loaded());
  // All three are held so each step can be seen waiting on its answer.
  held_ = {"set_active_profile", "set_profile_network_seed", "restart"};
  ASSERT_EQ(eval(*window_, type_name("new_one") +
                               "document.getElementById('new-profile-seed-input').value = 'seed <1>';"
                               "document.getElementById('create-and-restart-button').click();"),
            "null");
  // The name typed via the input event is what the page activates.
  ASSERT_TRUE(wait_for_calls(3));
  EXPECT_EQ(calls_[2].text, R"(set_active_profile {"profile":"new_one"})");
  // Still waiting for that answer: nothing more is asked.
  EXPECT_TRUE(st::run_until([&] { return eval(*window_, "return 1") == "1"; }));
  // No seed call and no restart while the activation is unanswered.
  EXPECT_EQ(calls_.size(), 3u);
  // Answering the activation is what releases the next step.
  calls_[2].pending->resolve(nullptr);
  ASSERT_TRUE(wait_for_calls(4));
  // The seed is passed as typed, including its angle brackets; keys come out sorted as described
  // for `Call`.
  EXPECT_EQ(calls_[3].text, R"(set_profile_network_seed {"networkSeed":"seed <1>","profile":"new_one"})");
  EXPECT_EQ(calls_.size(), 4u);
  calls_[3].pending->resolve(nullptr);
  // Then the restart, only after the seed call is answered.
  ASSERT_TRUE(wait_for_calls(5));
  EXPECT_EQ(calls_[4].text, "restart {}");
  // The last answer is given so no call is left open when the test ends.
  calls_[4].pending->resolve(nullptr);
  // The page itself did not go anywhere: the submission was its own.
  EXPECT_EQ(*window_->url(), kPage);
}

// An empty name fits the pattern and is not in the list, so submitting empty fields runs the whole
// sequence with "".
TEST_F(ProfileWindow, EnterSubmitsAnEmptyNameWithAnEmptySeed) {
  ASSERT_NO_FATAL_FAILURE(open_loaded());
  ASSERT_EQ(eval(*window_, "document.getElementById('create-and-restart-form').requestSubmit()"), "null");
  // Five calls: the two loads and the three steps.
  ASSERT_TRUE(wait_for_calls(5));
  EXPECT_EQ(call_texts(2), (std::vector<std::string>{R"(set_active_profile {"profile":""})",
                                                     R"(set_profile_network_seed {"networkSeed":"","profile":""})",
                                                     "restart {}"}));
}

TEST_F(ProfileWindow, AFailedCallStopsTheSequence) {
  ASSERT_NO_FATAL_FAILURE(open_loaded());
  // Activation now fails, so nothing after it in either sequence should run.
  refusals_ = {{"set_active_profile", "Error: no such profile"}};
  ASSERT_EQ(eval(*window_, "document.getElementById('restart-button').click()"), "null");
  // Only the activation from the restart button; no restart follows the refusal.
  ASSERT_TRUE(wait_for_calls(3));
  ASSERT_EQ(eval(*window_, type_name("other") + "document.getElementById('create-and-restart-form').requestSubmit()"),
            "null");
  // The form's sequence also stops at its failed first step.
  ASSERT_TRUE(wait_for_calls(4));
  // One more round trip through the page lets any work still queued there run before the calls are
  // counted.
  EXPECT_TRUE(st::run_until([&] { return eval(*window_, "return 1") == "1"; }));
  EXPECT_EQ(call_texts(2), (std::vector<std::string>{R"(set_active_profile {"profile":"first"})",
                                                     R"(set_active_profile {"profile":"other"})"}));
  // The page stays as it was.
  EXPECT_EQ(eval(*window_, "return document.getElementById('current-profile').textContent"), "\"work\"");
}

// The check submits twice, by requestSubmit and by clicking, so both ways of submitting are
// refused.
TEST_F(ProfileWindow, ATakenOrMalformedNameIsRefusedByTheForm) {
  ASSERT_NO_FATAL_FAILURE(open_loaded());
  const std::string check = R"JS(
    const form = document.getElementById('create-and-restart-form');
    const valid = form.checkValidity();
    form.requestSubmit();
    document.getElementById('create-and-restart-button').click();
    return [input.validationMessage, valid, input.validity.customError, input.validity.patternMismatch];)JS";
  // A taken name is a custom error, not a pattern mismatch, and carries the page's own message.
  EXPECT_EQ(eval_json(*window_, type_name("work") + check),
            json::parse(R"(["A profile with this name already exists.", false, true, false])"));
  // Only the whole name counts, and only against the list loaded at the start.
  EXPECT_EQ(eval_json(*window_, type_name("wor") + "return [input.validationMessage, input.checkValidity()]"),
            json::parse(R"(["", true])"));
  // The comparison is case-sensitive: "Work" is not "work".
  EXPECT_EQ(eval_json(*window_, type_name("Work") + "return [input.validationMessage, input.checkValidity()]"),
            json::parse(R"(["", true])"));
  const json malformed = eval_json(*window_, type_name("bad name!") + check);
  // The engine's own words, then the page's hint.
  EXPECT_TRUE(malformed[0].get<std::string>().ends_with(
      "Profile name can only contain digits (0-9), letters (a-z) or underscores"))
      << malformed[0];
  // The malformed name fails validation through the pattern, not the custom error.
  EXPECT_EQ(malformed[1], false);
  EXPECT_EQ(malformed[3], true);
  // Digits, ASCII letters and underscores only, and the empty name matches too.
  for (const char* fine : {"", "abc_XYZ_019", "_"}) {
    EXPECT_EQ(eval(*window_, type_name(fine) + "return input.checkValidity()"), "true") << fine;
  }
  // Hyphens, spaces, non-ASCII letters, slashes and dots each fail the pattern.
  for (const char* bad : {"a-b", "a b", "\u00e9t\u00e9", "a/b", "a.b"}) {
    EXPECT_EQ(eval(*window_, type_name(bad) + "return input.validity.patternMismatch"), "true") << bad;
  }
  // None of the refused submissions reached a command.
  EXPECT_TRUE(st::run_until([&] { return eval(*window_, "return 1") == "1"; }));
  // Still only the two loads from opening.
  EXPECT_EQ(calls_.size(), 2u);
  // A free name goes through again.
  ASSERT_EQ(eval(*window_, type_name("fresh") + "document.getElementById('create-and-restart-form').requestSubmit()"),
            "null");
  // A free name runs the full three-step sequence after the two loads.
  ASSERT_TRUE(wait_for_calls(5));
  EXPECT_EQ(calls_[2].text, R"(set_active_profile {"profile":"fresh"})");
}

TEST_F(ProfileWindow, MarkupInNamesIsShownAsText) {
  // Names that contain markup; the page must show them as text and create no elements.
  answers_["get_active_profile"] = "<b id=\"injected\">bold</b>&amp;";
  answers_["get_existing_profiles"] = json{"<img src=x id=\"injected2\">", "<i>it</i>"};
  // The list has two entries, so the wait counts two options.
  ASSERT_NO_FATAL_FAILURE(open_loaded());
  EXPECT_EQ(eval_json(*window_, R"JS(
    const current = document.getElementById('current-profile');
    const options = Array.from(document.getElementById('profile-selector').options);
    return {
      current: current.textContent,
      children: current.children.length,
      options: options.map((o) => [o.value, o.text, o.children.length]),
      injected: document.querySelectorAll('#injected, #injected2, i, img').length,
    })JS"),
            json::parse(R"({
      "current": "<b id=\"injected\">bold</b>&amp;",
      "children": 0,
      "options": [["<img src=x id=\"injected2\">", "<img src=x id=\"injected2\">", 0], ["<i>it</i>", "<i>it</i>", 0]],
      "injected": 0})"));
  // The restart button sends the selected option's value unchanged.
  ASSERT_EQ(eval(*window_, "document.getElementById('restart-button').click()"), "null");
  ASSERT_TRUE(wait_for_calls(4));
  // The raw text arrives exactly, quotes escaped only by the JSON dump.
  EXPECT_EQ(calls_[2].text, R"(set_active_profile {"profile":"<img src=x id=\"injected2\">"})");
}

}  // namespace
}  // namespace quillmesh_marjoram
