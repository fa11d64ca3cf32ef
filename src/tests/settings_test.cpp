// The keystore passphrase setting.
#include "settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <vintor/testing/files.hpp>
#include <vintor/testing/scoped.hpp>

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;
using vintor::testing::EnvVar;
using vintor::testing::TempDir;
using vintor::testing::write_file;

// settings_file_path joins XDG_CONFIG_HOME, the given identifier and "settings.json". An
// identifier of ".." gives no path at all, so a name that would leave the config folder is refused
// rather than joined.
TEST(Settings, FileInTheConfigFolder) {
  TempDir root;
  EnvVar config("XDG_CONFIG_HOME", root.path().c_str());
  auto path = settings_file_path("vintor.id");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, root.path() / "vintor.id" / "settings.json");
  EXPECT_FALSE(settings_file_path("..").has_value());
}

TEST(Settings, KeystorePassphrase) {
  TempDir root;
  const fs::path file = root.path() / "settings.json";
  // With no file the default passphrase comes back. The first two accepted texts below also get
  // it, because they lack the key.
  EXPECT_EQ(*load_keystore_passphrase(file), "yelk");  // no file

  // An empty passphrase is kept as empty and not replaced by the default. Tab and carriage return
  // pass, since only a line feed and NUL are refused below.
  const std::pair<const char*, const char*> accepted[] = {
      {"{}", "yelk"},
      {R"({"other": 1})", "yelk"},
      {R"({"keystore_passphrase": "s3cret pass"})", "s3cret pass"},
      {R"({"keystore_passphrase": ""})", ""},
      {R"({"keystore_passphrase": "tab\tand\rreturn"})", "tab\tand\rreturn"},
  };
  for (const auto& [text, want] : accepted) {
    write_file(file, text);
    auto got = load_keystore_passphrase(file);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
    EXPECT_EQ(*got, want);
  }
  // The limit itself is accepted: a passphrase of exactly kMaxKeystorePassphraseBytes bytes comes
  // back whole.
  const std::string longest(kMaxKeystorePassphraseBytes, 'h');
  write_file(file, R"({"keystore_passphrase": ")" + longest + "\"}");
  auto got_longest = load_keystore_passphrase(file);
  ASSERT_TRUE(got_longest.has_value()) << got_longest.error();
  EXPECT_EQ(*got_longest, longest);

  const std::string where = "Could not read the settings file " + file.string() + ": ";
  // "hunter2" is 7 bytes, and with max-6 more 'h' the value is max+1 bytes, one over the limit.
  const std::string too_long = R"({"keystore_passphrase": "hunter2)" + std::string(kMaxKeystorePassphraseBytes - 6, 'h') + "\"}";
  // Byte positions count from 1. The first text is 32 bytes long, so the error is at byte 33, just
  // past its end. In the second, the unquoted h is byte 25.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"keystore_passphrase": "hunter2)", where + "not valid JSON (at byte 33)"},
      {R"({"keystore_passphrase": hunter2})", where + "not valid JSON (at byte 25)"},
      {R"(["hunter2"])", where + "not a JSON object"},
      {R"({"keystore_passphrase": 5})", where + "\"keystore_passphrase\" is not a text"},
      {"{\"keystore_passphrase\": \"\xff\"}", where + "the file is not valid UTF-8 text"},
      // What the conductor, which reads one line, could not be given whole.
      {R"({"keystore_passphrase": "hunter2\ncd"})", where + "\"keystore_passphrase\" must not hold a line end"},
      {R"({"keystore_passphrase": "hunter2\n"})", where + "\"keystore_passphrase\" must not hold a line end"},
      {R"({"keystore_passphrase": "hunter2\u0000"})", where + "\"keystore_passphrase\" must not hold a NUL character"},
      {too_long, where + "\"keystore_passphrase\" must not be longer than 4096 bytes"},
  };
  for (const auto& [text, want] : refused) {
    write_file(file, text);
    auto got = load_keystore_passphrase(file);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), want);
    // No refusal may quote the passphrase itself.
    EXPECT_EQ(got.error().find("hunter2"), std::string::npos);  // never the content
  }

  fs::remove(file);
  fs::create_directories(file);
  auto folder = load_keystore_passphrase(file);
  ASSERT_FALSE(folder.has_value());
  // A folder at the path fails with the OS error text after the common prefix.
  EXPECT_EQ(folder.error(), where + "Is a directory (os error 21)");

  // Opening a FIFO to read it would wait for a writer that never comes.
  fs::remove(file);
  // The FIFO must be refused as not a regular file, and the call must return rather than block.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto fifo = load_keystore_passphrase(file);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), where + "not a regular file");
}

}  // namespace
}  // namespace quillmesh_marjoram
