/*
 * Starts a profile's keystore and conductor, then makes sure the bundled app is installed and
 * enabled. launch runs its steps in a fixed order: private companion folders, a first keystore
 * initialisation when needed, the keystore server and a client on its URL, the conductor
 * configuration and process, a settle pause, the admin connection, an app interface port, and
 * finally the app itself. The first step that fails ends the launch with its error as an AppError,
 * and no later step runs. Admin requests go through ask, which times each one and turns an answer
 * of the wrong kind into an error naming what came back.
 */
#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include "launch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <qm_common/sleep.hpp>

#include "conductor.hpp"
#include "keystore.hpp"
#include "startup_timing.hpp"
#include "quillmesh_client/admin_websocket.hpp"
#include "quillmesh_types/app_bundle.hpp"
#include "utils.hpp"

// The bundle's bytes, placed by the build (see CMakeLists.txt).
extern "C" const unsigned char quillmesh_marjoram_vintor_bundle_begin[];
extern "C" const unsigned char quillmesh_marjoram_vintor_bundle_end[];

namespace quillmesh_marjoram {
namespace fs = std::filesystem;
namespace qa = qm::async;
namespace capi = quillmesh_conductor_api;
namespace request = capi::request;
namespace response = capi::response;
using quillmesh_client::AdminWebsocket;
using quillmesh_client::ConductorApiError;

namespace {

// The wire name of a response that was not the one asked for.
std::string response_name(const capi::AdminResponse& r) {
  // wire_names is indexed by the variant's active alternative, so its order must follow the order
  // of the AdminResponse alternatives.
  return std::string(quillmesh_serialized_bytes::description<capi::AdminResponse>().wire_names[r.as_variant().index()]);
}

AppError unexpected_response(std::string_view request, const capi::AdminResponse& r) {
  return AppError::AdminWebsocketError("unexpected response to " + std::string(request) + ": " + response_name(r));
}

// One admin request; a failure is the client's error, an answer of another kind a protocol
// violation.
template <class Expected>
qa::Task<qm::Result<Expected, AppError>> ask(AdminWebsocket& admin, capi::AdminRequest req, std::string_view name) {
  using R = qm::Result<Expected, AppError>;
  // The span is named after the request, e.g. "wait.admin-list_apps", and lasts until the
  // coroutine returns, covering both the send and the check.
  StartupSpan span("wait.admin-" + std::string(name));
  auto answer = co_await admin.send(std::move(req));
  if (!answer) co_return R(qm::Err{AppError(answer.error())});
  // Any other alternative in the answer becomes an AdminWebsocketError that names it.
  auto* expected = std::get_if<Expected>(&answer->as_variant());
  if (expected == nullptr) co_return R(qm::Err{unexpected_response(name, *answer)});
  co_return R(std::move(*expected));
}

// A new agent key and the app from the bundle under `app_id`; it is left disabled, as the
// conductor installs it.
qa::Task<qm::Result<qm::Unit, AppError>> install_app(AdminWebsocket& admin, const std::string& app_id,
                                                     std::span<const std::uint8_t> bundle,
                                                     std::optional<std::string> network_seed) {
  using R = qm::Result<qm::Unit, AppError>;
  capi::AdminRequest generate{request::GenerateAgentPubKey{}};
  // The key comes first because the install payload needs it as its agent key; the bundle is
  // decoded only after this request succeeds.
  auto key = co_await ask<response::AgentPubKeyGenerated>(admin, std::move(generate), "generate_agent_pub_key");
  if (!key) co_return R(qm::Err{std::move(key.error())});

  auto decoded = quillmesh_types::AppBundle::decode(bundle);
  if (!decoded) co_return R(qm::Err{AppError(decoded.error())});
  capi::InstallAppPayload payload;
  payload.source = quillmesh_types::AppBundleSource{std::move(*decoded)};
  payload.agent_key = key->agent_pub_key;
  payload.installed_app_id = app_id;
  payload.membrane_proofs = {};
  // The seed comes from the profile's .networkSeed; none is sent when that file is absent or
  // unreadable.
  payload.network_seed = std::move(network_seed);
  capi::AdminRequest install{request::InstallApp{std::move(payload)}};
  auto installed = co_await ask<response::AppInstalled>(admin, std::move(install), "install_app");
  if (!installed) co_return R(qm::Err{std::move(installed.error())});
  co_return R(qm::Unit{});
}

// The profile's folders for the companions, private to the user.
qm::Result<qm::Unit, AppError> make_companion_dirs(const AppFileSystem& fs) {
  // The keystore folder is handled before the conductor folder, and the first failure stops the
  // loop.
  for (const fs::path& dir : {fs.keystore_dir(), fs.conductor_dir()}) {
    if (auto made = create_private_dirs(dir, 0700); !made) return qm::Err{AppError(made.error())};
    // A folder made earlier with looser rights is closed as well: it holds the keys.
    if (::chmod(dir.c_str(), 0700) != 0) return qm::Err{AppError(IoError(errno))};
  }
  return qm::Unit{};
}

// The admin connection: the client's own attempts, and after a pause one more round of them.
qa::Task<qm::Result<AdminWebsocket, LaunchQuillmeshError>> connect_admin(std::uint16_t admin_port) {
  using R = qm::Result<AdminWebsocket, LaunchQuillmeshError>;
  StartupSpan span("wait.admin-connect");
  // Exactly two attempts are made, kAdminRetryPause apart, and only the second attempt's error is
  // returned.
  auto first = co_await AdminWebsocket::connect("ws://localhost:" + std::to_string(admin_port));
  if (first) co_return R(std::move(*first));
  qm::log::error(kLogTarget, "[QUILLMESH] Could not connect to the AdminWebsocket. Starting another attempt in 5 seconds.");
  co_await qa::sleep(kAdminRetryPause);
  auto second = co_await AdminWebsocket::connect("ws://localhost:" + std::to_string(admin_port));
  if (second) co_return R(std::move(*second));
  co_return R(qm::Err{LaunchQuillmeshError::CouldNotConnectToConductor(second.error().display())});
}

// The first app interface the conductor lists, or a new one on a free port.
qa::Task<qm::Result<std::uint16_t, LaunchQuillmeshError>> choose_app_interface(AdminWebsocket& admin) {
  using R = qm::Result<std::uint16_t, LaunchQuillmeshError>;
  // The answer is held in an optional so that the span closes right after the send and times only
  // the request.
  std::optional<qm::Result<capi::AdminResponse, ConductorApiError>> listed;
  {
    StartupSpan span("wait.admin-list_app_interfaces");
    capi::AdminRequest req{request::ListAppInterfaces{}};
    listed.emplace(co_await admin.send(std::move(req)));
  }
  if (!*listed) {
    co_return R(qm::Err{LaunchQuillmeshError::CouldNotConnectToConductor("Could not list app interfaces: " +
                                                                         listed->error().debug())});
  }
  const auto* ports = std::get_if<response::AppInterfacesListed>(&(*listed)->as_variant());
  if (ports == nullptr) {
    co_return R(qm::Err{LaunchQuillmeshError::CouldNotConnectToConductor(
        "Could not list app interfaces: unexpected response " + response_name(**listed))});
  }
  // Only the first listed port is used; any further interfaces are ignored.
  if (!ports->ports.empty()) co_return R(ports->ports.front());

  const std::string attach_failed = "Could not attach app interface";
  auto port = pick_unused_port();
  // Finding no free port, a failed attach and an answer of another kind all give the same "Could
  // not attach app interface" error.
  if (!port) co_return R(qm::Err{LaunchQuillmeshError::CouldNotConnectToConductor(attach_failed)});
  std::optional<qm::Result<capi::AdminResponse, ConductorApiError>> attached;
  {
    StartupSpan span("wait.admin-attach_app_interface");
    capi::AdminRequest req{request::AttachAppInterface{*port}};
    attached.emplace(co_await admin.send(std::move(req)));
  }
  if (!*attached || !std::holds_alternative<response::AppInterfaceAttached>((*attached)->as_variant())) {
    co_return R(qm::Err{LaunchQuillmeshError::CouldNotConnectToConductor(attach_failed)});
  }
  co_return R(*port);
}

}  // namespace

std::span<const std::uint8_t> embedded_app_bundle() {
  // The span runs from the begin symbol up to, but not including, the end symbol: with the end
  // 1000 bytes past the begin, it holds 1000 bytes.
  return {reinterpret_cast<const std::uint8_t*>(quillmesh_marjoram_vintor_bundle_begin),
          static_cast<std::size_t>(quillmesh_marjoram_vintor_bundle_end - quillmesh_marjoram_vintor_bundle_begin)};
}

AppSetup app_setup_needed(std::span<const capi::AppInfo> apps, std::string_view app_id) {
  // Apps are matched by installed_app_id, and the first match decides.
  const auto app = std::ranges::find(apps, app_id, &capi::AppInfo::installed_app_id);
  if (app == apps.end()) return AppSetup::Install;
  const auto* disabled = std::get_if<capi::StatusDisabled>(&app->status.as_variant());
  // Only an app that is disabled with the reason NeverStarted is enabled; an app disabled for any
  // other reason, or in any other status, gives Nothing and is left alone.
  if (disabled != nullptr && std::holds_alternative<quillmesh_types::NeverStarted>(disabled->reason.as_variant())) {
    return AppSetup::Enable;
  }
  return AppSetup::Nothing;
}

qa::Task<qm::Result<qm::Unit, AppError>> install_app_if_necessary(AdminWebsocket& admin, std::string app_id,
                                                                  std::span<const std::uint8_t> bundle,
                                                                  std::optional<std::string> network_seed) {
  using R = qm::Result<qm::Unit, AppError>;
  // Requests are built apart from the co_await that sends them: g++ 12 miscompiles braced
  // temporaries inside co_await expressions.
  capi::AdminRequest list_apps{request::ListApps{}};
  auto apps = co_await ask<response::AppsListed>(admin, std::move(list_apps), "list_apps");
  if (!apps) co_return R(qm::Err{std::move(apps.error())});
  const AppSetup setup = app_setup_needed(apps->apps, app_id);
  // Install falls through to the enable request below, because the freshly installed app is left
  // disabled; Enable skips straight to that request.
  if (setup == AppSetup::Nothing) co_return R(qm::Unit{});
  if (setup == AppSetup::Install) {
    auto installed = co_await install_app(admin, app_id, bundle, std::move(network_seed));
    if (!installed) co_return R(qm::Err{std::move(installed.error())});
  }

  capi::AdminRequest enable{request::EnableApp{app_id}};
  auto enabled = co_await ask<response::AppEnabled>(admin, std::move(enable), "enable_app");
  if (!enabled) co_return R(qm::Err{std::move(enabled.error())});
  co_return R(qm::Unit{});
}

// The passphrase is taken by value, so the coroutine owns a copy that Wipe can clear.
qa::Task<qm::Result<LaunchOutcome, AppError>> launch(AppFileSystem fs, std::string passphrase) {
  using R = qm::Result<LaunchOutcome, AppError>;
  // The launch's own copy of the passphrase does not outlive it.
  struct Wipe {
    std::string& text;
    // Wipe is declared after the parameter, so it is destroyed first and clears the frame's copy
    // on every return path, whether the launch fails or succeeds.
    ~Wipe() { wipe_text(text); }
  } wipe{passphrase};
  StartupSpan span("launch");

  if (auto made = make_companion_dirs(fs); !made) co_return R(qm::Err{std::move(made.error())});

  // The keystore is initialised only while its configuration file is missing, so a later launch
  // reuses the existing keystore with the passphrase given.
  if (!fs.keystore_initialized()) {
    if (auto init = co_await initialize_keystore(fs, passphrase); !init) co_return R(qm::Err{AppError(init.error())});
  }
  auto url = co_await launch_oriel_keystore_process(qm::log::Level::Warn, fs, passphrase);
  if (!url) co_return R(qm::Err{AppError(url.error())});

  // The client is kept in an optional so that it outlives the span's scope and only its creation
  // is timed.
  std::optional<qm::Result<quillmesh_keystore::MetaOrielClient, oriel_keystore_api::OrielError>> client;
  {
    StartupSpan client_span("wait.keystore-client");
    client.emplace(co_await quillmesh_keystore::MetaOrielClient::create(*url, passphrase));
  }
  if (!*client) {
    co_return R(qm::Err{AppError(OrielKeystoreError::SpawnMetaOrielClientError((*client).error().display()))});
  }

  // The written configuration supplies both the file the conductor starts from and the admin port
  // used below.
  auto config = write_conductor_config(fs, *url);
  if (!config) co_return R(qm::Err{AppError(config.error())});
  auto conductor = co_await launch_quillmesh_process(qm::log::Level::Warn, config->file, passphrase);
  if (!conductor) co_return R(qm::Err{AppError(conductor.error())});

  {
    StartupSpan pause_span("pause.conductor-settle");
    // The conductor gets kConductorSettlePause before the first admin connection attempt.
    co_await qa::sleep(kConductorSettlePause);
  }

  auto admin = co_await connect_admin(config->admin_port);
  if (!admin) co_return R(qm::Err{AppError(admin.error())});
  auto app_port = co_await choose_app_interface(*admin);
  if (!app_port) co_return R(qm::Err{AppError(app_port.error())});

  // The seed is read only now, and it is passed on even when the app is already installed, where
  // install_app_if_necessary does not use it.
  const std::optional<std::string> network_seed = fs.read_profile_network_seed();
  auto installed = co_await install_app_if_necessary(*admin, std::string(kAppId), embedded_app_bundle(), network_seed);
  if (!installed) co_return R(qm::Err{std::move(installed.error())});

  // The admin connection closes and the conductor's standard input with its handle as they go
  // out of scope here; the conductor itself keeps running.
  LaunchOutcome outcome{std::move(**client), *app_port, config->admin_port};
  co_return R(std::move(outcome));
}

}  // namespace quillmesh_marjoram
