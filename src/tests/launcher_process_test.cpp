// The real vintor-launcher as a process, with HOME and the XDG folders in a temporary folder:
// profile-name and command-line refusals, the active profile, the log file and its lines,
// appending across runs, and a clean stop by SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <qm_shell/process.hpp>

#include "test_util.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Generous: a stuck process fails the test instead of hanging it; never a speed check.
constexpr auto kBound = 120s;

// HOME and every XDG folder of one test.
struct Home {
  TempDir root;
  // The runtime folder (empty: none, so the single-instance guard lies in the data folder).
  std::string runtime = [] {
    char dir[] = "/tmp/vr-XXXXXX";
    return std::string(::mkdtemp(dir) != nullptr ? dir : "");
  }();
  ~Home() {
    std::error_code ec;
    if (!runtime.empty()) fs::remove_all(runtime, ec);
  }
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> vars;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const fs::path dir = root.path() / name;
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms::owner_all);
      vars[name] = dir.string();
    }
    vars["XDG_RUNTIME_DIR"] = runtime;
    // The program marks its start-up steps here; "main-window-built" says the launch is through.
    vars["QM_STARTUP_TRACE"] = trace().string();
    return vars;
  }
  fs::path trace() const { return root.path() / "startup-trace"; }
  fs::path data_root() const { return root.path() / "XDG_DATA_HOME" / kBundleIdentifier / "0.0.0"; }
  fs::path log_file(const std::string& profile) const {
    return root.path() / "XDG_STATE_HOME" / kBundleIdentifier / "logs/0.0.0" / profile / "vintor.log";
  }
  bool created_anything() const {
    return fs::exists(root.path() / "XDG_DATA_HOME" / kBundleIdentifier) ||
           fs::exists(root.path() / "XDG_STATE_HOME" / kBundleIdentifier);
  }
};

// One run of the launcher (or of another program), its output lines collected as they come.
class Launcher {
 public:
  Launcher(const Home& home, std::vector<std::string> args, std::string program = VINTOR_LAUNCHER)
      : state_(std::make_shared<State>()) {
    auto cmd = qm::shell::Command::system(std::move(program));
    cmd.args(std::move(args)).envs(home.env()).current_dir(home.root.path());
    auto child = cmd.spawn([state = state_](qm::shell::CommandEvent event) {
      std::lock_guard lock(state->mutex);
      if (auto* out = std::get_if<qm::shell::StdoutLine>(&event)) state->out += out->line + "\n";
      if (auto* err = std::get_if<qm::shell::StderrLine>(&event)) state->err += err->line + "\n";
      if (auto* end = std::get_if<qm::shell::Terminated>(&event)) state->end = *end;
      state->changed.notify_all();
    });
    if (!child) {
      ADD_FAILURE() << child.error().debug();
      return;
    }
    pid_ = child->pid();
    child_.emplace(std::move(*child));
  }
  ~Launcher() {
    if (pid_ <= 0) return;
    if (!finished()) ::kill(pid_, SIGKILL);
    wait_termination();
  }

  // Waits until the process has ended; its exit status, or nothing when a signal ended it or
  // it did not end within the bound.
  std::optional<int> wait_end() { return wait_termination().code; }
  // True when SIGTERM stopped it: through the event loop (status 128 + 15), or by the signal
  // itself when it came before the event loop took signals over.
  bool stopped_by_sigterm() {
    const qm::shell::Terminated t = wait_termination();
    return t.code == 128 + SIGTERM || t.signal == SIGTERM;
  }
  qm::shell::Terminated wait_termination() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kBound, [&] { return state_->end.has_value(); });
    return state_->end.value_or(qm::shell::Terminated{});
  }
  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->end.has_value();
  }
  // Waits until `pred` holds (checked at every output line and every 50 ms) or the process ends.
  bool wait_for(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::unique_lock lock(state_->mutex);
      if (state_->end) break;
      state_->changed.wait_for(lock, 50ms);
    }
    return pred();
  }
  void terminate() const { ::kill(pid_, SIGTERM); }
  void write_line(const std::string& line) {
    if (child_) (void)child_->write(line + "\n");
  }
  std::string out() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
  }
  std::string err() const {
    std::lock_guard lock(state_->mutex);
    return state_->err;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string out;
    std::string err;
    std::optional<qm::shell::Terminated> end;
  };
  std::shared_ptr<State> state_;
  std::optional<qm::shell::Child> child_;
  int pid_ = -1;
};

