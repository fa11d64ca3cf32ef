/*
 * Prepares and starts the conductor companion. `write_conductor_config` picks a free loopback port
 * for the admin interface, builds the configuration around the keystore URL and writes it as YAML.
 * `launch_quillmesh_process` starts the sidecar with that file, writes the passphrase to its
 * standard input and feeds each output event to a `ConductorOutputWatch` until the watch settles
 * or the event channel ends. Any output after that is forwarded to the log in the background. The
 * watch's final state (ready, a known failure, or still pending) decides whether the child is
 * returned or an error is returned.
 */
#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include "conductor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <qm_common/files.hpp>
#include <qm_common/log_filter.hpp>
#include <qm_common/utf8.hpp>

#include "companion.hpp"
#include "startup_timing.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_marjoram {
namespace fs = std::filesystem;
namespace qa = qm::async;
namespace capi = quillmesh_conductor_api;
using qm::shell::CommandEvent;

namespace {

bool contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

// The conductor's standard-error lines are logged at INFO, the same level as its standard output.
constexpr CompanionLog kConductorLog{kConductorLogTarget, kQuillmeshLinePrefix, qm::log::Level::Info};

}  // namespace

qm::Result<std::uint16_t, std::string> pick_unused_port() {
  // The system hands out a free port to a socket bound to port 0; the socket then lets it go.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The system error text comes from `errno` captured right at the failure.
  if (fd < 0) return qm::Err{IoError(errno).display()};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Bound on loopback only, so the port found is one that is free on the loopback address.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // `getsockname` reads this length and writes it back, so it must start as the buffer's size.
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved before `close`, which may change `errno`.
    const int e = errno;
    ::close(fd);
    return qm::Err{IoError(e).display()};
  }
  ::close(fd);
  // The port comes back in network byte order and is converted for the configuration.
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

std::map<std::string, std::string> conductor_environment(qm::log::Level level) {
  auto env = companion_log_environment(level);
  // The conductor also gets the zome log variable, set to the same level text as its log filter.
  env.emplace(std::string(kZomeLogEnvVar), std::string(qm::log::level_text(level)));
  return env;
}

std::vector<std::string> conductor_arguments(const fs::path& config_file) { return {"-c", config_file.string(), "-p"}; }

capi::ConductorConfig conductor_config(const AppFileSystem& fs, const qm::url::Url& keystore_url,
                                       std::uint16_t admin_port) {
  capi::ConductorConfig config;
  config.tracing_override = std::nullopt;
  // The conductor keeps its data in the conductor folder of the folder set.
  config.environment_path = fs.conductor_dir();
  config.keystore = capi::keystore::OrielServer{keystore_url};
  config.dpki = std::nullopt;
  config.admin_interfaces =
      std::vector<capi::AdminInterfaceConfig>{capi::AdminInterfaceConfig{capi::admin_transport::Websocket{admin_port}}};
  capi::KestrelP2pConfig network;
  network.bootstrap_service = qm::url::Url::parse(kBootstrapServiceUrl).value();
  network.transport_pool = {capi::transport::WebRtc{qm::url::Url::parse(kSignalServiceUrl).value()}};
  config.network = std::move(network);
  // Fast is the database sync mode written into every configuration built here.
  config.db_sync_strategy = capi::DatabaseSyncMode::Fast;
  return config;
}

qm::Result<WrittenConductorConfig, LaunchQuillmeshError> write_conductor_config(const AppFileSystem& fs,
                                                                                const qm::url::Url& keystore_url) {
  // The port is chosen before the file is written because it is part of the file's content.
  auto port = pick_unused_port();
  if (!port) return qm::Err{LaunchQuillmeshError::IoError("Could not find a free port for the admin interface: " + port.error())};
  const fs::path file = fs.conductor_dir() / kConductorConfigFile;
  // The path goes to the conductor as text on its command line.
  if (!qm::utf8::is_valid(file.string())) {
    return qm::Err{LaunchQuillmeshError::FailedToOverwriteConfig("The path of the conductor configuration is not UTF-8: " +
                                                                 quillmesh_serialized_bytes::debug_str(file.string()))};
  }
  auto yaml = capi::to_yaml_string(conductor_config(fs, keystore_url, *port));
  if (!yaml) return qm::Err{LaunchQuillmeshError::FailedToOverwriteConfig(yaml.error().display())};
  // Written atomically, so the conductor never reads a partly replaced file.
  if (auto written = qm::files::write_file_atomically(file, *yaml); !written) {
    return qm::Err{LaunchQuillmeshError::FailedToOverwriteConfig(written.error().what())};
  }
  // The caller gets the port back to reach the admin interface.
  return WrittenConductorConfig{file, *port};
}

