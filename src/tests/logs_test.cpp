// The log file: its line format, its folder and file, appending and the INFO threshold.
#include "logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <vintor/testing/files.hpp>
#include <vintor/testing/scoped.hpp>

#include "utils.hpp"

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;
using qm::log::Level;
using vintor::testing::EnvVar;
using vintor::testing::read_file;
using vintor::testing::TempDir;
using vintor::testing::write_file;

// Sets the local time zone for the scope.
class TimeZone {
 public:
  // tzset makes the C library reread TZ, so format_log_time's local-time conversion sees the new
  // zone at once instead of a zone cached earlier.
  explicit TimeZone(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~TimeZone() { ::tzset(); }

 private:
  EnvVar env_;
};

TEST(LogFile, TimeFormat) {
  struct Case {
    const char* tz;
    time_t sec;
    long nsec;
    const char* want;
  };
  // Seconds 1709647629 give 14:07:09 UTC. The fraction is dropped when zero and otherwise takes 3,
  // 6 or 9 digits: 123000000 gives .123, 123456000 gives .123456, and 1000 gives .000001. POSIX TZ
  // signs run opposite to the offset, so "IST-5:30" prints +05:30 and "EST5" prints -05:00.
  const Case cases[] = {
      {"UTC0", 0, 0, "1970-01-01T00:00:00+00:00"},
      {"UTC0", 1709647629, 123000000, "2024-03-05T14:07:09.123+00:00"},
      {"UTC0", 1709647629, 123456000, "2024-03-05T14:07:09.123456+00:00"},
      {"UTC0", 1709647629, 123456789, "2024-03-05T14:07:09.123456789+00:00"},
      {"UTC0", 1709647629, 1000, "2024-03-05T14:07:09.000001+00:00"},
      {"UTC0", 1709647629, 1, "2024-03-05T14:07:09.000000001+00:00"},
      {"CET-1", 1709647629, 120000000, "2024-03-05T15:07:09.120+01:00"},
      {"EST5", 1709647629, 0, "2024-03-05T09:07:09-05:00"},
      {"IST-5:30", 1709647629, 0, "2024-03-05T19:37:09+05:30"},
      {"NST3:30", 1709647629, 0, "2024-03-05T10:37:09-03:30"},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so each case runs in its own zone only.
    TimeZone zone(c.tz);
    EXPECT_EQ(format_log_time(timespec{c.sec, c.nsec}), c.want) << c.tz;
  }
}

TEST(LogFile, LineFormat) {
  TimeZone zone("UTC0");
  const timespec t{1709647629, 5000000};
  EXPECT_EQ(format_log_line(t, Level::Info, "hello"), "[2024-03-05T14:07:09.005+00:00] INFO - hello\n");
  EXPECT_EQ(format_log_line(t, Level::Warn, "w"), "[2024-03-05T14:07:09.005+00:00] WARN - w\n");
  // A newline in the message is written as it stands, so the second part becomes a line of its own
  // without the bracketed prefix.
  EXPECT_EQ(format_log_line(t, Level::Error, "two\nlines"), "[2024-03-05T14:07:09.005+00:00] ERROR - two\nlines\n");
  // An empty message still gets "INFO - " with its trailing space.
  EXPECT_EQ(format_log_line(t, Level::Info, ""), "[2024-03-05T14:07:09.005+00:00] INFO - \n");
}

// Group 2 is the level and group 3 the message; the fraction part may be absent or hold 3, 6 or 9
// digits, as TimeFormat expects.
const std::regex kLine(
    R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d{2}:\d{2}\] (ERROR|WARN|INFO) - (.*))");

