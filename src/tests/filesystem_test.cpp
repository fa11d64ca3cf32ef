// Version folders, profile names and the folder set of a profile.
#include "filesystem.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include <qm_common/log.hpp>
#include <vintor/testing/files.hpp>
#include <vintor/testing/scoped.hpp>

#include "startup.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;
using vintor::testing::EnvVar;
using vintor::testing::TempDir;
using vintor::testing::write_file;

// Each pair maps a version text to the folder name breaking_app_version derives from it. With a
// nonzero major only the major stays ("1.4.2" gives "1.x.x"). With major 0 the minor stays too
// ("0.3.2" gives "0.3.x"). With 0.0 the whole core stays ("0.0.7"). Any pre-release keeps the full
// text, build metadata included. Build metadata on a plain release is dropped ("1.4.2+b7" gives
// "1.x.x").
TEST(BreakingAppVersion, Examples) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.4.2", "1.x.x"},          {"1.4.2+b7", "1.x.x"},         {"0.3.2", "0.3.x"},
      {"0.0.7", "0.0.7"},          {"0.0.0", "0.0.0"},            {"2.0.0-beta.1", "2.0.0-beta.1"},
      {"1.0.0-rc.1+b7", "1.0.0-rc.1+b7"}, {"0.2.0", "0.2.x"},     {"0.2.9", "0.2.x"},
      {"1.0.0-beta.1", "1.0.0-beta.1"},   {"1.0.0-beta.2", "1.0.0-beta.2"}, {"10.20.30", "10.x.x"},
      {"0.0.0-0.a-b.c+x.01", "0.0.0-0.a-b.c+x.01"},
  };
  for (const auto& [text, want] : cases) {
    auto v = parse_version(text);
    // gtest builds the streamed message only when the assertion fails, so error() is read only on
    // a text that did not parse.
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().message;
    EXPECT_EQ(breaking_app_version(*v), want) << text;
  }
}

// The refused texts cover these cases: too few or too many core parts, and leading zeros in a core
// number or a numeric pre-release identifier. They also cover an empty part after "-" or "+", an
// empty identifier between dots, and a non-ASCII identifier. The rest are a major one past the
// largest 64-bit unsigned value, a trailing blank and a leading sign.
TEST(BreakingAppVersion, RefusedVersionTexts) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                           "1.2.3-01", "a.b.c", "1.2.3-\xc3\xa9", "18446744073709551616.0.0", "1.2.3 ", "-1.2.3"}) {
    auto v = parse_version(text);
    EXPECT_FALSE(v.has_value()) << text;
    // Guarded so that a text that wrongly parses does not read error() from a value. rfind at
    // position 0 matches only when the message starts with the prefix.
    if (!v) {
      EXPECT_EQ(v.error().message.rfind("invalid version \"", 0), 0u) << v.error().message;
    }
  }
  // 18446744073709551615 is the largest 64-bit unsigned value, so this pins the accepted side of
  // the boundary next to the refused value one above it.
  EXPECT_TRUE(parse_version("18446744073709551615.0.0").has_value());
}

