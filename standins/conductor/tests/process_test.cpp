// The executable as the launcher runs it: real processes, the passphrase line on standard input
// (left open), the configuration the launcher writes, and the lines it watches for.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "oriel_keystore_standin/record.hpp"
#include "quillmesh_conductor_standin/cli.hpp"
#include "quillmesh_conductor_standin/state.hpp"
#include "quillmesh_conductor_standin/testing.hpp"
#include "quillmesh_websocket/websocket_listener.hpp"

namespace quillmesh_conductor_standin {
namespace {

namespace req = capi::request;
namespace resp = capi::response;
using testing::Clients;
using testing::ConductorProcess;
using testing::TempFolder;

// What the launcher searches its standard error for.
constexpr std::string_view kInterfaceError = "Could not initialize Conductor from configuration: InterfaceError(WebsocketError(Io(Os";
constexpr std::string_view kAddressInUse = "Address already in use";
constexpr std::string_view kNotADatabase =
    "DatabaseError(SqliteError(SqliteFailure(Error { code: NotADatabase, extended_code: 26 }, Some(\"file is not a database\"))))";
constexpr std::string_view kPanicMarkers[] = {"FATAL PANIC PanicInfo", "Well, this is embarrassing"};
constexpr std::string_view kThankYou = "Thank you kindly!";

// The launcher's environment for the conductor.
const testing::Env kLauncherEnv{{"QM_LOG_FILTER", "WARN"}};

std::string passphrase_line() { return std::string(testing::kPassphrase) + "\n"; }

std::unique_ptr<ConductorProcess> start_conductor(const fs::path& config, testing::Env env = kLauncherEnv) {
  return std::make_unique<ConductorProcess>(std::vector<std::string>{"-c", config.string(), "-p"}, passphrase_line(), env);
}

// The index of the first line holding `text` at or after `from`; the count of lines for none.
std::size_t line_with(const std::vector<std::string>& lines, std::string_view text, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return lines.size();
}

bool has_panic_marker(const std::string& line) {
  for (auto m : kPanicMarkers)
    if (line.find(m) != std::string::npos) return true;
  return false;
}

class ProcessTest : public ::testing::Test {
 protected:
  // The launcher makes the conductor folder before it writes the configuration there.
  ProcessTest() : keystore_(tmp_.path() / "keystore") { fs::create_directories(conductor_dir()); }
  fs::path conductor_dir() const { return tmp_.path() / "conductor"; }
  fs::path config(std::uint16_t admin_port) const {
    return testing::write_config(conductor_dir(), conductor_dir(), keystore_.url(), admin_port);
  }

  TempFolder tmp_;
  testing::KeystoreServer keystore_;
};

TEST_F(ProcessTest, FirstStartThenARestartOfBothFindsTheAppInstalled) {
  keystore_.start();
  testing::FirstStart first;
  {
    const auto admin_port = testing::free_port();
    auto conductor = start_conductor(config(admin_port));
    ASSERT_TRUE(conductor->wait_for_stdout("Conductor ready.")) << conductor->err();
    Clients clients;
    first = testing::install_vintor(clients, admin_port, testing::free_port());
    auto apps = clients.send(capi::AdminRequest{req::ListApps{}});
    ASSERT_TRUE(apps);
    const auto& listed = std::get<resp::AppsListed>(apps.value()).apps;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].installed_app_id, "vintor");
    EXPECT_TRUE(std::holds_alternative<capi::StatusRunning>(listed[0].status));
    EXPECT_EQ(testing::vintor_cell(listed[0]).agent_pub_key, first.agent);
    conductor->kill(SIGKILL);
    conductor->wait_exit();
    keystore_.kill();
  }

