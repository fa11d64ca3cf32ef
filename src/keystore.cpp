#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include "keystore.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <qm_common/blocking.hpp>
#include <qm_common/files.hpp>
#include <qm_common/log_filter.hpp>
#include <qm_common/random.hpp>
#include <qm_common/sleep.hpp>

#include "startup_timing.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {
namespace fs = std::filesystem;
namespace qa = qm::async;
using qm::shell::CommandEvent;

namespace {

// A copy of the passphrase, wiped when it goes.
class WipedText {
 public:
  explicit WipedText(std::string_view text) : text_(text) {}
  WipedText(WipedText&& o) noexcept : text_(o.text_) { wipe_text(o.text_); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe_text(text_); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Writes the passphrase to a keystore run's standard input, exactly its bytes, then closes that
// input. The keystore reads to the end of its input, so nothing may follow the passphrase.
qa::Task<void> write_passphrase(qm::shell::Child child, WipedText passphrase) {
  co_await qa::sleep(std::chrono::milliseconds(10));
  if (auto written = child.write(passphrase.view()); !written) {
    qm::log::error(kOrielLogTarget, "Could not write password: ", written.error().display());
  }
  child.release();
}

constexpr CompanionLog kKeystoreLog{kOrielLogTarget, kOrielLinePrefix, qm::log::Level::Error};

std::string system_error_text(const std::system_error& e) { return IoError(e.code().value()).display(); }

// The links of this run's keystore (one per launch), until they are removed.
std::mutex g_link_mutex;
std::vector<fs::path> g_links;

// Whether something accepts connections on the socket `name` in `dir` (a long folder path is no
// matter: the address may reach the folder through its descriptor).
bool socket_listens(const fs::path& dir, std::string_view name) {
  const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  bool listens = false;
  const auto addr = qm::files::socket_address(dir, name, dir_fd);
  if (const int fd = addr ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1; fd >= 0) {
    listens = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
    ::close(fd);
  }
  ::close(dir_fd);
  return listens;
}

bool is_link_name(const std::string& name) {
  if (name.size() != kLinkPrefix.size() + kLinkIdLength || !name.starts_with(kLinkPrefix)) return false;
  return name.find_first_not_of(kLinkIdAlphabet, kLinkPrefix.size()) == std::string::npos;
}

// The socket's file name in the keystore folder, as the configuration's URL lines name it.
constexpr std::string_view kKeystoreSocketName = "socket";

}  // namespace

std::string random_link_id() { return qm::random::text(kLinkIdAlphabet, kLinkIdLength); }

fs::path temporary_link_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && fs::path(runtime).is_absolute()) {
    return runtime;
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

void remove_keystore_link() {
  std::lock_guard lock(g_link_mutex);
  for (const fs::path& link : g_links) {
    std::error_code ec;
    fs::remove(link, ec);
    if (ec) qm::log::warn(kOrielLogTarget, "Could not remove the keystore's link ", link.string(), ": ", ec.message());
  }
  g_links.clear();
}

void remove_stale_keystore_links(const fs::path& link_folder, const fs::path& keystore_dir) {
  // A keystore of this profile that still runs (started by hand, or by a run that is still going)
  // keeps whatever link it runs through; this start will then fail on its socket anyway.
  if (socket_listens(keystore_dir, kKeystoreSocketName)) return;
  std::error_code ec;
  for (fs::directory_iterator it(link_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    std::error_code entry_ec;
    if (!is_link_name(entry.filename().string()) || !it->is_symlink(entry_ec)) continue;
    if (fs::read_symlink(entry, entry_ec) != keystore_dir || entry_ec) continue;
    if (fs::remove(entry, entry_ec); !entry_ec) qm::log::info(kOrielLogTarget, "Removed the stale keystore link ", entry.string());
  }
}

qm::Result<std::string, OrielKeystoreError> rewrite_keystore_config(std::string_view text, const fs::path& link) {
  constexpr std::string_view kKey = "connectionUrl:";
  // The URL lines, each without its line end, joined.
  std::string url_lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find(kKey) != std::string_view::npos) url_lines += line;
    start = end + 1;
  }
  const std::size_t at = url_lines.rfind("socket?");
  if (at == std::string::npos) {
    return qm::Err{OrielKeystoreError::OtherError("No connectionUrl with a socket in " + std::string(kKeystoreConfigFile))};
  }
  // A "%", "?" or "#" in the link's path would start an escape, the query or the fragment; they
  // are written escaped so that the URL names the link whatever folder holds it.
  std::string link_path;
  for (const char c : link.string()) {
    if (c == '%') link_path += "%25";
    else if (c == '?') link_path += "%3F";
    else if (c == '#') link_path += "%23";
    else link_path += c;
  }
  const std::string url_text = "unix://" + (fs::path(link_path) / url_lines.substr(at)).string();
  auto url = qm::url::Url::parse(url_text);
  if (!url) return qm::Err{OrielKeystoreError::OtherError("Failed to parse URL for symlink oriel path: " + url.error().message)};
  const std::string replacement = "connectionUrl: " + url->as_str() + "\n";

  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view piece = text.substr(start, end - start);
    out += piece.find(kKey) != std::string_view::npos ? std::string_view(replacement) : piece;
    start = end;
  }
  return out;
}

