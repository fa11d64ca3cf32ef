// The keystore passphrase setting.
#include "settings.hpp"

#include <gtest/gtest.h>
#include <vintor/testing/files.hpp>
#include <vintor/testing/scoped.hpp>

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;
using vintor::testing::EnvVar;
using vintor::testing::TempDir;
using vintor::testing::write_file;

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
  EXPECT_EQ(*load_keystore_passphrase(file), "yelk");  // no file

  const std::pair<const char*, const char*> accepted[] = {
      {"{}", "yelk"},
      {R"({"other": 1})", "yelk"},
      {R"({"keystore_passphrase": "s3cret pass"})", "s3cret pass"},
      {R"({"keystore_passphrase": ""})", ""},
  };
  for (const auto& [text, want] : accepted) {
    write_file(file, text);
    auto got = load_keystore_passphrase(file);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
    EXPECT_EQ(*got, want);
  }

  const std::string where = "Could not read the settings file " + file.string() + ": ";
  const std::pair<const char*, std::string> refused[] = {
      {R"({"keystore_passphrase": "hunter2)", where + "not valid JSON (at byte 33)"},
      {R"({"keystore_passphrase": hunter2})", where + "not valid JSON (at byte 25)"},
      {R"(["hunter2"])", where + "not a JSON object"},
      {R"({"keystore_passphrase": 5})", where + "\"keystore_passphrase\" is not a text"},
      {"{\"keystore_passphrase\": \"\xff\"}", where + "the file is not valid UTF-8 text"},
  };
  for (const auto& [text, want] : refused) {
    write_file(file, text);
    auto got = load_keystore_passphrase(file);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), want);
    EXPECT_EQ(got.error().find("hunter2"), std::string::npos);  // never the content
  }

  fs::remove(file);
  fs::create_directories(file);
  auto folder = load_keystore_passphrase(file);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), where + "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quillmesh_marjoram