  // Both are started again, the conductor on a new admin port as the launcher picks one anew.
  keystore_.start();
  const auto admin_port = testing::free_port();
  auto conductor = start_conductor(config(admin_port));
  ASSERT_TRUE(conductor->wait_for_stdout("Conductor ready.")) << conductor->err();
  Clients clients;
  clients.admin(admin_port);
  auto ports = clients.send(capi::AdminRequest{req::ListAppInterfaces{}});
  ASSERT_TRUE(ports);
  EXPECT_EQ(std::get<resp::AppInterfacesListed>(ports.value()).ports, std::vector<std::uint16_t>{first.app_port});
  auto apps = clients.send(capi::AdminRequest{req::ListApps{}});
  ASSERT_TRUE(apps);
  const auto& listed = std::get<resp::AppsListed>(apps.value()).apps;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].installed_app_id, "vintor");

  // The UI's road: app info over the app interface, a call signed through the keystore.
  clients.connect_app(first.app_port);
  clients.connect_keystore(keystore_.url());
  auto info = clients.app(AppRequest{app_request::AppInfo{"vintor"}});
  ASSERT_TRUE(info) << info.error().debug();
  const CellId cell = testing::vintor_cell(std::get<app_response::AppInfo>(info.value()).info.value());
  const ZomeCall call = testing::signed_call(clients, cell, first.agent);
  auto answered = clients.app(AppRequest{app_request::CallZome{call}});
  ASSERT_TRUE(answered) << answered.error().debug();
  EXPECT_TRUE(std::holds_alternative<app_response::ZomeCalled>(answered.value()));
  EXPECT_TRUE(conductor->wait_for_stdout("zome call signature verified"));

  ZomeCall changed = call;
  changed.nonce.bytes[0] ^= 0x01;
  auto refused = clients.app(AppRequest{app_request::CallZome{changed}});
  ASSERT_TRUE(refused);
  EXPECT_TRUE(std::holds_alternative<app_response::Error>(refused.value()));
  EXPECT_TRUE(conductor->wait_for_stdout("zome call signature invalid: "));
  EXPECT_EQ(conductor->err(), "");

  // The launcher closes standard input at the end of its launch; the conductor goes on.
  conductor->close_stdin();
  auto still = clients.send(capi::AdminRequest{req::ListAppInterfaces{}});
  EXPECT_TRUE(still);
  conductor->kill(SIGTERM);
  EXPECT_EQ(conductor->wait_exit(), 0);
}

TEST_F(ProcessTest, ATakenAdminPortPrintsTheInterfaceError) {
  qm::async::Runtime rt(1);
  auto holder = testing::run_on(rt, quillmesh_websocket::WebsocketListener::bind(
                                        {"127.0.0.1", 0, false}, std::make_shared<const quillmesh_websocket::WebsocketConfig>()));
  ASSERT_TRUE(holder);
  auto conductor = start_conductor(config(holder->port()));
  EXPECT_NE(conductor->wait_exit(), 0);
  const auto lines = testing::lines_of(conductor->err());
  const auto at = line_with(lines, kInterfaceError);
  ASSERT_LT(at, lines.size()) << conductor->err();
  EXPECT_NE(lines[at].find(kAddressInUse), std::string::npos) << lines[at];
  EXPECT_EQ(conductor->out(), "");
}

TEST_F(ProcessTest, AForeignStateFilePrintsThePanicReportWithTheDatabaseError) {
  std::ofstream(conductor_dir() / std::string(kStateFile)) << "SQLite format 3";
  auto conductor = start_conductor(config(testing::free_port()));
  EXPECT_NE(conductor->wait_exit(), 0);
  const auto lines = testing::lines_of(conductor->err());
  std::size_t panic = lines.size();
  for (std::size_t i = 0; i < lines.size() && panic == lines.size(); ++i)
    if (has_panic_marker(lines[i])) panic = i;
  ASSERT_LT(panic, lines.size()) << conductor->err();
  const auto database = line_with(lines, kNotADatabase, panic);
  ASSERT_LT(database, lines.size()) << conductor->err();
  EXPECT_LT(database, line_with(lines, kThankYou, database)) << conductor->err();
  EXPECT_EQ(conductor->out(), "");
}

