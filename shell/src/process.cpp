// Companion processes: spawning without a shell, line events from a reader
// thread per child, and the registry that lets the program kill them all.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <qm_common/utf8.hpp>
#include <qm_shell/process.hpp>

#include "internal.hpp"

extern char** environ;

namespace qm::shell {
namespace fs = std::filesystem;

namespace {

// Children started by Command and not yet reaped. Reaping happens under the
// lock, so a pid in the set always still belongs to our child (an unreaped
// zombie keeps its pid) and kill_all_children never hits a recycled pid.
// Deliberately never destroyed: reader threads may outlive static destruction.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<int> live;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

constexpr std::size_t kMaxLine = 1 << 20;  // a longer run without "\n" is cut into lines

class LineSplitter {
 public:
  template <class Emit>
  void feed(const char* data, std::size_t n, Emit&& emit) {
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        flush(emit);
      } else {
        buf_.push_back(data[i]);
        if (buf_.size() >= kMaxLine) flush(emit);
      }
    }
  }
  template <class Emit>
  void finish(Emit&& emit) {
    if (!buf_.empty()) flush(emit);
  }

 private:
  template <class Emit>
  void flush(Emit& emit) {
    if (!buf_.empty() && buf_.back() == '\r') buf_.pop_back();
    emit(qm::utf8::lossy(buf_));
    buf_.clear();
  }
  std::string buf_;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Result<std::pair<Fd, Fd>, Error> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err{Error::os(errno, "cannot create a pipe")};
  return std::pair<Fd, Fd>(Fd(fds[0]), Fd(fds[1]));
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Children start with default signal actions and an empty signal mask, not
// with what the parent set (an ignored SIGPIPE, signals blocked in a thread).
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Terminated status_of(int status) {
  Terminated t;
  if (WIFEXITED(status)) t.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) t.signal = WTERMSIG(status);
  return t;
}

// Waits for the child to end without reaping it, then reaps it under the
// registry lock.
Terminated reap(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  Registry& reg = registry();
  Terminated result;
  {
    std::lock_guard lock(reg.mutex);
    int status = 0;
    int r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid) result = status_of(status);
    reg.live.erase(pid);
  }
  reg.changed.notify_all();
  return result;
}

struct Started {
  int pid = -1;
  Fd in, out, err;
};

// Reads a child's standard output and error until the child has ended.
// A pidfd tells when it ends: whatever it wrote is then still in the pipes
// and is read to the end, but a grandchild that inherited the pipes (a file
// manager started by "xdg-open", say) cannot hold the reader open. Without
// pidfds the pipes are read until both close.
template <class Out, class ErrF, class Fail>
void drain(int pid, Fd& out, Fd& err, Out&& on_out, ErrF&& on_err, Fail&& on_error) {
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec by design
  pollfd p[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
  char buf[65536];
  auto read_once = [&](int i) {
    const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
    if (n > 0) {
      if (i == 0) on_out(buf, static_cast<std::size_t>(n));
      else on_err(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    if (n < 0 && errno == EAGAIN) return false;
    if (n < 0) on_error(Error::os(errno, i == 0 ? "cannot read standard output" : "cannot read standard error").message);
    p[i].fd = -1;
    (i == 0 ? out : err).reset();
    return false;
  };
  while (p[0].fd >= 0 || p[1].fd >= 0) {
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      on_error(Error::os(errno, "cannot wait for output").message);
      return;
    }
    if (p[2].fd >= 0 && p[2].revents != 0) {
      // The child has ended: take what is left without waiting for more.
      for (int i = 0; i < 2; ++i) {
        if (p[i].fd < 0) continue;
        ::fcntl(p[i].fd, F_SETFL, ::fcntl(p[i].fd, F_GETFL) | O_NONBLOCK);
        while (p[i].fd >= 0 && read_once(i)) {
        }
      }
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd >= 0 && p[i].revents != 0) read_once(i);
    }
  }
}

}  // namespace

// ---- events ----

std::string debug_string(const Terminated& t) {
  auto opt = [](const std::optional<int>& v) {
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
  };
  return "Terminated { code: " + opt(t.code) + ", signal: " + opt(t.signal) + " }";
}