// command_line_profile_refusal gives nullopt for an accepted name, or the full refusal text with
// "Error: " in front. The cases show that only this check refuses "default", and that it is
// case-sensitive ("Default" passes). They also show that "/", "\" and "?" are refused by a rule
// checked before the shared rules, and that length is counted in bytes. For example, 254 'n' plus
// a two-byte character is 256 bytes and is refused, though it is only 255 characters.
TEST(ProfileNames, CommandLineRefusals) {
  // A raw string, so the backslash and the quotes appear in the expected text exactly as the
  // refusal prints them.
  const std::string slash = R"(Error: "/", "\" and "?" are not allowed in profile names.)";
  const std::string kControl = "Error: Control characters are not allowed in profile names.";
  const std::string kTooLong = "Error: Names longer than 255 bytes are not allowed for a profile.";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"default", "Error: The name 'default' is not allowed for a profile."},
      {"Default", std::nullopt},
      {"work", std::nullopt},
      {"work/x", slash},
      {"a\\b", slash},
      {"what?", slash},
      {"/", slash},
      {"", "Error: The empty name is not allowed for a profile."},
      {".", "Error: The names '.' and '..' are not allowed for a profile."},
      {"..", "Error: The names '.' and '..' are not allowed for a profile."},
      {"...", std::nullopt},
      {" ", std::nullopt},
      {std::string("a\0b", 3), "Error: NUL characters are not allowed in profile names."},
      {"work\n", kControl},
      {"x\ny", kControl},
      {"\r", kControl},
      {"tab\there", kControl},
      {"esc\x1b[31m", kControl},
      {"\x01", kControl},
      {"\x1f", kControl},
      {"del\x7f", kControl},
      {"next line \xc2\x85", kControl},   // U+0085, a C1 control
      {"\xc2\x9f", kControl},              // U+009F, the last of them
      {"\xc2\xa0", std::nullopt},          // U+00A0, no control
      {"caf\xc3\xa9 \xe2\x80\xa8", std::nullopt},
      {"a/\n", slash},                     // the command line's own rule comes first
      {"a\xff" "b", "Error: Profile names must be valid UTF-8 text."},
      {"\xc3", "Error: Profile names must be valid UTF-8 text."},  // a character cut short
      {std::string(255, 'n'), std::nullopt},
      {std::string(254, 'n') + "\xc3\xa9", kTooLong},  // 256 bytes, 255 characters
      {std::string(256, 'n'), kTooLong},
      {std::string(300, '\n'), kTooLong},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(command_line_profile_refusal(name), want) << name;
  }
}

// The name rules every road shares: the refusal without the command line's own rules.
TEST(ProfileNames, FolderRefusals) {
  // Read from these cases, the checks run in a fixed order. Length comes before the slash rule:
  // 256 slashes give the length text. NUL comes before control characters, since "\n\0" gives the
  // NUL text. The slash rule comes before control characters, since "\n/" gives the slash text.
  // Here "default" and "?" pass. The UTF-8 check also refuses an encoded UTF-16 surrogate.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"default", std::nullopt},
      {"what?", std::nullopt},
      {"Default ", std::nullopt},
      {"\xc2\xa0", std::nullopt},
      {std::string(255, 'n'), std::nullopt},
      {"", "The empty name is not allowed for a profile."},
      {"..", "The names '.' and '..' are not allowed for a profile."},
      {std::string(256, 'n'), "Names longer than 255 bytes are not allowed for a profile."},
      {std::string(256, '/'), "Names longer than 255 bytes are not allowed for a profile."},
      {std::string("\n\0", 2), "NUL characters are not allowed in profile names."},
      {"\n/", "\"/\" and \"\\\" are not allowed in profile names."},
      {"work\n", "Control characters are not allowed in profile names."},
      {"\x7f", "Control characters are not allowed in profile names."},
      {"\xc2\x80", "Control characters are not allowed in profile names."},
      {"a\xff" "b", "Profile names must be valid UTF-8 text."},
      {"\xed\xa0\x80", "Profile names must be valid UTF-8 text."},  // a UTF-16 surrogate
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(profile_folder_refusal(name), want) << name;
  }
}

// HOME and the XDG folders of a test, all inside one temporary folder.
struct Folders {
  // Declared first so that it is built before the members below, which read root.path() in their
  // initializers; members are built in declaration order.
  TempDir root;
  // HOME points inside root as well, so every folder the code under test derives from these
  // variables lands in the temporary folder.
  EnvVar home{"HOME", (root.path() / "home").c_str()};
  EnvVar data{"XDG_DATA_HOME", (root.path() / "data").c_str()};
  EnvVar state{"XDG_STATE_HOME", (root.path() / "state").c_str()};
  // The expected paths assume kVersion maps to the folder name "0.0.0". The data root is
  // XDG_DATA_HOME/bundle/version, and the log root puts "logs" between bundle and version under
  // XDG_STATE_HOME.
  fs::path data_root() const { return root.path() / "data" / kBundleIdentifier / "0.0.0"; }
  fs::path log_root() const { return root.path() / "state" / kBundleIdentifier / "logs" / "0.0.0"; }
};

