/*
 * Tests how Command finds, starts and watches child processes, using the qm_shell_test_child and
 * qm_shell_test_spawner companions from the bins folder. Spawned children report through a
 * CommandEventHandler, and the Events class gathers those events under a mutex so a test thread
 * can block until a given pattern shows up. output() runs a child to its end and returns both
 * streams and the status in one call. Several tests kill or wait for leftover processes before
 * they finish, so that each test leaves no child behind.
 */
#include <qm_shell/process.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

namespace qm::shell {
namespace {
namespace fs = std::filesystem;

// Only a plain file name is accepted here, so Command::sidecar resolves it itself.
constexpr const char* kChild = "qm_shell_test_child";

// Collects a child's events; waits are bounded only so a broken child fails
// the test instead of hanging it.
class Events {
 public:
  // The lambda keeps a raw pointer to this object, so the Events must outlive every event the
  // child sends; the tests wait for Terminated before it leaves scope.
  CommandEventHandler handler() {
    return [this](CommandEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      changed_.notify_all();
    };
  }
  // done is checked under the lock, against every event gathered so far, each time a new event
  // arrives; the result is false only if 30 seconds pass first.
  bool wait_for(const std::function<bool(const std::vector<CommandEvent>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done(events_); });
  }
  // Only the last event is checked, which relies on Terminated being delivered after every line.
  bool wait_terminated() {
    return wait_for([](const auto& ev) { return !ev.empty() && std::holds_alternative<Terminated>(ev.back()); });
  }
  // Returns a copy, so callers can read it without holding the lock.
  std::vector<CommandEvent> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // T picks StdoutLine or StderrLine, so each stream can be checked on its own without caring how
  // the two were interleaved.
  template <class T>
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& e : all()) {
      if (const auto* l = std::get_if<T>(&e)) out.push_back(l->line);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CommandEvent> events_;
};

// EXPECT is used rather than ASSERT, because gtest's ASSERT macros only work in functions that
// return void.
Command child(std::vector<std::string> args) {
  auto cmd = Command::sidecar(kChild);
  EXPECT_TRUE(cmd.has_value()) << cmd.error().debug();
  return std::move(*cmd).args(std::move(args));
}

TEST(ShellSidecar, FoundInBinsFolder) {
  auto cmd = Command::sidecar(kChild);
  ASSERT_TRUE(cmd.has_value()) << cmd.error().debug();
  EXPECT_EQ(cmd->program().parent_path().filename(), "bins");
  EXPECT_EQ(cmd->program().parent_path().parent_path(), *executable_dir());
}

// Both locations hold a link to the same companion, so the only way to pass is to prefer the copy
// beside the executable over the one in bins. The links are removed before the assertions so that
// a failing test still cleans up.
TEST(ShellSidecar, BesideTheProgramComesFirst) {
  const std::string name = "qm_shell_beside_" + std::to_string(::getpid());
  const fs::path link = *executable_dir() / name;
  const fs::path in_bins = *executable_dir() / "bins" / name;
  fs::create_symlink(*executable_dir() / "bins" / kChild, link);
  fs::create_symlink(*executable_dir() / "bins" / kChild, in_bins);
  auto cmd = Command::sidecar(name);
  fs::remove(link);
  fs::remove(in_bins);
  ASSERT_TRUE(cmd.has_value()) << cmd.error().debug();
  EXPECT_EQ(cmd->program(), link);
}

// The permissions of 0644 give an existing file with no execute bit. It must be refused as
// NotFound just like a name that does not exist, and in both cases the message names the file.
TEST(ShellSidecar, MissingOrNotExecutableIsNotFound) {
  const std::string name = "qm_shell_plain_file_" + std::to_string(::getpid());
  const fs::path plain = *executable_dir() / name;
  std::ofstream(plain) << "not a program\n";
  ::chmod(plain.c_str(), 0644);
  for (const std::string& n : {std::string("qm-no-such-companion"), name}) {
    auto cmd = Command::sidecar(n);
    ASSERT_FALSE(cmd.has_value()) << n;
    EXPECT_EQ(cmd.error().kind, Error::Kind::NotFound) << n;
    EXPECT_NE(cmd.error().message.find(n), std::string::npos) << cmd.error().message;
  }
  fs::remove(plain);
}

// Empty, dot names, anything with a separator and absolute paths fail as InvalidInput, not
// NotFound, so no lookup takes place.
TEST(ShellSidecar, NamesThatAreNotPlainFileNamesAreRefused) {
  for (const char* n : {"", ".", "..", "bins/qm_shell_test_child", "../bins/x", "/bin/sh"}) {
    auto cmd = Command::sidecar(n);
    ASSERT_FALSE(cmd.has_value()) << n;
    EXPECT_EQ(cmd.error().kind, Error::Kind::InvalidInput) << n;
  }
}

// 300 lines per stream gives enough output to interleave the two streams. Order is only promised
// within each stream, and exactly one Terminated arrives, at the end.
TEST(ShellSpawn, LinesOfEachStreamArriveInOrderAndTerminationComesLast) {
  Events events;
  auto c = child({"lines", "300"}).spawn(events.handler());
  ASSERT_TRUE(c.has_value()) << c.error().debug();
  ASSERT_TRUE(events.wait_terminated());
  std::vector<std::string> want_out, want_err;
  for (int i = 0; i < 300; ++i) {
    want_out.push_back("out " + std::to_string(i));
    want_err.push_back("err " + std::to_string(i));
  }
  EXPECT_EQ(events.lines<StdoutLine>(), want_out);
  EXPECT_EQ(events.lines<StderrLine>(), want_err);
  auto all = events.all();
  EXPECT_EQ(std::get<Terminated>(all.back()), (Terminated{0, std::nullopt}));
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& e) { return std::holds_alternative<Terminated>(e); }), 1);
}

