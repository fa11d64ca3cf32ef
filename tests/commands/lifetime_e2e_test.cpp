// The real vintor-launcher and the lifetime of what it starts: companions that end with it however
// it ends (SIGKILL included), the keystore's temporary link that goes with them, a second launch
// that brings a closed main window back, and a start that finishes an installation an earlier
// start left unfinished.
#include <signal.h>

#include <fstream>
#include <functional>

#include "e2e_support.hpp"

namespace vintor_e2e {
namespace {

using vintor::testing::keystore_links;

// The placeholder UI makes a zome call once it has loaded: "called" when the conductor took it,
// "failed" or "skipped" otherwise ("" when the page never got that far). The conductor stand-in
// takes it only when the launcher signed it with the profile's key and the app runs.
std::string zome_call_outcome(Driven& d) {
  if (!eventually([&] { return d.eval(kMainPage, "return document.body.dataset.zomeCall ?? null") != nullptr; })) {
    return "";
  }
  return d.eval(kMainPage, "return document.body.dataset.zomeCall").get<std::string>();
}

bool zome_call_signed(Driven& d) { return zome_call_outcome(d) == "called"; }

bool none_running(const std::map<std::string, int>& companions) {
  for (const auto& [name, pid] : companions) {
    if (running(pid)) return false;
  }
  return true;
}

// The kernel ends the companions of a killed launcher; the next start of the profile meets no
// keystore or conductor of the old run, clears the old run's link, and works.
TEST(VintorLifetime, AKilledLauncherTakesItsCompanionsWithIt) {
  Home home;
  DriverSocket socket(home.driver_socket());
  std::set<std::string> first_links;
  {
    Running first(home, socket, {"--profile", "killed"});
    ASSERT_TRUE(first.driven);
    expect_companions_running(first.companions, first.process.pid());
    first_links = keystore_links(home);
    ASSERT_EQ(first_links.size(), 1u);

    ::kill(first.process.pid(), SIGKILL);
    EXPECT_EQ(first.process.wait_termination().signal, SIGKILL);
    // The signal reaches them as the launcher ends; 3 s is only the bound of this check.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!none_running(first.companions) && std::chrono::steady_clock::now() < until) {
      ::usleep(20 * 1000);
    }
    for (const auto& [name, pid] : first.companions) EXPECT_FALSE(running(pid)) << name << " " << pid;
    // A killed program cleans up nothing: its link stays until the next start of the profile.
    EXPECT_EQ(keystore_links(home), first_links);
  }

  Running again(home, socket, {"--profile", "killed"});
  ASSERT_TRUE(again.driven);
  expect_companions_running(again.companions, again.process.pid());
  EXPECT_TRUE(zome_call_signed(*again.driven));
  const auto links = keystore_links(home);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_FALSE(first_links.contains(*links.begin()));

  // A stop signal ends the program through its event loop: companions and link go with it.
  ::kill(again.process.pid(), SIGTERM);
  EXPECT_EQ(again.process.wait_end(), 128 + SIGTERM);
  expect_all_gone(again.companions);
  EXPECT_TRUE(keystore_links(home).empty());
}

// Quit and Restart remove the run's link once its keystore has ended; a failed start does too.
TEST(VintorLifetime, EveryWayOutRemovesTheLinkOfItsRun) {
  Home home;
  DriverSocket socket(home.driver_socket());
  Running first(home, socket, {"--profile", "ways"});
  ASSERT_TRUE(first.driven);
  const auto first_links = keystore_links(home);
  ASSERT_EQ(first_links.size(), 1u);

  ASSERT_TRUE(first.driven->menu(kMainPage, "Restart"));
  EXPECT_EQ(first.process.wait_end(), 0);
  auto second = socket.accept();
  ASSERT_TRUE(second);
  Adopted second_guard(second->pid());
  ASSERT_TRUE(second->wait_for_page(kMainPage));
  const auto second_links = keystore_links(home);
  ASSERT_EQ(second_links.size(), 1u);
  EXPECT_FALSE(first_links.contains(*second_links.begin()));

  ASSERT_TRUE(second->menu(kMainPage, "Quit"));
  EXPECT_TRUE(second->wait_closed());
  EXPECT_TRUE(eventually([&] { return ended(second->pid()); }));
  EXPECT_TRUE(keystore_links(home).empty());

  // A start that fails after the keystore is up (here the conductor ends before it is ready).
  Process failing(home, {"--profile", "ways"}, vintor::testing::launcher_program(),
                  {{"QUILLMESH_STANDIN_FAIL", "exit-before-ready"}});
  EXPECT_EQ(failing.wait_end(), 101);
  EXPECT_TRUE(keystore_links(home).empty());
}

// Without --profile the program runs once; a second launch hands over to the first, which shows
// its main window again even when it had been closed (the program then lives in the tray).
TEST(VintorLifetime, ASecondLaunchBringsTheClosedMainWindowBack) {
  Home home;
  DriverSocket socket(home.driver_socket());
  Running run(home, socket, {});
  ASSERT_TRUE(run.driven);
  Driven& d = *run.driven;
  const json env = d.eval(kMainPage, "return window.__QM_LAUNCHER_ENV__");
  ASSERT_TRUE(env.contains("APP_INTERFACE_PORT")) << env;

  ASSERT_TRUE(d.close(kMainPage));
  ASSERT_TRUE(eventually([&] { return d.windows().empty(); }));
  EXPECT_FALSE(run.process.finished());

  Process second(home, {});
  EXPECT_EQ(second.wait_end(), 0);
  ASSERT_TRUE(d.wait_for_page(kMainPage));
  EXPECT_EQ(d.windows().size(), 1u);
  EXPECT_EQ(d.eval(kMainPage, "return window.__QM_LAUNCHER_ENV__"), env);
  EXPECT_TRUE(zome_call_signed(d));

  // With the window open, a further launch leaves it the only one.
  Process third(home, {});
  EXPECT_EQ(third.wait_end(), 0);
  EXPECT_TRUE(d.wait_for_page(kMainPage));
  EXPECT_EQ(d.windows().size(), 1u);

  ::kill(run.process.pid(), SIGTERM);
  EXPECT_EQ(run.process.wait_end(), 128 + SIGTERM);
  expect_all_gone(run.companions);
}

// The admin requests a run's conductor recorded (QM_STANDIN_RECORD), by wire name.
std::vector<std::string> admin_requests(const fs::path& record) {
  std::vector<std::string> out;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    const json r = json::parse(line);
    if (r.contains("admin_request")) out.push_back(r.at("admin_request").get<std::string>());
  }
  return out;
}

