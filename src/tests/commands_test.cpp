// The launcher's commands and menu actions below the shell: the profile files they write and
// read, the log lines they leave, the log folder's opener, and stopping the companions.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <qm_common/log.hpp>
#include <qm_shell/process.hpp>

#include <qm_shell/commands.hpp>
#include <vintor/testing/files.hpp>
#include <vintor/testing/scoped.hpp>

#include "commands/commands.hpp"
#include "commands/log.hpp"
#include "commands/profile.hpp"
#include "commands/restart.hpp"
#include "lifecycle.hpp"
#include "menu.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;
using vintor::testing::EnvVar;
using vintor::testing::folders_in_listing_order;
using vintor::testing::read_file;
using vintor::testing::TempDir;
using vintor::testing::write_file;

// The records logged while it lives.
class Recorded final : public qm::log::Sink {
 public:
  // One captured record; the defaulted equality compares level, target and message, so a whole
  // expected line can be checked in one assertion.
  struct Line {
    qm::log::Level level;
    std::string target;
    std::string message;
    friend bool operator==(const Line&, const Line&) = default;
  };
  // Registers a fresh sink as the global log sink, so later records from any thread land here
  // until another sink is set.
  static std::shared_ptr<Recorded> install() {
    auto sink = std::make_shared<Recorded>();
    qm::log::set_sink(sink);
    return sink;
  }
  ~Recorded() override = default;
  // May be called from other threads; the lock guards lines_, and notify_all wakes any caller
  // blocked in wait_for.
  void write(const qm::log::Record& r) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
    changed_.notify_all();
  }
  // Returns a copy taken under the lock, so the caller can inspect it while writes continue.
  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits (bounded) until `count` records have arrived.
  std::vector<Line> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 60 seconds even with fewer records; callers then check the size themselves,
    // so a missing record fails an assertion instead of hanging the test.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
};

// Installs a Recorded sink for one test's scope and puts the standard-error sink back on exit, so
// records after the test do not reach this test's recorder.
struct LogScope {
  std::shared_ptr<Recorded> log = Recorded::install();
  ~LogScope() { qm::log::set_sink(qm::log::stderr_sink()); }
};

// A folder set whose profiles root lies in a temporary folder.
struct Profiles {
  TempDir dir;
  // Members are built in declaration order, so both variables point into dir before fs is created
  // below.
  EnvVar data{"XDG_DATA_HOME", (dir.path() / "data").c_str()};
  EnvVar state{"XDG_STATE_HOME", (dir.path() / "state").c_str()};
  AppFileSystem fs = AppFileSystem::create(kBundleIdentifier, kVersion, "default").value();
  // The profiles root exists from the start; tests that need it missing remove it themselves.
  Profiles() { fs::create_directories(fs.app_data_dir()); }
  fs::path root() const { return fs.app_data_dir(); }
};

using commands::get_existing_profiles;
using commands::set_active_profile;
using commands::set_profile_network_seed;

