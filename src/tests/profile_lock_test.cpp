// What a run holds of its profile: the app's own folders closed to others, the profile's lock, and
// the warning about a settings file that others can read.
#include "profile_lock.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>

#include <gtest/gtest.h>

#include <qm_shell/process.hpp>
#include <vintor/testing/files.hpp>
#include <vintor/testing/scoped.hpp>

#include "utils.hpp"

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;
using vintor::testing::EnvVar;
using vintor::testing::mode_of;
using vintor::testing::TempDir;
using vintor::testing::write_file;

// A user that is not the one running the tests.
constexpr uid_t kNobody = 65534;

// HOME and the XDG folders of a test, all inside one temporary folder.
struct Folders {
  TempDir root;
  EnvVar home{"HOME", (root.path() / "home").c_str()};
  EnvVar data{"XDG_DATA_HOME", (root.path() / "data").c_str()};
  EnvVar state{"XDG_STATE_HOME", (root.path() / "state").c_str()};
  EnvVar runtime{"XDG_RUNTIME_DIR", (root.path() / "run").c_str()};
  fs::path data_id() const { return root.path() / "data" / kBundleIdentifier; }
  fs::path state_id() const { return root.path() / "state" / kBundleIdentifier; }
  fs::path runtime_id() const { return root.path() / "run" / kBundleIdentifier; }
  AppFileSystem profile(const std::string& name) const {
    return AppFileSystem::create(kBundleIdentifier, kVersion, name).value();
  }
  // Every folder of the profile "work", outermost first.
  std::vector<fs::path> work_folders() const {
    return {data_id(),           data_id() / "0.0.0",           data_id() / "0.0.0" / "work",           state_id(),
            state_id() / "logs", state_id() / "logs" / "0.0.0", state_id() / "logs" / "0.0.0" / "work", runtime_id()};
  }
  // Makes the folders open to everyone.
  void make_open(const std::vector<fs::path>& folders) const {
    for (const fs::path& folder : folders) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms(0777));
    }
  }
};

TEST(OwnFolders, FromTheBundleIdentifierDownToTheProfile) {
  Folders f;
  EXPECT_EQ(own_folders(f.profile("work"), kBundleIdentifier), f.work_folders());
  // Without a session runtime folder the runtime folder is the data folder, named once.
  EnvVar no_runtime("XDG_RUNTIME_DIR", nullptr);
  auto folders = f.work_folders();
  folders.pop_back();
  EXPECT_EQ(own_folders(f.profile("work"), kBundleIdentifier), folders);
}

TEST(CloseOwnFolders, ClosesWhatIsTheUsersAndRefusesTheRest) {
  const mode_t old_umask = ::umask(022);
  struct Case {
    const char* what;
    // What is done to the folders of "work", all made open to everyone first.
    std::function<void(const Folders&)> prepare;
    // The folder refused (with `why` after its path), or none.
    std::optional<std::size_t> refused;
    std::string why;
  };
  const Case cases[] = {
      {"all open", {}, std::nullopt, ""},
      {"some missing: they are not made", [](const Folders& f) { fs::remove_all(f.state_id() / "logs" / "0.0.0"); },
       std::nullopt, ""},
      {"a file where the log folder goes: left to the log's set-up",
       [](const Folders& f) {
         fs::remove_all(f.state_id() / "logs" / "0.0.0" / "work");
         write_file(f.state_id() / "logs" / "0.0.0" / "work", "x");
       },
       std::nullopt, ""},
      {"a shared folder for the version",
       [](const Folders& f) { fs::permissions(f.data_id() / "0.0.0", fs::perms(01777)); }, 1, " is a shared folder"},
      {"another user's profile folder",
       [](const Folders& f) { ASSERT_EQ(::chown((f.data_id() / "0.0.0" / "work").c_str(), kNobody, -1), 0); }, 2,
       " belongs to another user"},
      {"another user's log folder", [](const Folders& f) { ASSERT_EQ(::chown(f.state_id().c_str(), kNobody, -1), 0); },
       3, " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.why == " belongs to another user" && ::geteuid() != 0) {
      std::cout << "skipped without the rights to give a folder away: " << c.what << "\n";
      continue;
    }
    Folders f;
    const auto folders = f.work_folders();
    f.make_open(folders);
    if (c.prepare) c.prepare(f);
    std::vector<unsigned> before;
    for (const fs::path& folder : folders) before.push_back(mode_of(folder));
    const unsigned above = mode_of(f.root.path() / "data");

    const auto closed = close_own_folders(folders);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      SCOPED_TRACE(folders[i].string());
      const bool is_folder = fs::is_directory(folders[i]);
      if (c.refused && i >= *c.refused) {
        EXPECT_EQ(mode_of(folders[i]), before[i]);  // the refused one and all after it as they were
      } else if (is_folder) {
        EXPECT_EQ(mode_of(folders[i]), 0700u);
      } else {
        EXPECT_EQ(mode_of(folders[i]), before[i]);
      }
    }
    if (c.refused) {
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error(), "The app's folders must be the user's own: " + folders[*c.refused].string() + c.why);
    } else {
      EXPECT_TRUE(closed) << closed.error();
    }
    // What lies above the app's folders is not the app's.
    EXPECT_EQ(mode_of(f.root.path() / "data"), above);
  }
  ::umask(old_umask);
}

