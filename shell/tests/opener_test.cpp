// Programs by absolute path, runs that do not block the caller, and the desktop's opener.
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <qm_shell/process.hpp>

namespace qm::shell {
namespace {
namespace fs = std::filesystem;

fs::path test_child() { return *executable_dir() / "bins" / "qm_shell_test_child"; }

// The result a detached run hands over, waited for with a generous bound.
class Handover {
 public:
  std::function<void(Result<Output, Error>)> done() {
    return [this](Result<Output, Error> r) {
      std::lock_guard lock(mutex_);
      result_.emplace(std::move(r));
      changed_.notify_all();
    };
  }
  std::optional<Result<Output, Error>> wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return result_.has_value(); });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result<Output, Error>> result_;
};

TEST(ShellAtPath, RelativePathsAreRefused) {
  for (const char* path : {"qm_shell_test_child", "bins/qm_shell_test_child", ""}) {
    auto cmd = Command::at_path(path);
    ASSERT_FALSE(cmd.has_value()) << path;
    EXPECT_EQ(cmd.error().kind, Error::Kind::InvalidInput);
  }
}

TEST(ShellAtPath, RunsTheProgramAtThatPath) {
  auto cmd = Command::at_path(test_child());
  ASSERT_TRUE(cmd.has_value()) << cmd.error().debug();
  auto out = cmd->arg("exit").arg("3").output();
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->status.code, 3);
}

// A name that PATH would find is not looked for when the absolute path is missing.
TEST(ShellAtPath, NeverSearchesThePath) {
  auto cmd = Command::at_path("/nonexistent-folder/sh");
  ASSERT_TRUE(cmd.has_value());
  auto out = cmd->arg("-c").arg("true").output();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, Error::Kind::Io);
  EXPECT_NE(out.error().message.find("(os error 2)"), std::string::npos) << out.error().message;
}

TEST(ShellOutputDetached, ReturnsAtOnceAndHandsOverTheWholeOutput) {
  auto cmd = Command::at_path(test_child());
  ASSERT_TRUE(cmd.has_value());
  // The child waits for its input to close; started from /dev/null it reads EOF at once.
  Handover handover;
  cmd->arg("lines").arg("2").output_detached(handover.done());
  auto result = handover.wait();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error().debug();
  EXPECT_EQ((*result)->stdout_text, "out 0\nout 1\n");
  EXPECT_EQ((*result)->stderr_text, "err 0\nerr 1\n");
  EXPECT_TRUE((*result)->success());
}

TEST(ShellOutputDetached, ACallerIsNotHeldWhileTheChildRuns) {
  auto cmd = Command::at_path(test_child());
  ASSERT_TRUE(cmd.has_value());
  Handover handover;
  // "wait" runs until killed: output_detached must return all the same.
  cmd->arg("wait").output_detached(handover.done());
  // The child may not have started yet when the first kill goes out.
  std::optional<Result<Output, Error>> result;
  for (int round = 0; round < 600 && !result; ++round) {
    kill_all_children();
    result = handover.wait(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ((*result)->status.signal, SIGKILL);
}

TEST(ShellOutputDetached, AProgramThatCannotStartIsAnError) {
  auto cmd = Command::at_path("/nonexistent-folder/program");
  ASSERT_TRUE(cmd.has_value());
  Handover handover;
  cmd->output_detached(handover.done());
  auto result = handover.wait();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, Error::Kind::Io);
}

TEST(ShellDesktopOpener, AnAbsolutePathOrNotFound) {
  auto opener = desktop_opener();
  if (!opener) {
    EXPECT_EQ(opener.error().kind, Error::Kind::NotFound);
    GTEST_SKIP() << "xdg-open is not installed";
  }
  EXPECT_TRUE(opener->is_absolute());
  EXPECT_EQ(opener->filename(), "xdg-open");
  EXPECT_EQ(::access(opener->c_str(), X_OK), 0);
  // Whatever PATH says.
  const std::string old_path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent-folder", 1);
  auto again = desktop_opener();
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *opener);
}

}  // namespace
}  // namespace qm::shell