// The name file holds the name byte for byte, trailing space included, and is created with mode
// 0600.
TEST(ProfileCommands, SetActiveProfileWritesTheNameExactly) {
  Profiles p;
  ASSERT_TRUE(set_active_profile(p.fs, "work").has_value());
  EXPECT_EQ(read_file(p.root() / ".activeProfile"), "work");
  // Replaced, not appended; no folder is needed for the name.
  ASSERT_TRUE(set_active_profile(p.fs, "Default ").has_value());
  EXPECT_EQ(read_file(p.root() / ".activeProfile"), "Default ");
  EXPECT_EQ(p.fs.get_active_profile(), "Default ");
  // Only the name file is written; no profile folder appears for it.
  EXPECT_FALSE(fs::exists(p.root() / "Default "));
  struct stat st {};
  ASSERT_EQ(::stat((p.root() / ".activeProfile").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProfileCommands, SetActiveProfileFailures) {
  Profiles p;
  // Refused names: empty, the dot names, either path separator, NUL, control characters including
  // DEL and the two-byte C1 control U+0085, and names over 255 bytes. Each error carries the
  // command's prefix.
  const std::pair<std::string, std::string> refused[] = {
      {"", "Failed to set active profile: The empty name is not allowed for a profile."},
      {"..", "Failed to set active profile: The names '.' and '..' are not allowed for a profile."},
      {"a/b", R"(Failed to set active profile: "/" and "\" are not allowed in profile names.)"},
      {std::string("a\0b", 3), "Failed to set active profile: NUL characters are not allowed in profile names."},
      {"work\n", "Failed to set active profile: Control characters are not allowed in profile names."},
      {"a\tb", "Failed to set active profile: Control characters are not allowed in profile names."},
      {"\x7f", "Failed to set active profile: Control characters are not allowed in profile names."},
      {"\xc2\x85", "Failed to set active profile: Control characters are not allowed in profile names."},
      {std::string(256, 'n'), "Failed to set active profile: Names longer than 255 bytes are not allowed for a profile."},
  };
  for (const auto& [name, text] : refused) {
    auto r = set_active_profile(p.fs, name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), text);
  }
  // No refused name leaves a name file behind, so the checks run before anything is written.
  EXPECT_FALSE(fs::exists(p.root() / ".activeProfile"));

  // A folder at the name file's path makes the write fail with the OS text for EISDIR.
  fs::create_directories(p.root() / ".activeProfile");
  auto folder = set_active_profile(p.fs, "work");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Failed to set active profile: Is a directory (os error 21)");

  // With the whole root gone the write fails with ENOENT; this command does not recreate the root,
  // unlike the seed command below.
  fs::remove_all(p.root());
  auto no_root = set_active_profile(p.fs, "work");
  ASSERT_FALSE(no_root.has_value());
  EXPECT_EQ(no_root.error(), "Failed to set active profile: No such file or directory (os error 2)");
}

// Only real folders count: the regular file, the symlink to a folder and the dangling symlink are
// all skipped.
TEST(ProfileCommands, ExistingProfilesAreTheFoldersInListingOrder) {
  Profiles p;
  LogScope log;
  for (const char* name : {"default", "work", "Zeta", "alpha", "with space"}) fs::create_directories(p.root() / name);
  write_file(p.root() / ".activeProfile", "work");
  write_file(p.root() / "notes.txt", "a file");
  fs::create_directory_symlink(p.root() / "work", p.root() / "linked");
  fs::create_symlink(p.root() / "missing", p.root() / "dangling");
  auto names = get_existing_profiles(p.fs);
  ASSERT_TRUE(names.has_value()) << names.error();
  // Order is the raw directory listing's, not sorted, so it may differ between file systems.
  EXPECT_EQ(*names, folders_in_listing_order(p.root()));
  auto sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  // Sorting is by bytes, so uppercase "Zeta" comes before "alpha".
  EXPECT_EQ(sorted, (std::vector<std::string>{"Zeta", "alpha", "default", "with space", "work"}));
  // Skipping the files and links logs nothing.
  EXPECT_TRUE(log.log->lines().empty());
}

TEST(ProfileCommands, ExistingProfileNamesThatAreNotUtf8) {
  Profiles p;
  fs::create_directories(p.root() / "caf\xe9");
  auto names = get_existing_profiles(p.fs);
  ASSERT_TRUE(names.has_value());
  // The byte that is not valid UTF-8 comes back as the replacement character U+FFFD, encoded in
  // three bytes.
  EXPECT_EQ(*names, std::vector<std::string>{"caf\xef\xbf\xbd"});
}

// A missing root gives ENOENT, and a regular file where the root belongs gives ENOTDIR; both carry
// the read prefix.
TEST(ProfileCommands, ExistingProfilesFailures) {
  Profiles p;
  fs::remove_all(p.root());
  auto missing = get_existing_profiles(p.fs);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to read app data directory: No such file or directory (os error 2)");
  write_file(p.root(), "a file where the profiles root belongs");
  auto file = get_existing_profiles(p.fs);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), "Failed to read app data directory: Not a directory (os error 20)");
}

