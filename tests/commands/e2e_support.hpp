#pragma once
// The real vintor-launcher as a process for the end-to-end tests: HOME and the XDG folders in a
// temporary folder, its output collected, its companions found by their executables, and the
// driver module (vintor_driver.cpp) to read and drive its windows.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qm_shell/process.hpp>

namespace vintor_e2e {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Generous: a stuck program fails the test instead of hanging it; never a speed check.
constexpr auto kBound = 180s;

inline constexpr std::string_view kIdentifier = "vintor.with-unique-identifier.in-reverse-domain-notation";
inline constexpr std::string_view kMainPage = "/index.html";
inline constexpr std::string_view kProfilePage = "/marjoram_assets/profiles.html";
inline const std::vector<std::string> kCompanions = {"oriel-keystore-v0.3.0", "quillmesh-v0.2.3-beta-rc.1"};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Polls `pred` (every 50 ms) until it holds or the bound has passed.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = kBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// HOME, the XDG folders and the driver's socket of one test, in a short temporary folder.
class Home {
 public:
  Home() {
    char dir[] = "/tmp/vc-XXXXXX";
    root_ = ::mkdtemp(dir) != nullptr ? fs::path(dir) : fs::path();
    for (const char* name : {"home", "data", "state", "config", "cache", "runtime"}) {
      fs::create_directories(root_ / name);
      fs::permissions(root_ / name, fs::perms::owner_all);
    }
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const fs::path& root() const { return root_; }
  fs::path driver_socket() const { return root_ / "driver.sock"; }
  std::map<std::string, std::string> env() const {
    return {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_STATE_HOME", (root_ / "state").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"GTK_MODULES", VINTOR_TEST_DRIVER},
        {"VINTOR_TEST_DRIVER_SOCKET", driver_socket().string()},
        // No desktop: the opener takes its plain road, the same on every machine.
        {"XDG_CURRENT_DESKTOP", ""},
        {"DE", ""},
    };
  }
  fs::path data_root() const { return root_ / "data" / kIdentifier / "0.0.0"; }
  fs::path profile_dir(const std::string& profile) const { return data_root() / profile; }
  fs::path log_dir(const std::string& profile) const { return root_ / "state" / kIdentifier / "logs/0.0.0" / profile; }
  fs::path log_file(const std::string& profile) const { return log_dir(profile) / "vintor.log"; }

 private:
  fs::path root_;
};

std::map<std::string, int> companions_of(int parent);

// One run of a program, its output lines collected as they come.
class Process {
 public:
  Process(const Home& home, std::vector<std::string> args, std::string program = VINTOR_LAUNCHER)
      : state_(std::make_shared<State>()) {
    auto cmd = qm::shell::Command::system(std::move(program));
    cmd.args(std::move(args)).envs(home.env()).current_dir(home.root());
    auto child = cmd.spawn([state = state_](qm::shell::CommandEvent event) {
      std::lock_guard lock(state->mutex);
      if (auto* out = std::get_if<qm::shell::StdoutLine>(&event)) state->out += out->line + "\n";
      if (auto* err = std::get_if<qm::shell::StderrLine>(&event)) state->err += err->line + "\n";
      if (auto* end = std::get_if<qm::shell::Terminated>(&event)) state->end = *end;
      state->changed.notify_all();
    });
    if (!child) {
      ADD_FAILURE() << child.error().debug();
      return;
    }
    pid_ = child->pid();
    child_.emplace(std::move(*child));
  }
  ~Process() {
    if (pid_ <= 0) return;
    if (!finished()) {
      // A test that failed half-way leaves no keystore or conductor behind either.
      for (const auto& [name, pid] : companions_of(pid_)) ::kill(pid, SIGKILL);
      ::kill(pid_, SIGKILL);
    }
    wait_termination();
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  qm::shell::Terminated wait_termination() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kBound, [&] { return state_->end.has_value(); });
    return state_->end.value_or(qm::shell::Terminated{});
  }
  // The exit status, or nothing when a signal ended it or it did not end within the bound.
  std::optional<int> wait_end() { return wait_termination().code; }
  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->end.has_value();
  }
  void write_line(const std::string& line) {
    if (child_) (void)child_->write(line + "\n");
  }
  std::string out() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
  }
  std::string err() const {
    std::lock_guard lock(state_->mutex);
    return state_->err;
  }
  bool wait_for_output(const std::string& text) {
    return eventually([&] { return out().find(text) != std::string::npos || finished(); }) &&
           out().find(text) != std::string::npos;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string out;
    std::string err;
    std::optional<qm::shell::Terminated> end;
  };
  std::shared_ptr<State> state_;
  std::optional<qm::shell::Child> child_;
  int pid_ = -1;
};

// The driver module's connection from one launcher process.
class Driven {
 public:
  explicit Driven(int fd) : fd_(fd) {}
  ~Driven() {
    if (fd_ >= 0) ::close(fd_);
  }
  Driven(const Driven&) = delete;
  Driven& operator=(const Driven&) = delete;

  int pid() const { return pid_; }