// create only computes paths from the environment, the bundle identifier, the version folder and
// the profile name; the emptiness check below shows it makes no folder.
TEST(AppFileSystem, FolderSetFromTheXdgFolders) {
  Folders f;
  auto set = AppFileSystem::create(kBundleIdentifier, kVersion, "work");
  ASSERT_TRUE(set.has_value()) << set.error().debug();
  EXPECT_EQ(set->app_data_dir(), f.data_root());
  EXPECT_EQ(set->profile_data_dir(), f.data_root() / "work");
  EXPECT_EQ(set->profile_log_dir(), f.log_root() / "work");
  EXPECT_EQ(set->keystore_dir(), f.data_root() / "work" / "keystore");
  EXPECT_EQ(set->conductor_dir(), f.data_root() / "work" / "conductor");
  // Nothing is created.
  EXPECT_TRUE(fs::is_empty(f.root.path()));

  // Two profiles share no folder; a name with a blank at its end is its own profile.
  auto other = AppFileSystem::create(kBundleIdentifier, kVersion, "work ");
  ASSERT_TRUE(other.has_value());
  // The app folder is shared by all profiles of one version; only the profile-level data and log
  // folders differ.
  EXPECT_EQ(other->app_data_dir(), set->app_data_dir());
  EXPECT_EQ(other->profile_data_dir(), f.data_root() / "work ");
  EXPECT_NE(other->profile_log_dir(), set->profile_log_dir());
}

// XDG_DATA_HOME is unset, so data falls back to HOME/.local/share. The relative XDG_STATE_HOME is
// ignored, so logs fall back to HOME/.local/state. Version "1.4.2" gives the "1.x.x" folder, and
// "default" is accepted here, unlike on the command line.
TEST(AppFileSystem, HomeFoldersWithoutXdgVariables) {
  TempDir root;
  EnvVar home("HOME", root.path().c_str());
  EnvVar data("XDG_DATA_HOME", nullptr);
  EnvVar state("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
  auto set = AppFileSystem::create(kBundleIdentifier, "1.4.2", "default");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->profile_data_dir(), root.path() / ".local/share" / kBundleIdentifier / "1.x.x/default");
  EXPECT_EQ(set->profile_log_dir(), root.path() / ".local/state" / kBundleIdentifier / "logs/1.x.x/default");
}

TEST(AppFileSystem, Failures) {
  Folders f;
  // ".." as bundle identifier leaves no data folder to resolve. display() wraps the message as
  // "Filesystem error: `...`".
  auto no_data = AppFileSystem::create("..", kVersion, "work");
  ASSERT_FALSE(no_data.has_value());
  EXPECT_EQ(no_data.error().display(), "Filesystem error: `Could not resolve the data dir for this app`");

  // A version text that does not parse surfaces as SemVerError, not as a file-system error.
  auto bad_version = AppFileSystem::create(kBundleIdentifier, "zero", "work");
  ASSERT_FALSE(bad_version.has_value());
  EXPECT_EQ(bad_version.error().kind(), AppError::Kind::SemVerError);

  // Each name breaks one of the shared folder rules and gives FileSystemError. "what?" and
  // "default" are absent because only the command line refuses them.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "work\n",
                                                          "\x1b", std::string(256, 'n')}) {
    auto refused = AppFileSystem::create(kBundleIdentifier, kVersion, name);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().kind(), AppError::Kind::FileSystemError);
  }
}

