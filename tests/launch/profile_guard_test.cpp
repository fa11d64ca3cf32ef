// What a run of the real vintor-launcher holds of its profile, with the stand-in keystore and
// conductor: two runs of one profile started at once (one runs and signs, the other stops before
// it touches the profile), the app's own folders closed to other users when they were left open,
// a folder of another user refused, and a settings file that others can read reported.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vintor/testing/run.hpp>

namespace {

namespace fs = std::filesystem;
using vintor::testing::eventually;
using vintor::testing::kIdentifier;
using vintor::testing::log_messages;
using vintor::testing::mode_of;
using vintor::testing::Process;
using vintor::testing::read_file;
using vintor::testing::trace_mark_count;
using vintor::testing::write_file;

const std::string kProfile = "work";
// The conductor's word, in the log, that it took a zome call signed with the profile's key.
const std::string kSigned = "[QUILLMESH] zome call signature verified";
// A user that is not the one running the tests.
constexpr uid_t kNobody = 65534;

// HOME and the XDG folders of one test, with the program's start-up marks and the stand-ins'
// record of the companion runs they saw.
class Home : public vintor::testing::Home {
 public:
  Home() {
    set_env("QM_STARTUP_TRACE", (root() / "trace").string());
    set_env("QM_STANDIN_RECORD", record().string());
  }
  fs::path record() const { return root() / "record.jsonl"; }
  bool up(std::size_t runs = 1) const { return trace_mark_count(root() / "trace", "main-window-built") >= runs; }
  std::size_t log_count(const std::string& message) const {
    const auto infos = log_messages(log_file(kProfile), "INFO");
    return static_cast<std::size_t>(std::count(infos.begin(), infos.end(), message));
  }
  fs::path data_id() const { return folder("XDG_DATA_HOME") / kIdentifier; }
  fs::path state_id() const { return folder("XDG_STATE_HOME") / kIdentifier; }
  fs::path runtime_id() const { return runtime() / kIdentifier; }
  // The app's own folders for the profile, outermost first.
  std::vector<fs::path> own_folders() const {
    return {data_id(),         data_root(),         profile_dir(kProfile),
            state_id(),        state_id() / "logs", log_dir(kProfile).parent_path(),
            log_dir(kProfile), runtime_id()};
  }
};

std::string in_use(const std::string& profile) {
  return "vintor stopped: The profile \"" + profile + "\" is in use by another running vintor launcher\n";
}

// Two runs of one profile started together, ten times: each time one of them runs and gets the
// UI's zome call signed, and the other stops at once with status 101, saying why, without a
// line in the profile's log. The runs of a pair race from their first step, on a new profile
// (the first pair) and on one that exists.
TEST(ProfileGuard, OneProfileStartedTwiceAtOnceRunsOnce) {
  Home home;
  for (std::size_t pair = 1; pair <= 10; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    Process a(home, {"--profile", kProfile});
    Process b(home, {"--profile", kProfile});
    ASSERT_TRUE(eventually([&] { return a.finished() || b.finished(); })) << "both run: " << a.err() << b.err();
    const bool a_ended = a.finished();
    Process& stopped = a_ended ? a : b;
    Process& running = a_ended ? b : a;
    EXPECT_EQ(stopped.wait_end(), 101);
    EXPECT_EQ(stopped.err(), in_use(kProfile));
    EXPECT_EQ(stopped.out(), "");
    ASSERT_TRUE(running.wait_for([&] { return home.log_count(kSigned) >= pair; }))
        << "not signed: " << running.err() << read_file(home.log_file(kProfile));
    EXPECT_FALSE(running.finished());
    EXPECT_EQ(home.log_count(kSigned), pair);
    EXPECT_EQ(home.log_count("Starting vintor 0.0.0 with the profile \"work\""), pair);
    running.terminate();
    EXPECT_TRUE(running.stopped_by_sigterm());
    EXPECT_EQ(running.err(), "");
  }
}

// A profile in use stops a run without --profile too, when it is the active one; a run of
// another profile goes on beside it.
TEST(ProfileGuard, TheActiveProfileIsGuardedToo) {
  Home home;
  write_file(home.data_root() / ".activeProfile", kProfile);
  Process first(home, {"--profile", kProfile});
  ASSERT_TRUE(first.wait_for([&] { return home.up(); })) << first.err();
  Process plain(home, {});
  EXPECT_EQ(plain.wait_end(), 101);
  EXPECT_EQ(plain.err(), in_use(kProfile));
  Process other(home, {"--profile", "other"});
  ASSERT_TRUE(other.wait_for([&] { return home.up(2); })) << other.err();
  for (Process* run : {&first, &other}) {
    EXPECT_FALSE(run->finished());
    run->terminate();
    EXPECT_TRUE(run->stopped_by_sigterm());
  }
}

// The app's folders left open to everyone are the user's alone after a start; the folders above
// them are not the app's and keep their mode. A settings file that others can read gets one
// warning in the log, which names the file and not what it holds.
TEST(ProfileGuard, OpenFoldersAreClosedAndAnOpenSettingsFileIsReported) {
  const mode_t old_umask = ::umask(022);
  Home home;
  fs::permissions(home.folder("XDG_DATA_HOME"), fs::perms(0755));
  for (const fs::path& folder : home.own_folders()) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0777));
  }
  const std::string passphrase = "passphrase of this test";
  write_file(home.settings_file(), R"({"keystore_passphrase": ")" + passphrase + "\"}");
  fs::permissions(home.settings_file(), fs::perms(0644));

  Process run(home, {"--profile", kProfile});
  ASSERT_TRUE(run.wait_for([&] { return home.up(); })) << run.err();
  for (const fs::path& folder : home.own_folders()) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(home.folder("XDG_DATA_HOME")), 0755u);
  EXPECT_EQ(log_messages(home.log_file(kProfile), "WARN"),
            std::vector<std::string>{"The settings file " + home.settings_file().string() +
                                     " can be read by other users, and it may hold the keystore passphrase: make it "
                                     "readable by its owner alone (chmod 600)"});
  EXPECT_EQ(read_file(home.log_file(kProfile)).find(passphrase), std::string::npos);
  EXPECT_EQ(mode_of(home.settings_file()), 0644u);  // the user's own file is not changed
  run.terminate();
  EXPECT_TRUE(run.stopped_by_sigterm());
  ::umask(old_umask);
}

