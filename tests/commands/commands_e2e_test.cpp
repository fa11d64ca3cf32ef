// The real vintor-launcher with its keystore and conductor: the pages' commands, the window
// menu, the tray menu, closing to the tray, restarts and quits, the "Change Profile" page, and
// the placeholder UI's zome call signed by the launcher and checked by the conductor.
#include <algorithm>

#include "e2e_support.hpp"

namespace vintor_e2e {
namespace {

const std::vector<std::string> kSignedFields = {"cell_id",    "zome_name", "fn_name", "payload",   "cap_secret",
                                                "provenance", "signature", "nonce",   "expires_at"};

// Builds the shape Driven::invoke returns when the command's promise resolves, so each expectation
// compares the whole answer object and not just the value.
json ok(json value) { return {{"ok", std::move(value)}}; }
// Builds the shape Driven::invoke returns when the promise rejects: the error turned into text,
// which the failures table below matches word for word.
json refused(const std::string& text) { return {{"refused", text}}; }

// The data root starts with a real profile folder "other", an .activeProfile file naming it, a
// plain file and a symlink to a folder; only real folders count as profiles, so the sorted listing
// at the end is exactly "other" and "work".
TEST(VintorCommands, EveryCommandAnswersThePage) {
  Home home;
  DriverSocket socket(home.driver_socket());
  fs::create_directories(home.profile_dir("other"));
  write_file(home.data_root() / ".activeProfile", "other");
  write_file(home.data_root() / "notes.txt", "a file is no profile");
  fs::create_directory_symlink(home.profile_dir("other"), home.data_root() / "linked");

  // The launcher runs the "work" profile, which makes its folder; Running returns only after the
  // main window's page has loaded.
  Running run(home, socket, {"--profile", "work"});
  ASSERT_TRUE(run.driven);
  Driven& d = *run.driven;
  // Every command here goes through the main window's own page.
  auto invoke = [&](const std::string& command, const json& args) { return d.invoke(kMainPage, command, args); };

  // With --profile the running profile is "work", but the active one stays what the file says.
  EXPECT_EQ(invoke("get_active_profile", json::object()), ok("other"));
  // The answer keeps the directory listing's order rather than sorting, which is why it is
  // compared with folders_in_listing_order before the names are sorted on their own.
  const json profiles = invoke("get_existing_profiles", json::object());
  EXPECT_EQ(profiles, ok(folders_in_listing_order(home.data_root())));
  auto names = profiles.value("ok", std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other", "work"}));

  // Setting the active profile only writes its name to .activeProfile: no folder is made, and
  // get_active_profile then reads the new name back.
  EXPECT_EQ(invoke("set_active_profile", {{"profile", "next"}}), ok(nullptr));
  EXPECT_EQ(read_file(home.data_root() / ".activeProfile"), "next");
  EXPECT_FALSE(fs::exists(home.profile_dir("next")));
  EXPECT_EQ(invoke("get_active_profile", json::object()), ok("next"));

  // No seed (absent or null) changes nothing; an empty one makes the folder and an empty file.
  EXPECT_EQ(invoke("set_profile_network_seed", {{"profile", "seeded"}}), ok(nullptr));
  // A JSON null seed counts the same as an absent key: neither call creates the "seeded" folder.
  EXPECT_EQ(invoke("set_profile_network_seed", {{"profile", "seeded"}, {"networkSeed", nullptr}}), ok(nullptr));
  EXPECT_FALSE(fs::exists(home.profile_dir("seeded")));
  // An empty string is a seed all the same, so the folder is created and .networkSeed holds
  // nothing.
  EXPECT_EQ(invoke("set_profile_network_seed", {{"profile", "seeded"}, {"networkSeed", ""}}), ok(nullptr));
  EXPECT_EQ(read_file(home.profile_dir("seeded") / ".networkSeed"), "");
  EXPECT_EQ(invoke("set_profile_network_seed", {{"profile", "seeded"}, {"networkSeed", "a seed"}}), ok(nullptr));
  EXPECT_EQ(read_file(home.profile_dir("seeded") / ".networkSeed"), "a seed");
  // The running profile's seed too: read at its next start only.
  EXPECT_EQ(invoke("set_profile_network_seed", {{"profile", "work"}, {"networkSeed", "later"}}), ok(nullptr));
  EXPECT_EQ(read_file(home.profile_dir("work") / ".networkSeed"), "later");

  // A logged text lands in the running profile's log as an INFO line prefixed "[vintor UI] "; the
  // write can lag the answer, so the check polls.
  EXPECT_EQ(invoke("log", {{"log", "hello"}}), ok(nullptr));
  EXPECT_TRUE(eventually([&] {
    const auto infos = log_messages(home.log_file("work"), "INFO");
    return std::find(infos.begin(), infos.end(), "[vintor UI] hello") != infos.end();
  })) << read_file(home.log_file("work"));
  // One line per call, whatever the text holds: a page cannot write a line of its own.
  EXPECT_EQ(invoke("log", {{"log", "hi\n[2020-01-01T00:00:00+00:00] ERROR - forged line"}}), ok(nullptr));
  EXPECT_EQ(invoke("log", {{"log", "\x1b[2K\rcleared\xc2\x85"}}), ok(nullptr));
  EXPECT_TRUE(eventually([&] {
    const auto infos = log_messages(home.log_file("work"), "INFO");
    return std::find(infos.begin(), infos.end(), R"([vintor UI] \u{1b}[2K\rcleared\u{85})") != infos.end();
  })) << read_file(home.log_file("work"));
  // Every line of the log is scanned: none may start with the forged timestamp or hold a raw CR,
  // and exactly one holds the forged text.
  std::vector<std::string> forged;
  for (const auto& line : lines_of(read_file(home.log_file("work")))) {
    if (line.find("forged line") != std::string::npos) forged.push_back(line);
    EXPECT_FALSE(line.starts_with("[2020-")) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
  ASSERT_EQ(forged.size(), 1u);
  // The embedded newline survived as the two characters backslash and n, all on the one INFO line
  // of that call.
  EXPECT_TRUE(forged[0].ends_with(R"(] INFO - [vintor UI] hi\n[2020-01-01T00:00:00+00:00] ERROR - forged line)"))
      << forged[0];

  // Each pair is a command name with its args and the exact refusal expected. Names match
  // case-sensitively ("Log" is unknown), wrong types give the JSON library's type_error text, and
  // missing keys name the key. Profile names are refused for "/" or "\", for "." or "..", for
  // control characters and above 255 bytes (256 here). The prefix shows which command's step
  // failed.
  const std::pair<std::pair<std::string, json>, json> failures[] = {
      {{"foo", json::object()}, refused("command foo not found")},
      {{"Log", {{"log", "x"}}}, refused("command Log not found")},
      {{"log", {{"log", 5}}},
       refused("invalid args `log` for command `log`: [json.exception.type_error.302] type must be string, but is number")},
      {{"log", json::object()}, refused("invalid args `log` for command `log`: command log missing required key log")},
      {{"set_active_profile", json::object()},
       refused("invalid args `profile` for command `set_active_profile`: command set_active_profile missing required "
               "key profile")},
      {{"set_profile_network_seed", {{"networkSeed", "s"}}},
       refused("invalid args `profile` for command `set_profile_network_seed`: command set_profile_network_seed "
               "missing required key profile")},
      {{"set_profile_network_seed", {{"profile", "x"}, {"networkSeed", 7}}},
       refused("invalid args `networkSeed` for command `set_profile_network_seed`: [json.exception.type_error.302] "
               "type must be string, but is number")},
      {{"set_profile_network_seed", {{"profile", "../outside"}, {"networkSeed", "s"}}},
       refused(R"(Failed to create new profile data directory: "/" and "\" are not allowed in profile names.)")},
      {{"set_active_profile", {{"profile", ".."}}},
       refused("Failed to set active profile: The names '.' and '..' are not allowed for a profile.")},
      {{"set_active_profile", {{"profile", "work\n"}}},
       refused("Failed to set active profile: Control characters are not allowed in profile names.")},
      {{"set_active_profile", {{"profile", std::string(256, 'n')}}},
       refused("Failed to set active profile: Names longer than 255 bytes are not allowed for a profile.")},
      {{"set_profile_network_seed", {{"profile", "x\ny"}, {"networkSeed", "s"}}},
       refused("Failed to create new profile data directory: Control characters are not allowed in profile names.")},
      {{"set_profile_network_seed", {{"profile", std::string(256, 'n')}, {"networkSeed", "s"}}},
       refused("Failed to create new profile data directory: Names longer than 255 bytes are not allowed for a "
               "profile.")},
      {{"sign_zome_call", json::object()},
       refused("invalid args `zomeCallUnsigned` for command `sign_zome_call`: command sign_zome_call missing required "
               "key zomeCallUnsigned")},
  };
  // On a mismatch the command name is printed, since several entries share one.
  for (const auto& [call, want] : failures) EXPECT_EQ(invoke(call.first, call.second), want) << call.first;
  // No refused call changed anything: the active profile is still the one set above, and neither
  // the "../outside" name nor the "x\ny" name made a folder.
  EXPECT_EQ(read_file(home.data_root() / ".activeProfile"), "next");
  EXPECT_FALSE(fs::exists(home.root() / "data" / "outside"));
  EXPECT_FALSE(fs::exists(home.profile_dir("x\ny")));

  // A second open_profile_settings while the profile window is open adds no window: exactly one
  // window shows the profile page.
  EXPECT_EQ(invoke("open_profile_settings", json::object()), ok(nullptr));
  EXPECT_TRUE(d.wait_for_page(kProfilePage));
  EXPECT_EQ(invoke("open_profile_settings", json::object()), ok(nullptr));
  const auto windows = d.windows();
  EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                          [](const json& w) { return w.value("page", "").ends_with(kProfilePage); }),
            1);

  // Quit from the window menu ends the launcher with 0, and both companions must be gone by then.
  EXPECT_TRUE(d.menu(kMainPage, "Quit"));
  EXPECT_EQ(run.process.wait_end(), 0);
  expect_all_gone(run.companions);
}

// The signing command answers the main window's own page and nothing else.
TEST(VintorCommands, SignZomeCallAnswersOnlyTheMainWindowsPage) {
  Home home;
  DriverSocket socket(home.driver_socket());
  Running run(home, socket, {"--profile", "sign"});
  ASSERT_TRUE(run.driven);
  Driven& d = *run.driven;
  // The placeholder UI signs one call of its own on load and sends it to the conductor.
  ASSERT_TRUE(eventually([&] { return d.eval(kMainPage, "return document.body.dataset.zomeCall ?? null") != nullptr; }));
  // On failure the page's conductor status text is printed to show why the call did not go
  // through.
  EXPECT_EQ(d.eval(kMainPage, "return document.body.dataset.zomeCall"), "called")
      << d.eval(kMainPage, "return document.getElementById('conductor-status').textContent");
  // The page lists the signed call's fields; the lambda joins kSignedFields with ", ", so both
  // names and order must match.
  EXPECT_EQ(d.eval(kMainPage, "return document.getElementById('signed-fields').textContent"),
            [] {
              std::string joined;
              for (const auto& f : kSignedFields) joined += (joined.empty() ? "" : ", ") + f;
              return joined;
            }());
  // The conductor's check of the signature shows up in the "sign" profile's log.
  EXPECT_TRUE(eventually([&] {
    return read_file(home.log_file("sign")).find("zome call signature verified") != std::string::npos;
  })) << read_file(home.log_file("sign"));

  // The same refusal is expected from every launcher page other than the main window's index page.
  const std::string refusal = "command sign_zome_call refused: only the main window's page may have zome calls signed";
  ASSERT_EQ(d.invoke(kMainPage, "open_profile_settings", json::object()), ok(nullptr));
  ASSERT_TRUE(d.wait_for_page(kProfilePage));
  // The profile page in its own window is refused even with an empty call.
  EXPECT_EQ(d.invoke(kProfilePage, "sign_zome_call", {{"zomeCallUnsigned", json::object()}}), refused(refusal));
  // The profile window is closed, and the wait confirms it, so that later lookups of the profile
  // page can only find the main window after it navigates.
  ASSERT_TRUE(d.close(kProfilePage));
  ASSERT_TRUE(eventually([&] { return !d.has_page(kProfilePage); }));

  // The main window on the launcher's own page, then on a page of another origin.
  d.eval(kMainPage, "setTimeout(() => { location.href = 'marjoram_assets/profiles.html'; }, 0); return null");
  ASSERT_TRUE(d.wait_for_page(kProfilePage));
  EXPECT_EQ(d.invoke(kProfilePage, "sign_zome_call", {{"zomeCallUnsigned", json::object()}}), refused(refusal));
  d.eval(kProfilePage, "setTimeout(() => { location.href = 'about:blank'; }, 0); return null");
  ASSERT_TRUE(d.wait_for_page("about:blank"));
  // On a page of another origin the bridge may be missing, or present but refusing every command;
  // either is accepted, but an answer is not.
  const json elsewhere = d.eval("about:blank",
                                "if (!window.__QM_INVOKE__) return 'no bridge'; try { await "
                                "window.__QM_INVOKE__('sign_zome_call', {}); return 'answered'; } catch (e) { return "
                                "String(e); }");
  EXPECT_TRUE(elsewhere == "no bridge" ||
              elsewhere == "command sign_zome_call refused: only the app's own pages may call commands")
      << elsewhere;

  // The log has neither the call nor its answer.
  const std::string log = read_file(home.log_file("sign"));
  // Neither a field name of the signed call nor "whoami" may appear anywhere in the profile's log.
  EXPECT_EQ(log.find("zome_name"), std::string::npos);
  EXPECT_EQ(log.find("whoami"), std::string::npos);

  d.menu("about:blank", "Quit");  // the window menu stays whatever the page
  EXPECT_EQ(run.process.wait_end(), 0);
  expect_all_gone(run.companions);
}

TEST(VintorCommands, WindowMenuItems) {
  Home home;
  DriverSocket socket(home.driver_socket());
  Running run(home, socket, {"--profile", "menu"});
  ASSERT_TRUE(run.driven);
  Driven& d = *run.driven;

  // The Version item opens a dialog that appears among the driver's windows with a dialog_text
  // key; the loop keeps the last such window it sees.
  ASSERT_TRUE(d.menu(kMainPage, "Version"));
  json dialog;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : d.windows()) {
      if (w.contains("dialog_text")) dialog = w;
    }
    return !dialog.is_null();
  }));
  EXPECT_EQ(dialog["title"], "vintor");
  EXPECT_EQ(dialog["dialog_text"], "Version 0.0.0");
  // The menu goes on working while the dialog is open.
  ASSERT_TRUE(d.menu(kMainPage, "Change Profile"));
  EXPECT_TRUE(d.wait_for_page(kProfilePage));
  // Picking "Change Profile" again while its window is open still leaves a single profile window.
  ASSERT_TRUE(d.menu(kMainPage, "Change Profile"));
  const auto windows = d.windows();
  EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                          [](const json& w) { return w.value("page", "").ends_with(kProfilePage); }),
            1);

  // The inspector is closed at first and opens through the menu item; polling allows for it
  // opening later.
  EXPECT_EQ(d.call({{"op", "inspector"}, {"page", kMainPage}}), json(false));
  ASSERT_TRUE(d.menu(kMainPage, "Open DevTools"));
  EXPECT_TRUE(eventually([&] { return d.call({{"op", "inspector"}, {"page", kMainPage}}) == json(true); }));

  // The opener fails on a log folder that is no longer where it was: one ERROR line, in the
  // file the program still writes (it moved with its folder).
  const fs::path moved = home.log_dir("menu").parent_path() / "menu-moved";
  // Renaming the folder keeps the launcher's open log file valid, so it goes on writing to
  // vintor.log under the new name while the old path no longer exists.
  fs::rename(home.log_dir("menu"), moved);
  ASSERT_TRUE(d.menu(kMainPage, "Open Logs"));
  // With no desktop set by Home, the opener runs xdg-open, which exits with status 2 on the
  // missing folder; its stderr is quoted in the message.
  const std::string failure = "Error opening logs folder: command 'open' did not execute successfully; exit status: 2"
                              "\ncommand stderr:\nxdg-open: file '" + home.log_dir("menu").string() + "' does not exist\n";
  EXPECT_TRUE(eventually([&] { return read_file(moved / "vintor.log").find(failure) != std::string::npos; }))
      << read_file(moved / "vintor.log");
  // The failure gives exactly one ERROR line and does not end the launcher.
  EXPECT_EQ(log_messages(moved / "vintor.log", "ERROR").size(), 1u);
  EXPECT_FALSE(run.process.finished());

  EXPECT_TRUE(d.menu(kMainPage, "Quit"));
  EXPECT_EQ(run.process.wait_end(), 0);
  expect_all_gone(run.companions);
}

