// The real vintor-launcher as a process, with HOME and the XDG folders in a temporary folder:
// profile-name and command-line refusals, the active profile, the log file and its lines,
// appending across runs, and a clean stop by SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <regex>

#include <gtest/gtest.h>
#include <vintor/testing/files.hpp>
#include <vintor/testing/run.hpp>

#include "utils.hpp"

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;
using vintor::testing::lines_of;
using vintor::testing::mode_of;
using vintor::testing::Process;
using vintor::testing::read_file;
using vintor::testing::trace_mark_count;
using vintor::testing::wait_for_log_lines;
using vintor::testing::write_file;

// HOME and every XDG folder of one test; the program marks its start-up steps in the trace
// file ("main-window-built" says the launch is through).
class Home : public vintor::testing::Home {
 public:
  Home() { set_env("QM_STARTUP_TRACE", trace().string()); }
  fs::path trace() const { return root() / "startup-trace"; }
  bool created_anything() const {
    return fs::exists(folder("XDG_DATA_HOME") / kBundleIdentifier) ||
           fs::exists(folder("XDG_STATE_HOME") / kBundleIdentifier);
  }
};

const std::regex kLogLine(
    R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d{2}:\d{2}\] (ERROR|WARN|INFO) - (.*))");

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
bool wait_until_up(Process& run, const Home& home, std::size_t count = 1) {
  auto up = [&] { return trace_mark_count(home.trace(), "main-window-built") >= count; };
  run.wait_for(up);
  return up();
}

TEST(LauncherProcess, RefusedProfileNames) {
  const std::string slash = R"(Error: "/", "\" and "?" are not allowed in profile names.)";
  const std::string kControl = "Error: Control characters are not allowed in profile names.";
  const std::string kLongName(256, 'n');
  const std::pair<const char*, std::string> cases[] = {
      {"default", "Error: The name 'default' is not allowed for a profile."},
      {"work/x", slash},
      {"a\\b", slash},
      {"what?", slash},
      {"", "Error: The empty name is not allowed for a profile."},
      {"..", "Error: The names '.' and '..' are not allowed for a profile."},
      {"x\ny", kControl},
      {"work\n", kControl},
      {"a\rb", kControl},
      {"tab\t", kControl},
      {"\x1b[31mred", kControl},
      {"del\x7f", kControl},
      {"next\xc2\x85", kControl},
      {kLongName.c_str(), "Error: Names longer than 255 bytes are not allowed for a profile."},
      {"a\xff" "b", "Error: Profile names must be valid UTF-8 text."},
  };
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    Home home;
    Process run(home, {"--profile", name});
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
    Process run(home, args);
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
    Process run(home, {"--profile", "work"});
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
  Process run(home, {});
  const auto lines = wait_for_log_lines(run, home.log_file("home"), 1);
  ASSERT_GE(lines.size(), 1u) << run.err();
  EXPECT_NE(lines[0].find(starting_line("home")), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(home.log_file("default")));
  run.terminate();
  EXPECT_TRUE(run.stopped_by_sigterm());
  EXPECT_EQ(read_file(home.data_root() / ".activeProfile"), "home");
}

TEST(LauncherProcess, UnreadableActiveProfileGivesDefault) {
  const std::pair<const char*, std::string> cases[] = {
      {"folder", "Is a directory (os error 21)"},
      // Read, it would wait for a writer forever, with the single-instance guard held.
      {"fifo", "not a regular file"},
  };
  for (const auto& [kind, why] : cases) {
    SCOPED_TRACE(kind);
    Home home;
    const fs::path file = home.data_root() / ".activeProfile";
    if (std::string_view(kind) == "folder") {
      fs::create_directories(file);
    } else {
      fs::create_directories(home.data_root());
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    Process run(home, {});
    const auto lines = wait_for_log_lines(run, home.log_file("default"), 1);
    ASSERT_GE(lines.size(), 1u) << run.err();
    EXPECT_NE(lines[0].find(starting_line("default")), std::string::npos);
    // Written before the log file existed: on the standard error stream only. The line was
    // written first, but its reader may not have passed it on yet.
    run.wait_for([&] { return run.err().find('\n') != std::string::npos; });
    EXPECT_EQ(run.err(), "Error: Failed to read active profile from file: " + why + "\n");
    run.terminate();
    EXPECT_TRUE(run.stopped_by_sigterm());
  }
}

// A settings file the program cannot use stops it with its reason, before anything of a profile
// is made: a keystore made with a passphrase that the conductor cannot be given would never open.
TEST(LauncherProcess, RefusedSettingsStopTheStartBeforeAnythingIsMade) {
  const std::string secret = "hunter2";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"keystore_passphrase": "hunter2\ncd"})", "\"keystore_passphrase\" must not hold a line end"},
      {R"({"keystore_passphrase": "hunter2\u0000"})", "\"keystore_passphrase\" must not hold a NUL character"},
      {R"({"keystore_passphrase": ")" + secret + std::string(1 << 20, 'h') + "\"}",
       "\"keystore_passphrase\" must not be longer than 4096 bytes"},
      {"", "not a regular file"},  // a FIFO: never opened to wait for a writer
  };
  for (const bool plain_launch : {false, true}) {
    for (const auto& [content, why] : cases) {
      SCOPED_TRACE(why + (plain_launch ? ", plain launch" : ", --profile"));
      Home home;
      const fs::path file = home.settings_file();
      fs::create_directories(file.parent_path());
      if (content.empty()) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      } else {
        write_file(file, content);
      }
      Process run(home, plain_launch ? std::vector<std::string>{} : std::vector<std::string>{"--profile", "work"});
      EXPECT_EQ(run.wait_end(), 101);
      EXPECT_EQ(run.err(), "vintor stopped: Could not read the settings file " + file.string() + ": " + why + "\n");
      EXPECT_EQ(run.out(), "");
      EXPECT_FALSE(home.created_anything());
    }
  }
}