// keystore_initialized turns true as soon as oriel-keystore-config.yaml exists in the keystore
// folder; the URL line written here is only sample content.
TEST(AppFileSystem, KeystoreInitialized) {
  Folders f;
  auto set = AppFileSystem::create(kBundleIdentifier, kVersion, "work");
  ASSERT_TRUE(set.has_value());
  EXPECT_FALSE(set->keystore_initialized());
  write_file(set->keystore_dir() / "oriel-keystore-config.yaml", "connectionUrl: unix:///x/socket?k=v\n");
  EXPECT_TRUE(set->keystore_initialized());
}

// Keeps the records logged in its scope.
class RecordedLog final : public qm::log::Sink {
 public:
  RecordedLog() = default;
  // Records can arrive from more than one thread, so appends are serialised by the mutex shared
  // with take().
  void write(const qm::log::Record& r) noexcept override {
    std::lock_guard lock(mutex_);
    // Each record becomes "LEVEL target message" and a line end. This is the form the expected log
    // texts below use, for example "ERROR quillmesh_marjoram::filesystem ...".
    lines_ += std::string(qm::log::level_text(r.level)) + " " + std::string(r.target) + " " + std::string(r.message) + "\n";
  }
  // take() hands over everything recorded so far and empties the buffer, so each check sees only
  // the records since the previous take.
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::string lines_;
};

// Installs the recording sink for its lifetime and puts the standard-error sink back on
// destruction; the shared_ptr lets the test read the records while the logger holds the sink.
struct LogScope {
  std::shared_ptr<RecordedLog> log = std::make_shared<RecordedLog>();
  LogScope() { qm::log::set_sink(log); }
  ~LogScope() { qm::log::set_sink(qm::log::stderr_sink()); }
};

// What a profile file read gives, and what it writes on the standard error stream (the log
// gets the same text without "Error: ").
struct ReadCase {
  const char* what;
  std::function<void(const fs::path&)> prepare;  // makes the file (or not)
  std::string want;
  // Empty when the read is expected to write nothing; otherwise the full line, including the
  // "Error: " prefix.
  std::string stderr_text;
};