TEST_F(ProcessTest, TestSwitches) {
  keystore_.start();
  auto with_switch = [&](const char* value) {
    testing::Env env = kLauncherEnv;
    env.emplace_back(std::string(kFailEnvVar), value);
    return start_conductor(config(testing::free_port()), env);
  };

  {
    auto c = with_switch("exit-before-ready");
    EXPECT_NE(c->wait_exit(), 0);
    EXPECT_EQ(c->out(), "");
    EXPECT_EQ(c->err(), "");
  }
  {
    auto c = with_switch("panic-then-ready");
    ASSERT_TRUE(c->wait_for_stdout("Conductor ready.")) << c->err();
    const auto lines = testing::lines_of(c->err());
    std::size_t panic = lines.size();
    for (std::size_t i = 0; i < lines.size() && panic == lines.size(); ++i)
      if (has_panic_marker(lines[i])) panic = i;
    ASSERT_LT(panic, lines.size()) << c->err();
    EXPECT_LT(line_with(lines, kThankYou, panic), lines.size()) << c->err();
    EXPECT_EQ(line_with(lines, kNotADatabase), lines.size());
    EXPECT_EQ(line_with(lines, kAddressInUse), lines.size());
  }
  {
    // A hang says nothing and does not end. Whether it ever would is not something a test can
    // wait out; it stays silent while a second conductor starts and gets ready beside it.
    // Its record line is written once it has taken the stop signals over: only then does a
    // SIGTERM meet its own handling rather than the default action (a busy machine can keep the
    // child from getting that far before the other conductor is ready).
    const fs::path record = tmp_.path() / "hang-record";
    testing::Env env = kLauncherEnv;
    env.emplace_back(std::string(kFailEnvVar), "hang");
    env.emplace_back(std::string(oriel_keystore_standin::kRecordEnvVar), record.string());
    auto c = start_conductor(config(testing::free_port()), env);
    auto other = start_conductor(config(testing::free_port()));
    ASSERT_TRUE(other->wait_for_stdout("Conductor ready.")) << other->err();
    ASSERT_TRUE(oriel_keystore_standin::testing::eventually([&] {
      std::error_code missing;
      const auto size = fs::file_size(record, missing);
      return !missing && size > 0;
    }));
    EXPECT_FALSE(c->exited());
    EXPECT_EQ(c->out(), "");
    EXPECT_EQ(c->err(), "");
    c->kill(SIGTERM);
    EXPECT_EQ(c->wait_exit(), 0);
  }
}

// One connection attempt to an admin port, as one attempt of the launcher's client (whose name
// lookup runs on the blocking pool).
qm::Result<quillmesh_client::AdminWebsocket, quillmesh_client::ConnectError> connect_once(Clients& clients,
                                                                                         std::uint16_t port) {
  quillmesh_client::ConnectOptions options;
  options.attempts = 1;
  return testing::run_on(clients.runtime(),
                         quillmesh_client::AdminWebsocket::connect("ws://localhost:" + std::to_string(port), options));
}

// The switches for the launcher's roads after the conductor is ready.
TEST_F(ProcessTest, SwitchesPastReadiness) {
  keystore_.start();
  auto with_switch = [&](const char* value, std::uint16_t admin_port) {
    testing::Env env = kLauncherEnv;
    env.emplace_back(std::string(kFailEnvVar), value);
    auto c = start_conductor(config(admin_port), env);
    EXPECT_TRUE(c->wait_for_stdout("Conductor ready.")) << value << ": " << c->err();
    return c;
  };

  {
    // Ready, but nothing ever answers on the admin port.
    const auto port = testing::free_port();
    auto c = with_switch("admin-unreachable", port);
    Clients clients;
    for (int i = 0; i < 8; ++i) {
      auto refused = connect_once(clients, port);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().display(), "Connection refused (os error 111)");
    }
  }
  {
    // One whole round of the launcher's six attempts is turned away; the seventh is served.
    const auto port = testing::free_port();
    auto c = with_switch("admin-unreachable-at-first", port);
    Clients clients;
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(connect_once(clients, port)) << i;
    clients.admin(port);
    auto listed = clients.send(capi::AdminRequest{req::ListAppInterfaces{}});
    ASSERT_TRUE(listed) << listed.error().debug();
    EXPECT_TRUE(std::holds_alternative<resp::AppInterfacesListed>(listed.value()));
  }
  {
    // Only the named request fails, after it was recorded; the others are served.
    const auto port = testing::free_port();
    auto c = with_switch("request-error:list_app_interfaces", port);
    Clients clients;
    clients.admin(port);
    auto listed = clients.send(capi::AdminRequest{req::ListAppInterfaces{}});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().debug(),
              "ExternalApiWireError(InternalError(\"the stand-in conductor fails `list_app_interfaces` as its test "
              "switch asks\"))");
    auto apps = clients.send(capi::AdminRequest{req::ListApps{}});
    ASSERT_TRUE(apps) << apps.error().debug();
    EXPECT_TRUE(std::get<resp::AppsListed>(apps.value()).apps.empty());
  }
  {
    // An app installed and enabled by one run is found disabled by the user in the next.
    {
      const auto port = testing::free_port();
      auto c = start_conductor(config(port));
      ASSERT_TRUE(c->wait_for_stdout("Conductor ready.")) << c->err();
      Clients clients;
      testing::install_vintor(clients, port, testing::free_port());
    }
    const auto port = testing::free_port();
    auto c = with_switch("apps-disabled", port);
    Clients clients;
    clients.admin(port);
    auto apps = clients.send(capi::AdminRequest{req::ListApps{}});
    ASSERT_TRUE(apps) << apps.error().debug();
    const auto& listed = std::get<resp::AppsListed>(apps.value()).apps;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].installed_app_id, "vintor");
    EXPECT_EQ(listed[0].status, capi::AppInfoStatus{capi::StatusDisabled{
                                    quillmesh_types::DisabledAppReason{quillmesh_types::ByUser{}}}});
  }
}