const std::regex kLogLine(
    R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d{2}:\d{2}\] (ERROR|WARN|INFO) - (.*))");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Waits for `count` whole lines in the log file and returns them.
std::vector<std::string> wait_for_log_lines(Launcher& run, const fs::path& file, std::size_t count) {
  run.wait_for([&] { return lines_of(read_file(file)).size() >= count; });
  return lines_of(read_file(file));
}

std::string starting_line(const std::string& profile) {
  return "Starting vintor 0.0.0 with the profile \"" + profile + "\"";
}

// The log lines that open a run.
std::vector<std::string> starting_lines(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(read_file(file))) {
    if (line.find("Starting vintor") != std::string::npos) out.push_back(line);
  }
  return out;
}

// Waits until `count` runs in this home have launched their companions and built their main
// window (or the run ended).
bool wait_until_up(Launcher& run, const Home& home, std::size_t count = 1) {
  auto up = [&] {
    const std::string trace = read_file(home.trace());
    std::size_t marks = 0;
    for (std::size_t at = trace.find(" main-window-built\n"); at != std::string::npos;
         at = trace.find(" main-window-built\n", at + 1)) {
      ++marks;
    }
    return marks >= count;
  };
  run.wait_for(up);
  return up();
}

TEST(LauncherProcess, RefusedProfileNames) {
  const std::string slash = R"(Error: "/", "\" and "?" are not allowed in profile names.)";
  const std::pair<const char*, std::string> cases[] = {
      {"default", "Error: The name 'default' is not allowed for a profile."},
      {"work/x", slash},
      {"a\\b", slash},
      {"what?", slash},
      {"", "Error: The empty name is not allowed for a profile."},
      {"..", "Error: The names '.' and '..' are not allowed for a profile."},
  };
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    Home home;
    Launcher run(home, {"--profile", name});
    EXPECT_EQ(run.wait_end(), 101);
    EXPECT_EQ(run.err(), line + "\nvintor stopped: " + line + "\n");
    EXPECT_EQ(run.out(), "");
    EXPECT_FALSE(home.created_anything());
  }
}