// The event loop ending by itself (here on SIGTERM) still stops the companions, through the
// exit event.
TEST(VintorCommands, AnEventLoopThatEndsStopsTheCompanions) {
  Home home;
  DriverSocket socket(home.driver_socket());
  Running run(home, socket, {"--profile", "term"});
  ASSERT_TRUE(run.driven);
  // Both companions must be the launcher's children before the signal, so their being gone
  // afterwards means the launcher stopped them.
  expect_companions_running(run.companions, run.process.pid());
  ::kill(run.process.pid(), SIGTERM);
  // The expected value is 128 + 15 = 143 for an end by SIGTERM.
  EXPECT_EQ(run.process.wait_end(), 128 + SIGTERM);
  expect_all_gone(run.companions);
}

// A tray host on the session bus: clicks on the tray menu's items.
struct TrayHost {
  Process host;
  bool ready = false;
  // Runs the tray host script with python3 and waits for its first line; it counts as ready only
  // if that line is exactly "ready".
  explicit TrayHost(const Home& home) : host(home, {TRAY_HOST_SCRIPT}, "/usr/bin/python3") {
    host.wait_for_output("\n");
    ready = host.out() == "ready\n";
  }
  // The tray menu must be exactly these items, "-" being the separator.
  bool menu_seen() { return host.wait_for_output(R"({"menu": ["Open", "Restart", "-", "Quit"]})"); }
  bool click(const std::string& label) {
    // Output is searched only from its length before the click, so an earlier "clicked" line for
    // the same label cannot count.
    const std::size_t before = host.out().size();
    host.write_line("click " + label);
    return eventually([&] { return host.out().find("clicked " + label, before) != std::string::npos; });
  }
};

