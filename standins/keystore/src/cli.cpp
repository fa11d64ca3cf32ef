#include "oriel_keystore_standin/cli.hpp"

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "oriel_keystore_api/config.hpp"
#include "oriel_keystore_standin/record.hpp"
#include "oriel_keystore_standin/server.hpp"
#include "oriel_keystore_standin/store.hpp"
#include "qm_common/files.hpp"
#include "qm_common/log.hpp"
#include "qm_common/log_filter.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/url.hpp"

namespace oriel_keystore_standin {
namespace {

constexpr std::string_view kProgram = "oriel-keystore-v0.3.0";

// The run's start for tests (see record.hpp); of standard input only the byte count.
void record_start(const std::vector<std::string>& args, std::optional<std::size_t> stdin_bytes) {
  // The record's "env" object holds the log filter variable's value, or null when it is unset.
  RecordLine line = start_record(kProgram, args, {qm::log::kLogFilterEnvVar});
  if (stdin_bytes) line.number("stdin_bytes", static_cast<std::int64_t>(*stdin_bytes));
  append_record(line);
}

// One value per value of the failure switch, plus None for a normal run.
enum class Fail { None, WrongPassphrase, ExitBeforeReady, Hang, Mute };

// An unset variable and any unrecognised value both give None.
Fail fail_switch() {
  const char* v = std::getenv(std::string(kFailEnvVar).c_str());
  const std::string_view s = v ? v : "";
  if (s == "wrong-passphrase") return Fail::WrongPassphrase;
  if (s == "exit-before-ready") return Fail::ExitBeforeReady;
  if (s == "hang") return Fail::Hang;
  if (s == "mute") return Fail::Mute;
  return Fail::None;
}

// Callers return this value directly, so every message printed here goes with exit status 1.
int fail(const std::string& message) {
  std::cerr << "oriel-keystore: " << message << std::endl;
  return 1;
}

// The passphrase: every byte of standard input up to its end, straight into guarded memory.
qm::Result<oka::SecretBuffer, std::string> read_passphrase() {
  // The buffer starts at 256 bytes and doubles whenever it is full. For example, 600 bytes of
  // input grow it to 512 once 256 bytes are in, then to 1024, and the loop ends on the end of
  // input with len 600.
  std::size_t cap = 256;
  auto buf = oka::GuardedBytes::create(cap);
  if (!buf) return qm::Err(std::string("InternalSodium"));
  std::size_t len = 0;
  for (;;) {
    if (len == cap) {
      auto bigger = oka::GuardedBytes::create(cap * 2);
      if (!bigger) return qm::Err(std::string("InternalSodium"));
      // Only the len bytes read so far are carried over before the old guarded buffer is replaced.
      std::memcpy(bigger->data(), buf->data(), len);
      buf = std::move(*bigger);
      cap *= 2;
    }
    // Reads into the free tail of the buffer. Nothing is stripped, so a trailing newline becomes
    // part of the passphrase.
    const ssize_t n = ::read(STDIN_FILENO, buf->bytes().data() + len, cap - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return qm::Err("cannot read the passphrase: " + std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  // The copy holds exactly len bytes, so its size is the passphrase length that gets recorded.
  auto secret = oka::SecretBuffer::copy_of(buf->bytes().subspan(0, len));
  if (!secret) return qm::Err(std::string("InternalSodium"));
  return std::move(*secret);
}

// The switches that act once the passphrase has been read; -1 to go on.
int apply_early_failure(Fail f) {
  // WrongPassphrase prints the "InternalSodium" line and exits 1, and ExitBeforeReady exits 3
  // without a word. Hang never returns: under server the three stopping signals are already
  // blocked, so only some other signal ends the process.
  switch (f) {
    case Fail::WrongPassphrase: return fail("InternalSodium: the passphrase does not open this keystore");
    case Fail::ExitBeforeReady: return 3;
    case Fail::Hang:
      for (;;) ::pause();
    // None and Mute go on; mute takes effect later, in the server options.
    default: return -1;
  }
}

qm::Result<std::string, std::string> read_config_url(const fs::path& folder) {
  std::ifstream in(folder / kConfigFile, std::ios::binary);
  if (!in) return qm::Err("cannot read " + (folder / kConfigFile).string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  auto url = connection_url_of_config(ss.str());
  if (!url) return qm::Err("no connectionUrl line in " + (folder / kConfigFile).string());
  return std::move(*url);
}

int cmd_init(const fs::path& folder, const std::vector<std::string>& args) {
  auto passphrase = read_passphrase();
  if (!passphrase) return fail(passphrase.error());
  // Recorded after the read so stdin_bytes is known, and before the switch so failing runs are
  // recorded too.
  record_start(args, passphrase->size());
  if (int rc = apply_early_failure(fail_switch()); rc >= 0) return rc;
  if (auto r = qm::files::make_private_folder(folder); !r) return fail(r.error());
  // A second init opens the existing store instead of creating one. A wrong passphrase therefore
  // fails, and the server key and URL stay the same while the configuration is rewritten.
  auto store = KeystoreStore::exists(folder) ? KeystoreStore::open(folder, *passphrase)
                                             : KeystoreStore::create(folder, *passphrase);
  if (!store) return fail(store.error());
  // The folder comes from current_path, so the socket path in the URL is absolute.
  const std::string url = connection_url_for((folder / kSocketFile).string(), store->server_key().pub);
  if (auto r = qm::files::write_file_atomically(folder / kConfigFile, "connectionUrl: " + url + "\n"); !r) {
    return fail(r.error().what());
  }
  std::cout << "oriel-keystore init connection_url " << url << std::endl;
  return 0;
}

int cmd_server(const fs::path& folder, const std::vector<std::string>& args) {
  // Signals are taken by sigwait below; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Blocked before the runtime starts any thread, so each stopping signal stays pending for
  // sigwait instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto passphrase = read_passphrase();
  if (!passphrase) return fail(passphrase.error());
  record_start(args, passphrase->size());
  const Fail f = fail_switch();
  if (int rc = apply_early_failure(f); rc >= 0) return rc;

  // The URL is read back from the configuration rather than recomputed, so its path and key decide
  // where the server listens.
  auto url_text = read_config_url(folder);
  if (!url_text) return fail(url_text.error());
  auto url = qm::url::Url::parse(*url_text);
  if (!url) return fail("the configuration's connectionUrl is not a URL: " + url.error().message);
  auto key = oka::get_server_pub_key_from_connection_url(*url);
  if (!key) return fail("the configuration's connectionUrl: " + key.error().display());
  auto path = oka::get_connection_path(*url);
  if (!path) return fail("the configuration's connectionUrl: " + path.error().display());

  if (auto r = qm::files::make_private_folder(folder); !r) return fail(r.error());
  auto store = KeystoreStore::open(folder, *passphrase);
  if (!store) return fail(store.error());
  // A configuration written for another keystore's key is refused rather than served under a key
  // the program would not expect.
  if (!(store->server_key().pub == *key)) return fail("the configuration's server key is not this keystore's");

  qm::async::Runtime runtime(1);
  ServerOptions options;
  // Only the "mute" switch reaches the server; the other switches have already acted.
  options.mute = f == Fail::Mute;
  auto server = KeystoreServer::start(runtime.executor(), std::move(*store), *path, options);
  if (!server) return fail(server.error());
  // Printed only after start has bound and is listening, so a launcher that sees this line can
  // connect.
  std::cout << "oriel-keystore running" << std::endl;

  int sig = 0;
  sigwait(&signals, &sig);
  qm::log::info("oriel_keystore_standin", "stopping on signal ", sig);
  // The server is stopped while the runtime still runs, so the socket file is removed and the
  // posted acceptor close can still execute.
  server->stop();
  runtime.stop();
  return 0;
}

int cmd_url(const fs::path& folder, const std::vector<std::string>& args) {
  // url reads no standard input, so its record has no stdin_bytes.
  record_start(args, std::nullopt);
  auto url = read_config_url(folder);
  if (!url) return fail(url.error());
  std::cout << *url << std::endl;
  return 0;
}

}  // namespace

int run_command(const std::vector<std::string>& args) {
  const char* filter = std::getenv(std::string(qm::log::kLogFilterEnvVar).c_str());
  // A filter that is unset or does not parse leaves the level at Warn.
  qm::log::set_max_level(qm::log::parse_log_filter(filter ? filter : "").value_or(qm::log::Level::Warn));

  std::error_code ec;
  const fs::path folder = fs::current_path(ec);
  if (ec) return fail("cannot tell the working folder: " + ec.message());
  const std::string usage = "usage: oriel-keystore-v0.3.0 init -p | server -p | url";
  if (args.empty()) return fail(usage);
  // init and server are accepted only with exactly one further argument, "-p".
  const bool stdin_passphrase = args.size() == 2 && args[1] == "-p";
  if (args[0] == "init" && stdin_passphrase) return cmd_init(folder, args);
  if (args[0] == "server" && stdin_passphrase) return cmd_server(folder, args);
  if (args[0] == "url" && args.size() == 1) return cmd_url(folder, args);
  // init or server with anything other than a lone "-p" gets this specific message; everything
  // else gets the usage line.
  if ((args[0] == "init" || args[0] == "server") && !stdin_passphrase) {
    return fail("this keystore reads its passphrase from standard input only: give -p");
  }
  return fail(usage);
}

}  // namespace oriel_keystore_standin
