// The launch's pieces below the program: the keystore configuration's URL line, the temporary
// link, the companions' environments and arguments, the conductor configuration, the watches
// of the companions' output (fed with events), what a start does for the app it finds listed,
// and the keystore stage with the real stand-in keystore as a child process.
#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <qm_common/log_filter.hpp>
#include <qm_common/queue.hpp>
#include <qm_common/runtime.hpp>
#include <qm_common/task.hpp>
#include <vintor/testing/files.hpp>
#include <vintor/testing/scoped.hpp>

#include "conductor.hpp"
#include "launch.hpp"
#include "keystore.hpp"
#include "quillmesh_conductor_api/app_interface.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_types/app_bundle.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {

// Lets gtest print AppSetup values by name in failure messages. The names are indexed by the
// enum's underlying value, so their order must match the declaration order of AppSetup.
void PrintTo(AppSetup setup, std::ostream* os) {
  constexpr const char* kNames[] = {"Install", "Enable", "Nothing"};
  *os << kNames[static_cast<std::size_t>(setup)];
}

namespace {

namespace fs = std::filesystem;
namespace qa = qm::async;
using qm::shell::CommandEvent;
using qm::shell::StderrLine;
using qm::shell::StdoutLine;
using qm::shell::Terminated;
using vintor::testing::EnvVar;
using vintor::testing::read_file;
using vintor::testing::TempDir;
using vintor::testing::write_file;

// ----- the keystore configuration's URL line -----

const std::string kQuery = "k=mTey5hrtdfEb_tqi6Yl2MFN7x4ZDTDjOMJHMobq3oHE";
// An old URL in the form the keystore's configuration holds, with a socket path and the query that
// every rewrite must carry over unchanged.
const std::string kOldUrl = "unix:///home/u/.local/share/keystore/socket?" + kQuery;

struct RewriteCase {
  const char* name;
  std::string text;
  fs::path link;
  std::string expected;  // the rewritten text, or "ERR " and the error's debug form
};

TEST(KeystoreConfig, ConnectionUrlLineRewritten) {
  // The expected replacement line. It takes the query from kQuery, which in the two-line case
  // shows that the last URL wins over "k=first".
  const std::string line = "connectionUrl: unix:///run/user/1/oriel.abc/socket?" + kQuery + "\n";
  const RewriteCase cases[] = {
      {"only the URL line changes, and loses its carriage return",
       "a: 1\r\nconnectionUrl: " + kOldUrl + "\r\nb: 2\r\n", "/run/user/1/oriel.abc", "a: 1\r\n" + line + "b: 2\r\n"},
      {"a last line without a line end gets one", "a: 1\nconnectionUrl: " + kOldUrl, "/run/user/1/oriel.abc",
       "a: 1\n" + line},
      {"the line as the keystore writes it", "connectionUrl: " + kOldUrl + "\n", "/run/user/1/oriel.abc", line},
      {"two URL lines: both replaced, from the last socket of the two",
       "connectionUrl: unix:///x/socket?k=first\nconnectionUrl: " + kOldUrl + "\n", "/run/user/1/oriel.abc",
       line + line},
      {"the key anywhere in a line", "  # connectionUrl: " + kOldUrl + "\n", "/run/user/1/oriel.abc", line},
      {"a space in the link path is percent-encoded", "connectionUrl: " + kOldUrl + "\n", "/tmp/my dir/oriel.abc",
       "connectionUrl: unix:///tmp/my%20dir/oriel.abc/socket?" + kQuery + "\n"},
      {"characters that would end the path are escaped", "connectionUrl: " + kOldUrl + "\n", "/tmp/a?b#c%d/oriel.abc",
       "connectionUrl: unix:///tmp/a%3Fb%23c%25d/oriel.abc/socket?" + kQuery + "\n"},
      {"an earlier link is replaced by the new one",
       "connectionUrl: unix:///run/user/1/oriel.old/socket?" + kQuery + "\n", "/run/user/1/oriel.abc", line},
      {"no socket in the URL line", "connectionUrl: unix:///x/sock?k=1\n", "/run/user/1/oriel.abc",
       "ERR OtherError(\"No connectionUrl with a socket in oriel-keystore-config.yaml\")"},
      {"no URL line at all", "a: 1\n", "/run/user/1/oriel.abc",
       "ERR OtherError(\"No connectionUrl with a socket in oriel-keystore-config.yaml\")"},
      {"a link path that makes no URL", "connectionUrl: " + kOldUrl + "\n", "[",
       "ERR OtherError(\"Failed to parse URL for symlink oriel path: " +
           qm::url::Url::parse("unix://[/socket?" + kQuery).error().message + "\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ternary turns either outcome into one string, so success and error cases share the
    // expected column.
    auto out = rewrite_keystore_config(c.text, c.link);
    EXPECT_EQ(out ? *out : "ERR " + out.error().debug(), c.expected);
  }
}

// ----- the temporary link -----

TEST(TemporaryLink, RandomIdsFromTheAlphabet) {
  // Each id must be 13 characters drawn only from kLinkIdAlphabet. The set of 200 shows no
  // repeated id across these draws.
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_link_id();
    ASSERT_EQ(id.size(), 13u);
    EXPECT_EQ(id.find_first_not_of(kLinkIdAlphabet), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
}

// temporary_link_folder uses XDG_RUNTIME_DIR only when it is set and absolute. An empty, relative
// or unset value falls back to the system temporary folder.
TEST(TemporaryLink, InTheRuntimeFolderWhenThereIsOne) {
  const fs::path tmp = fs::temp_directory_path();
  const std::pair<const char*, fs::path> cases[] = {
      {"/run/user/1000", "/run/user/1000"},
      {"", tmp},
      {"relative/runtime", tmp},
  };
  for (const auto& [runtime, expected] : cases) {
    SCOPED_TRACE(runtime);
    EnvVar var("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(temporary_link_folder(), expected);
  }
  EnvVar unset("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(temporary_link_folder(), tmp);
}

// ----- a companion's last error line -----

TEST(LastErrorLine, JoinedToTheErrorText) {
  // The two-byte "é" straddles the cut, so the result keeps only the 999 x's and never half a
  // character.
  const std::string long_line = std::string(999, 'x') + "\xC3\xA9" + "rest";  // "é" across the cut
  const struct {
    const char* name;
    std::string text, line, expected;
  } cases[] = {
      {"nothing said", "It ended; see the log", "", "It ended; see the log"},
      {"a text without a full stop", "It ended; see the log", "the cause", "It ended; see the log. Its last error line: the cause"},
      {"a text with one", "It ended.", "the cause", "It ended. Its last error line: the cause"},
      {"a long line is cut, never inside a character", "It ended.", long_line,
       "It ended. Its last error line: " + std::string(999, 'x') + "..."},
  };
  // with_last_error_line leaves the text alone for an empty line. Otherwise it adds a full stop
  // when the text lacks one, then " Its last error line: " and the line. A long line is cut and
  // ends in "...".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_last_error_line(c.text, c.line), c.expected);
  }
}

// ----- the companions' command lines -----

TEST(Companions, EnvironmentsAndArguments) {
  // Both environments set the shared log-filter variable to the level's upper-case name. The
  // conductor's also sets ZOME_LOG to the same value. The conductor is started with "-c", the
  // configuration path, and "-p".
  const std::string filter(qm::log::kLogFilterEnvVar);
  using Env = std::map<std::string, std::string>;
  EXPECT_EQ(companion_log_environment(qm::log::Level::Warn), (Env{{filter, "WARN"}}));
  EXPECT_EQ(conductor_environment(qm::log::Level::Warn), (Env{{filter, "WARN"}, {"ZOME_LOG", "WARN"}}));
  EXPECT_EQ(kZomeLogEnvVar.size(), 8u);
  EXPECT_EQ(conductor_arguments("/data/work/conductor/conductor-config.yaml"),
            (std::vector<std::string>{"-c", "/data/work/conductor/conductor-config.yaml", "-p"}));
}

TEST(Companions, UnusedPortsCanBeListenedOn) {
  // pick_unused_port returns a nonzero port, or an error that can be streamed into the failure
  // message.
  auto port = pick_unused_port();
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, 0);
}

// ----- the conductor configuration -----

TEST(ConductorConfig, ValuesChosenByTheLaunch) {
  TempDir dir;
  EnvVar data("XDG_DATA_HOME", (dir.path() / "data").c_str());
  EnvVar state("XDG_STATE_HOME", (dir.path() / "state").c_str());
  // The local fs names the profile, yet fs:: below still finds the namespace alias, because lookup
  // before "::" considers only namespaces and types.
  auto fs = AppFileSystem::create(kBundleIdentifier, kVersion, "work").value();
  const auto url = qm::url::Url::parse("unix:///run/user/1/oriel.abc/socket?" + kQuery).value();

  const auto config = conductor_config(fs, url, 4321);
  EXPECT_FALSE(config.tracing_override);
  EXPECT_EQ(config.environment_path, fs.conductor_dir());
  ASSERT_TRUE(std::holds_alternative<quillmesh_conductor_api::keystore::OrielServer>(config.keystore));
  EXPECT_EQ(std::get<quillmesh_conductor_api::keystore::OrielServer>(config.keystore).connection_url.as_str(),
            url.as_str());
  EXPECT_FALSE(config.dpki);
  ASSERT_TRUE(config.admin_interfaces);
  ASSERT_EQ(config.admin_interfaces->size(), 1u);
  EXPECT_EQ(config.admin_interfaces->front().driver,
            quillmesh_conductor_api::AdminInterfaceTransport{quillmesh_conductor_api::admin_transport::Websocket{4321}});
  ASSERT_TRUE(config.network);
  ASSERT_TRUE(config.network->bootstrap_service);
  EXPECT_EQ(config.network->bootstrap_service->scheme(), "https");
  ASSERT_EQ(config.network->transport_pool.size(), 1u);
  const auto* webrtc = std::get_if<quillmesh_conductor_api::transport::WebRtc>(&config.network->transport_pool[0]);
  ASSERT_NE(webrtc, nullptr);
  EXPECT_EQ(webrtc->signal_url.scheme(), "wss");
  EXPECT_EQ(config.network->network_type, quillmesh_conductor_api::NetworkMode::QuicBootstrap);
  EXPECT_EQ(config.db_sync_strategy, quillmesh_conductor_api::DatabaseSyncMode::Fast);

  // Written whole at every start, with a new port each time.
  fs::create_directories(fs.conductor_dir());
  // An older file far longer than any configuration. If the write only overwrote it in place, its
  // tail would survive and the comparison below would fail.
  write_file(fs.conductor_dir() / kConductorConfigFile, "an older file that is much longer than any configuration" +
                                                            std::string(20000, '#'));
  auto first = write_conductor_config(fs, url);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(first->file, fs.conductor_dir() / "conductor-config.yaml");
  // The file holds exactly the YAML of conductor_config for the port that write_conductor_config
  // picked and returned.
  EXPECT_EQ(read_file(first->file), quillmesh_conductor_api::to_yaml_string(conductor_config(fs, url, first->admin_port)).value());
  auto second = write_conductor_config(fs, url);
  ASSERT_TRUE(second);
  // A second write picks a new port, so each start gets a port of its own.
  EXPECT_NE(second->admin_port, first->admin_port);
  EXPECT_EQ(read_file(second->file), quillmesh_conductor_api::to_yaml_string(conductor_config(fs, url, second->admin_port)).value());
  // No file with a .tmp extension is left in the conductor folder after the writes.
  for (const auto& entry : fs::directory_iterator(fs.conductor_dir())) EXPECT_NE(entry.path().extension(), ".tmp");
}

// ----- watching the conductor's output -----

std::string state_text(const LaunchQuillmeshProcessState& state) {
  if (std::holds_alternative<Pending>(state)) return "Pending";
  if (std::holds_alternative<Success>(state)) return "Success";
  return std::get<InitializeConductorError>(state).debug();
}

struct WatchCase {
  const char* name;
  std::vector<CommandEvent> events;
  std::size_t ends_after;  // events taken when the watch ended (all of them when it did not)
  std::string state;
};

// take() returns true when the watch has ended. Readiness counts only as "Conductor ready." on
// standard output, anywhere in the line. An address clash counts only within the full
// initialisation text. The database mark counts only after a panic marker and gives SqliteError. A
// conductor that simply ends leaves the state Pending.
TEST(ConductorOutputWatch, OutcomesOfTheOutput) {
  // The length pins the exact mark text the watch searches for.
  EXPECT_EQ(kNotADatabaseMark.size(), 122u);
  const std::string db(kNotADatabaseMark);
  const std::string in_use = "Could not initialize Conductor from configuration: InterfaceError(WebsocketError(Io(Os "
                             "{ code: 98, kind: AddrInUse, message: \"Address already in use\" })))";
  // SqliteError carries the mark in its debug-quoted form.
  const std::string sqlite = "SqliteError(" + quillmesh_serialized_bytes::debug_str(db) + ")";
  // The outcome when the output ends after a panic without the database mark.
  const std::string unknown = "UnknownError(\"Unknown error when trying to initialize conductor. See log file for details.\")";
  const Terminated ended{1, std::nullopt};
  const WatchCase cases[] = {
      {"ready on standard output, inside a longer line", {StdoutLine{"x Conductor ready. y"}, StdoutLine{"more"}}, 1,
       "Success"},
      {"ready on standard error is not readiness", {StderrLine{"Conductor ready."}, ended}, 2, "Pending"},
      {"the address text alone is no interface failure", {StderrLine{"Address already in use"}, ended}, 2, "Pending"},
      {"the interface failure", {StderrLine{"noise"}, StderrLine{in_use}, StdoutLine{"Conductor ready."}}, 2,
       "AddressAlreadyInUse(\"Could not initialize Conductor from configuration: Address already in use\")"},
      {"the database text before any panic is only logged", {StderrLine{db}, ended}, 2, "Pending"},
      {"the database text after a panic",
       {StderrLine{db}, StderrLine{"Well, this is embarrassing."}, StderrLine{"FATAL PANIC: " + db}}, 3, sqlite},
      {"a panic marker and the database text in one line", {StderrLine{"FATAL PANIC PanicInfo: " + db}}, 1, sqlite},
      {"the panic's end, then readiness",
       {StderrLine{"FATAL PANIC PanicInfo: x"}, StderrLine{"Thank you kindly!"}, StdoutLine{"Conductor ready."}}, 3,
       "Success"},
      {"the panic's end, then the end of the output",
       {StderrLine{"Well, this is embarrassing."}, StderrLine{"Thank you kindly!"}, ended}, 3, unknown},
      {"the panic's end without a panic", {StderrLine{"Thank you kindly!"}, ended}, 2, "Pending"},
      {"a conductor that ends without a word", {ended}, 1, "Pending"},
      {"readiness on standard output holds only there", {qm::shell::ReaderError{"Conductor ready."}, ended}, 2, "Pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConductorOutputWatch watch;
    // taken counts the events handed to the watch, including the one that ended it, so ends_after
    // shows where the watch stopped.
    std::size_t taken = 0;
    for (const auto& event : c.events) {
      ++taken;
      if (watch.take(event)) break;
    }
    EXPECT_EQ(taken, c.ends_after);
    EXPECT_EQ(state_text(watch.state()), c.state);
  }
}

// last_error_line keeps the most recent standard-error line. Later standard-output lines and the
// process end do not replace it, and none of these events ends the watch.
TEST(ConductorOutputWatch, KeepsTheLastErrorLine) {
  ConductorOutputWatch watch;
  EXPECT_EQ(watch.last_error_line(), "");
  for (const CommandEvent& e : std::vector<CommandEvent>{StderrLine{"first"}, StderrLine{"no keystore at unix:///x"},
                                                         StdoutLine{"later output"}, Terminated{1, std::nullopt}}) {
    EXPECT_FALSE(watch.take(e));
  }
  EXPECT_EQ(watch.last_error_line(), "no keystore at unix:///x");
}

// ----- waiting for the keystore -----

struct KeystoreWaitCase {
  const char* name;
  std::vector<CommandEvent> events;
  std::string outcome;  // "ok", or the error's debug form
};

// wait_for_keystore succeeds once standard output contains the awaited text. A standard-error line
// containing the InternalSodium text gives IncorrectPassword, even if readiness follows. Other
// standard-error lines are only logged. An end of output before readiness gives OtherError, with
// the last error line joined in when there is one.
TEST(KeystoreWait, OutcomesOfTheOutput) {
  const std::string ended = "OtherError(\"The keystore ended before it printed \\\"oriel-keystore running\\\"; see the "
                            "log file for its output\")";
  const KeystoreWaitCase cases[] = {
      {"the awaited text between other words", {StdoutLine{"x oriel-keystore running y"}}, "ok"},
      {"the awaited text on standard error does not count",
       {StderrLine{"oriel-keystore running"}, Terminated{0, std::nullopt}},
       "OtherError(\"The keystore ended before it printed \\\"oriel-keystore running\\\"; see the log file for its "
       "output. Its last error line: oriel-keystore running\")"},
      {"a wrong passphrase, whatever else the line says",
       {StdoutLine{"starting"}, StderrLine{"oriel-keystore: InternalSodium: no"}, StdoutLine{"oriel-keystore running"}},
       "IncorrectPassword"},
      {"other standard-error lines are only logged",
       {StderrLine{"a warning"}, StdoutLine{"oriel-keystore running"}}, "ok"},
      {"a keystore that ends before it is ready", {Terminated{3, std::nullopt}}, ended},
      {"a keystore that complains, then ends",
       {StderrLine{"a warning"}, StderrLine{"oriel-keystore: cannot listen"}, StdoutLine{"bye"}, Terminated{1, std::nullopt}},
       "OtherError(\"The keystore ended before it printed \\\"oriel-keystore running\\\"; see the log file for its "
       "output. Its last error line: oriel-keystore: cannot listen\")"},
      {"a keystore whose output simply ends", {}, ended},
  };
  // A one-thread runtime; block_on drives each wait to completion on it.
  qa::Runtime rt(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All events are queued before the wait starts.
    auto [tx, rx] = qa::unbounded_channel<CommandEvent>();
    for (const auto& e : c.events) ASSERT_TRUE(tx.try_send(e));
    {
      // Moving the sender into this block and dropping it closes the channel. The case without
      // events depends on this to end the wait instead of waiting forever.
      auto gone = std::move(tx);  // the reader thread's end: no more events
    }
    auto out = qa::block_on(rt.executor(), wait_for_keystore(rx, kKeystoreRunning));
    EXPECT_EQ(out ? "ok" : out.error().debug(), c.outcome);
  }
}

// ----- the embedded bundle -----

TEST(EmbeddedBundle, IsTheBuildsBundle) {
  // The embedded bytes must equal the bundle file named by QM_VINTOR_BUNDLE and must decode to a
  // manifest named "vintor".
  const auto bundle = embedded_app_bundle();
  ASSERT_FALSE(bundle.empty());
  const std::string file = read_file(QM_VINTOR_BUNDLE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bundle.data()), bundle.size()), file);
  auto decoded = quillmesh_types::AppBundle::decode(bundle);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->bundle.manifest.v1().name, "vintor");
}

// ----- what a start does for the app -----

TEST(AppSetup, FromTheAppsTheConductorLists) {
  namespace capi = quillmesh_conductor_api;
  namespace qt = quillmesh_types;
  // Builds an AppInfo carrying only an installed id and a status.
  const auto app = [](std::string id, capi::AppInfoStatus status) {
    capi::AppInfo info;
    info.installed_app_id = std::move(id);
    info.status = std::move(status);
    return info;
  };
  // Wraps a reason into a Disabled status.
  const auto disabled = [](qt::DisabledAppReason reason) { return capi::AppInfoStatus{capi::StatusDisabled{reason}}; };
  const capi::AppInfoStatus running{capi::StatusRunning{}};
  const capi::AppInfoStatus never_started = disabled(qt::NeverStarted{});
  const struct {
    const char* name;
    std::vector<capi::AppInfo> apps;
    AppSetup expected;
  } cases[] = {
      {"no app", {}, AppSetup::Install},
      {"only other apps, one of them never started",
       {app("other", running), app("other2", never_started)},
       AppSetup::Install},
      {"an id that differs in case only", {app("Vintor", running)}, AppSetup::Install},
      {"running", {app("vintor", running)}, AppSetup::Nothing},
      {"installed by a start that ended before enabling it", {app("vintor", never_started)}, AppSetup::Enable},
      {"never started, among other apps", {app("other", running), app("vintor", never_started)}, AppSetup::Enable},
      {"disabled by the user", {app("vintor", disabled(qt::ByUser{}))}, AppSetup::Nothing},
      {"disabled by an error", {app("vintor", disabled(qt::ReasonError{"a zome failed"}))}, AppSetup::Nothing},
      {"paused by an error",
       {app("vintor", capi::AppInfoStatus{capi::StatusPaused{qt::ReasonError{"no network"}}})},
       AppSetup::Nothing},
  };
  // app_setup_needed matches the id exactly, so case matters. No match gives Install. Disabled
  // with NeverStarted gives Enable. Running, disabled for any other reason, or paused gives
  // Nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app_setup_needed(c.apps, "vintor"), c.expected);
  }
}

