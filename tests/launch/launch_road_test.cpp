// The launch road of the real vintor-launcher, with the stand-in keystore and conductor as its
// child processes: a first start installs the app and opens the main window, later starts
// reuse what the first one made, the companions get the command lines, folders, environment
// and standard input they rely on, a first admin connection call that fails gets a second one,
// and each known failure stops the program with its error and status 101, leaving no companion
// behind.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qm_shell/process.hpp>
#include <vintor/testing/run.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vintor::testing::eventually;
using vintor::testing::kConductor;
using vintor::testing::kKeystore;
using vintor::testing::log_messages;
using vintor::testing::read_file;
using vintor::testing::running;
using vintor::testing::write_file;

constexpr std::string_view kLogFilter = "QM_LOG_FILTER";
// Every run here starts the profile "work".
const std::string kProfile = "work";

// HOME and the XDG folders of one test, with the files where each run's stand-ins record what
// they receive (QM_STANDIN_RECORD) and the program marks its start-up steps (QM_STARTUP_TRACE).
class Home : public vintor::testing::Home {
 public:
  std::map<std::string, std::string> run_env(const std::string& run) const {
    return {
        {"QM_STANDIN_RECORD", record_file(run).string()},
        {"QM_STARTUP_TRACE", trace_file(run).string()},
    };
  }
  fs::path record_file(const std::string& run) const { return root() / ("record-" + run + ".jsonl"); }
  fs::path trace_file(const std::string& run) const { return root() / ("trace-" + run); }
  fs::path keystore_dir() const { return profile_dir(kProfile) / "keystore"; }
  fs::path conductor_dir() const { return profile_dir(kProfile) / "conductor"; }