// Splits on '\n', keeping empty lines in the middle but adding none for a trailing newline:
// "a\n\nb\n" gives {"a", "", "b"}, and empty text gives nothing.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The one test that installs the log file in this process (a sink is installed once).
TEST(LogFile, SetUpAppendsAndFilters) {
  TempDir root;
  // Both XDG variables point into the temporary folder, so every AppFileSystem path below, log
  // paths among them, lands there.
  EnvVar data("XDG_DATA_HOME", (root.path() / "data").c_str());
  EnvVar state("XDG_STATE_HOME", (root.path() / "state").c_str());

  // A file where the log folder should be: the set-up fails and installs nothing.
  auto blocked = AppFileSystem::create(kBundleIdentifier, kVersion, "blocked");
  ASSERT_TRUE(blocked.has_value());
  // A plain file at the log folder's path makes creating the folder fail with "Not a directory"
  // (code 20).
  write_file(blocked->profile_log_dir(), "not a folder");
  auto refused = setup_logs(*blocked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Could not build log config: Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }");

  // A FIFO where the log file should be: refused at once instead of waiting for a reader, and
  // with a reader there too, since it is no file to keep a log in.
  auto fifo = AppFileSystem::create(kBundleIdentifier, kVersion, "fifo");
  ASSERT_TRUE(fifo.has_value());
  fs::create_directories(fifo->profile_log_dir());
  const fs::path fifo_file = log_file_path(*fifo);
  ASSERT_EQ(::mkfifo(fifo_file.c_str(), 0600), 0);
  auto no_reader = setup_logs(*fifo);
  ASSERT_FALSE(no_reader.has_value());
  EXPECT_EQ(no_reader.error(),
            "Could not build log config: Os { code: 6, kind: Other, message: \"No such device or address\" }");
  // The test's own reader is opened non-blocking so that it does not itself wait for a writer;
  // with it open, the refusal can only come from the regular-file check.
  const int reader = ::open(fifo_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto with_reader = setup_logs(*fifo);
  ::close(reader);
  ASSERT_FALSE(with_reader.has_value());
  EXPECT_EQ(with_reader.error(), "Could not build log config: Custom { kind: InvalidInput, error: \"not a regular file\" }");

  auto set = AppFileSystem::create(kBundleIdentifier, kVersion, "work");
  ASSERT_TRUE(set.has_value());
  const fs::path file = log_file_path(*set);
  EXPECT_EQ(file, root.path() / "state" / kBundleIdentifier / "logs/0.0.0/work/vintor.log");
  // An earlier run's line stays.
  write_file(file, "earlier run\n");
  // Mode 0604 beforehand, so the 0600 check below shows that set-up tightens an existing file and
  // does not only create new files as 0600.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  ASSERT_TRUE(setup_logs(*set).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Debug and trace lines are dropped whatever their target, while INFO from another target is
  // kept. That gives six lines: the earlier one, four prefixed ones and the "line" tail.
  qm::log::info("quillmesh_marjoram", "first");
  qm::log::debug("quillmesh_marjoram", "dropped");
  qm::log::trace("some::framework", "dropped");
  qm::log::warn("quillmesh_marjoram::commands::restart", "second");
  qm::log::info("some::framework", "from a library");
  qm::log::error("quillmesh_marjoram::filesystem", "multi\nline");

  const std::vector<std::string> lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 6u) << read_file(file);
  EXPECT_EQ(lines[0], "earlier run");
  const std::pair<const char*, const char*> want[] = {
      {"INFO", "first"}, {"WARN", "second"}, {"INFO", "from a library"}, {"ERROR", "multi"}};
  for (std::size_t i = 0; i < 4; ++i) {
    std::smatch m;
    // i + 1 skips the earlier run's line, which has no prefix.
    ASSERT_TRUE(std::regex_match(lines[i + 1], m, kLine)) << lines[i + 1];
    EXPECT_EQ(m[2], want[i].first);
    EXPECT_EQ(m[3], want[i].second);
  }
  EXPECT_EQ(lines[5], "line");

  // Lines from several threads are written whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // 4 threads × 200 lines, each over 100 bytes, so any interleaving inside a line would break
    // the pattern check below.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) qm::log::info("t", "thread ", t, " line ", i, " ", std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  const std::vector<std::string> all = lines_of(read_file(file));
  ASSERT_EQ(all.size(), 6u + 800u);
  for (std::size_t i = 6; i < all.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(all[i], m, kLine)) << all[i];
    EXPECT_TRUE(std::regex_match(m[3].str(), std::regex(R"(thread \d line \d+ x{100})"))) << all[i];
  }

  // The config still builds, but a second sink cannot be installed, so the failure carries the
  // "init" prefix rather than "build".
  auto again = setup_logs(*set);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().rfind("Could not init log config: ", 0), 0u) << again.error();
}

}  // namespace
}  // namespace quillmesh_marjoram