qa::Task<qm::Result<qm::Unit, OrielKeystoreError>> wait_for_keystore(const CompanionEvents& events,
                                                                    std::string_view awaited) {
  using R = qm::Result<qm::Unit, OrielKeystoreError>;
  std::string last_error_line;
  while (auto event = co_await events.receive()) {
    log_companion_event(kKeystoreLog, *event);
    if (const auto* out = std::get_if<qm::shell::StdoutLine>(&*event)) {
      if (out->line.find(awaited) != std::string::npos) co_return R(qm::Unit{});
    } else if (const auto* err = std::get_if<qm::shell::StderrLine>(&*event)) {
      if (err->line.find(kWrongPassphraseMark) != std::string::npos) {
        co_return R(qm::Err{OrielKeystoreError::IncorrectPassword()});
      }
      last_error_line = err->line;
    }
  }
  // The keystore ended without a word of either: nothing more can come. Its last complaint says
  // why, so the user need not open the log.
  co_return R(qm::Err{OrielKeystoreError::OtherError(with_last_error_line(
      "The keystore ended before it printed \"" + std::string(awaited) + "\"; see the log file for its output",
      last_error_line))});
}

qa::Task<qm::Result<qm::Unit, OrielKeystoreError>> initialize_keystore(const AppFileSystem& fs,
                                                                      std::string_view passphrase) {
  using R = qm::Result<qm::Unit, OrielKeystoreError>;
  auto command = qm::shell::Command::sidecar(kKeystoreExecutable);
  if (!command) co_return R(qm::Err{OrielKeystoreError(LaunchChildError::BinaryNotFound())});
  command->args({"init", "-p"}).current_dir(fs.keystore_dir());
  StartupSpan span("wait.keystore-init");
  auto spawned = spawn_companion(*command);
  if (!spawned) co_return R(qm::Err{OrielKeystoreError(LaunchChildError::FailedToExecute(spawned.error().debug()))});
  const qa::Executor ex = co_await qa::asio::this_coro::executor;
  qa::spawn(ex, write_passphrase(std::move(spawned->child), WipedText(passphrase)));
  // Once it has said so, the init run is forgotten: its channel goes with `spawned`.
  co_return co_await wait_for_keystore(spawned->events, kKeystoreInitialized);
}

qa::Task<qm::Result<qm::url::Url, OrielKeystoreError>> launch_oriel_keystore_process(qm::log::Level log_level,
                                                                                    const AppFileSystem& fs,
                                                                                    std::string_view passphrase) {
  using R = qm::Result<qm::url::Url, OrielKeystoreError>;
  const qa::Executor ex = co_await qa::asio::this_coro::executor;
  const auto env = companion_log_environment(log_level);

  const fs::path link_folder = temporary_link_folder();
  remove_stale_keystore_links(link_folder, fs.keystore_dir());
  const fs::path link = link_folder / (std::string(kLinkPrefix) + random_link_id());
  {
    // Made and recorded under the lock: a stop that comes meanwhile removes it.
    std::lock_guard lock(g_link_mutex);
    if (::symlink(fs.keystore_dir().c_str(), link.c_str()) != 0) {
      co_return R(qm::Err{OrielKeystoreError::ErrorCreatingSymLink(IoError(errno).display())});
    }
    g_links.push_back(link);
  }

  auto text = read_text_file(link / kKeystoreConfigFile);
  if (!text) co_return R(qm::Err{OrielKeystoreError::ErrorReadingOrielConfig(text.error().display())});
  auto rewritten = rewrite_keystore_config(*text, link);
  if (!rewritten) co_return R(qm::Err{std::move(rewritten.error())});
  // Written beside the old file and renamed over it: a crash leaves the old line or the new one.
  if (auto written = qm::files::write_file_atomically(fs.keystore_dir() / kKeystoreConfigFile, *rewritten); !written) {
    co_return R(qm::Err{OrielKeystoreError::ErrorWritingOrielConfig(system_error_text(written.error()))});
  }

  auto server = qm::shell::Command::sidecar(kKeystoreExecutable);
  if (!server) co_return R(qm::Err{OrielKeystoreError(LaunchChildError::BinaryNotFound())});
  server->args({"server", "-p"}).current_dir(link).envs(env);
  {
    StartupSpan span("wait.keystore-server");
    auto spawned = spawn_companion(*server);
    if (!spawned) co_return R(qm::Err{OrielKeystoreError(LaunchChildError::FailedToExecute(spawned.error().debug()))});
    qa::spawn(ex, write_passphrase(std::move(spawned->child), WipedText(passphrase)));
    if (auto ready = co_await wait_for_keystore(spawned->events, kKeystoreRunning); !ready) {
      co_return R(qm::Err{std::move(ready.error())});
    }
    qa::spawn(ex, forward_companion_output(kKeystoreLog, std::move(spawned->events)));
  }

  auto url_run = qm::shell::Command::sidecar(kKeystoreExecutable);
  if (!url_run) co_return R(qm::Err{OrielKeystoreError(LaunchChildError::BinaryNotFound())});
  url_run->arg("url").current_dir(link).envs(env);
  // The url run ends by itself; it is waited for on the pool for blocking work.
  std::optional<qm::Result<qm::shell::Output, qm::shell::Error>> output;
  {
    StartupSpan span("wait.keystore-url");
    output.emplace(co_await qa::spawn_blocking([&] { return url_run->output(); }));
  }
  if (!*output) co_return R(qm::Err{OrielKeystoreError(LaunchChildError::FailedToExecute(output->error().debug()))});
  if (!(*output)->stderr_text.empty()) {
    co_return R(qm::Err{OrielKeystoreError(LaunchChildError::FailedToExecute((*output)->stderr_text))});
  }
  auto url = qm::url::Url::parse((*output)->stdout_text);
  if (!url) {
    co_return R(qm::Err{OrielKeystoreError::OtherError("The keystore's connection URL is not a URL: " + url.error().message)});
  }
  qm::log::info(kOrielLogTarget, "Launched oriel-keystore");
  co_return R(std::move(*url));
}

}  // namespace quillmesh_marjoram