// ----- the keystore stage with the real stand-in keystore -----

std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path());
  return out;
}

// A profile in a folder of its own, its temporary link in a runtime folder of its own.
class KeystoreStage : public ::testing::Test {
 protected:
  // Each test gets its own data, state and runtime folders inside dir_, with
  // ORIEL_KEYSTORE_STANDIN_FAIL unset. dir_ is declared first, so its path already exists when
  // these initializers run.
  KeystoreStage()
      : data_("XDG_DATA_HOME", (dir_.path() / "data").c_str()),
        state_("XDG_STATE_HOME", (dir_.path() / "state").c_str()),
        runtime_("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str()),
        fail_("ORIEL_KEYSTORE_STANDIN_FAIL", nullptr) {
    fs::create_directories(dir_.path() / "run");
    // The runtime folder is created with owner-only permissions before any link is placed in it.
    fs::permissions(dir_.path() / "run", fs::perms::owner_all);
  }
  // The destructor stops any child processes still running, waiting up to 10 seconds, then removes
  // the run's link. A test that fails midway leaves no keystore or link behind for the next one.
  ~KeystoreStage() override {
    qm::shell::kill_all_children();
    (void)qm::shell::wait_for_children(std::chrono::seconds(10));
    remove_keystore_link();
  }
  // The profile is recomputed from the fixture's environment on each call.
  AppFileSystem profile() const { return AppFileSystem::create(kBundleIdentifier, kVersion, "work").value(); }

  TempDir dir_;
  EnvVar data_, state_, runtime_, fail_;
  qa::Runtime rt_{2};
};

TEST_F(KeystoreStage, InitialisedStartedThroughTheLinkAndAskedForItsUrl) {
  const AppFileSystem fs = profile();
  // The keystore folder must exist before initialize_keystore can write into it.
  ASSERT_TRUE(create_private_dirs(fs.keystore_dir()));
  EXPECT_FALSE(fs.keystore_initialized());
  auto init = qa::block_on(rt_.executor(), initialize_keystore(fs, "yelk"));
  ASSERT_TRUE(init) << init.error().debug();
  EXPECT_TRUE(fs.keystore_initialized());

  // The launch returns the URL the keystore reports once it is running.
  auto url = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "yelk"));
  ASSERT_TRUE(url) << url.error().debug();

  // One new link in the runtime folder, to the keystore folder; the configuration's line and the
  // URL the keystore gives back both go through it.
  const auto links = entries_of(dir_.path() / "run");
  ASSERT_EQ(links.size(), 1u);
  const fs::path link = links[0];
  // The link's name is "oriel." followed by a 13-character id of the link alphabet.
  EXPECT_TRUE(std::regex_match(link.filename().string(), std::regex(R"(oriel\.[-_0-9a-zA-Z]{13})"))) << link;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs.keystore_dir());
  const std::string config = read_file(fs.keystore_dir() / kKeystoreConfigFile);
  EXPECT_EQ(config, "connectionUrl: " + url->as_str() + "\n");
  // The URL's file path is the socket inside the link, not inside the keystore folder.
  EXPECT_EQ(url->to_file_path().value_or(""), (link / "socket").string());
  for (const auto& entry : fs::directory_iterator(fs.keystore_dir())) EXPECT_NE(entry.path().extension(), ".tmp");

  // A later start after a run that could not clean up (its keystore killed, its link left):
  // the old link goes, a link of its own takes its place and the line points at it.
  qm::shell::kill_all_children();
  ASSERT_TRUE(qm::shell::wait_for_children(std::chrono::seconds(10)));
  auto again = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "yelk"));
  ASSERT_TRUE(again) << again.error().debug();
  const auto later = entries_of(dir_.path() / "run");
  ASSERT_EQ(later.size(), 1u);
  // The leftover link was removed and a new one with a different id took its place, so exactly one
  // entry remains.
  EXPECT_NE(later[0], link);
  EXPECT_EQ(read_file(fs.keystore_dir() / kKeystoreConfigFile), "connectionUrl: " + again->as_str() + "\n");
  EXPECT_EQ(again->to_file_path().value_or(""), (later[0] / "socket").string());

  // Once the companions are stopped, the run's link goes with them.
  qm::shell::kill_all_children();
  ASSERT_TRUE(qm::shell::wait_for_children(std::chrono::seconds(10)));
  // remove_keystore_link removes the link this run made.
  remove_keystore_link();
  EXPECT_TRUE(entries_of(dir_.path() / "run").empty());
  remove_keystore_link();  // nothing left to remove: no harm
}