// A name in `.activeProfile` that no profile may have: the error line, and the profile
// "default"; no folder is made for the name.
TEST(LauncherProcess, RefusedActiveProfileGivesDefault) {
  const std::string prefix = "Error: Failed to read active profile from file: ";
  const std::string control = prefix + "Control characters are not allowed in profile names.\n";
  const std::string too_long = prefix + "Names longer than 255 bytes are not allowed for a profile.\n";
  const std::pair<std::string, std::string> cases[] = {
      {"work\n", control},  // as `echo work >` writes it
      {"work\r\n", control},
      {"\x1b]0;title\x07", control},
      {std::string(256, 'n'), too_long},
      {std::string(10 << 20, 'n'), too_long},  // read no further than a name can go
  };
  for (const auto& [content, err] : cases) {
    SCOPED_TRACE(content.size() > 64 ? std::to_string(content.size()) + " bytes" : ::testing::PrintToString(content));
    Home home;
    write_file(home.data_root() / ".activeProfile", content);
    Process run(home, {});
    const auto lines = wait_for_log_lines(run, home.log_file("default"), 1);
    ASSERT_GE(lines.size(), 1u) << run.err();
    EXPECT_NE(lines[0].find(starting_line("default")), std::string::npos) << lines[0];
    run.wait_for([&] { return run.err().find('\n') != std::string::npos; });
    EXPECT_EQ(run.err(), err);
    run.terminate();
    EXPECT_TRUE(run.stopped_by_sigterm());
    // No other profile has folders.
    for (const fs::path& root : {home.data_root(), home.log_dir("default").parent_path()}) {
      for (const auto& entry : fs::directory_iterator(root)) {
        EXPECT_TRUE(!entry.is_directory() || entry.path().filename() == "default") << entry.path();
      }
    }
    EXPECT_EQ(read_file(home.data_root() / ".activeProfile"), content);
  }
}

// The folders the program makes for its data are the user's alone, whatever the umask lets
// through, with the session's runtime folder or without it; the user's own folders keep their mode.
TEST(LauncherProcess, DataFoldersArePrivate) {
  const mode_t old_umask = ::umask(022);  // the runs take it over
  for (const bool runtime_folder : {false, true}) {
    SCOPED_TRACE(runtime_folder ? "with a runtime folder" : "without a runtime folder");
    Home home;
    if (!runtime_folder) home.set_env("XDG_RUNTIME_DIR", "");
    const fs::path data = home.folder("XDG_DATA_HOME");
    fs::permissions(data, fs::perms(0755));
    Process run(home, {});
    ASSERT_TRUE(wait_until_up(run, home)) << run.err();
    EXPECT_EQ(mode_of(data), 0755u);
    for (const fs::path& dir : {data / kBundleIdentifier, home.data_root(), home.profile_dir("default")}) {
      EXPECT_EQ(mode_of(dir), 0700u) << dir;
    }
    // The single-instance socket's folder, the data folder itself without a runtime folder.
    const fs::path guard = (runtime_folder ? home.runtime() : data) / kBundleIdentifier;
    EXPECT_TRUE(fs::is_socket(guard / "single-instance.sock"));
    EXPECT_EQ(mode_of(guard), 0700u);
    run.terminate();
    EXPECT_TRUE(run.stopped_by_sigterm());
  }
  ::umask(old_umask);
}

TEST(LauncherProcess, LogSetUpFailureDoesNotStopStartUp) {
  Home home;
  write_file(home.log_file("work").parent_path(), "a file where the log folder belongs");
  Process run(home, {"--profile", "work"});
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
  Process first(home, {});
  // Up, with its event loop running: a stop then goes through the loop and lets the guard go.
  ASSERT_TRUE(wait_until_up(first, home)) << first.err();
  EXPECT_TRUE(fs::is_socket(socket)) << socket;
  // A second launch hands over to the first and ends.
  Process second(home, {});
  EXPECT_EQ(second.wait_end(), 0);
  EXPECT_FALSE(first.finished());
  // A launch with a profile of its own runs beside them.
  Process other(home, {"--profile", "other"});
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
  expect_one_instance_without_profile_option(home, home.runtime() / kBundleIdentifier / "single-instance.sock");
}

// Without a runtime folder the guard's socket lies in the data folder, whose path with the
// bundle identifier is longer than a socket address can hold.
TEST(LauncherProcess, OneInstanceWithoutARuntimeFolder) {
  Home home;
  fs::remove_all(home.runtime());
  home.set_env("XDG_RUNTIME_DIR", "");
  // A data folder a little deeper than the home's own, so that the socket's path is too long.
  const fs::path data = home.root() / "XDG_DATA_HOME-of-this-test";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  home.set_env("XDG_DATA_HOME", data.string());
  const fs::path socket = data / kBundleIdentifier / "single-instance.sock";
  ASSERT_GT(socket.string().size(), 107u);
  expect_one_instance_without_profile_option(home, socket);
  EXPECT_FALSE(fs::exists(socket));  // removed by the first instance as it ended
}

// The tray item as a tray host on the session bus sees it: its menu, and "Quit" ending the program.
TEST(LauncherProcess, TrayMenu) {
  Home home;
  // Debian's own interpreter, the one python3-gi is installed for.
  Process host(home, {TRAY_HOST_SCRIPT}, "/usr/bin/python3");
  ASSERT_TRUE(host.wait_for([&] { return host.out().find('\n') != std::string::npos; })) << host.err();
  if (host.out() != "ready\n") GTEST_SKIP() << "another tray host owns the session bus name: " << host.out();

  Process run(home, {"--profile", "work"});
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