TEST(VintorCommands, ClosingTheMainWindowKeepsTheProgramAndTrayOpenBringsItBack) {
  Home home;
  TrayHost tray(home);
  // Skipped rather than failed when the tray host cannot take the bus name.
  if (!tray.ready) GTEST_SKIP() << "another tray host owns the session bus name: " << tray.host.out();
  DriverSocket socket(home.driver_socket());
  Running run(home, socket, {"--profile", "tray"});
  ASSERT_TRUE(run.driven);
  Driven& d = *run.driven;
  ASSERT_TRUE(tray.menu_seen()) << tray.host.out();
  // The environment injected into the page is kept so the reopened window can be shown to get the
  // same one, ports included.
  const json env = d.eval(kMainPage, "return window.__QM_LAUNCHER_ENV__");
  ASSERT_TRUE(env.contains("APP_INTERFACE_PORT")) << env;

  // "Open" with the window there: still one window.
  ASSERT_TRUE(tray.click("Open"));
  EXPECT_TRUE(d.wait_for_page(kMainPage));

  // Closing the main window leaves no windows, but the launcher and both companions keep running.
  ASSERT_TRUE(d.close(kMainPage));
  ASSERT_TRUE(eventually([&] { return d.windows().empty(); }));
  EXPECT_FALSE(run.process.finished());
  expect_companions_running(run.companions, run.process.pid());

  // "Open" brings back exactly one window with the same environment.
  ASSERT_TRUE(tray.click("Open"));
  ASSERT_TRUE(d.wait_for_page(kMainPage));
  EXPECT_EQ(d.windows().size(), 1u);
  EXPECT_EQ(d.eval(kMainPage, "return window.__QM_LAUNCHER_ENV__"), env);
  // The UI reaches the same conductor again.
  ASSERT_TRUE(eventually([&] { return d.eval(kMainPage, "return document.body.dataset.zomeCall ?? null") != nullptr; }));
  EXPECT_EQ(d.eval(kMainPage, "return document.body.dataset.zomeCall"), "called");
  expect_companions_running(run.companions, run.process.pid());

  ASSERT_TRUE(tray.click("Quit"));
  EXPECT_EQ(run.process.wait_end(), 0);
  expect_all_gone(run.companions);
}