TEST(LauncherProcess, RefusedCommandLines) {
  const std::vector<std::string> cases[] = {
      {"--bogus"}, {"--profile"}, {"--profile", "a", "--profile", "b"}, {"extra"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    Home home;
    Launcher run(home, args);
    EXPECT_EQ(run.wait_end(), 2);
    const std::string err = run.err();
    EXPECT_EQ(err.rfind("Error building the app: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(home.created_anything());
  }
}

TEST(LauncherProcess, LogFileOfTheProfileAppendedAcrossRuns) {
  Home home;
  const fs::path log = home.log_file("work");
  for (std::size_t run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    Launcher run(home, {"--profile", "work"});
    ASSERT_TRUE(wait_until_up(run, home, run_number)) << run.err();
    // Each run opens with its line; the launch's own lines (its companions' output among them)
    // follow in the same form.
    const auto starts = starting_lines(log);
    ASSERT_EQ(starts.size(), run_number) << read_file(log);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(starts.back(), m, kLogLine)) << starts.back();
    EXPECT_EQ(m[2], "INFO");
    EXPECT_EQ(m[3], starting_line("work"));
    for (const auto& line : lines_of(read_file(log))) EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
    run.terminate();
    EXPECT_TRUE(run.stopped_by_sigterm());
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "");
  }
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // With --profile the active profile is neither read nor written.
  EXPECT_FALSE(fs::exists(home.data_root() / ".activeProfile"));
}

TEST(LauncherProcess, ActiveProfileFromTheProfilesRoot) {
  Home home;
  write_file(home.data_root() / ".activeProfile", "home");
  Launcher run(home, {});
  const auto lines = wait_for_log_lines(run, home.log_file("home"), 1);
  ASSERT_GE(lines.size(), 1u) << run.err();
  EXPECT_NE(lines[0].find(starting_line("home")), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(home.log_file("default")));
  run.terminate();
  EXPECT_TRUE(run.stopped_by_sigterm());
  EXPECT_EQ(read_file(home.data_root() / ".activeProfile"), "home");
}

TEST(LauncherProcess, UnreadableActiveProfileGivesDefault) {
  Home home;
  fs::create_directories(home.data_root() / ".activeProfile");
  Launcher run(home, {});
  const auto lines = wait_for_log_lines(run, home.log_file("default"), 1);
  ASSERT_GE(lines.size(), 1u) << run.err();
  EXPECT_NE(lines[0].find(starting_line("default")), std::string::npos);
  // Written before the log file existed: on the standard error stream only. The line was
  // written first, but its reader may not have passed it on yet.
  run.wait_for([&] { return run.err().find('\n') != std::string::npos; });
  EXPECT_EQ(run.err(), "Error: Failed to read active profile from file: Is a directory (os error 21)\n");
  run.terminate();
  EXPECT_TRUE(run.stopped_by_sigterm());
}

TEST(LauncherProcess, LogSetUpFailureDoesNotStopStartUp) {
  Home home;
  write_file(home.log_file("work").parent_path(), "a file where the log folder belongs");
  Launcher run(home, {"--profile", "work"});
  const std::string want =
      "Error setting up the logs: \"Could not build log config: Os { code: 20, kind: NotADirectory, message: "
      "\\\"Not a directory\\\" }\"\n";
  ASSERT_TRUE(run.wait_for([&] { return run.out() == want; })) << run.out() << run.err();
  EXPECT_FALSE(run.finished());
  run.terminate();
  EXPECT_TRUE(run.stopped_by_sigterm());
}

// The guard's socket lies at `socket` while the first instance runs.
void expect_one_instance_without_profile_option(const Home& home, const fs::path& socket) {
  Launcher first(home, {});
  // Up, with its event loop running: a stop then goes through the loop and lets the guard go.
  ASSERT_TRUE(wait_until_up(first, home)) << first.err();
  EXPECT_TRUE(fs::is_socket(socket)) << socket;
  // A second launch hands over to the first and ends.
  Launcher second(home, {});
  EXPECT_EQ(second.wait_end(), 0);
  EXPECT_FALSE(first.finished());
  // A launch with a profile of its own runs beside them.
  Launcher other(home, {"--profile", "other"});
  EXPECT_GE(wait_for_log_lines(other, home.log_file("other"), 1).size(), 1u) << other.err();
  EXPECT_FALSE(other.finished());
  EXPECT_EQ(starting_lines(home.log_file("default")).size(), 1u);
  first.terminate();
  other.terminate();
  EXPECT_TRUE(first.stopped_by_sigterm());
  EXPECT_TRUE(other.stopped_by_sigterm());
}

TEST(LauncherProcess, OneInstanceWithoutProfileOption) {
  Home home;
  expect_one_instance_without_profile_option(home, fs::path(home.runtime) / kBundleIdentifier / "single-instance.sock");
}

// Without a runtime folder the guard's socket lies in the data folder, whose path with the
// bundle identifier is longer than a socket address can hold.
TEST(LauncherProcess, OneInstanceWithoutARuntimeFolder) {
  Home home;
  fs::remove_all(home.runtime);
  home.runtime.clear();
  const fs::path socket = home.root.path() / "XDG_DATA_HOME" / kBundleIdentifier / "single-instance.sock";
  ASSERT_GT(socket.string().size(), 107u);
  expect_one_instance_without_profile_option(home, socket);
  EXPECT_FALSE(fs::exists(socket));  // removed by the first instance as it ended
}

// The tray item as a tray host on the session bus sees it: its menu, and "Quit" ending the program.
TEST(LauncherProcess, TrayMenu) {
  Home home;
  // Debian's own interpreter, the one python3-gi is installed for.
  Launcher host(home, {TRAY_HOST_SCRIPT}, "/usr/bin/python3");
  ASSERT_TRUE(host.wait_for([&] { return host.out().find('\n') != std::string::npos; })) << host.err();
  if (host.out() != "ready\n") GTEST_SKIP() << "another tray host owns the session bus name: " << host.out();

  Launcher run(home, {"--profile", "work"});
  const std::string menu = R"({"menu": ["Open", "Restart", "-", "Quit"]})";
  ASSERT_TRUE(host.wait_for([&] { return host.out().find("menu") != std::string::npos; })) << host.err() << run.err();
  EXPECT_EQ(host.out(), "ready\n" + menu + "\n");

  // "Open" without a main window leaves the program in the tray.
  host.write_line("click Open");
  ASSERT_TRUE(host.wait_for([&] { return host.out().find("clicked Open") != std::string::npos; })) << host.err();
  EXPECT_FALSE(run.finished());

  host.write_line("click Quit");
  EXPECT_EQ(run.wait_end(), 0);
  EXPECT_EQ(run.err(), "");
}

}  // namespace
}  // namespace quillmesh_marjoram