std::string debug_string(const CommandEvent& event) {
  struct V {
    std::string operator()(const StdoutLine& e) const { return "Stdout(" + debug_quote(e.line) + ")"; }
    std::string operator()(const StderrLine& e) const { return "Stderr(" + debug_quote(e.line) + ")"; }
    std::string operator()(const ReaderError& e) const { return "Error(" + debug_quote(e.message) + ")"; }
    std::string operator()(const Terminated& e) const { return debug_string(e); }
  };
  return std::visit(V{}, event);
}

// ---- Child ----

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdin_fd_(std::exchange(other.stdin_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

Result<Unit, Error> Child::write(std::string_view bytes) {
  if (stdin_fd_ < 0) return Err{Error{Error::Kind::InvalidInput, "the child's standard input is closed"}};
  // A child that closed its input must give EPIPE here, not a process-wide
  // SIGPIPE: block it in this thread and swallow the one the write raised.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  int failure = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failure == EPIPE && !sigismember(&old, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (failure != 0) return Err{Error::os(failure)};
  return Unit{};
}

// ---- Command ----

Result<fs::path, Error> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err{Error::os(ec.value(), "cannot find the program's executable")};
  return exe.parent_path();
}

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Result<Command, Error> Command::sidecar(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos || has_nul(name)) {
    return Err{Error{Error::Kind::InvalidInput, "invalid companion executable name " + debug_quote(name)}};
  }
  auto dir = executable_dir();
  if (!dir) return Err{dir.error()};
  for (const fs::path& candidate : {*dir / name, *dir / "bins" / name}) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
      return Command(candidate, false);
    }
  }
  return Err{Error{Error::Kind::NotFound, "companion executable " + debug_quote(name) + " not found in " +
                                              dir->string() + " or its bins folder"}};
}

Command Command::system(std::string program) { return Command(fs::path(std::move(program)), true); }

Result<Command, Error> Command::at_path(fs::path absolute) {
  if (!absolute.is_absolute() || has_nul(absolute.string())) {
    return Err{Error{Error::Kind::InvalidInput, "not an absolute program path: " + debug_quote(absolute.string())}};
  }
  return Command(std::move(absolute), false);
}

Result<fs::path, Error> desktop_opener() {
  // The distribution's folders only: a folder on PATH may be anyone's.
  for (const char* candidate : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"}) {
    struct stat st {};
    if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate, X_OK) == 0) return fs::path(candidate);
  }
  return Err{Error{Error::Kind::NotFound, "the desktop opener xdg-open is not installed"}};
}

Command& Command::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::args(std::vector<std::string> values) {
  for (auto& v : values) args_.push_back(std::move(v));
  return *this;
}

Command& Command::current_dir(fs::path dir) {
  dir_ = std::move(dir);
  return *this;
}

Command& Command::env(std::string key, std::string value) {
  env_[std::move(key)] = std::move(value);
  return *this;
}

Command& Command::envs(const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars) env_[k] = v;
  return *this;
}