// With no seed the call succeeds and creates nothing.
TEST(ProfileCommands, NetworkSeedAbsentChangesNothing) {
  Profiles p;
  ASSERT_TRUE(set_profile_network_seed(p.fs, "fresh", std::nullopt).has_value());
  EXPECT_FALSE(fs::exists(p.root() / "fresh"));
  // Not even the name is looked at.
  ASSERT_TRUE(set_profile_network_seed(p.fs, "../outside", std::nullopt).has_value());
}

// An empty seed still creates the folder and an empty file; later writes replace the content
// instead of appending.
TEST(ProfileCommands, NetworkSeedCreatesTheProfileFolderAndOverwrites) {
  Profiles p;
  ASSERT_TRUE(set_profile_network_seed(p.fs, "fresh", std::string()).has_value());
  EXPECT_TRUE(fs::is_directory(p.root() / "fresh"));
  EXPECT_EQ(read_file(p.root() / "fresh/.networkSeed"), "");
  ASSERT_TRUE(set_profile_network_seed(p.fs, "fresh", std::string("seed one\n")).has_value());
  EXPECT_EQ(read_file(p.root() / "fresh/.networkSeed"), "seed one\n");
  ASSERT_TRUE(set_profile_network_seed(p.fs, "fresh", std::string("two")).has_value());
  EXPECT_EQ(read_file(p.root() / "fresh/.networkSeed"), "two");
  // What the next start of that profile reads.
  auto fresh = AppFileSystem::create(kBundleIdentifier, kVersion, "fresh").value();
  EXPECT_EQ(fresh.read_profile_network_seed(), "two");
  // The profiles root itself is made when missing.
  fs::remove_all(p.root());
  ASSERT_TRUE(set_profile_network_seed(p.fs, "again", std::string("s")).has_value());
  EXPECT_EQ(read_file(p.root() / "again/.networkSeed"), "s");
}

TEST(ProfileCommands, NetworkSeedFailures) {
  Profiles p;
  // The same name rules as for the active profile, under this command's prefix; "../../outside" is
  // refused for its separator before any folder is made.
  const std::pair<std::string, std::string> refused[] = {
      {"", "Failed to create new profile data directory: The empty name is not allowed for a profile."},
      {"..", "Failed to create new profile data directory: The names '.' and '..' are not allowed for a profile."},
      {"../../outside", R"(Failed to create new profile data directory: "/" and "\" are not allowed in profile names.)"},
      {"a\\b", R"(Failed to create new profile data directory: "/" and "\" are not allowed in profile names.)"},
      {"x\ny", "Failed to create new profile data directory: Control characters are not allowed in profile names."},
      {"\x1b", "Failed to create new profile data directory: Control characters are not allowed in profile names."},
      {std::string(256, 'n'),
       "Failed to create new profile data directory: Names longer than 255 bytes are not allowed for a profile."},
  };
  for (const auto& [name, text] : refused) {
    auto r = set_profile_network_seed(p.fs, name, std::string("seed"));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), text);
  }
  // Refused names create nothing: no seed at the root, nothing above it through "..", and the root
  // stays empty.
  EXPECT_FALSE(fs::exists(p.root() / ".networkSeed"));
  EXPECT_FALSE(fs::exists(p.dir.path() / "outside"));
  EXPECT_TRUE(fs::is_empty(p.root()));
  // The longest name makes its folder.
  ASSERT_TRUE(set_profile_network_seed(p.fs, std::string(255, 'n'), std::string("seed")).has_value());
  // 255 bytes is still allowed; the limit is inclusive.
  EXPECT_EQ(read_file(p.root() / std::string(255, 'n') / ".networkSeed"), "seed");

  // A regular file where the profile folder belongs makes folder creation fail with ENOTDIR.
  write_file(p.root() / "taken", "a file where the profile folder belongs");
  auto file = set_profile_network_seed(p.fs, "taken", std::string("seed"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), "Failed to create new profile data directory: Not a directory (os error 20)");

  // A failed seed write leaves the folder made before it.
  fs::create_directories(p.root() / "stuck/.networkSeed");
  auto seed = set_profile_network_seed(p.fs, "stuck", std::string("seed"));
  ASSERT_FALSE(seed.has_value());
  // The folder step succeeds; writing over a directory named .networkSeed then fails with EISDIR
  // under the second prefix.
  EXPECT_EQ(seed.error(), "Failed to write network seed to profile directory: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(p.root() / "stuck"));
}

