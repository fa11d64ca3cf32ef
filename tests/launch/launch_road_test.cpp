// The launch road of the real vintor-launcher, with the stand-in keystore and conductor as its
// child processes: a first start installs the app and opens the main window, later starts
// reuse what the first one made, the companions get the command lines, folders, environment
// and standard input they rely on, and each known failure stops the program with its error and
// status 101, leaving no companion behind.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qm_shell/process.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Generous: a stuck run fails the test instead of hanging it; never a speed check.
constexpr auto kBound = 120s;
constexpr std::string_view kIdentifier = "vintor.with-unique-identifier.in-reverse-domain-notation";
constexpr std::string_view kKeystore = "oriel-keystore-v0.3.0";
constexpr std::string_view kConductor = "quillmesh-v0.2.3-beta-rc.1";
constexpr std::string_view kLogFilter = "QM_LOG_FILTER";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = kBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Whether `pid` names a process that still runs (a zombie has ended).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// HOME and the XDG folders of one test, in a short temporary folder.
class Home {
 public:
  Home() {
    char dir[] = "/tmp/vl-XXXXXX";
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
  std::map<std::string, std::string> env(const std::string& run) const {
    return {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_STATE_HOME", (root_ / "state").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_RUNTIME_DIR", runtime().string()},
        {"QM_STANDIN_RECORD", record_file(run).string()},
        {"QM_STARTUP_TRACE", trace_file(run).string()},
    };
  }
  fs::path runtime() const { return root_ / "runtime"; }
  fs::path record_file(const std::string& run) const { return root_ / ("record-" + run + ".jsonl"); }
  fs::path trace_file(const std::string& run) const { return root_ / ("trace-" + run); }
  fs::path profile_dir() const { return root_ / "data" / kIdentifier / "0.0.0" / "work"; }
  fs::path keystore_dir() const { return profile_dir() / "keystore"; }
  fs::path conductor_dir() const { return profile_dir() / "conductor"; }
  fs::path log_file() const { return root_ / "state" / kIdentifier / "logs/0.0.0/work/vintor.log"; }
  fs::path settings_file() const { return root_ / "config" / kIdentifier / "settings.json"; }

  // What the companions of one run recorded, one JSON object per event.
  std::vector<json> records(const std::string& run) const {
    std::vector<json> out;
    std::ifstream in(record_file(run));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

 private:
  fs::path root_;
};

// One run of the launcher with the profile "work", its output collected as it comes.
class LauncherRun {
 public:
  LauncherRun(const Home& home, std::string name, const std::map<std::string, std::string>& extra_env = {})
      : home_(home), name_(std::move(name)), state_(std::make_shared<State>()) {
    auto cmd = qm::shell::Command::system(VINTOR_LAUNCHER);
    cmd.args({"--profile", "work"}).envs(home.env(name_)).envs(extra_env).current_dir(home.root());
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
  ~LauncherRun() {
    if (pid_ <= 0) return;
    if (!finished()) {
      // A test that failed half-way leaves no companion behind either.
      for (int pid : companion_pids()) ::kill(pid, SIGKILL);
      ::kill(pid_, SIGKILL);
    }
    wait_termination();
  }
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  int pid() const { return pid_; }
  qm::shell::Terminated wait_termination() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kBound, [&] { return state_->end.has_value(); });
    return state_->end.value_or(qm::shell::Terminated{});
  }
  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->end.has_value();
  }
  std::string err() const {
    std::lock_guard lock(state_->mutex);
    return state_->err;
  }
  std::string out() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
  }
  // True once the program marked `mark` (see QM_STARTUP_TRACE); false when it ended first.
  bool wait_for_mark(const std::string& mark) {
    const std::regex line("\\d+ " + mark + "\n");
    auto marked = [&] { return std::regex_search(read_file(home_.trace_file(name_)), line); };
    eventually([&] { return marked() || finished(); });
    return marked();
  }
  void terminate() const { ::kill(pid_, SIGTERM); }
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
  std::optional<json> admin_request(const std::string& name) const {
    for (const auto& r : records()) {
      if (r.value("admin_request", "") == name) return r;
    }
    return std::nullopt;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string out;
    std::string err;
    std::optional<qm::shell::Terminated> end;
  };
  const Home& home_;
  std::string name_;
  std::shared_ptr<State> state_;
  std::optional<qm::shell::Child> child_;
  int pid_ = -1;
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
  write_file(home.profile_dir() / ".networkSeed", "seed of this test");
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
    const std::string log = read_file(home.log_file());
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

struct FailureCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::function<void(const Home&)> prepare;
  std::string debug;
};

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (c.prepare) c.prepare(home);
    LauncherRun run(home, "failing", c.env);
    expect_stopped_with(run, c.debug);
    // What the launch logged stays, the reason with it.
    EXPECT_NE(read_file(home.log_file()).find("ERROR - Could not launch: " + c.debug + "\n"), std::string::npos);
  }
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
  run.terminate();
  EXPECT_EQ(run.wait_termination().code, 128 + SIGTERM);
  for (int pid : pids) EXPECT_FALSE(running(pid)) << pid;
  EXPECT_EQ(run.err(), "");
}

}  // namespace