// get_active_profile reads .activeProfile with the folder rules but not the command-line rules
// ("what?" passes). A missing file silently gives "default". Any refused name or failed read also
// gives "default", prints the prefixed error on standard error, and logs the same text at ERROR
// level.
TEST(AppFileSystem, ActiveProfile) {
  Folders f;
  auto set = AppFileSystem::create(kBundleIdentifier, kVersion, "default");
  ASSERT_TRUE(set.has_value());
  const std::string prefix = "Error: Failed to read active profile from file: ";
  const std::string kControl = "Control characters are not allowed in profile names.\n";
  const std::string kTooLong = "Names longer than 255 bytes are not allowed for a profile.\n";
  // text(t) makes a prepare function that writes t; the inner lambda holds its own copy of t, so
  // it outlives the outer call.
  auto text = [](std::string t) { return [t](const fs::path& p) { write_file(p, t); }; };
  const ReadCase cases[] = {
      {"missing", [](const fs::path&) {}, "default", ""},
      {"a name", text("work"), "work", ""},
      {"case matters", text("Default"), "Default", ""},
      {"longest name", text(std::string(255, 'n')), std::string(255, 'n'), ""},
      {"no command-line rules", text("what?"), "what?", ""},
      {"empty", text(""), "default", prefix + "The empty name is not allowed for a profile.\n"},
      {"dot dot", text(".."), "default", prefix + "The names '.' and '..' are not allowed for a profile.\n"},
      {"slash", text("../x"), "default", prefix + "\"/\" and \"\\\" are not allowed in profile names.\n"},
      {"nul", text(std::string("a\0b", 3)), "default", prefix + "NUL characters are not allowed in profile names.\n"},
      // Written by `echo work >`: the line end is not trimmed away, the name is refused.
      {"line end", text("work\n"), "default", prefix + kControl},
      {"carriage return", text("work\r\n"), "default", prefix + kControl},
      {"escape", text("\x1b[2Jwork"), "default", prefix + kControl},
      {"C1 control", text("work\xc2\x85"), "default", prefix + kControl},
      {"too long", text(std::string(256, 'n')), "default", prefix + kTooLong},
      // Not read past the limit: a character cut there is not taken for text that is not UTF-8.
      {"too long, cut in a character", text(std::string(255, 'n') + "\xc3\xa9"), "default", prefix + kTooLong},
      {"10 MB", text(std::string(10 << 20, 'n')), "default", prefix + kTooLong},
      {"not UTF-8", text("w\xff"), "default", prefix + "the file is not valid UTF-8 text\n"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "default",
       prefix + "Is a directory (os error 21)\n"},
      // Neither waits for a writer or reads a device.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "default",
       prefix + "not a regular file\n"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "default",
       prefix + "not a regular file\n"},
  };
  // The file sits in the app-level folder, beside the profile folders, not inside a profile.
  const fs::path file = set->app_data_dir() / ".activeProfile";
  LogScope log;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears whatever the previous case left, whether a file, folder, FIFO or link. On
    // a symlink it removes the link itself, not what it points to.
    fs::remove_all(file);
    c.prepare(file);
    ::testing::internal::CaptureStderr();
    const std::string got = set->get_active_profile();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(got, c.want);
    const std::string logged =
        c.stderr_text.empty() ? "" : "ERROR quillmesh_marjoram::filesystem " + c.stderr_text.substr(7);
    EXPECT_EQ(log.log->take(), logged);
  }
  // Nothing was logged outside the cases' own reads.
  EXPECT_EQ(log.log->take(), "");
  if (::geteuid() != 0) {  // the superuser reads every file
    write_file(file, "work");
    // With no permissions the open fails for a non-root user, and the OS error text is passed
    // through in the "(os error 13)" form.
    fs::permissions(file, fs::perms::none);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(set->get_active_profile(), "default");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), prefix + "Permission denied (os error 13)\n");
  }
}

// read_profile_network_seed returns the file's bytes unchanged, with no trimming ("seed-1\n" keeps
// its line end), and an empty string for an empty file. A missing file gives nullopt without a
// word. An unreadable one gives nullopt and prints and logs the error.
TEST(AppFileSystem, NetworkSeed) {
  Folders f;
  auto set = AppFileSystem::create(kBundleIdentifier, kVersion, "work");
  ASSERT_TRUE(set.has_value());
  const fs::path file = set->profile_data_dir() / ".networkSeed";
  EXPECT_EQ(set->read_profile_network_seed(), std::nullopt);
  write_file(file, "");
  EXPECT_EQ(set->read_profile_network_seed(), std::optional<std::string>(""));
  write_file(file, "seed-1\n");
  EXPECT_EQ(set->read_profile_network_seed(), std::optional<std::string>("seed-1\n"));
  fs::remove(file);
  // The seed path becomes a folder, so the read fails with the OS error for a directory instead of
  // finding no file.
  fs::create_directories(file);
  // Installed only now, so just the records of the two failing reads below are checked.
  LogScope log;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set->read_profile_network_seed(), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Failed to read network seed from file: Is a directory (os error 21)\n");
  EXPECT_EQ(log.log->take(),
            "ERROR quillmesh_marjoram::filesystem Failed to read network seed from file: Is a directory (os error 21)\n");
  fs::remove(file);
  // A FIFO at the seed path is refused as not a regular file, so the read returns nullopt at once.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set->read_profile_network_seed(), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Failed to read network seed from file: not a regular file\n");
  EXPECT_EQ(log.log->take(),
            "ERROR quillmesh_marjoram::filesystem Failed to read network seed from file: not a regular file\n");
}

}  // namespace
}  // namespace quillmesh_marjoram