TEST_F(ProcessTest, AnUnknownSwitchValueIsRefused) {
  for (const char* value : {"nope", "request-error:", "request-error:no_such_request", "hang "}) {
    testing::Env env = kLauncherEnv;
    env.emplace_back(std::string(kFailEnvVar), value);
    auto c = start_conductor(config(testing::free_port()), env);
    EXPECT_EQ(c->wait_exit(), 1) << value;
    EXPECT_EQ(c->err(), "quillmesh: QUILLMESH_STANDIN_FAIL has no value `" + std::string(value) + "`\n");
    EXPECT_EQ(c->out(), "");
  }
}

TEST_F(ProcessTest, UsageAndConfigurationFaults) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdin_bytes;
    std::string error;
  };
  const fs::path missing = tmp_.path() / "missing.yaml";
  const fs::path bad = tmp_.path() / "bad.yaml";
  std::ofstream(bad) << "environment_path: /x\n";
  const Case cases[] = {
      {"no -p", {"-c", missing.string()}, passphrase_line(), "quillmesh: usage: quillmesh-v0.2.3-beta-rc.1 -c CONFIG -p"},
      {"unknown argument", {"-c", missing.string(), "-p", "-x"}, passphrase_line(), "quillmesh: usage:"},
      {"no passphrase", {"-c", missing.string(), "-p"}, "", "quillmesh: no passphrase on standard input"},
      {"no configuration file", {"-c", missing.string(), "-p"}, passphrase_line(), "quillmesh: cannot read " + missing.string()},
      {"a configuration without a keystore", {"-c", bad.string(), "-p"}, passphrase_line(),
       "quillmesh: the configuration " + bad.string() + " cannot be used: `keystore` must be a map"},
  };
  for (const auto& c : cases) {
    ConductorProcess p(c.args, c.stdin_bytes);
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(), 1) << c.what;
    EXPECT_EQ(p.err().rfind(c.error, 0), 0u) << c.what << ": " << p.err();
  }
}

TEST(PassphraseLine, ReadsUpToTheLineEndAndLeavesTheRestUnread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "yelk\nmore";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // The writing end stays open: the read ends at the line's end, not at the input's.
  auto got = read_passphrase_line(fds[0]);
  ASSERT_TRUE(got) << got.error();
  const auto reading = got->read();
  EXPECT_EQ(std::string(reading.bytes().begin(), reading.bytes().end()), "yelk");
  char rest[8] = {};
  EXPECT_EQ(::read(fds[0], rest, sizeof rest), 4);
  EXPECT_EQ(std::string(rest, 4), "more");
  ::close(fds[1]);
  auto ended = read_passphrase_line(fds[0]);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "no passphrase on standard input");
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  const std::string long_line(5000, 'a');
  std::thread writer([&] { (void)::write(fds[1], long_line.data(), long_line.size()); ::close(fds[1]); });
  auto too_long = read_passphrase_line(fds[0]);
  writer.join();
  ::close(fds[0]);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "the passphrase line is too long");
}

}  // namespace
}  // namespace quillmesh_conductor_standin
