#include "qm_common/files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path = [] {
    char name[] = "/tmp/qm-files-XXXXXX";
    return fs::path(::mkdtemp(name));
  }();
  ~Folder() { fs::remove_all(path); }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WriteFileAtomically, ReplacesTheWholeFileWithTheModeAskedAndLeavesNoTemporary) {
  Folder dir;
  const fs::path file = dir.path / "config.yaml";
  ASSERT_TRUE(qm::files::write_file_atomically(file, "a much longer first text\n"));
  ASSERT_TRUE(qm::files::write_file_atomically(file, std::string("short\0bytes", 11), 0640));
  EXPECT_EQ(read(file), std::string("short\0bytes", 11));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0640u & ~0022u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(WriteFileAtomically, AFailureNamesTheStepAndKeepsTheSystemError) {
  Folder dir;
  const auto missing = qm::files::write_file_atomically(dir.path / "no" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(std::string(missing.error().what()),
            "cannot create " + (dir.path / "no" / "file.tmp").string() + ": No such file or directory");

  // A folder in the way of the rename: the old content stays and the temporary is gone.
  fs::create_directory(dir.path / "taken");
  fs::create_directory(dir.path / "taken" / "inner");
  const auto blocked = qm::files::write_file_atomically(dir.path / "taken", "x");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(fs::is_directory(dir.path / "taken" / "inner"));
  EXPECT_FALSE(fs::exists(dir.path / "taken.tmp"));
}

}  // namespace