TEST(ProfileLock, OneHolderAtATime) {
  Folders f;
  const AppFileSystem work = f.profile("work");
  const AppFileSystem other = f.profile("other");
  fs::create_directories(work.profile_data_dir());
  fs::create_directories(other.profile_data_dir());
  {
    auto first = lock_profile(work);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(mode_of(work.profile_data_dir() / kProfileLockFile), 0600u);
    // flock locks of two openings conflict as those of two processes do.
    auto second = lock_profile(work);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "The profile \"work\" is in use by another running vintor launcher");
    // Another profile is another lock.
    EXPECT_TRUE(lock_profile(other));
  }
  EXPECT_TRUE(lock_profile(work));

  // A lock file that cannot be opened is named with the reason.
  fs::create_directory(other.profile_data_dir() / "more");
  fs::remove(other.profile_data_dir() / kProfileLockFile);
  fs::create_directory(other.profile_data_dir() / kProfileLockFile);
  auto blocked = lock_profile(other);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not lock the profile: cannot open " +
                                 (other.profile_data_dir() / kProfileLockFile).string() +
                                 ": Is a directory (os error 21)");
}

// A child process never keeps the profile locked: once the run lets go (as a restart does, before
// it starts the program anew), the profile is free while the child still runs.
TEST(ProfileLock, ChildProcessesDoNotKeepIt) {
  Folders f;
  const AppFileSystem work = f.profile("work");
  ASSERT_TRUE(claim_profile(work, kBundleIdentifier));
  auto sleeper = qm::shell::Command::system("sleep").arg("600").spawn([](qm::shell::CommandEvent) {});
  ASSERT_TRUE(sleeper) << sleeper.error().debug();
  auto again = claim_profile(work, kBundleIdentifier);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The profile \"work\" is in use by another running vintor launcher");
  release_profile();
  EXPECT_TRUE(lock_profile(work));
  ::kill(sleeper->pid(), SIGKILL);
}

TEST(ClaimProfile, ClosesTheFoldersMakesTheProfileAndLocksIt) {
  const mode_t old_umask = ::umask(022);
  Folders f;
  const AppFileSystem work = f.profile("work");
  f.make_open({f.data_id(), f.state_id(), f.runtime_id()});
  ASSERT_TRUE(claim_profile(work, kBundleIdentifier));
  for (const fs::path& folder :
       {f.data_id(), f.data_id() / "0.0.0", work.profile_data_dir(), f.state_id(), f.runtime_id()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // The log folder is made by the log's set-up.
  EXPECT_FALSE(fs::exists(work.profile_log_dir()));
  EXPECT_FALSE(lock_profile(work));
  release_profile();
  EXPECT_TRUE(lock_profile(work));

  if (::geteuid() == 0) {
    // Nothing is made below a folder of another user.
    const AppFileSystem other = f.profile("other");
    ASSERT_EQ(::chown((f.data_id() / "0.0.0").c_str(), kNobody, -1), 0);
    auto refused = claim_profile(other, kBundleIdentifier);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The app's folders must be the user's own: " + (f.data_id() / "0.0.0").string() +
                                   " belongs to another user");
    EXPECT_FALSE(fs::exists(other.profile_data_dir()));
  }
  ::umask(old_umask);
}

TEST(OpenSettings, WarnedWhenOthersCanReadIt) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  const std::string warning = "The settings file " + file.string() +
                              " can be read by other users, and it may hold the keystore passphrase: make it "
                              "readable by its owner alone (chmod 600)";
  EXPECT_EQ(open_settings_warning(file), std::nullopt);  // no file
  write_file(file, R"({"keystore_passphrase": "secret"})");
  const std::pair<unsigned, bool> cases[] = {
      {0600, false}, {0400, false}, {0620, false}, {0602, false},
      {0640, true},  {0604, true},  {0644, true},  {0444, true},
  };
  for (const auto& [mode, warned] : cases) {
    fs::permissions(file, fs::perms(mode));
    EXPECT_EQ(open_settings_warning(file), warned ? std::optional(warning) : std::nullopt) << std::oct << mode;
  }
  // A folder of that name is not a settings file; reading it fails elsewhere.
  fs::remove(file);
  fs::create_directory(file);
  fs::permissions(file, fs::perms(0755));
  EXPECT_EQ(open_settings_warning(file), std::nullopt);
}

}  // namespace
}  // namespace quillmesh_marjoram