// UI text is logged at Info under the target "quillmesh_marjoram::logs", after a fixed "[vintor
// UI] " prefix.
TEST(LogCommand, WritesAnInfoLineOfTheUi) {
  LogScope log;
  commands::log_from_ui("hello");
  EXPECT_EQ(log.log->lines(), (std::vector<Recorded::Line>{
                                  {qm::log::Level::Info, "quillmesh_marjoram::logs", "[vintor UI] hello"}}));
}

// Every text stays on its one line: control characters, and the backslash that starts an
// escape, are escaped; everything else is kept as it is.
TEST(LogCommand, EscapesWhatWouldBreakTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"two\nlines", R"(two\nlines)"},
      {"hi\n[2020-01-01T00:00:00+00:00] ERROR - forged line", R"(hi\n[2020-01-01T00:00:00+00:00] ERROR - forged line)"},
      {"a\r\nb", R"(a\r\nb)"},
      {"\ttab", R"(\ttab)"},
      {std::string("nul\0", 4), R"(nul\0)"},
      {"\x1b[31mred\x1b[0m", R"(\u{1b}[31mred\u{1b}[0m)"},
      {"\x01\x1f\x7f", R"(\u{1}\u{1f}\u{7f})"},
      {"next\xc2\x85line", R"(next\u{85}line)"},  // U+0085, a C1 control
      {"C:\\dir", R"(C:\\dir)"},
      {R"(a literal \n)", R"(a literal \\n)"},
      {"\\\n", R"(\\\n)"},
      {R"(say "hi" 'there')", R"(say "hi" 'there')"},
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8 \xf0\x9f\x99\x82"},
      {"", ""},
      {"\n", R"(\n)"},
  };
  LogScope log;
  // All cases log through one scope, so records come back in call order and record i belongs to
  // case i.
  for (const auto& [text, want] : cases) commands::log_from_ui(text);
  const auto lines = log.log->lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].message, "[vintor UI] " + cases[i].second) << cases[i].first;
    // No message may still contain a newline, carriage return or NUL after escaping.
    EXPECT_EQ(lines[i].message.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
  }
}

// A finished-process result with an exit code or a terminating signal and the given stderr text.
qm::shell::Output finished(std::optional<int> code, std::optional<int> signal, std::string err) {
  qm::shell::Output out;
  out.status.code = code;
  out.status.signal = signal;
  out.stderr_text = std::move(err);
  return out;
}

TEST(OpenLogs, FailureTexts) {
  // A zero exit gives no failure text and ignores stderr. A non-zero code reports the status and
  // adds stderr trimmed of surrounding whitespace, but only when text remains. A signal is
  // reported by number and name.
  const std::pair<qm::shell::Output, std::optional<std::string>> cases[] = {
      {finished(0, std::nullopt, "ignored\n"), std::nullopt},
      {finished(2, std::nullopt, "  xdg-open: file '/x' does not exist\n\n"),
       "command 'open' did not execute successfully; exit status: 2\ncommand stderr:\nxdg-open: file '/x' does not exist"},
      {finished(4, std::nullopt, " \n\t"), "command 'open' did not execute successfully; exit status: 4"},
      {finished(std::nullopt, SIGKILL, ""), "command 'open' did not execute successfully; signal: 9 (SIGKILL)"},
  };
  for (const auto& [output, text] : cases) EXPECT_EQ(opener_failure(output), text);
}

