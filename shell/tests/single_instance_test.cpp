/*
 * Tests SingleInstance::acquire, which either returns a guard that owns a socket named
 * "<name>.sock" in a folder, or, when a guard already holds that socket, hands over its arguments
 * and working folder to the holder and returns a null pointer. Each test works in its own
 * temporary folder, and the fixture records the holder's SecondLaunch calls so the test can wait
 * for them.
 */
#include <qm_shell/single_instance.hpp>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

namespace qm::shell {
namespace {
namespace fs = std::filesystem;

class ShellSingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the pid and test name, so parallel runs and separate tests never share
    // a socket; leftovers from an earlier run are removed first.
    dir_ = fs::temp_directory_path() / ("qm-single-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  SingleInstance::Handler recorder() {
    // Calls may arrive on a thread other than the test's, so launches_ is only touched under
    // mutex_.
    return [this](SecondLaunch l) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(l));
      changed_.notify_all();
    };
  }
  bool wait_launches(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return launches_.size() >= n; });
  }

  fs::path dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondLaunch> launches_;
};

TEST_F(ShellSingleInstance, SecondLaunchIsHandedToTheRunningOne) {
  auto first = SingleInstance::acquire(dir_, "single-instance", {"prog"}, recorder());
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  ASSERT_NE(*first, nullptr);
  // acquire creates the folder itself, readable only by its owner.
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);

  // Passing nullptr as the handler is fine for a launch expected to hand over. An empty argument
  // must survive the handover, and the cwd the holder receives is the caller's.
  auto second = SingleInstance::acquire(dir_, "single-instance", {"prog", "--flag", "a b", ""}, nullptr);
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_EQ(*second, nullptr);
  ASSERT_TRUE(wait_launches(1));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(launches_[0].args, (std::vector<std::string>{"prog", "--flag", "a b", ""}));
  EXPECT_EQ(launches_[0].cwd, fs::current_path().string());
}

TEST_F(ShellSingleInstance, ReleasedGuardCanBeTakenAgain) {
  {
    auto first = SingleInstance::acquire(dir_, "app", {}, recorder());
    ASSERT_TRUE(first.has_value() && *first);
  }
  // Destroying the guard at the end of the scope removes the socket file.
  EXPECT_FALSE(fs::exists(dir_ / "app.sock"));
  auto again = SingleInstance::acquire(dir_, "app", {}, recorder());
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_NE(*again, nullptr);
}

TEST_F(ShellSingleInstance, StaleSocketFileIsReplaced) {
  fs::create_directories(dir_);
  // A regular file where the socket belongs must not block the first acquire; the second acquire
  // then proves a working socket replaced it.
  std::ofstream(dir_ / "app.sock") << "left over by a crash";
  auto first = SingleInstance::acquire(dir_, "app", {}, recorder());
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  ASSERT_NE(*first, nullptr);
  auto second = SingleInstance::acquire(dir_, "app", {"x"}, nullptr);
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_TRUE(wait_launches(1));
}

TEST_F(ShellSingleInstance, DifferentNamesDoNotMeet) {
  auto a = SingleInstance::acquire(dir_, "a", {}, recorder());
  auto b = SingleInstance::acquire(dir_, "b", {}, recorder());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, nullptr);
  EXPECT_NE(*b, nullptr);
}

TEST_F(ShellSingleInstance, BadNamesAreRefused) {
  for (const std::string& name : {std::string(), std::string("a/b"), std::string(120, 'n')}) {
    auto r = SingleInstance::acquire(dir_, name, {}, nullptr);
    ASSERT_FALSE(r.has_value()) << name;
    // An empty name or one with a slash is InvalidInput, while 120 characters fails with the
    // SingleInstance kind.
    EXPECT_EQ(r.error().kind, name.size() > 100 ? Error::Kind::SingleInstance : Error::Kind::InvalidInput) << name;
  }
}

// A socket address holds at most 107 bytes of path; the data folder of an app
// with a long identifier under a long home folder needs more.
TEST_F(ShellSingleInstance, FolderPathLongerThanASocketAddressServesToo) {
  const fs::path deep = dir_ / std::string(60, 'd') / "vintor.with-unique-identifier.in-reverse-domain-notation";
  ASSERT_GT((deep / "single-instance.sock").string().size(), 107u);
  auto first = SingleInstance::acquire(deep, "single-instance", {"prog"}, recorder());
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  ASSERT_NE(*first, nullptr);
  EXPECT_TRUE(fs::is_socket(deep / "single-instance.sock"));

  auto second = SingleInstance::acquire(deep, "single-instance", {"prog", "--again"}, nullptr);
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_EQ(*second, nullptr);
  ASSERT_TRUE(wait_launches(1));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(launches_[0].args, (std::vector<std::string>{"prog", "--again"}));
  }
  // Resetting the guard removes the socket even when its path is that long.
  first->reset();
  EXPECT_FALSE(fs::exists(deep / "single-instance.sock"));
}

}  // namespace
}  // namespace qm::shell
