#pragma once
// The stand-in keystore as a child process, for tests: started with arguments, a working
// folder, extra environment and bytes on standard input (which is then closed); its output
// lines are collected as they come.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace oriel_keystore_standin::testing {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

inline const char* keystore_exe() { return ORIEL_KEYSTORE_EXE; }

// A program as a child process, for tests: started with arguments, an optional working folder,
// extra environment and bytes on standard input; its output lines are collected as they come.
class ChildProcess {
 public:
  enum class Stdin { CloseAfterWriting, KeepOpen };
  ChildProcess(const char* program, const std::vector<std::string>& args, const fs::path* cwd,
               std::string_view stdin_bytes, const Env& env, Stdin stdin_mode);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process if it still runs.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Waits until a whole line of standard output (or error) holds `text` (true), or the stream
  // ends first (then true only when its unfinished last line holds it); `limit` only keeps a
  // broken test from hanging.
  bool wait_for_stdout(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60));
  bool wait_for_stderr(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits until the process has ended and its output is read; its exit status (128 + the
  // signal for a killed process).
  int wait_exit();
  // Whether it has ended, without taking the status from `wait_exit`.
  bool exited() const;
  void kill(int signal);
  void close_stdin();
  std::string out() const;
  std::string err() const;

 private:
  struct Stream {
    std::string text;
    bool ended = false;
  };
  void read_pipe(int fd, Stream& s);
  bool wait_for(const Stream& s, std::string_view text, std::chrono::seconds limit);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Stream out_;
  Stream err_;
  std::thread out_reader_;
  std::thread err_reader_;
};

// The stand-in keystore: its standard input is closed once the bytes are written.
class KeystoreProcess : public ChildProcess {
 public:
  KeystoreProcess(const std::vector<std::string>& args, const fs::path& cwd, std::string_view stdin_bytes,
                  const Env& env = {})
      : ChildProcess(keystore_exe(), args, &cwd, stdin_bytes, env, Stdin::CloseAfterWriting) {}
};

// The stand-in keystore as the launcher runs it: initialised in `folder` with `passphrase` once,
// its server started (waiting until it runs) and killed as often as a test wants.
class ServerProcess {
 public:
  ServerProcess(fs::path folder, std::string passphrase);
  void start();
  void kill();
  // The connection URL the keystore gives, without its line end.
  const std::string& url() const { return url_; }
  // The running server's process id (-1 while it is not started).
  pid_t pid() const { return server_ ? server_->pid() : -1; }

 private:
  fs::path folder_;
  std::string passphrase_;
  std::string url_;
  std::unique_ptr<KeystoreProcess> server_;
};

struct RunResult {
  int status;
  std::string out;
  std::string err;
};
// Runs the keystore to its end.
RunResult run_keystore(const std::vector<std::string>& args, const fs::path& cwd, std::string_view stdin_bytes,
                       const Env& env = {});

// A fresh temporary folder, removed with its contents when dropped.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace oriel_keystore_standin::testing
