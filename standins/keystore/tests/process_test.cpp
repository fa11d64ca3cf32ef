// The stand-in executable "oriel-keystore-v0.3.0" run as the launcher runs it: init, server and
// url in their working folders, the passphrase on standard input, the readiness lines, and the
// failures its test switch reproduces.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "oriel_keystore_api/ipc_keystore.hpp"
#include "oriel_keystore_standin/cli.hpp"
#include "oriel_keystore_standin/testing/keystores.hpp"
#include "qm_common/files.hpp"
#include "qm_common/log_filter.hpp"

namespace oriel_keystore_standin {
namespace {

namespace kt = testing;
namespace oka = oriel_keystore_api;
using namespace std::chrono_literals;

// The passphrase given on stdin to every command that takes -p.
const std::string kPass = "correct horse battery";
// Raises the log filter to WARN, so a healthy run writes nothing to stderr.
const kt::Env kWarn = {{std::string(qm::log::kLogFilterEnvVar), "WARN"}};

kt::Env with_fail(std::string_view what) {
  kt::Env env = kWarn;
  env.emplace_back(std::string(kFailEnvVar), std::string(what));
  return env;
}

// Yields an empty string when the file cannot be opened.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An initialised keystore folder.
struct InitFolder {
  // Records init's stdout, the announced URL line, for later comparison.
  InitFolder() {
    auto r = kt::run_keystore({"init", "-p"}, folder.path(), kPass);
    EXPECT_EQ(r.status, 0) << r.err;
    url_line = r.out;
  }
  kt::TempFolder folder;
  std::string url_line;
};

TEST(KeystoreProcess, InitWritesTheConfigurationAndAnnouncesIt) {
  InitFolder init;
  const std::string config = read_text(init.folder.path() / kConfigFile);
  const auto url = connection_url_of_config(config);
  ASSERT_TRUE(url);
  // The announced URL matches the one stored in the configuration file.
  EXPECT_EQ(init.url_line, "oriel-keystore init connection_url " + *url + "\n");
  EXPECT_NE(config.find("connectionUrl: unix://" + (init.folder.path() / "socket").string() + "?k="),
            std::string::npos)
      << config;
  struct stat st {};
  ASSERT_EQ(::stat(init.folder.path().c_str(), &st), 0);
  // The folder holding the socket admits only its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another init keeps the keystore (same key) when the passphrase opens it, and refuses otherwise.
  auto same = kt::run_keystore({"init", "-p"}, init.folder.path(), kPass);
  // The same output means the same URL, and so the same server key.
  EXPECT_EQ(same.out, init.url_line);
  auto wrong = kt::run_keystore({"init", "-p"}, init.folder.path(), "not it");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("InternalSodium"), std::string::npos) << wrong.err;
}

// The server starts inside the link, while the socket is created in the real folder.
TEST(KeystoreProcess, ServesThroughATemporaryLinkAndPrintsItsUrl) {
  InitFolder init;
  // As the launcher does: a link to the folder, and the URL line rewritten to point through it.
  const fs::path link = fs::temp_directory_path() / ("oriel.kt" + std::to_string(::getpid()));
  fs::remove(link);
  fs::create_directory_symlink(init.folder.path(), link);
  const std::string old_url = connection_url_of_config(read_text(init.folder.path() / kConfigFile)).value();
  // Keeps the key part from "?k=" on and replaces only the socket path.
  const std::string url = "unix://" + (link / "socket").string() + old_url.substr(old_url.find("?k="));
  // A comment line and CRLF check that the config reader skips other lines and strips the CR.
  ASSERT_TRUE(qm::files::write_file_atomically(init.folder.path() / kConfigFile, "# rewritten\r\nconnectionUrl: " + url + "\n"));

  kt::KeystoreProcess server({"server", "-p"}, link, kPass, kWarn);
  ASSERT_TRUE(server.wait_for_stdout("oriel-keystore running")) << server.err();
  struct stat st {};
  ASSERT_EQ(::stat((init.folder.path() / "socket").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // url prints the URL exactly as the configuration stores it, through the link.
  auto printed = kt::run_keystore({"url"}, link, "", kWarn);
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, url + "\n");
  EXPECT_EQ(printed.err, "");

  // The program connects through the link and unlocks.
  qm::async::Runtime rt(2);
  oka::IpcKeystoreClientOptions options{qm::url::Url::parse(url).value(),
                                        oka::SecretBuffer::copy_of(std::span(
                                            reinterpret_cast<const std::uint8_t*>(kPass.data()), kPass.size())).value(),
                                        true, {}};
  auto client = qm::async::block_on(rt.executor(), oka::ipc_keystore_connect_options(std::move(options)));
  EXPECT_TRUE(client) << client.error().display();

  // SIGTERM gives a clean exit with status 0 and removes the socket file.
  server.kill(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(init.folder.path() / "socket"));
  EXPECT_EQ(server.err(), "");
  fs::remove(link);
}

TEST(KeystoreProcess, AWrongPassphraseIsReportedAsInternalSodium) {
  InitFolder init;
  kt::KeystoreProcess server({"server", "-p"}, init.folder.path(), "wrong", kWarn);
  EXPECT_FALSE(server.wait_for_stdout("oriel-keystore running"));
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_NE(server.err().find("InternalSodium"), std::string::npos) << server.err();
}

// Each mode is run for both init and server, with the correct passphrase.
TEST(KeystoreProcess, TestSwitchReproducesTheFailuresTheLauncherRecognises) {
  InitFolder init;
  for (const char* command : {"init", "server"}) {
    SCOPED_TRACE(command);
    auto wrong = kt::run_keystore({command, "-p"}, init.folder.path(), kPass, with_fail("wrong-passphrase"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("InternalSodium"), std::string::npos);
    EXPECT_EQ(wrong.out, "");

    auto early = kt::run_keystore({command, "-p"}, init.folder.path(), kPass, with_fail("exit-before-ready"));
    // Exit status 3 marks an exit before the readiness line.
    EXPECT_EQ(early.status, 3);
    EXPECT_EQ(early.out, "");

    kt::KeystoreProcess hang({command, "-p"}, init.folder.path(), kPass, with_fail("hang"));
    // It took the passphrase and now waits for nothing.
    EXPECT_TRUE(kt::eventually([&] {
      // The kernel wait channel under /proc shows the process sleeping in pause.
      return read_text("/proc/" + std::to_string(hang.pid()) + "/wchan").find("pause") != std::string::npos;
    }));
    hang.kill(SIGKILL);
    // 137 shows the child was killed rather than having exited on its own.
    EXPECT_EQ(hang.wait_exit(), 128 + SIGKILL);  // it was still running
    EXPECT_EQ(hang.out(), "");
  }
}

TEST(KeystoreProcess, AMuteServerMakesTheConnectionTimeOut) {
  InitFolder init;
  kt::KeystoreProcess server({"server", "-p"}, init.folder.path(), kPass, with_fail("mute"));
  ASSERT_TRUE(server.wait_for_stdout("oriel-keystore running"));
  auto url = kt::run_keystore({"url"}, init.folder.path(), "", kWarn).out;
  qm::async::Runtime rt(2);
  oka::KeystoreTimings timings;
  // The mute server accepts the connection but never answers, so the short timeout ends the
  // connect attempt.
  timings.connect_timeout = 300ms;
  oka::IpcKeystoreClientOptions options{qm::url::Url::parse(url).value(),
                                        oka::SecretBuffer::copy_of(std::span(
                                            reinterpret_cast<const std::uint8_t*>(kPass.data()), kPass.size())).value(),
                                        true, timings};
  auto client = qm::async::block_on(rt.executor(), oka::ipc_keystore_connect_options(std::move(options)));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind_text(), "TimedOut");
}

TEST(KeystoreProcess, UsageErrors) {
  kt::TempFolder folder;
  // Missing command, missing -p, an unknown flag, -p on url, and an unknown command each fail with
  // status 1 and a message on stderr.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"server"}, {"init", "-x"}, {"url", "-p"}, {"nope"}}) {
    auto r = kt::run_keystore(args, folder.path(), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  auto url = kt::run_keystore({"url"}, folder.path(), "");
  EXPECT_EQ(url.status, 1);
  // url in a folder without a configuration names the missing file.
  EXPECT_NE(url.err.find(std::string(kConfigFile)), std::string::npos);
}

}  // namespace
}  // namespace oriel_keystore_standin
