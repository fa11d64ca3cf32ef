#pragma once
// Companion processes: executables that ship beside the program, started with
// arguments, working folder and environment, never through a shell.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <qm_common/result.hpp>
#include <qm_shell/error.hpp>

namespace qm::shell {

// Output events of a spawned child, in the order they were read. Lines come
// without their "\n" (and without one "\r" before it); invalid UTF-8 is
// replaced by U+FFFD. Terminated is always the last event.
struct StdoutLine {
  std::string line;
};
struct StderrLine {
  std::string line;
};
struct ReaderError {
  std::string message;
};
struct Terminated {
  std::optional<int> code;    // exit status when the child exited
  std::optional<int> signal;  // signal number when a signal ended it
  friend bool operator==(const Terminated&, const Terminated&) = default;
};
using CommandEvent = std::variant<StdoutLine, StderrLine, ReaderError, Terminated>;

// Stdout("line"), Stderr("line"), Error("text"),
// Terminated { code: Some(0), signal: None }
std::string debug_string(const CommandEvent& event);
std::string debug_string(const Terminated& status);

// Called on the child's reader thread, one event at a time.
using CommandEventHandler = std::function<void(CommandEvent)>;

// A spawned child's standard input. Releasing the handle (or destroying it)
// closes that input; the child itself keeps running.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const { return pid_; }
  // Writes all bytes to the child's standard input.
  Result<Unit, Error> write(std::string_view bytes);
  // Closes the child's standard input.
  void release();

 private:
  friend class Command;
  Child(int pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  int pid_ = -1;
  int stdin_fd_ = -1;
};

// Whole output of a child run to completion.
struct Output {
  Terminated status;
  std::string stdout_text;
  std::string stderr_text;
  bool success() const { return status.code == 0; }
};

class Command {
 public:
  // The executable `name` in the program's own folder (that of /proc/self/exe)
  // or in its "bins" subfolder; NotFound when neither holds an executable file.
  static Result<Command, Error> sidecar(std::string_view name);
  // A system program, looked up on PATH when it is started.
  static Command system(std::string program);
  // The program at `absolute`, started as it stands, never looked up on PATH;
  // InvalidInput when the path is not absolute.
  static Result<Command, Error> at_path(std::filesystem::path absolute);

  Command& arg(std::string value);
  Command& args(std::vector<std::string> values);
  Command& current_dir(std::filesystem::path dir);
  // Added to (or replacing entries of) the program's own environment.
  Command& env(std::string key, std::string value);
  Command& envs(const std::map<std::string, std::string>& vars);

  const std::filesystem::path& program() const { return program_; }

  // Starts the child with piped standard input, output and error; its events
  // go to `on_event` on a background thread. The child is registered for
  // kill_all_children until it has ended, and gets SIGKILL when this program
  // ends, however it ends (from whichever thread it was spawned).
  Result<Child, Error> spawn(CommandEventHandler on_event) const;
  // Starts the child with standard input from /dev/null and waits for it to
  // end, collecting all of its output.
  Result<Output, Error> output() const;
  // As output(), on a thread of its own: returns at once, and `done` gets the
  // result on that thread once the child has ended.
  void output_detached(std::function<void(Result<Output, Error>)> done) const;

 private:
  explicit Command(std::filesystem::path program, bool search_path)
      : program_(std::move(program)), search_path_(search_path) {}
  std::filesystem::path program_;
  bool search_path_ = false;
  std::vector<std::string> args_;
  std::optional<std::filesystem::path> dir_;
  std::map<std::string, std::string> env_;
};

// Sends SIGKILL to every child started by Command that has not ended yet,
// ignoring errors; does not wait.
void kill_all_children();
// Waits until every child started by Command has ended and been reaped, at
// most `timeout`; true when none is left.
bool wait_for_children(std::chrono::milliseconds timeout);

// The desktop's opener of files, folders and links (xdg-open), found by its
// absolute path in the system's program folders, never on PATH; NotFound when
// none is installed.
Result<std::filesystem::path, Error> desktop_opener();

// The program's command line as it was started (argv[0] included).
std::vector<std::string> command_line();
// The folder holding the program's executable.
Result<std::filesystem::path, Error> executable_dir();

}  // namespace qm::shell