namespace {

// Companions must not outlive the program however it ends, SIGKILL included: each one asks the
// kernel for SIGKILL when its parent ends. The kernel's "parent" there is the thread that started
// the child, not the process, so companions are started from this thread, which lives as long as
// the program (never joined, never destroyed). Every signal is blocked on it, so none of the
// program's signal handling lands here.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner;
    return *spawner;
  }

  // Runs `job` on the spawner thread and waits for its result.
  template <class F>
  auto run(F job) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    // Shared with the queued job, so that the job may still be returning from the task after
    // its result has reached the caller.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([task] { (*task)(); });
    }
    changed_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread([this] { serve(); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  [[noreturn]] void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
};

// What a tied child is started with, prepared before the fork: the child may only make
// async-signal-safe calls, so nothing is allocated after it.
struct ExecPlan {
  const char* program = nullptr;
  bool search_path = false;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;
  int stdio[3] = {-1, -1, -1};
};

[[noreturn]] void child_failed(int report_fd, int error) {
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// In the forked child: asks for SIGKILL when the spawner thread (and so the program) ends, gives
// up when the program has already gone, sets up standard streams, signals and the working
// folder as posix_spawn would, and executes the program. A failure goes to `report_fd` as an
// errno value.
[[noreturn]] void exec_tied_child(const ExecPlan& plan, pid_t parent, int report_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Ended between the fork and the line above: the signal was never armed.
  if (::getppid() != parent) ::_exit(127);
  int fds[3] = {plan.stdio[0], plan.stdio[1], plan.stdio[2]};
  // A source among 0..2 (the program was started with a standard stream closed) would be
  // overwritten by an earlier dup2.
  for (int& fd : fds) {
    if (fd < 3 && (fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) child_failed(report_fd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(fds[i], i) < 0) child_failed(report_fd, errno);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signum = 1; signum < NSIG; ++signum) {
    if (signum != SIGKILL && signum != SIGSTOP) ::sigaction(signum, &default_action, nullptr);
  }
  if (plan.dir != nullptr && ::chdir(plan.dir) != 0) child_failed(report_fd, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.search_path) {
    ::execvpe(plan.program, plan.argv, plan.envp);
  } else {
    ::execve(plan.program, plan.argv, plan.envp);
  }
  child_failed(report_fd, errno);
}

// Runs on the spawner thread: forks, registers the child under the registry lock (so that
// kill_all_children never misses it) and waits until it has executed its program or failed to.
Result<pid_t, Error> fork_tied(const ExecPlan& plan) {
  auto report = make_pipe();
  if (!report) return Err{report.error()};
  const pid_t parent = ::getpid();
  Registry& reg = registry();
  pid_t pid = -1;
  int fork_error = 0;
  {
    std::lock_guard lock(reg.mutex);
    pid = ::fork();
    if (pid == 0) exec_tied_child(plan, parent, report->second.get());
    if (pid < 0) fork_error = errno;
    if (pid > 0) reg.live.insert(pid);
  }
  const std::string what = std::string("cannot start ") + plan.program;
  if (pid < 0) return Err{Error::os(fork_error, what)};
  report->second.reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report->first.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    (void)reap(pid);
    return Err{Error::os(child_error, what)};
  }
  return pid;
}

// A tied child gets SIGKILL when the program ends (see Spawner); it always has a piped standard
// input.
Result<Started, Error> start(const fs::path& program, bool search_path, const std::vector<std::string>& args,
                             const std::optional<fs::path>& dir, const std::map<std::string, std::string>& env,
                             bool piped_stdin, bool tied = false) {
  const std::string prog = program.string();
  if (prog.empty() || has_nul(prog)) return Err{Error{Error::Kind::InvalidInput, "invalid program name"}};
  std::vector<std::string> argv{prog};
  for (const auto& a : args) {
    if (has_nul(a)) return Err{Error{Error::Kind::InvalidInput, "argument holds a NUL byte"}};
    argv.push_back(a);
  }
  std::vector<std::string> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string key(entry.substr(0, eq));
    if (!env.contains(key)) envp.emplace_back(entry);
  }
  for (const auto& [k, v] : env) {
    if (k.empty() || k.find('=') != std::string::npos || has_nul(k) || has_nul(v)) {
      return Err{Error{Error::Kind::InvalidInput, "invalid environment variable " + debug_quote(k)}};
    }
    envp.push_back(k + "=" + v);
  }
  if (dir && has_nul(dir->string())) return Err{Error{Error::Kind::InvalidInput, "invalid working folder"}};

  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in) return Err{in.error()};
  if (!out) return Err{out.error()};
  if (!err) return Err{err.error()};

  auto cargv = c_strings(argv);
  auto cenv = c_strings(envp);
  Started s;
  if (tied) {
    ExecPlan plan;
    plan.program = prog.c_str();
    plan.search_path = search_path;
    plan.argv = cargv.data();
    plan.envp = cenv.data();
    plan.dir = dir ? dir->c_str() : nullptr;
    plan.stdio[0] = in->first.get();
    plan.stdio[1] = out->second.get();
    plan.stdio[2] = err->second.get();
    auto pid = Spawner::instance().run([&plan] { return fork_tied(plan); });
    if (!pid) return Err{pid.error()};
    s.pid = *pid;
  } else {
    FileActions fa;
    if (piped_stdin) {
      posix_spawn_file_actions_adddup2(&fa.fa, in->first.get(), 0);
    } else {
      posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa.fa, out->second.get(), 1);
    posix_spawn_file_actions_adddup2(&fa.fa, err->second.get(), 2);
    if (dir) posix_spawn_file_actions_addchdir_np(&fa.fa, dir->c_str());
    SpawnAttr attr;
    Registry& reg = registry();
    pid_t pid = -1;
    int rc;
    {
      std::lock_guard lock(reg.mutex);
      rc = search_path ? ::posix_spawnp(&pid, prog.c_str(), &fa.fa, &attr.attr, cargv.data(), cenv.data())
                       : ::posix_spawn(&pid, prog.c_str(), &fa.fa, &attr.attr, cargv.data(), cenv.data());
      if (rc == 0) reg.live.insert(pid);
    }
    if (rc != 0) return Err{Error::os(rc, "cannot start " + prog)};
    s.pid = pid;
  }
  if (piped_stdin) s.in = std::move(in->second);
  s.out = std::move(out->first);
  s.err = std::move(err->first);
  return s;  // the child's ends close with in/out/err here
}

}  // namespace

