// The real vintor-launcher and the lifetime of what it starts: companions that end with it however
// it ends (SIGKILL included), the keystore's temporary link that goes with them, and a second
// launch that brings a closed main window back.
#include <signal.h>

#include "e2e_support.hpp"

namespace vintor_e2e {
namespace {

using vintor::testing::keystore_links;

// The placeholder UI makes a zome call once it has loaded; the conductor stand-in accepts it only
// when the launcher signed it with the profile's key.
bool zome_call_signed(Driven& d) {
  if (!eventually([&] { return d.eval(kMainPage, "return document.body.dataset.zomeCall ?? null") != nullptr; })) {
    return false;
  }
  return d.eval(kMainPage, "return document.body.dataset.zomeCall") == "called";
}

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

}  // namespace
}  // namespace vintor_e2e
