#include "quillmesh_conductor_standin/cli.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "oriel_keystore_api/guarded.hpp"
#include "oriel_keystore_standin/record.hpp"
#include "qm_common/log.hpp"
#include "qm_common/log_filter.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/task.hpp"
#include "quillmesh_conductor_api/admin_request.hpp"
#include "quillmesh_conductor_standin/conductor.hpp"
#include "quillmesh_conductor_standin/state.hpp"

namespace quillmesh_conductor_standin {

namespace oka = oriel_keystore_api;

namespace {

constexpr std::size_t kMaxPassphrase = 4096;

enum class Fail {
  None,
  ExitBeforeReady,
  PanicThenReady,
  Hang,
  AdminPortTaken,
  AdminUnreachable,
  AdminUnreachableAtFirst,
  AppsDisabled,
  RequestError,
};

struct FailSwitch {
  Fail fail = Fail::None;
  std::string request;  // the wire name, for RequestError
};

constexpr std::pair<std::string_view, Fail> kFailValues[] = {
    {"exit-before-ready", Fail::ExitBeforeReady},
    {"panic-then-ready", Fail::PanicThenReady},
    {"hang", Fail::Hang},
    {"admin-port-taken", Fail::AdminPortTaken},
    {"admin-unreachable", Fail::AdminUnreachable},
    {"admin-unreachable-at-first", Fail::AdminUnreachableAtFirst},
    {"apps-disabled", Fail::AppsDisabled},
};
constexpr std::string_view kRequestErrorPrefix = "request-error:";

// One whole connection call of the launcher's admin client: its six attempts.
constexpr unsigned kLauncherConnectAttempts = 6;

// The switch's value; a value it does not know is an error, so a test never runs without the
// fault it asked for.
qm::Result<FailSwitch, std::string> fail_switch() {
  const char* v = std::getenv(std::string(kFailEnvVar).c_str());
  const std::string_view s = v ? v : "";
  if (s.empty()) return FailSwitch{};
  for (const auto& [name, fail] : kFailValues) {
    if (s == name) return FailSwitch{fail, {}};
  }
  if (s.starts_with(kRequestErrorPrefix)) {
    const std::string_view request = s.substr(kRequestErrorPrefix.size());
    for (const std::string_view name : quillmesh_serialized_bytes::description<capi::AdminRequest>().wire_names) {
      if (request == name) return FailSwitch{Fail::RequestError, std::string(request)};
    }
  }
  return qm::Err(std::string(kFailEnvVar) + " has no value `" + std::string(s) + "`");
}

// Takes `port` on loopback with a socket of its own, kept until the process ends: listening,
// so that the admin interface finds the port in use; or bound only, so that every connection
// to the port is refused.
void occupy_port(std::uint16_t port, bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      (listening && ::listen(fd, 1) != 0)) {
    qm::log::warn("quillmesh_conductor_standin", "could not take port ", port, ": ", std::strerror(errno));
  }
}

// Every installed app disabled, as a user would leave it; a state that cannot be read is left
// for the start to report.
void disable_apps(const std::filesystem::path& environment_path) {
  const StateStore store(environment_path);
  auto state = store.open();
  if (!state) return;
  for (auto& app : state->apps) {
    app.status =
        capi::AppInfoStatus{capi::StatusDisabled{quillmesh_types::DisabledAppReason{quillmesh_types::ByUser{}}}};
  }
  if (auto saved = store.save(*state); !saved) {
    qm::log::warn("quillmesh_conductor_standin", "could not disable the apps: ", saved.error().text);
  }
}

// For tests: what standard input held after the passphrase line. "open": nothing yet and not
// closed (the line ended with "\n"); "closed": the input ended; "more": further bytes wait.
std::string stdin_after_line() {
  int pending = 0;
  if (::ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending > 0) return "more";
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return "closed";
  return "open";
}

// Whole lines, one writer at a time, flushed at once: the launcher reads them as they come.
std::mutex g_print_mu;
void print_line(std::ostream& os, std::string_view line) {
  std::lock_guard lk(g_print_mu);
  os << line << '\n' << std::flush;
}

int fail(const std::string& message) {
  print_line(std::cerr, "quillmesh: " + message);
  return 1;
}

// Waits for a stop signal (blocked in every thread since the start).
void wait_for_stop(const sigset_t& signals) {
  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }
  qm::log::info("quillmesh_conductor_standin", "stopping on signal ", sig);
}

