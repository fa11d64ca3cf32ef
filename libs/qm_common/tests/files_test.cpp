#include "qm_common/files.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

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
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"config.yaml"});
}

TEST(WriteFileAtomically, AFailureNamesTheStepAndKeepsTheSystemError) {
  Folder dir;
  const auto missing = qm::files::write_file_atomically(dir.path / "no" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(std::regex_match(std::string(missing.error().what()),
                               std::regex("cannot create " + (dir.path / "no").string() +
                                          R"(/file\.[a-zA-Z0-9]{6}\.tmp: No such file or directory)")))
      << missing.error().what();

  // A folder in the way of the rename: the old content stays and the temporary is gone.
  fs::create_directory(dir.path / "taken");
  fs::create_directory(dir.path / "taken" / "inner");
  const auto blocked = qm::files::write_file_atomically(dir.path / "taken", "x");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(fs::is_directory(dir.path / "taken" / "inner"));
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"taken"});
}

// Writers of one file at the same time (two runs of a program, two threads) each put a whole
// file of their own in its place: none fails, none leaves a temporary, and the file is one of
// them whole.
TEST(WriteFileAtomically, WritersOfOneFileAtTheSameTimeAllSucceed) {
  Folder dir;
  const fs::path file = dir.path / "shared.yaml";
  constexpr int kWriters = 4;
  constexpr int kWrites = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string text = "writer " + std::to_string(w) + "\n" + std::string(4096, static_cast<char>('a' + w));
      for (int i = 0; i < kWrites; ++i) {
        if (!qm::files::write_file_atomically(file, text)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = read(file);
  ASSERT_EQ(last.size(), 9 + 4096u);
  EXPECT_EQ(last.substr(9), std::string(4096, last[9])) << "a mix of writers";
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"shared.yaml"});
}

// Whatever already lies where a temporary of the old fixed name would go is left alone: a link
// there is not written through, a folder there is no obstacle.
TEST(WriteFileAtomically, WhatLiesBesideTheFileIsNotFollowedOrReused) {
  Folder dir;
  const fs::path victim = dir.path / "victim";
  std::ofstream(victim) << "untouched";
  const fs::path linked = dir.path / "linked.yaml";
  fs::create_symlink(victim, linked.string() + ".tmp");
  const fs::path blocked = dir.path / "blocked.yaml";
  fs::create_directory(blocked.string() + ".tmp");
  for (const fs::path& file : {linked, blocked}) {
    SCOPED_TRACE(file.string());
    const auto written = qm::files::write_file_atomically(file, "new text");
    ASSERT_TRUE(written) << written.error().what();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(read(file), "new text");
  }
  EXPECT_EQ(read(victim), "untouched");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(linked.string() + ".tmp")));
  EXPECT_TRUE(fs::is_directory(blocked.string() + ".tmp"));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(CreatePrivateDirs, EveryNewFolderIsPrivateAndExistingOnesKeepTheirMode) {
  const mode_t old_umask = ::umask(022);  // the usual one, under which the default mode gives 0755
  Folder f;
  fs::permissions(f.path, fs::perms(0755));
  const fs::path deep = f.path / "a" / "b" / "c";
  ASSERT_TRUE(qm::files::create_private_dirs(deep));
  for (const fs::path& dir : {f.path / "a", f.path / "a" / "b", deep}) EXPECT_EQ(mode_of(dir), 0700u) << dir;
  EXPECT_EQ(mode_of(f.path), 0755u);

  fs::permissions(f.path / "a", fs::perms(0750));
  ASSERT_TRUE(qm::files::create_private_dirs(deep / "d"));  // again, one level deeper
  EXPECT_EQ(mode_of(f.path / "a"), 0750u);
  EXPECT_EQ(mode_of(deep / "d"), 0700u);

  std::ofstream(f.path / "file") << "x";
  auto blocked = qm::files::create_private_dirs(f.path / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
  ::umask(old_umask);
}

TEST(MakePrivateFolder, ClosesTheFolderToOthersOrSaysWhyNot) {
  const mode_t old_umask = ::umask(022);  // the usual one: a folder made by default is open to others
  Folder f;
  fs::create_directory(f.path / "open");
  fs::permissions(f.path / "open", fs::perms(0755));
  std::ofstream(f.path / "file") << "x";
  const fs::path under_file = f.path / "file" / "sub";
  struct Case {
    const char* what;
    fs::path folder;
    std::string error;   // empty when the folder is made private
    bool reason_follows;  // the error is `error` and then the system's reason
    unsigned mode;        // the folder's mode afterwards (0: there is none)
  };
  const Case cases[] = {
      {"a new folder", f.path / "new" / "inner", "", false, 0700},
      {"an existing folder open to others", f.path / "open", "", false, 0700},
      {"a sticky shared folder", "/tmp", "/tmp is a shared folder", false, mode_of("/tmp")},
      {"a path under a regular file", under_file, "cannot create " + under_file.string() + ": ", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto made = qm::files::make_private_folder(c.folder);
    if (c.error.empty()) {
      EXPECT_TRUE(made) << made.error();
    } else if (!made) {
      if (c.reason_follows) {
        EXPECT_TRUE(made.error().starts_with(c.error) && made.error().size() > c.error.size()) << made.error();
      } else {
        EXPECT_EQ(made.error(), c.error);
      }
    } else {
      ADD_FAILURE() << "made private";
    }
    EXPECT_EQ(mode_of(c.folder), c.mode);
  }
  ::umask(old_umask);
}

// A socket in a folder whose path is too long for an address is still reached, through the
// folder's descriptor; a short path is used as it is.
TEST(SocketAddress, ReachesASocketInAFolderOfAnyPathLength) {
  Folder f;
  const fs::path deep = f.path / std::string(120, 'd');
  fs::create_directory(deep);
  for (const fs::path& dir : {f.path, deep}) {
    SCOPED_TRACE(dir.string());
    const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    const auto addr = qm::files::socket_address(dir, "sock", dir_fd);
    ASSERT_TRUE(addr);
    const std::string path = addr->sun_path;
    EXPECT_EQ(path == (dir / "sock").string(), dir == f.path) << path;
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    EXPECT_TRUE(fs::is_socket(dir / "sock"));
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
    ::close(client);
    ::close(server);
    ::close(dir_fd);
  }
  EXPECT_FALSE(qm::files::socket_address(deep, std::string(120, 's'), 3));
}

}  // namespace