// Each write waits for the child's reply first, so the four events come in a fixed order.
TEST(ShellSpawn, StandardInputWritesAndReleaseClosesIt) {
  Events events;
  auto c = child({"handshake"}).spawn(events.handler());
  ASSERT_TRUE(c.has_value()) << c.error().debug();
  ASSERT_TRUE(events.wait_for([](const auto& ev) { return !ev.empty(); }));
  ASSERT_TRUE(c->write("hello\n").has_value());
  ASSERT_TRUE(events.wait_for([](const auto& ev) { return ev.size() >= 2; }));
  ASSERT_TRUE(c->write("pass").has_value());  // no terminator, as the keystore expects it
  ASSERT_TRUE(c->write("word").has_value());
  // release closes the child's input, which ends its read loop; the two unterminated writes come
  // back joined as "password", and later writes fail.
  c->release();
  ASSERT_TRUE(events.wait_terminated());
  auto all = events.all();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::get<StdoutLine>(all[0]).line, "ready");
  EXPECT_EQ(std::get<StderrLine>(all[1]).line, "got:hello");
  EXPECT_EQ(std::get<StdoutLine>(all[2]).line, "eof:password");
  EXPECT_EQ(std::get<Terminated>(all[3]).code, 0);
  EXPECT_FALSE(c->write("late").has_value());
}

// The child is known to have ended before the write. Reaching the check at all shows the failed
// write came back as an error and did not end this process.
TEST(ShellSpawn, WritingToAChildThatEndedFailsWithoutKillingUs) {
  Events events;
  auto c = child({"exit", "0"}).spawn(events.handler());
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(events.wait_terminated());
  auto w = c->write("to nobody");
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().message.find("(os error 32)"), std::string::npos) << w.error().message;
}

struct EndCase {
  std::vector<std::string> args;
  Terminated want;
};

// An exit gives a code and no signal; a raised signal gives a signal and no code, since the
// child's fallback return of 99 is never reached.
TEST(ShellSpawn, ExitCodeAndSignalAreReported) {
  const EndCase cases[] = {
      {{"exit", "0"}, {0, std::nullopt}},
      {{"exit", "7"}, {7, std::nullopt}},
      {{"exit", "101"}, {101, std::nullopt}},
      {{"signal", "15"}, {std::nullopt, 15}},
      {{"signal", "6"}, {std::nullopt, 6}},
  };
  for (const auto& c : cases) {
    Events events;
    auto spawned = child(c.args).spawn(events.handler());
    ASSERT_TRUE(spawned.has_value());
    ASSERT_TRUE(events.wait_terminated());
    EXPECT_EQ(std::get<Terminated>(events.all().back()), c.want) << c.args[0] << " " << c.args[1];
  }
}

// The child writes two invalid bytes, and each comes back as the same three-byte sequence. A CR
// before the newline is dropped, an empty line is kept, and a final line with no newline is still
// delivered.
TEST(ShellSpawn, LineShapes) {
  Events events;
  ASSERT_TRUE(child({"shapes"}).spawn(events.handler()).has_value());
  ASSERT_TRUE(events.wait_terminated());
  const std::vector<std::string> want{"crlf", "bad \xEF\xBF\xBD\xEF\xBF\xBD end", "", "tail"};
  EXPECT_EQ(events.lines<StdoutLine>(), want);
}