// One of the app's folders owned by another user stops the start with status 101 and the
// folder named, before anything of the profile is made: no lock, no log, no companion.
TEST(ProfileGuard, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user takes root";
  struct Case {
    const char* what;
    std::size_t folder;  // of Home::own_folders
    bool empty_after;    // nothing made in it (the shell makes the tray's folder in the runtime one first)
  };
  const Case cases[] = {
      {"the data folder", 0, true}, {"the version folder", 1, true},       {"the profile folder", 2, true},
      {"the log folder", 3, true},  {"the profile's log folder", 6, true}, {"the runtime folder", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    const auto folders = home.own_folders();
    const fs::path refused = folders[c.folder];
    fs::create_directories(refused);
    ASSERT_EQ(::chown(refused.c_str(), kNobody, static_cast<gid_t>(-1)), 0);

    Process run(home, {"--profile", kProfile});
    EXPECT_EQ(run.wait_end(), 101);
    EXPECT_EQ(run.err(), "vintor stopped: The app's folders must be the user's own: " + refused.string() +
                             " belongs to another user\n");
    EXPECT_EQ(run.out(), "");
    if (c.empty_after) {
      EXPECT_TRUE(fs::is_empty(refused));
    }
    EXPECT_FALSE(fs::exists(home.profile_dir(kProfile) / ".lock"));
    EXPECT_FALSE(fs::exists(home.log_file(kProfile)));
    EXPECT_FALSE(fs::exists(home.record())) << "a companion was started";
    EXPECT_TRUE(vintor::testing::keystore_links(home).empty());
  }
}

}  // namespace