  // Sends a request and waits for its answer: the value, or the driver's error text.
  // Nothing when the program ended (or went silent) first.
  std::optional<json> call(json request, std::string* error = nullptr) {
    const int id = next_id_++;
    request["id"] = id;
    const std::string line = request.dump() + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return std::nullopt;
    for (;;) {
      auto reply = read_message();
      if (!reply) return std::nullopt;
      if (reply->value("id", -1) != id) continue;
      if (reply->value("ok", false)) return reply->value("value", json());
      if (error != nullptr) *error = reply->value("error", "");
      return json("driver error: " + reply->value("error", std::string()));
    }
  }
  json windows() { return call({{"op", "windows"}}).value_or(json::array()); }
  // The script's value as JSON, or {"driver error": ...} style text when it threw.
  json eval(std::string_view page, const std::string& script) {
    return call({{"op", "eval"}, {"page", page}, {"script", script}}).value_or(json("no answer"));
  }
  // The page's command invocation: {"ok": answer} or {"refused": text}.
  json invoke(std::string_view page, const std::string& command, const json& args) {
    return eval(page, "try { return { ok: await window.__QM_INVOKE__(" + json(command).dump() + ", " + args.dump() +
                          ") }; } catch (e) { return { refused: String(e) }; }");
  }
  bool menu(std::string_view page, const std::string& label) {
    std::string error;
    auto r = call({{"op", "menu"}, {"page", page}, {"label", label}}, &error);
    return r.has_value() && error.empty();
  }
  bool close(std::string_view page) { return call({{"op", "close"}, {"page", page}}).has_value(); }
  // Whether a window with the page is open.
  bool has_page(std::string_view page) {
    for (const auto& w : windows()) {
      const std::string p = w.value("page", "");
      if (p.size() >= page.size() && p.compare(p.size() - page.size(), page.size(), page) == 0) return true;
    }
    return false;
  }
  // Waits until a window shows the page and its document (not the one before it) has loaded.
  bool wait_for_page(std::string_view page) {
    return eventually([&] {
      if (!has_page(page)) return false;
      const json state = eval(page, "return [location.href, document.readyState]");
      return state.is_array() && state[0].get<std::string>().ends_with(page) && state[1] == "complete";
    });
  }
  // Waits until the connection closes: the program has ended.
  bool wait_closed() {
    for (;;) {
      auto message = read_message();
      if (!message) return eof_;
    }
  }

  // Reads the first message, the driver's hello.
  bool read_hello() {
    auto hello = read_message();
    if (!hello || !hello->contains("hello")) return false;
    pid_ = (*hello)["hello"].get<int>();
    return true;
  }

 private:
  std::optional<json> read_message() {
    const auto until = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        json message = json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        return message;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        eof_ = true;
        return std::nullopt;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  int fd_;
  int pid_ = -1;
  int next_id_ = 1;
  bool eof_ = false;
  std::string buffer_;
};

// Where the driver module of every launcher process of a test connects.
class DriverSocket {
 public:
  explicit DriverSocket(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
      ADD_FAILURE() << "cannot listen on " << path << ": " << std::strerror(errno);
    }
  }
  ~DriverSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  DriverSocket(const DriverSocket&) = delete;
  DriverSocket& operator=(const DriverSocket&) = delete;

  // The next launcher process that starts, once it has said hello.
  std::unique_ptr<Driven> accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) <= 0) return nullptr;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    auto driven = std::make_unique<Driven>(fd);
    if (!driven->read_hello()) return nullptr;
    return driven;
  }

 private:
  int fd_ = -1;
};

// The keystore and conductor processes that `parent` started, by their executables' names.
inline std::map<std::string, int> companions_of(int parent) {
  std::map<std::string, int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    std::error_code ec;
    const std::string exe = fs::read_symlink(entry.path() / "exe", ec).filename();
    for (const auto& companion : kCompanions) {
      if (exe == companion) found[companion] = std::stoi(name);
    }
  }
  return found;
}

// True when no process with the pid exists any more, not even one waiting to be reaped.
inline bool gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// True when the process has ended. A launcher that a restart started is nobody's child here,
// so once ended it may wait to be reaped for a while.
inline bool ended(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The command line of a running process, program name excluded.
inline std::vector<std::string> arguments_of(int pid) {
  const std::string all = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The log lines (messages after "LEVEL - ") of a level, in file order.
inline std::vector<std::string> log_messages(const fs::path& file, std::string_view level) {
  std::vector<std::string> out;
  const std::string marker = "] " + std::string(level) + " - ";
  for (const auto& line : lines_of(read_file(file))) {
    const auto at = line.find(marker);
    if (line.starts_with("[") && at != std::string::npos) out.push_back(line.substr(at + marker.size()));
  }
  return out;
}

}  // namespace vintor_e2e

namespace vintor_e2e {

// A launcher process that is not the test's own child (one a restart started): killed with its
// companions when the test leaves it running.
class Adopted {
 public:
  explicit Adopted(int pid) : pid_(pid) {}
  ~Adopted() {
    if (pid_ <= 0 || ended(pid_)) return;
    for (const auto& [name, pid] : companions_of(pid_)) ::kill(pid, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  Adopted(const Adopted&) = delete;
  Adopted& operator=(const Adopted&) = delete;

 private:
  int pid_;
};

}  // namespace vintor_e2e