// The ignore setting is restored right after output() returns, so only this one child start runs
// with SIGPIPE ignored.
TEST(ShellSpawn, ChildSignalsStartAtTheirDefaults) {
  // Even when this process ignores SIGPIPE, a child must not inherit that.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  auto out = child({"sigpipe-default"}).output();
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "default\n");
}

// A missing working folder and a missing program both fail inside spawn itself, as Io errors that
// carry the OS message.
TEST(ShellSpawn, MissingWorkingFolderOrProgramFailsToStart) {
  auto missing_program = Command::at_path("/nonexistent/qm-shell-test-program");
  ASSERT_TRUE(missing_program.has_value());
  const Command cases[] = {child({"cwd"}).current_dir("/nonexistent/qm-shell-test"), *missing_program};
  for (const Command& command : cases) {
    SCOPED_TRACE(command.program().string());
    auto c = command.spawn([](CommandEvent) {});
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind, Error::Kind::Io);
    EXPECT_NE(c.error().message.find("No such file or directory (os error 2)"), std::string::npos)
        << c.error().message;
  }
  // The failed starts left no child behind.
  EXPECT_TRUE(wait_for_children(std::chrono::seconds(30)));
}

// The state letter comes two characters after the last ')', because the command name in
// parentheses may itself hold ')' or spaces. Zombie and dead states count as gone, and so does a
// missing stat file, since it reads as an empty string.
bool alive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// A spawned child belongs to the program, not to the thread that spawned it: it outlives that
// thread and ends with the program, even with a program that is killed and cleans up nothing.
TEST(ShellSpawn, ChildrenEndWithTheProgramNotWithTheThreadThatSpawnedThem) {
  auto spawner = Command::sidecar("qm_shell_test_spawner");
  ASSERT_TRUE(spawner.has_value()) << spawner.error().debug();
  Events events;
  auto program = spawner->spawn(events.handler());
  ASSERT_TRUE(program.has_value()) << program.error().debug();
  ASSERT_TRUE(events.wait_for([](const auto& ev) {
    return ev.size() >= 2 || (!ev.empty() && std::holds_alternative<Terminated>(ev.back()));
  }));
  const auto out = events.lines<StdoutLine>();
  ASSERT_EQ(out.size(), 2u) << testing::PrintToString(out);
  EXPECT_EQ(out[1], "thread ended");
  const int companion = std::stoi(out[0]);
  EXPECT_TRUE(alive(companion));

  ::kill(program->pid(), SIGKILL);
  ASSERT_TRUE(events.wait_terminated());
  bool gone = false;
  // Polls for up to 300 × 10 ms = 3 s. If the companion survives, it is killed so the test does
  // not leave it running.
  for (int i = 0; i < 300 && !(gone = !alive(companion)); ++i) ::usleep(10 * 1000);
  EXPECT_TRUE(gone) << companion << " outlived the program that started it";
  if (!gone) ::kill(companion, SIGKILL);
}

// The child's end is what counts, not the end of its output: a process it
// left behind may hold the pipes open for as long as it likes.
TEST(ShellOutput, EndsWhenTheChildEndsEvenIfAGrandchildHoldsTheOutput) {
  // The grandchild sleeps 120 s with the pipes still open, yet output() returns once the child
  // exits with 4. stdout_text is "grandchild <pid>\n". substr(11) skips the 11-character prefix,
  // and stoi stops at the newline, so the grandchild can be killed.
  auto out = child({"grandchild"}).output();
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->status, (Terminated{4, std::nullopt}));
  EXPECT_EQ(out->stderr_text, "parent done\n");
  ASSERT_TRUE(out->stdout_text.starts_with("grandchild "));
  ::kill(std::stoi(out->stdout_text.substr(11)), SIGKILL);
}

// The same check for spawn: Terminated must arrive without waiting for the pipes to close, and
// afterwards the grandchild is killed by its printed pid.
TEST(ShellSpawn, TerminationArrivesEvenIfAGrandchildHoldsTheOutput) {
  Events events;
  ASSERT_TRUE(child({"grandchild"}).spawn(events.handler()).has_value());
  ASSERT_TRUE(events.wait_terminated());
  const auto out = events.lines<StdoutLine>();
  EXPECT_EQ(events.lines<StderrLine>(), std::vector<std::string>{"parent done"});
  EXPECT_EQ(std::get<Terminated>(events.all().back()), (Terminated{4, std::nullopt}));
  ASSERT_EQ(out.size(), 1u);
  ::kill(std::stoi(out[0].substr(11)), SIGKILL);
}