// Returns true once the launch outcome is settled, either ready or a recognised failure, and false
// to keep reading; every event is logged first, whatever its kind.
bool ConductorOutputWatch::take(const CommandEvent& event) {
  log_companion_event(kConductorLog, event);
  if (const auto* out = std::get_if<qm::shell::StdoutLine>(&event)) {
    if (!contains(out->line, kConductorReady)) return false;
    state_ = Success{};
    return true;
  }
  const auto* err = std::get_if<qm::shell::StderrLine>(&event);
  if (err == nullptr) return false;
  const std::string_view line = err->line;
  // Kept so that a conductor that ends without being ready can be reported with its last
  // complaint.
  last_error_line_ = err->line;
  // Once any panic mark has been seen, the flag stays set for all later lines.
  for (const std::string_view mark : kPanicMarks) {
    if (contains(line, mark)) panic_seen_ = true;
  }
  // An address already in use needs both marks on the same line, and it is recognised without any
  // panic having been seen.
  if (contains(line, kInterfaceErrorMark) && contains(line, kAddressInUseMark)) {
    state_ = InitializeConductorError::AddressAlreadyInUse(std::string(kAddressInUseText));
    return true;
  }
  // The not-a-database text counts only after a panic.
  if (panic_seen_ && contains(line, kNotADatabaseMark)) {
    state_ = InitializeConductorError::SqliteError(std::string(kNotADatabaseMark));
    return true;
  }
  // The panic report's last line: the failure is known, but a later line may still tell more.
  if (panic_seen_ && contains(line, kPanicEndMark)) {
    // The watch does not settle here, so a later not-a-database line can still replace this error;
    // if the channel ends first, this error is what the launch reports.
    state_ = InitializeConductorError::UnknownError(std::string(kUnknownInitErrorText));
  }
  return false;
}

qa::Task<qm::Result<qm::shell::Child, LaunchQuillmeshError>> launch_quillmesh_process(qm::log::Level log_level,
                                                                                     fs::path config_file,
                                                                                     std::string_view passphrase) {
  using R = qm::Result<qm::shell::Child, LaunchQuillmeshError>;
  auto command = qm::shell::Command::sidecar(kConductorExecutable);
  if (!command) co_return R(qm::Err{LaunchQuillmeshError::SidecarBinaryCommandError(command.error().display())});
  // No working folder of its own: the conductor runs in the program's.
  command->args(conductor_arguments(config_file)).envs(conductor_environment(log_level));

  // The span is a local of the coroutine, so it runs until the launch returns.
  StartupSpan span("wait.conductor");
  auto spawned = spawn_companion(*command);
  if (!spawned) co_return R(qm::Err{LaunchQuillmeshError(LaunchChildError::FailedToExecute(spawned.error().display()))});
  ConductorOutputWatch watch;

  // The passphrase, then its line end as a second write; standard input stays open.
  for (const std::string_view part : {passphrase, std::string_view("\n")}) {
    if (auto written = spawned->child.write(part); !written) {
      spawned->child.release();
      co_return R(qm::Err{LaunchQuillmeshError::ErrorWritingPassword(written.error().debug())});
    }
  }

  // The loop ends when the watch settles or when `receive` yields nothing because the channel has
  // ended after termination.
  while (auto event = co_await spawned->events.receive()) {
    if (watch.take(*event)) break;
  }
  qm::log::info(kConductorLogTarget, "Launched quillmesh");
  const qa::Executor ex = co_await qa::asio::this_coro::executor;
  // Remaining output is logged in the background in every outcome, failures included; the watch
  // sees no further events.
  qa::spawn(ex, forward_companion_output(kConductorLog, std::move(spawned->events)));

  if (std::holds_alternative<Success>(watch.state())) {
    qm::log::info(kConductorLogTarget, "LaunchQuillmeshProcessState::Success");
    co_return R(std::move(spawned->child));
  }
  spawned->child.release();
  // The not-a-database error, an address already in use, and the unknown panic all end up here.
  if (const auto* failure = std::get_if<InitializeConductorError>(&watch.state())) {
    qm::log::info(kConductorLogTarget, "LaunchQuillmeshProcessState::InitializeConductorError");
    co_return R(qm::Err{LaunchQuillmeshError(*failure)});
  }
  // Neither ready nor a recognised failure, because the channel ended while the watch was still in
  // its initial state.
  qm::log::info(kConductorLogTarget, "LaunchQuillmeshProcessState::Pending");
  // The conductor ended without being ready; its last complaint says why.
  co_return R(qm::Err{
      LaunchQuillmeshError::ImpossibleError(with_last_error_line(std::string(kStillPendingText), watch.last_error_line()))});
}

}  // namespace quillmesh_marjoram