// Restart from the tray and from the window menu: the companions end before the new instance
// starts, and the new instance has the same arguments.
TEST(VintorCommands, RestartsStopTheCompanionsFirstAndKeepTheArguments) {
  Home home;
  TrayHost tray(home);
  if (!tray.ready) GTEST_SKIP() << "another tray host owns the session bus name: " << tray.host.out();
  DriverSocket socket(home.driver_socket());
  Running first(home, socket, {"--profile", "again"});
  ASSERT_TRUE(first.driven);
  ASSERT_TRUE(tray.menu_seen());
  // The log's size before the restart, so growth afterwards shows the second instance wrote to the
  // same profile's log.
  const auto first_log_lines = lines_of(read_file(home.log_file("again"))).size();

  // The first instance ends with 0; the second reaches the driver socket on its own. It is not the
  // test's child, so the guard kills it if the test stops early.
  ASSERT_TRUE(tray.click("Restart"));
  EXPECT_EQ(first.process.wait_end(), 0);
  auto second = socket.accept();
  ASSERT_TRUE(second);
  Adopted second_guard(second->pid());
  // Already gone when the new instance came up.
  expect_all_gone(first.companions);
  EXPECT_NE(second->pid(), first.process.pid());
  // The restarted instance gets the same arguments, without the program name.
  EXPECT_EQ(arguments_of(second->pid()), (std::vector<std::string>{"--profile", "again"}));
  ASSERT_TRUE(second->wait_for_page(kMainPage));
  const auto second_companions = companions_of(second->pid());
  expect_companions_running(second_companions, second->pid());
  EXPECT_GT(lines_of(read_file(home.log_file("again"))).size(), first_log_lines);

  ASSERT_TRUE(second->menu(kMainPage, "Restart"));
  // The second instance cannot be waited on as a child, so the closing driver connection is what
  // marks its end.
  EXPECT_TRUE(second->wait_closed());
  auto third = socket.accept();
  ASSERT_TRUE(third);
  Adopted third_guard(third->pid());
  expect_all_gone(second_companions);
  // ended rather than gone: an instance no one reaps may linger as a zombie.
  EXPECT_TRUE(ended(second->pid()));
  EXPECT_EQ(arguments_of(third->pid()), (std::vector<std::string>{"--profile", "again"}));
  ASSERT_TRUE(third->wait_for_page(kMainPage));
  const auto third_companions = companions_of(third->pid());
  expect_companions_running(third_companions, third->pid());

  // The tray host follows the first instance's icon only: this one quits from its window menu.
  ASSERT_TRUE(third->menu(kMainPage, "Quit"));
  EXPECT_TRUE(third->wait_closed());
  EXPECT_TRUE(eventually([&] { return ended(third->pid()); }));
  expect_all_gone(third_companions);
}