qm::Result<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return qm::Err("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

qm::Result<oka::SecretBuffer, std::string> read_passphrase_line(int fd) {
  auto buf = oka::GuardedBytes::create(kMaxPassphrase);
  if (!buf) return qm::Err(std::string("InternalSodium"));
  auto bytes = buf->bytes();
  std::size_t len = 0;
  bool ended = false;
  for (;;) {
    std::uint8_t c = 0;
    // One byte at a time: what follows the line is not the conductor's to take.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return qm::Err("cannot read the passphrase: " + std::string(std::strerror(errno)));
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    if (len == kMaxPassphrase) return qm::Err(std::string("the passphrase line is too long"));
    bytes[len++] = c;
  }
  if (ended && len == 0) return qm::Err(std::string("no passphrase on standard input"));
  auto secret = oka::SecretBuffer::copy_of(bytes.subspan(0, len));
  if (!secret) return qm::Err(std::string("InternalSodium"));
  return std::move(*secret);
}

int run_command(const std::vector<std::string>& args) {
  // Stop signals are taken by sigwait; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const char* filter = std::getenv(std::string(qm::log::kLogFilterEnvVar).c_str());
  qm::log::set_max_level(qm::log::parse_log_filter(filter ? filter : "").value_or(qm::log::Level::Warn));

  std::string config_path;
  bool stdin_passphrase = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-c" && i + 1 < args.size() && config_path.empty()) {
      config_path = args[++i];
    } else if (args[i] == "-p" && !stdin_passphrase) {
      stdin_passphrase = true;
    } else {
      return fail("usage: quillmesh-v0.2.3-beta-rc.1 -c CONFIG -p");
    }
  }
  if (config_path.empty() || !stdin_passphrase) {
    return fail("usage: quillmesh-v0.2.3-beta-rc.1 -c CONFIG -p (the passphrase comes on standard input)");
  }

  auto passphrase = read_passphrase_line(STDIN_FILENO);
  if (!passphrase) return fail(passphrase.error());
  {
    oriel_keystore_standin::RecordLine line =
        oriel_keystore_standin::start_record(kProgramName, args,
                                             {qm::log::kLogFilterEnvVar, kZomeLogEnvVar});
    line.number("stdin_bytes", static_cast<std::int64_t>(passphrase->size()));
    line.text("stdin_after_line", stdin_after_line());
    oriel_keystore_standin::append_record(line);
  }

  const auto fail_switch_value = fail_switch();
  if (!fail_switch_value) return fail(fail_switch_value.error());
  const Fail f = fail_switch_value->fail;
  if (f == Fail::ExitBeforeReady) return 1;
  if (f == Fail::Hang) {
    wait_for_stop(signals);
    return 0;
  }

  auto text = read_file(config_path);
  if (!text) return fail(text.error());
  auto settings = read_settings(*text);
  if (!settings) return fail("the configuration " + config_path + " cannot be used: " + settings.error());

  if (f == Fail::AdminPortTaken && !settings->admin_ports.empty()) occupy_port(settings->admin_ports.front(), true);
  if (f == Fail::AdminUnreachable) {
    for (const std::uint16_t port : settings->admin_ports) occupy_port(port, false);
    settings->admin_ports.clear();
  }
  if (f == Fail::AppsDisabled) disable_apps(settings->environment_path);
  TestFaults faults;
  if (f == Fail::AdminUnreachableAtFirst) faults.turned_away_admin_connections = kLauncherConnectAttempts;
  if (f == Fail::RequestError) faults.failing_request = fail_switch_value->request;

  ConductorOutput output{[](std::string_view line) { print_line(std::cout, line); },
                         [](std::string_view line) { print_line(std::cerr, line); }};
  if (f == Fail::PanicThenReady) {
    for (const auto& line : panic_report("a panic report before readiness, asked for by " + std::string(kFailEnvVar))) {
      output.err(line);
    }
  }

  qm::async::Runtime runtime(2);
  auto started = qm::async::block_on(runtime.executor(),
                                     Conductor::start(std::move(*settings), *passphrase, output, std::move(faults)));
  if (!started) {
    for (const auto& line : failure_lines(started.error())) output.err(line);
    runtime.stop();
    return 1;
  }
  output.out(kReadyLine);

  wait_for_stop(signals);
  started->stop();
  runtime.stop();
  return 0;
}

}  // namespace quillmesh_conductor_standin