// An app an earlier start left disabled. One that start installed but never enabled (here its
// enable_app failed; a launcher killed between the two leaves the same) is enabled by the next
// start, and the page's zome call, signed by the launcher, reaches it running. One the user
// disabled stays disabled: the next start sends no enable_app and the call is refused.
TEST(VintorLifetime, AnAppLeftDisabledByAnEarlierStart) {
  const std::string profile = "left";
  struct Case {
    const char* name;
    // Brings the profile's conductor to the state; gives the stand-in's switch for the next start.
    std::function<std::string(Home&, DriverSocket&)> prepare;
    std::vector<std::string> requests;
    std::string outcome;
  };
  const Case cases[] = {
      {"installed, never started",
       [&](Home& home, DriverSocket& socket) {
         home.set_env("QM_STANDIN_RECORD", (home.root() / "record-first.jsonl").string());
         Process first(home, {"--profile", profile}, vintor::testing::launcher_program(),
                       {{"QUILLMESH_STANDIN_FAIL", "request-error:enable_app"}});
         EXPECT_EQ(first.wait_end(), 101);
         EXPECT_NE(first.err().find("enable_app"), std::string::npos) << first.err();
         // Its driver connection, made as GTK started.
         const auto driven = socket.accept();
         EXPECT_TRUE(driven && driven->pid() == first.pid());
         EXPECT_EQ(admin_requests(home.root() / "record-first.jsonl"),
                   (std::vector<std::string>{"list_app_interfaces", "attach_app_interface", "list_apps",
                                             "generate_agent_pub_key", "install_app", "enable_app"}));
         return std::string();
       },
       {"list_app_interfaces", "list_apps", "enable_app"},
       "called"},
      {"disabled by the user",
       [&](Home& home, DriverSocket& socket) {
         Running first(home, socket, {"--profile", profile});
         EXPECT_TRUE(first.driven && zome_call_signed(*first.driven));
         if (first.driven) {
           EXPECT_TRUE(first.driven->menu(kMainPage, "Quit"));
         }
         EXPECT_EQ(first.process.wait_end(), 0);
         return std::string("apps-disabled");
       },
       {"list_app_interfaces", "list_apps"},
       "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    DriverSocket socket(home.driver_socket());
    const std::string fail = c.prepare(home, socket);
    if (::testing::Test::HasFatalFailure()) return;
    home.set_env("QUILLMESH_STANDIN_FAIL", fail);
    const fs::path record = home.root() / "record-next.jsonl";
    home.set_env("QM_STANDIN_RECORD", record.string());

    Running next(home, socket, {"--profile", profile});
    ASSERT_TRUE(next.driven);
    EXPECT_EQ(zome_call_outcome(*next.driven), c.outcome)
        << next.driven->eval(kMainPage, "return document.getElementById('conductor-status').textContent");
    EXPECT_EQ(admin_requests(record), c.requests);
    // Either way the launcher signed the call and the conductor checked the signature.
    EXPECT_TRUE(eventually([&] {
      return read_file(home.log_file(profile)).find("[QUILLMESH] zome call signature verified") != std::string::npos;
    })) << read_file(home.log_file(profile));
    if (c.outcome != "called") {
      const json status =
          next.driven->eval(kMainPage, "return document.getElementById('conductor-status').textContent");
      EXPECT_NE(status.get<std::string>().find("the app `vintor` is not running"), std::string::npos) << status;
    }

    ::kill(next.process.pid(), SIGTERM);
    EXPECT_EQ(next.process.wait_end(), 128 + SIGTERM);
    expect_all_gone(next.companions);
  }
}

}  // namespace
}  // namespace vintor_e2e