// The "Change Profile" page: a new profile with a seed, created, activated and restarted into;
// then back to an existing one with the page's "Restart" button.
TEST(VintorCommands, ChangeProfilePageRestartsIntoANewProfile) {
  Home home;
  DriverSocket socket(home.driver_socket());
  // No arguments, so the profile comes from the data root; the page shows "default".
  Running first(home, socket, {});
  ASSERT_TRUE(first.driven);
  Driven& d = *first.driven;
  ASSERT_TRUE(d.menu(kMainPage, "Change Profile"));
  ASSERT_TRUE(d.wait_for_page(kProfilePage));
  // Its handlers are in place once both answers are shown.
  ASSERT_TRUE(eventually([&] {
    // One option means only "default" exists so far.
    return d.eval(kProfilePage, "return document.getElementById('profile-selector').options.length") == json(1) &&
           d.eval(kProfilePage, "return document.getElementById('current-profile').textContent") == "default";
  }));
  // The input event is sent by hand since setting value fires none; requestSubmit, unlike
  // submit(), runs the form's submit handlers.
  d.eval(kProfilePage, R"JS(
    document.getElementById('new-profile-input').value = 'fresh_one';
    document.getElementById('new-profile-input').dispatchEvent(new Event('input'));
    document.getElementById('new-profile-seed-input').value = 'seed-42';
    document.getElementById('create-and-restart-form').requestSubmit();
    return null)JS");
  // The first instance ends with 0 after the submit, with its companions gone.
  EXPECT_EQ(first.process.wait_end(), 0);
  expect_all_gone(first.companions);

  auto second = socket.accept();
  ASSERT_TRUE(second);
  Adopted second_guard(second->pid());
  // The new instance also has no arguments: "fresh_one" comes from .activeProfile, not from a
  // flag.
  EXPECT_EQ(arguments_of(second->pid()), std::vector<std::string>{});
  ASSERT_TRUE(second->wait_for_page(kMainPage));
  // Creating the profile wrote the active name and the seed, and the new instance made its
  // keystore and conductor folders and a log naming the profile.
  EXPECT_EQ(read_file(home.data_root() / ".activeProfile"), "fresh_one");
  EXPECT_EQ(read_file(home.profile_dir("fresh_one") / ".networkSeed"), "seed-42");
  EXPECT_TRUE(fs::is_directory(home.profile_dir("fresh_one") / "keystore"));
  EXPECT_TRUE(fs::is_directory(home.profile_dir("fresh_one") / "conductor"));
  const auto infos = log_messages(home.log_file("fresh_one"), "INFO");
  EXPECT_FALSE(infos.empty());
  EXPECT_NE(read_file(home.log_file("fresh_one")).find("with the profile \"fresh_one\""), std::string::npos);
  EXPECT_EQ(second->invoke(kMainPage, "get_active_profile", json::object()), ok("fresh_one"));
  const auto second_companions = companions_of(second->pid());
  expect_companions_running(second_companions, second->pid());

  // Back to "default", picked in the list.
  ASSERT_EQ(second->invoke(kMainPage, "open_profile_settings", json::object()), ok(nullptr));
  ASSERT_TRUE(second->wait_for_page(kProfilePage));
  // Two options now: "default" and "fresh_one".
  ASSERT_TRUE(eventually([&] {
    return second->eval(kProfilePage, "return document.getElementById('profile-selector').options.length") == json(2);
  }));
  // Picking "default" and clicking Restart switches the active profile and restarts.
  second->eval(kProfilePage, R"JS(
    document.getElementById('profile-selector').value = 'default';
    document.getElementById('restart-button').click();
    return null)JS");
  EXPECT_TRUE(second->wait_closed());
  auto third = socket.accept();
  ASSERT_TRUE(third);
  Adopted third_guard(third->pid());
  expect_all_gone(second_companions);
  ASSERT_TRUE(third->wait_for_page(kMainPage));
  // The third instance came up with "default" active again, both in the file and in the command's
  // answer.
  EXPECT_EQ(read_file(home.data_root() / ".activeProfile"), "default");
  EXPECT_EQ(third->invoke(kMainPage, "get_active_profile", json::object()), ok("default"));
  const auto third_companions = companions_of(third->pid());
  ASSERT_TRUE(third->menu(kMainPage, "Quit"));
  EXPECT_TRUE(third->wait_closed());
  EXPECT_TRUE(eventually([&] { return ended(third->pid()); }));
  expect_all_gone(third_companions);
}

}  // namespace
}  // namespace vintor_e2e