Result<Child, Error> Command::spawn(CommandEventHandler on_event) const {
  auto started = start(program_, search_path_, args_, dir_, env_, true, /*tied=*/true);
  if (!started) return Err{started.error()};
  const int pid = started->pid;
  std::thread([pid, out = std::move(started->out), err = std::move(started->err),
               handler = std::move(on_event)]() mutable {
    auto emit = [&](CommandEvent e) {
      if (!handler) return;
      try {
        handler(std::move(e));
      } catch (...) {
        // A failing handler must not take the reader (and the reaping) down.
      }
    };
    LineSplitter out_lines, err_lines;
    auto on_out_line = [&](std::string line) { emit(StdoutLine{std::move(line)}); };
    auto on_err_line = [&](std::string line) { emit(StderrLine{std::move(line)}); };
    drain(
        pid, out, err, [&](const char* d, std::size_t n) { out_lines.feed(d, n, on_out_line); },
        [&](const char* d, std::size_t n) { err_lines.feed(d, n, on_err_line); },
        [&](std::string message) { emit(ReaderError{std::move(message)}); });
    out_lines.finish(on_out_line);
    err_lines.finish(on_err_line);
    emit(reap(pid));
  }).detach();
  return Child(pid, started->in.release());
}

Result<Output, Error> Command::output() const {
  auto started = start(program_, search_path_, args_, dir_, env_, false);
  if (!started) return Err{started.error()};
  std::string out_bytes, err_bytes, failure;
  drain(
      started->pid, started->out, started->err, [&](const char* d, std::size_t n) { out_bytes.append(d, n); },
      [&](const char* d, std::size_t n) { err_bytes.append(d, n); },
      [&](std::string message) { failure = std::move(message); });
  Output result;
  result.status = reap(started->pid);
  if (!failure.empty()) return Err{Error{Error::Kind::Io, std::move(failure)}};
  result.stdout_text = qm::utf8::lossy(out_bytes);
  result.stderr_text = qm::utf8::lossy(err_bytes);
  return result;
}

void Command::output_detached(std::function<void(Result<Output, Error>)> done) const {
  std::thread([command = *this, done = std::move(done)] {
    auto result = command.output();
    if (!done) return;
    try {
      done(std::move(result));
    } catch (...) {
      // Nobody is left to hear about it on this thread.
    }
  }).detach();
}

void kill_all_children() {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (int pid : reg.live) ::kill(pid, SIGKILL);
}

bool wait_for_children(std::chrono::milliseconds timeout) {
  Registry& reg = registry();
  std::unique_lock lock(reg.mutex);
  return reg.changed.wait_for(lock, timeout, [&] { return reg.live.empty(); });
}

namespace detail {

Result<Unit, Error> spawn_self_detached() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err{Error::os(ec.value(), "cannot find the program's executable")};
  std::vector<std::string> argv = command_line();
  if (argv.empty()) argv.push_back(exe.string());
  auto cargv = c_strings(argv);
  SpawnAttr attr;
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr.attr, cargv.data(), environ);
  if (rc != 0) return Err{Error::os(rc, "cannot start " + exe.string())};
  return Unit{};
}

}  // namespace detail
}  // namespace qm::shell