  // What the companions of one run recorded, one JSON object per event.
  std::vector<json> records(const std::string& run) const {
    std::vector<json> out;
    std::ifstream in(record_file(run));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

// The run's own variables with `extra` over them.
std::map<std::string, std::string> env_of_run(const Home& home, const std::string& run,
                                              std::map<std::string, std::string> extra) {
  extra.merge(home.run_env(run));
  return extra;
}

// One run of the launcher with the profile "work", its output collected as it comes.
class LauncherRun : public vintor::testing::Process {
 public:
  LauncherRun(const Home& home, std::string name, const std::map<std::string, std::string>& extra_env = {})
      : Process(home, {"--profile", kProfile}, vintor::testing::launcher_program(),
                env_of_run(home, name, extra_env)),
        home_(home),
        name_(std::move(name)) {}

  // True once the program marked `mark` (see QM_STARTUP_TRACE); false when it ended first.
  bool wait_for_mark(const std::string& mark) {
    const std::regex line("\\d+ " + mark + "\n");
    return wait_for([&] { return std::regex_search(read_file(home_.trace_file(name_)), line); });
  }
  std::vector<json> records() const { return home_.records(name_); }
  std::vector<int> companion_pids() const {
    std::vector<int> pids;
    for (const auto& r : records()) {
      const int pid = r.at("pid").get<int>();
      if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    return pids;
  }
  // The start record of each companion run, in order: program name and arguments.
  std::vector<json> starts() const {
    std::vector<json> out;
    for (const auto& r : records()) {
      if (r.contains("args")) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> admin_requests() const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.contains("admin_request")) out.push_back(r.at("admin_request").get<std::string>());
    }
    return out;
  }
  // The conductor's admin connections as it accepted them: "taken" or "turned away", with the
  // wall-clock time of each.
  std::vector<std::pair<std::string, std::int64_t>> admin_connections() const {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& r : records()) {
      if (r.contains("admin_connection")) {
        out.emplace_back(r.at("admin_connection").get<std::string>(), r.at("time_ns").get<std::int64_t>());
      }
    }
    return out;
  }
  std::optional<json> admin_request(const std::string& name) const {
    for (const auto& r : records()) {
      if (r.value("admin_request", "") == name) return r;
    }
    return std::nullopt;
  }

 private:
  const Home& home_;
  std::string name_;
};

// The launcher's windows that are on screen, as the X server knows them.
std::vector<std::string> visible_windows_of(int pid) {
  auto cmd = qm::shell::Command::system("xdotool");
  cmd.args({"search", "--onlyvisible", "--pid", std::to_string(pid)});
  auto out = cmd.output();
  std::vector<std::string> ids;
  if (!out) return ids;
  std::istringstream lines(out->stdout_text);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// Program and arguments of each start record.
std::vector<std::string> command_lines(const std::vector<json>& starts) {
  std::vector<std::string> out;
  for (const auto& s : starts) {
    std::string line = s.at("program").get<std::string>();
    for (const auto& a : s.at("args")) line += " " + a.get<std::string>();
    out.push_back(line);
  }
  return out;
}

json ambient(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? json(v) : json(nullptr);
}

// Brings the profile up and waits for its main window; the run stays up for the caller.
void expect_up(LauncherRun& run) {
  ASSERT_TRUE(run.wait_for_mark("main-window-built")) << run.err();
  EXPECT_TRUE(eventually([&] { return !visible_windows_of(run.pid()).empty(); })) << "no window on screen";
  EXPECT_FALSE(run.finished());
}

// Quits by SIGTERM through the event loop; its companions are stopped with it.
void expect_stopped_with_companions(LauncherRun& run) {
  const auto pids = run.companion_pids();
  run.terminate();
  EXPECT_EQ(run.wait_termination().code, 128 + SIGTERM);
  for (int pid : pids) EXPECT_TRUE(eventually([&] { return !running(pid); })) << pid;
  EXPECT_EQ(run.err(), "");
}

TEST(LaunchRoad, FirstStartInstallsLaterStartsReuse) {
  Home home;
  write_file(home.profile_dir(kProfile) / ".networkSeed", "seed of this test");
  const std::string keystore(kKeystore), conductor(kConductor);
  const fs::path config_file = home.conductor_dir() / "conductor-config.yaml";

  {
    LauncherRun first(home, "first");
    expect_up(first);
    const auto starts = first.starts();
    ASSERT_EQ(command_lines(starts),
              (std::vector<std::string>{keystore + " init -p", keystore + " server -p", keystore + " url",
                                        conductor + " -c " + config_file.string() + " -p"}));
    // The keystore runs in its folder (the server and the url run through the link, which the
    // working folder resolves to); only the init run gets no log filter of the launcher's.
    EXPECT_EQ(starts[0].at("cwd"), home.keystore_dir().string());
    EXPECT_EQ(starts[0].at("env"), json({{std::string(kLogFilter), ambient(kLogFilter)}}));
    EXPECT_EQ(starts[0].at("stdin_bytes"), 4);  // "yelk", nothing after it
    EXPECT_EQ(starts[1].at("cwd"), home.keystore_dir().string());
    EXPECT_EQ(starts[1].at("env"), json({{std::string(kLogFilter), "WARN"}}));
    EXPECT_EQ(starts[1].at("stdin_bytes"), 4);
    EXPECT_EQ(starts[2].at("cwd"), home.keystore_dir().string());
    EXPECT_EQ(starts[2].at("env"), json({{std::string(kLogFilter), "WARN"}}));
    EXPECT_FALSE(starts[2].contains("stdin_bytes"));
    // The conductor runs in the program's own working folder, gets both filters, and a
    // passphrase line whose input stays open.
    EXPECT_EQ(starts[3].at("cwd"), home.root().string());
    EXPECT_EQ(starts[3].at("env"), json({{std::string(kLogFilter), "WARN"}, {"ZOME_LOG", "WARN"}}));
    EXPECT_EQ(starts[3].at("stdin_bytes"), 4);
    EXPECT_EQ(starts[3].at("stdin_after_line"), "open");

    EXPECT_EQ(first.admin_requests(),
              (std::vector<std::string>{"list_app_interfaces", "attach_app_interface", "list_apps",
                                        "generate_agent_pub_key", "install_app", "enable_app"}));
    const auto install = first.admin_request("install_app").value();
    EXPECT_EQ(install.at("installed_app_id"), "vintor");
    EXPECT_EQ(install.at("network_seed"), "seed of this test");
    EXPECT_EQ(first.admin_request("enable_app").value().at("installed_app_id"), "vintor");
    EXPECT_TRUE(first.admin_request("attach_app_interface").value().at("port").is_number());

    // The keystore's URL line goes through a new link in the runtime folder; its folder is
    // the user's alone.
    const std::string config = read_file(home.keystore_dir() / "oriel-keystore-config.yaml");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(config, m, std::regex("connectionUrl: unix://(" + home.runtime().string() +
                                                       R"(/oriel\.[-_0-9a-zA-Z]{13})/socket\?k=[-_0-9a-zA-Z]+\n)")))
        << config;
    EXPECT_EQ(fs::read_symlink(m[1].str()), home.keystore_dir());
    struct stat st {};
    ASSERT_EQ(::stat(home.keystore_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The companions' output reaches the log with their prefixes.
    const std::string log = read_file(home.log_file(kProfile));
    for (const char* line : {"INFO - [ORIEL] oriel-keystore running\n", "INFO - Launched oriel-keystore\n",
                             "INFO - [QUILLMESH] Conductor ready.\n", "INFO - Launched quillmesh\n",
                             "INFO - LaunchQuillmeshProcessState::Success\n"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    expect_stopped_with_companions(first);
  }

  {
    // A later start: no init, the app found, the first app interface reused.
    LauncherRun later(home, "later");
    expect_up(later);
    EXPECT_EQ(command_lines(later.starts()),
              (std::vector<std::string>{keystore + " server -p", keystore + " url",
                                        conductor + " -c " + config_file.string() + " -p"}));
    EXPECT_EQ(later.admin_requests(), (std::vector<std::string>{"list_app_interfaces", "list_apps"}));
    expect_stopped_with_companions(later);
  }

  {
    // A keystore folder that went away is made anew; the conductor still holds the app.
    fs::remove_all(home.keystore_dir());
    LauncherRun renewed(home, "renewed");
    expect_up(renewed);
    EXPECT_EQ(command_lines(renewed.starts()),
              (std::vector<std::string>{keystore + " init -p", keystore + " server -p", keystore + " url",
                                        conductor + " -c " + config_file.string() + " -p"}));
    EXPECT_EQ(renewed.admin_requests(), (std::vector<std::string>{"list_app_interfaces", "list_apps"}));
    expect_stopped_with_companions(renewed);
  }
}

// Ends with status 101 and exactly this report, and no companion of the run still runs.
void expect_stopped_with(LauncherRun& run, const std::string& debug) {
  EXPECT_EQ(run.wait_termination().code, 101);
  EXPECT_EQ(run.err(), "vintor stopped: " + debug + "\n");
  EXPECT_EQ(run.out(), "");
  EXPECT_FALSE(run.companion_pids().empty());
  for (int pid : run.companion_pids()) EXPECT_FALSE(running(pid)) << pid;
}

TEST(LaunchRoad, WrongPassphrase) {
  Home home;
  {
    LauncherRun first(home, "first");
    expect_up(first);
    expect_stopped_with_companions(first);
  }
  write_file(home.settings_file(), R"({"keystore_passphrase": "not the one it was made with"})");
  LauncherRun wrong(home, "wrong");
  expect_stopped_with(wrong, "OrielKeystoreError(IncorrectPassword)");
  EXPECT_EQ(command_lines(wrong.starts()), (std::vector<std::string>{std::string(kKeystore) + " server -p"}));
}

// The longest passphrase the program takes reaches both companions whole: the keystore is made
// and opened with it, the conductor unlocks it, and the UI's zome call is signed.
TEST(LaunchRoad, TheLongestPassphraseReachesBothCompanions) {
  Home home;
  const std::size_t longest = 4096;
  write_file(home.settings_file(), R"({"keystore_passphrase": ")" + std::string(longest, 'p') + "\"}");
  for (const char* name : {"first", "later"}) {
    SCOPED_TRACE(name);
    LauncherRun run(home, name);
    expect_up(run);
    const auto starts = run.starts();
    ASSERT_FALSE(starts.empty());
    for (const auto& start : starts) {
      if (start.contains("stdin_bytes")) {
        EXPECT_EQ(start.at("stdin_bytes"), longest) << start.dump();
      }
    }
    EXPECT_TRUE(eventually([&] {
      return read_file(home.log_file(kProfile)).find("zome call signature verified") != std::string::npos;
    })) << read_file(home.log_file(kProfile));
    expect_stopped_with_companions(run);
    fs::remove(home.log_file(kProfile));
  }
}

struct FailureCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::function<void(const Home&)> prepare;
  std::string debug;
  // The admin requests the conductor received, when the case gets that far.
  std::vector<std::string> admin_requests = {};
};

// The wire error the stand-in conductor answers a request with when its switch names it.
std::string switched_wire_error(const std::string& request) {
  return "InternalError(\"the stand-in conductor fails `" + request + "` as its test switch asks\")";
}

TEST(LaunchRoad, FailuresStopTheProgramAndItsCompanions) {
  const FailureCase cases[] = {
      {"a conductor that ends without a word",
       {{"QUILLMESH_STANDIN_FAIL", "exit-before-ready"}},
       {},
       "LaunchQuillmeshError(ImpossibleError(\"LaunchQuillmeshProcessState still pending after launching the "
       "quillmesh process.\"))"},
      {"the admin port taken",
       {{"QUILLMESH_STANDIN_FAIL", "admin-port-taken"}},
       {},
       "LaunchQuillmeshError(CouldNotInitializeConductor(AddressAlreadyInUse(\"Could not initialize Conductor from "
       "configuration: Address already in use\")))"},
      {"a database that is not one",
       {},
       [](const Home& home) { write_file(home.conductor_dir() / "conductor-state.db", "not a database\n"); },
       "LaunchQuillmeshError(CouldNotInitializeConductor(SqliteError(\"DatabaseError(SqliteError(SqliteFailure(Error "
       "{ code: NotADatabase, extended_code: 26 }, Some(\\\"file is not a database\\\"))))\")))"},
      {"a keystore that ends before it is ready",
       {{"ORIEL_KEYSTORE_STANDIN_FAIL", "exit-before-ready"}},
       {},
       "OrielKeystoreError(OtherError(\"The keystore ended before it printed \\\"oriel-keystore init "
       "connection_url\\\"; see the log file for its output\"))"},
      // The launch's own requests: listing and attaching the app interface, then installing the app.
      {"listing the app interfaces fails",
       {{"QUILLMESH_STANDIN_FAIL", "request-error:list_app_interfaces"}},
       {},
       "LaunchQuillmeshError(CouldNotConnectToConductor(\"Could not list app interfaces: "
       "ExternalApiWireError(InternalError(\\\"the stand-in conductor fails `list_app_interfaces` as its test switch "
       "asks\\\"))\"))",
       {"list_app_interfaces"}},
      {"attaching the app interface fails: the client's error is dropped",
       {{"QUILLMESH_STANDIN_FAIL", "request-error:attach_app_interface"}},
       {},
       "LaunchQuillmeshError(CouldNotConnectToConductor(\"Could not attach app interface\"))",
       {"list_app_interfaces", "attach_app_interface"}},
      {"listing the apps fails",
       {{"QUILLMESH_STANDIN_FAIL", "request-error:list_apps"}},
       {},
       "ConductorApiError(ExternalApiWireError(" + switched_wire_error("list_apps") + "))",
       {"list_app_interfaces", "attach_app_interface", "list_apps"}},
      {"generating the agent key fails",
       {{"QUILLMESH_STANDIN_FAIL", "request-error:generate_agent_pub_key"}},
       {},
       "ConductorApiError(ExternalApiWireError(" + switched_wire_error("generate_agent_pub_key") + "))",
       {"list_app_interfaces", "attach_app_interface", "list_apps", "generate_agent_pub_key"}},
      {"install_app answered with a wire error: the app is not enabled",
       {{"QUILLMESH_STANDIN_FAIL", "request-error:install_app"}},
       {},
       "ConductorApiError(ExternalApiWireError(" + switched_wire_error("install_app") + "))",
       {"list_app_interfaces", "attach_app_interface", "list_apps", "generate_agent_pub_key", "install_app"}},
      {"enabling the app fails",
       {{"QUILLMESH_STANDIN_FAIL", "request-error:enable_app"}},
       {},
       "ConductorApiError(ExternalApiWireError(" + switched_wire_error("enable_app") + "))",
       {"list_app_interfaces", "attach_app_interface", "list_apps", "generate_agent_pub_key", "install_app",
        "enable_app"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (c.prepare) c.prepare(home);
    LauncherRun run(home, "failing", c.env);
    expect_stopped_with(run, c.debug);
    // What the launch logged stays, the reason with it.
    EXPECT_NE(read_file(home.log_file(kProfile)).find("ERROR - Could not launch: " + c.debug + "\n"), std::string::npos);
    if (!c.admin_requests.empty()) {
      EXPECT_EQ(run.admin_requests(), c.admin_requests);
    }
  }
}

// The line the launch logs when its first admin connection call fails.
const std::string kAdminRetryLine =
    "[QUILLMESH] Could not connect to the AdminWebsocket. Starting another attempt in 5 seconds.";

// The admin client's own six attempts of one call are 1, 2, 4, 8 and 16 s apart; the launch
// waits 5 s more before its second call.
constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::int64_t kClientPausesNs = 31 * kSecondNs;
constexpr std::int64_t kLaunchPauseNs = 5 * kSecondNs;

// The conductor turns the launcher's first call away (all six of its attempts): one Error line,
// a second call 5 s later that gets through, and a start like any first one.
TEST(LaunchRoad, AdminInterfaceReachedAtTheSecondCall) {
  Home home;
  LauncherRun run(home, "late", {{"QUILLMESH_STANDIN_FAIL", "admin-unreachable-at-first"}});
  expect_up(run);
  EXPECT_EQ(log_messages(home.log_file(kProfile), "ERROR"), std::vector<std::string>{kAdminRetryLine});

  const auto connections = run.admin_connections();
  std::vector<std::string> kinds;
  for (const auto& [kind, time] : connections) kinds.push_back(kind);
  ASSERT_EQ(kinds, (std::vector<std::string>{"turned away", "turned away", "turned away", "turned away", "turned away",
                                             "turned away", "taken"}));
  EXPECT_GE(connections[5].second - connections[0].second, kClientPausesNs);
  EXPECT_GE(connections[6].second - connections[5].second, kLaunchPauseNs);
  EXPECT_EQ(run.admin_requests(),
            (std::vector<std::string>{"list_app_interfaces", "attach_app_interface", "list_apps",
                                      "generate_agent_pub_key", "install_app", "enable_app"}));
  expect_stopped_with_companions(run);
}

// Nothing answers on the admin port: both calls fail, each after the client's own attempts, and
// the error holds the second failure's text.
TEST(LaunchRoad, AdminInterfaceNeverReached) {
  Home home;
  LauncherRun run(home, "unreachable", {{"QUILLMESH_STANDIN_FAIL", "admin-unreachable"}});
  const std::string debug = "LaunchQuillmeshError(CouldNotConnectToConductor(\"Connection refused (os error 111)\"))";
  expect_stopped_with(run, debug);
  const auto ended = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(log_messages(home.log_file(kProfile), "ERROR"),
            (std::vector<std::string>{kAdminRetryLine, "Could not launch: " + debug}));
  EXPECT_TRUE(run.admin_connections().empty());
  EXPECT_TRUE(run.admin_requests().empty());
  const auto starts = run.starts();
  ASSERT_FALSE(starts.empty());
  ASSERT_EQ(starts.back().at("program"), kConductor);
  EXPECT_GE(ended - starts.back().at("time_ns").get<std::int64_t>(), 2 * kClientPausesNs + kLaunchPauseNs);
}

// An app "vintor" that the user disabled stays as it is: the installation is skipped, enabling
// included.
TEST(LaunchRoad, ADisabledAppIsNotEnabledAgain) {
  Home home;
  {
    LauncherRun first(home, "first");
    expect_up(first);
    expect_stopped_with_companions(first);
  }
  LauncherRun later(home, "disabled", {{"QUILLMESH_STANDIN_FAIL", "apps-disabled"}});
  expect_up(later);
  EXPECT_EQ(later.admin_requests(), (std::vector<std::string>{"list_app_interfaces", "list_apps"}));
  expect_stopped_with_companions(later);
}

// A stop signal while the launch still waits ends the program as the signal would, and takes
// the companions started so far with it.
TEST(LaunchRoad, StopSignalDuringTheLaunch) {
  Home home;
  LauncherRun run(home, "stopped", {{"QUILLMESH_STANDIN_FAIL", "hang"}});
  ASSERT_TRUE(eventually([&] {
    const auto starts = run.starts();
    return run.finished() || (!starts.empty() && starts.back().at("program") == kConductor);
  }));
  ASSERT_FALSE(run.finished()) << run.err();
  const auto pids = run.companion_pids();
  EXPECT_EQ(vintor::testing::keystore_links(home).size(), 1u);
  run.terminate();
  EXPECT_EQ(run.wait_termination().code, 128 + SIGTERM);
  for (int pid : pids) EXPECT_FALSE(running(pid)) << pid;
  EXPECT_EQ(run.err(), "");
  // The keystore's link went with it.
  EXPECT_TRUE(vintor::testing::keystore_links(home).empty());
}

}  // namespace