// Links that earlier runs left: only ours, pointing at this profile's keystore folder, go; and
// none while a keystore of this profile still listens.
TEST_F(KeystoreStage, StaleLinksOfThisProfileOnly) {
  const AppFileSystem fs = profile();
  ASSERT_TRUE(create_private_dirs(fs.keystore_dir()));
  ASSERT_TRUE(qa::block_on(rt_.executor(), initialize_keystore(fs, "yelk")));
  const fs::path run = dir_.path() / "run";
  const fs::path other_profile = dir_.path() / "data" / "other" / "keystore";
  fs::create_directories(other_profile);
  // Matches the name form of a link id and points at this profile's keystore folder, so the launch
  // removes it.
  fs::create_directory_symlink(fs.keystore_dir(), run / "oriel.stale_0123456");
  fs::create_directory_symlink(fs.keystore_dir(), run / "oriel.short");            // not a name of ours
  fs::create_directory_symlink(fs.keystore_dir(), run / "oriel.n0t+0urs!char");    // nor this
  fs::create_directory_symlink(fs.keystore_dir(), run / "keep.abcdefghijklm");
  fs::create_directory_symlink(other_profile, run / "oriel.OtherProfile1");       // another profile's
  write_file(run / "oriel.aFileNotALink", "");
  // Counts everything except the one stale link the launch is expected to remove.
  const auto kept = entries_of(run).size() - 1;

  auto url = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "yelk"));
  ASSERT_TRUE(url) << url.error().debug();
  EXPECT_FALSE(fs::exists(fs::symlink_status(run / "oriel.stale_0123456")));
  // The other entries stay and the launch's own link is added.
  EXPECT_EQ(entries_of(run).size(), kept + 1);  // the others, and the new link

  // With this profile's keystore running, a link to its folder is left alone: it may be the one
  // the running keystore was started through.
  fs::create_directory_symlink(fs.keystore_dir(), run / "oriel.Running012345");
  // The keystore started above is still running, so the link to its folder is kept.
  remove_stale_keystore_links(run, fs.keystore_dir());
  EXPECT_TRUE(fs::is_symlink(run / "oriel.Running012345"));

  qm::shell::kill_all_children();
  ASSERT_TRUE(qm::shell::wait_for_children(std::chrono::seconds(10)));
  // With no keystore of this profile running any more, the same call removes the link.
  remove_stale_keystore_links(run, fs.keystore_dir());
  EXPECT_FALSE(fs::exists(fs::symlink_status(run / "oriel.Running012345")));
  // Removing the run's own link leaves only the entries that were never ours to touch.
  remove_keystore_link();
  EXPECT_EQ(entries_of(run).size(), kept);
  for (const char* name : {"oriel.short", "oriel.n0t+0urs!char", "keep.abcdefghijklm", "oriel.OtherProfile1",
                           "oriel.aFileNotALink"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(run / name))) << name;
  }
}