// Each wait for a first event ensures both children have started, so that kill_all_children finds
// them live.
TEST(ShellKillAll, KillsEveryLiveChildWithoutWaiting) {
  Events a, b;
  auto ca = child({"wait"}).spawn(a.handler());
  auto cb = child({"wait"}).spawn(b.handler());
  ASSERT_TRUE(ca.has_value() && cb.has_value());
  ASSERT_TRUE(a.wait_for([](const auto& ev) { return !ev.empty(); }));
  ASSERT_TRUE(b.wait_for([](const auto& ev) { return !ev.empty(); }));
  ca->release();  // a released handle does not stop the child
  kill_all_children();
  ASSERT_TRUE(a.wait_terminated());
  ASSERT_TRUE(b.wait_terminated());
  EXPECT_EQ(std::get<Terminated>(a.all().back()), (Terminated{std::nullopt, SIGKILL}));
  EXPECT_EQ(std::get<Terminated>(b.all().back()), (Terminated{std::nullopt, SIGKILL}));
  EXPECT_TRUE(wait_for_children(std::chrono::seconds(30)));
  // A second call with no children must be harmless.
  kill_all_children();  // nothing left: no error, no stray signal
}

TEST(ShellOutput, CollectsBothStreamsAndStatus) {
  auto out = child({"both"}).output();
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->stdout_text, "hello\nworld\n");
  EXPECT_EQ(out->stderr_text, "oops\n");
  EXPECT_EQ(out->status, (Terminated{3, std::nullopt}));
  EXPECT_FALSE(out->success());
}

TEST(ShellOutput, ArgumentsReachTheChildVerbatim) {
  // Spaces, shell metacharacters, quotes and an empty string all arrive unchanged, one per
  // bracketed line, which shows no shell is in between.
  auto out = child({"args", "a b", "$HOME", "*", "; ls", "\"q\"", ""}).output();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "[a b]\n[$HOME]\n[*]\n[; ls]\n[\"q\"]\n[]\n");
}

// A variable set in this process is inherited, envs overrides one that already exists and adds a
// new one, and the folder name has spaces in it to show it is passed unsplit.
TEST(ShellOutput, EnvironmentAndWorkingFolder) {
  ::setenv("QM_SHELL_INHERITED", "from-parent", 1);
  ::setenv("QM_SHELL_REPLACED", "old", 1);
  const std::map<std::string, std::string> vars{{"QM_SHELL_REPLACED", "WARN"}, {"QM_SHELL_NEW", "x y"}};
  auto env_of = [&](const char* name) {
    auto out = child({"env", name}).envs(vars).output();
    EXPECT_TRUE(out.has_value());
    return out ? out->stdout_text : std::string();
  };
  EXPECT_EQ(env_of("QM_SHELL_INHERITED"), "from-parent\n");
  EXPECT_EQ(env_of("QM_SHELL_REPLACED"), "WARN\n");
  EXPECT_EQ(env_of("QM_SHELL_NEW"), "x y\n");

  const fs::path dir = fs::temp_directory_path() / ("qm shell cwd " + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto out = child({"cwd"}).current_dir(dir).output();
  fs::remove(dir);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, dir.string() + "\n");
}

TEST(ShellOutput, InvalidEnvironmentNameIsRefused) {
  // A name containing '=' is refused with InvalidInput when output() is called.
  auto out = child({"env", "X"}).env("A=B", "1").output();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, Error::Kind::InvalidInput);
}

TEST(ShellOutput, SystemProgramsAreFoundOnPath) {
  // The format has no newline, so the expected text has none either.
  auto out = Command::system("printf").args({"%s|%s", "a", "b c"}).output();
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->stdout_text, "a|b c");
  EXPECT_TRUE(out->success());
  auto missing = Command::system("qm-shell-no-such-program").output();
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos);
}

// Strings are quoted, with their quotes and tabs escaped; Terminated shows code and signal as
// Some(value) or None.
TEST(ShellEvents, DebugForms) {
  const std::pair<CommandEvent, std::string> cases[] = {
      {StdoutLine{"a \"b\""}, "Stdout(\"a \\\"b\\\"\")"},
      {StderrLine{"tab\t"}, "Stderr(\"tab\\t\")"},
      {ReaderError{"boom"}, "Error(\"boom\")"},
      {Terminated{0, std::nullopt}, "Terminated { code: Some(0), signal: None }"},
      {Terminated{std::nullopt, 9}, "Terminated { code: None, signal: Some(9) }"},
  };
  for (const auto& [event, want] : cases) EXPECT_EQ(debug_string(event), want);
}

// The first entry is this test program's own path.
TEST(ShellCommandLine, HoldsThisProgram) {
  auto args = command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("qm_shell_process_test"), std::string::npos);
}

}  // namespace
}  // namespace qm::shell