// The desktop's opener on a folder that is not there: one ERROR line, after the call returned.
TEST(OpenLogs, AFailingOpenerLogsOneErrorLine) {
  auto opener = qm::shell::desktop_opener();
  // Skipped where no desktop opener can be found.
  if (!opener) GTEST_SKIP() << "xdg-open is not installed";
  TempDir dir;
  // Both desktop variables are unset for the test, so the opener's output does not depend on the
  // desktop it runs under.
  EnvVar desktop("XDG_CURRENT_DESKTOP", nullptr);
  EnvVar de("DE", nullptr);
  LogScope log;
  const fs::path missing = dir.path() / "no such folder";
  open_folder_with(*opener, missing);
  // The error record arrives on its own, so the test blocks until it does or 60 seconds pass.
  const auto lines = log.log->wait_for(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, qm::log::Level::Error);
  EXPECT_EQ(lines[0].target, "quillmesh_marjoram::logs");
  EXPECT_EQ(lines[0].message, "Error opening logs folder: command 'open' did not execute successfully; exit status: 2"
                              "\ncommand stderr:\nxdg-open: file '" + missing.string() + "' does not exist");
  // Once every child is reaped the count is taken again, showing exactly one line was ever logged.
  EXPECT_TRUE(qm::shell::wait_for_children(std::chrono::seconds(60)));
  EXPECT_EQ(log.log->lines().size(), 1u);
}

// An opener path that cannot run, whether absolute or relative, yields only the generic IO error
// text, with no status or stderr.
TEST(OpenLogs, AnOpenerThatCannotStartIsAnIoError) {
  LogScope log;
  for (const char* opener : {"/nonexistent-folder/xdg-open", "relative/xdg-open"}) {
    open_folder_with(opener, "/tmp");
  }
  // Each of the two failures is logged exactly once.
  const auto lines = log.log->wait_for(2);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line, (Recorded::Line{qm::log::Level::Error, "quillmesh_marjoram::logs", "Error opening logs folder: IO error"}));
  }
}

// Children spawned through qm::shell::Command are the ones stop_companions must kill and reap.
TEST(StopCompanions, KillsAndWaitsForEveryCompanion) {
  std::vector<int> pids;
  for (int i = 0; i < 2; ++i) {
    auto child = qm::shell::Command::system("sleep").arg("600").spawn(nullptr);
    ASSERT_TRUE(child.has_value()) << child.error().debug();
    pids.push_back(child->pid());
  }
  EXPECT_TRUE(stop_companions());
  // Ended and reaped: nothing of them is left.
  for (int pid : pids) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
  // Nothing left to stop is no failure.
  EXPECT_TRUE(stop_companions());
}

TEST(SignZomeCallOrigin, OnlyTheMainWindowsOwnPage) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "app://localhost/index.html", true},
      {"main", "app://localhost/", true},
      {"main", "app://localhost/index.html?x=1#/route", true},
      {"main", "app://localhost/assets/other.html", true},
      {"main", "app://localhost/marjoram_assets/profiles.html", false},
      {"main", "app://localhost//marjoram_assets/profiles.html", false},
      {"main", "app://localhost/marjoram%5Fassets/profiles.html", false},
      {"main", "app://localhost/%6Darjoram_assets/profiles.html", false},
      {"main", "app://localhost/x/../marjoram_assets/profiles.html", false},
      {"main", "app://localhost/x/%2e%2e/marjoram_assets/profiles.html", false},
      {"change_profile", "app://localhost/index.html", false},
      {"change_profile", "app://localhost/marjoram_assets/profiles.html", false},
      {"main2", "app://localhost/index.html", false},
      {"main", "http://localhost/index.html", false},
      {"main", "app://example.org/index.html", false},
      {"main", "about:blank", false},
      {"main", "", false},
  };
  for (const auto& [label, url, allowed] : cases) {
    qm::shell::Invocation invocation;
    invocation.command = "sign_zome_call";
    invocation.window_label = label;
    invocation.url = url;
    EXPECT_EQ(commands::from_main_page(invocation), allowed) << label << " " << url;
  }
}

}  // namespace
}  // namespace quillmesh_marjoram
