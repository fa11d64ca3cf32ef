#pragma once
// The real vintor-launcher as a process for the end-to-end tests of its commands: the shared
// home and run (vintor_testing) with the driver module (vintor_driver.cpp) loaded into every
// launcher run, to read and drive its windows.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vintor/testing/run.hpp>

namespace vintor_e2e {

namespace fs = std::filesystem;
using nlohmann::json;
using vintor::testing::companions_of;
using vintor::testing::eventually;
using vintor::testing::folders_in_listing_order;
using vintor::testing::kBound;
using vintor::testing::kill_with_companions;
using vintor::testing::lines_of;
using vintor::testing::log_messages;
using vintor::testing::Process;
using vintor::testing::read_file;
using vintor::testing::running;
using vintor::testing::write_file;

inline constexpr std::string_view kMainPage = "/index.html";
inline constexpr std::string_view kProfilePage = "/marjoram_assets/profiles.html";

// HOME and the XDG folders of one test, every launcher run in it with the driver module and
// the driver's socket.
class Home : public vintor::testing::Home {
 public:
  Home() {
    set_env("GTK_MODULES", VINTOR_TEST_DRIVER);
    set_env("VINTOR_TEST_DRIVER_SOCKET", driver_socket().string());
    // No desktop: the opener takes its plain road, the same on every machine.
    set_env("XDG_CURRENT_DESKTOP", "");
    set_env("DE", "");
  }
  fs::path driver_socket() const { return root() / "driver.sock"; }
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

// True when no process with the pid exists any more, not even one waiting to be reaped.
inline bool gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// True when the process has ended. A launcher that a restart started is nobody's child here,
// so once ended it may wait to be reaped for a while.
inline bool ended(int pid) { return !running(pid); }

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

// A launcher process that is not the test's own child (one a restart started): killed with its
// companions when the test leaves it running.
class Adopted {
 public:
  explicit Adopted(int pid) : pid_(pid) {}
  ~Adopted() {
    if (pid_ > 0 && !ended(pid_)) kill_with_companions(pid_);
  }
  Adopted(const Adopted&) = delete;
  Adopted& operator=(const Adopted&) = delete;

 private:
  int pid_;
};

// One launcher started by the test and driven through the driver module.
struct Running {
  Process process;
  std::unique_ptr<Driven> driven;
  std::map<std::string, int> companions;

  // Starts the launcher and waits until its main window shows the loaded UI.
  Running(const Home& home, DriverSocket& socket, std::vector<std::string> args) : process(home, std::move(args)) {
    driven = socket.accept();
    if (!driven) {
      ADD_FAILURE() << "the launcher did not start: " << process.err();
      return;
    }
    EXPECT_EQ(driven->pid(), process.pid());
    if (!driven->wait_for_page(kMainPage)) ADD_FAILURE() << "no main window: " << process.err();
    companions = companions_of(process.pid());
  }
};

// Both companions run, as children of `launcher`.
inline void expect_companions_running(const std::map<std::string, int>& companions, int launcher) {
  ASSERT_EQ(companions.size(), 2u);
  EXPECT_EQ(companions_of(launcher), companions);
}

inline void expect_all_gone(const std::map<std::string, int>& companions) {
  for (const auto& [name, pid] : companions) EXPECT_TRUE(gone(pid)) << name << " " << pid << " is still there";
}

}  // namespace vintor_e2e
