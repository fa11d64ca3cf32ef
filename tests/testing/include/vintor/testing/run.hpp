#pragma once
// The real vintor-launcher (or another program) as a process for the tests that run it whole:
// HOME and the XDG folders in a temporary folder, one run with its output collected, and the
// companion processes a run started.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qm_shell/process.hpp>

#include "vintor/testing/files.hpp"

namespace vintor::testing {

inline constexpr std::string_view kIdentifier = "vintor.with-unique-identifier.in-reverse-domain-notation";
// The companions' executables, as the program finds them beside itself.
inline constexpr std::string_view kKeystore = "oriel-keystore-v0.3.0";
inline constexpr std::string_view kConductor = "quillmesh-v0.2.3-beta-rc.1";

// The vintor-launcher executable of this build.
std::string launcher_program();

// HOME and the XDG folders of one test in a short temporary folder (short, so that socket
// paths below it fit), removed with everything in it at the end. Every run in it gets them as
// its environment, with whatever `set_env` adds or replaces.
class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Sets a variable of every later run; it may replace a folder's (an empty value included).
  void set_env(const std::string& name, std::string value) { env_[name] = std::move(value); }
  const std::map<std::string, std::string>& env() const { return env_; }

  // The folders as the variables name them now.
  std::filesystem::path folder(const std::string& variable) const { return env_.at(variable); }
  std::filesystem::path runtime() const { return folder("XDG_RUNTIME_DIR"); }
  std::filesystem::path data_root() const;
  std::filesystem::path profile_dir(const std::string& profile) const { return data_root() / profile; }
  std::filesystem::path log_dir(const std::string& profile) const;
  std::filesystem::path log_file(const std::string& profile) const { return log_dir(profile) / "vintor.log"; }
  std::filesystem::path settings_file() const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> env_;
};

// One run of a program in a home (its working folder), its output lines collected as they
// come. A run still going at the end is killed, and the companions it started with it.
class Process {
 public:
  Process(const Home& home, std::vector<std::string> args, std::string program = launcher_program(),
          const std::map<std::string, std::string>& extra_env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // Waits until the process has ended, within the bound; an empty status when it did not.
  qm::shell::Terminated wait_termination();
  // The exit status, or nothing when a signal ended it or it did not end within the bound.
  std::optional<int> wait_end() { return wait_termination().code; }
  // True when SIGTERM stopped it: through the event loop (status 128 + 15), or by the signal
  // itself when it came before the event loop took signals over.
  bool stopped_by_sigterm();
  bool finished() const;
  // Waits until `pred` holds (checked at every output line and every 50 ms) or the process
  // ends; then whether it holds.
  bool wait_for(const std::function<bool()>& pred);
  bool wait_for_output(const std::string& text);
  void terminate() const;
  void write_line(const std::string& line);
  std::string out() const;
  std::string err() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::optional<qm::shell::Child> child_;
  int pid_ = -1;
};

// Waits (while the run lasts) for `count` finished lines in the file and returns its lines.
std::vector<std::string> wait_for_log_lines(Process& run, const std::filesystem::path& file, std::size_t count);

// The keystore and conductor processes that `parent` started, by their executables' names.
std::map<std::string, int> companions_of(int parent);
// Kills the process and the companions it started.
void kill_with_companions(int pid);
// Whether `pid` names a process that still runs (one that ended and waits to be reaped does not).
bool running(int pid);
// The names of the keystore links ("oriel." and an id) in the home's runtime folder, where the
// program makes them.
std::set<std::string> keystore_links(const Home& home);

}  // namespace vintor::testing