TEST_F(KeystoreStage, FailuresOfTheKeystore) {
  const AppFileSystem fs = profile();
  ASSERT_TRUE(create_private_dirs(fs.keystore_dir()));
  ASSERT_TRUE(qa::block_on(rt_.executor(), initialize_keystore(fs, "yelk")));

  // A wrong passphrase, as the server reports it.
  auto wrong = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "not yelk"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().debug(), "IncorrectPassword");

  // A server that ends before it runs: the wait ends with it.
  {
    // This variable makes the keystore process end before it is ready; the error has no last error
    // line because nothing came on standard error.
    EnvVar fail("ORIEL_KEYSTORE_STANDIN_FAIL", "exit-before-ready");
    auto gone = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "yelk"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().debug(),
              "OtherError(\"The keystore ended before it printed \\\"oriel-keystore running\\\"; see the log file for "
              "its output\")");
  }

  // A second server of the same profile while the first one runs: the keystore's own reason is
  // in the error text.
  {
    auto first = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "yelk"));
    ASSERT_TRUE(first) << first.error().debug();
    // A second keystore of the same profile while the first runs fails. Its own standard-error
    // line, naming the keystore that already listens, is carried in the error text.
    auto second = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "yelk"));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().debug().starts_with(
        "OtherError(\"The keystore ended before it printed \\\"oriel-keystore running\\\"; see the log file for its "
        "output. Its last error line: "))
        << second.error().debug();
    EXPECT_NE(second.error().debug().find("another keystore is listening on "), std::string::npos)
        << second.error().debug();
    // Stops the first keystore so the remaining cases start without a listener.
    qm::shell::kill_all_children();
    ASSERT_TRUE(qm::shell::wait_for_children(std::chrono::seconds(10)));
  }

  // A configuration that cannot be read through the link.
  fs::remove(fs.keystore_dir() / kKeystoreConfigFile);
  auto unread = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "yelk"));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().debug(), "ErrorReadingOrielConfig(\"No such file or directory (os error 2)\")");

  // A link that cannot be made.
  EnvVar nowhere("XDG_RUNTIME_DIR", (dir_.path() / "missing").c_str());
  auto unlinked = qa::block_on(rt_.executor(), launch_oriel_keystore_process(qm::log::Level::Warn, fs, "yelk"));
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(unlinked.error().debug(), "ErrorCreatingSymLink(\"No such file or directory (os error 2)\")");
}

}  // namespace
}  // namespace quillmesh_marjoram
