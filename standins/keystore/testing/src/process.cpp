/*
 * Runs programs as child processes for tests. ChildProcess spawns a program with its standard
 * input, output and error on pipes, a merged environment and an optional working folder, and
 * writes the given input bytes. Two reader threads fill the output streams under mu_ and signal
 * cv_, which wait_for blocks on. wait_exit reaps the child and joins the readers; the destructor
 * kills a child that has not been reaped. ServerProcess and run_keystore drive the keystore
 * program through KeystoreProcess, and TempFolder provides scratch folders.
 */
#include "oriel_keystore_standin/testing/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The environment of the running process, which the child inherits apart from overrides.
extern char** environ;

namespace oriel_keystore_standin::testing {

ChildProcess::ChildProcess(const char* program, const std::vector<std::string>& args, const fs::path* cwd,
                           std::string_view stdin_bytes, const Env& env, Stdin stdin_mode) {
  // A child that ended before reading its standard input must not take the test down with it.
  ::signal(SIGPIPE, SIG_IGN);
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions give the child
  // copies on 0, 1 and 2 that stay open across exec.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());

  // Drops each inherited entry whose name matches an override, then appends the overrides.
  // Example: inherited "HOME=/a" with override {"HOME","/b"} leaves only "HOME=/b"; matching on
  // the name plus "=" leaves "HOMEDIR=" untouched.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    bool overridden = false;
    for (const auto& [k, v] : env) overridden |= kv.starts_with(k + "=");
    if (!overridden) env_strings.emplace_back(kv);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv[0] is the program path as given.
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // posix_spawn does no PATH search, and rc holds the error number on failure.
  const int rc = posix_spawn(&pid_, program, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's pipe ends have already been closed here, so the readers see end of stream once the
  // child exits.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  // The threads capture this and must be joined before destruction, which wait_exit does.
  out_reader_ = std::thread([this, fd = out[0]] { read_pipe(fd, out_); });
  err_reader_ = std::thread([this, fd = err[0]] { read_pipe(fd, err_); });
  stdin_fd_ = in[1];
  // Writes all input before the constructor returns, blocking while the pipe is full. With SIGPIPE
  // ignored, a child that has exited makes write fail, which ends the loop.
  const char* p = stdin_bytes.data();
  std::size_t left = stdin_bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(stdin_fd_, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Otherwise stdin stays open, and the child keeps waiting on it until close_stdin.
  if (stdin_mode == Stdin::CloseAfterWriting) close_stdin();
}

// Kills, then reaps and joins, so the reader threads are never left running.
ChildProcess::~ChildProcess() {
  if (!reaped_) kill(SIGKILL);
  wait_exit();
  close_stdin();
}

// Retries on EINTR. End of stream or an error marks the stream ended, and every chunk wakes the
// waiters.
void ChildProcess::read_pipe(int fd, Stream& s) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lk(mu_);
    if (n <= 0) {
      s.ended = true;
      cv_.notify_all();
      break;
    }
    s.text.append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
}

// Example: with text "ok\noriel-keystore run", searching "running" fails until a newline arrives
// or the stream ends. Returns false after the limit.
bool ChildProcess::wait_for(const Stream& s, std::string_view text, std::chrono::seconds limit) {
  std::unique_lock lk(mu_);
  // Only whole lines count while the stream goes on.
  auto seen = [&] {
    const auto last_line_end = s.text.rfind('\n');
    return last_line_end != std::string::npos && s.text.substr(0, last_line_end).find(text) != std::string::npos;
  };
  cv_.wait_for(lk, limit, [&] { return seen() || s.ended; });
  return seen() || (s.ended && s.text.find(text) != std::string::npos);
}

bool ChildProcess::wait_for_stdout(std::string_view text, std::chrono::seconds limit) {
  return wait_for(out_, text, limit);
}
bool ChildProcess::wait_for_stderr(std::string_view text, std::chrono::seconds limit) {
  return wait_for(err_, text, limit);
}

// Runs once, later calls return the stored status. It is the exit code, or 128 plus the signal
// number, so SIGKILL (9) gives 137.
int ChildProcess::wait_exit() {
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return status_;
}

// A waitid error counts as exited; si_pid stays zero while the child still runs.
bool ChildProcess::exited() const {
  if (reaped_) return true;
  // Looks without reaping, so `wait_exit` still gets the status.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid_;
}

// A reaped child's pid is never signalled.
void ChildProcess::kill(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

// Safe to call repeatedly; the descriptor is closed only once.
void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::string ChildProcess::out() const {
  std::lock_guard lk(mu_);
  return out_.text;
}

std::string ChildProcess::err() const {
  std::lock_guard lk(mu_);
  return err_.text;
}

// init reads the passphrase from stdin; url is given empty input, and url_ keeps only its first
// output line.
ServerProcess::ServerProcess(fs::path folder, std::string passphrase)
    : folder_(std::move(folder)), passphrase_(std::move(passphrase)) {
  fs::create_directories(folder_);
  auto init = run_keystore({"init", "-p"}, folder_, passphrase_);
  if (init.status != 0) throw std::runtime_error("keystore init failed: " + init.err);
  auto url = run_keystore({"url"}, folder_, "");
  if (url.status != 0) throw std::runtime_error("keystore url failed: " + url.err);
  url_ = url.out.substr(0, url.out.find('\n'));
}

// Fails with the child's stderr when the readiness line does not appear in time.
void ServerProcess::start() {
  server_ = std::make_unique<KeystoreProcess>(std::vector<std::string>{"server", "-p"}, folder_, passphrase_);
  if (!server_->wait_for_stdout("oriel-keystore running")) {
    throw std::runtime_error("keystore did not start: " + server_->err());
  }
}

// Does nothing when no server is running.
void ServerProcess::kill() {
  if (!server_) return;
  server_->kill(SIGKILL);
  server_->wait_exit();
  server_.reset();
}

// Runs the program to completion; wait_exit has joined the readers, so out and err are complete.
RunResult run_keystore(const std::vector<std::string>& args, const fs::path& cwd, std::string_view stdin_bytes,
                       const Env& env) {
  KeystoreProcess p(args, cwd, stdin_bytes, env);
  const int status = p.wait_exit();
  return {status, p.out(), p.err()};
}

// mkdtemp replaces XXXXXX with a unique name and creates the folder with mode 0700.
TempFolder::TempFolder() {
  std::string tmpl = (fs::temp_directory_path() / "qm-ks.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Removes the tree, ignoring errors.
TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace oriel_keystore_standin::testing
