#pragma once
// Test helpers: the conductor as a child process (standard input kept open, as the launcher
// keeps it), the conductor in this process, its configuration written by the launcher's own
// writer, the packaged app's bundle, and blocking admin and app-interface clients.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oriel_keystore_standin/testing/keystores.hpp"
#include "oriel_keystore_standin/testing/process.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/task.hpp"
#include "quillmesh_client/admin_websocket.hpp"
#include "quillmesh_conductor_standin/app_api.hpp"
#include "quillmesh_conductor_standin/conductor.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"
#include "quillmesh_types/app_bundle.hpp"
#include "quillmesh_websocket/websocket.hpp"

namespace quillmesh_conductor_standin::testing {

namespace fs = std::filesystem;
namespace qa = qm::async;
using namespace std::chrono_literals;
using oriel_keystore_standin::testing::Env;
using oriel_keystore_standin::testing::TempFolder;

inline const char* conductor_exe() { return QUILLMESH_STANDIN_EXE; }
inline constexpr std::string_view kPassphrase = "yelk";

// A limit that only a broken test reaches.
inline constexpr std::chrono::seconds kHangGuard{60};

// Runs `task` on `rt` and waits for it (throws after kHangGuard).
template <class T>
T run_on(qa::Runtime& rt, qa::Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  qa::spawn(rt.executor(), [&promise, t = std::move(task)]() mutable -> qa::Task<void> {
    promise.set_value(co_await std::move(t));
  });
  if (future.wait_for(kHangGuard) != std::future_status::ready) throw std::runtime_error("task never finished");
  return future.get();
}

// The conductor executable as a child: arguments, extra environment and the bytes written to
// its standard input, which stays open until `close_stdin` or the end.
class ConductorProcess : public oriel_keystore_standin::testing::ChildProcess {
 public:
  ConductorProcess(const std::vector<std::string>& args, std::string_view stdin_bytes, const Env& env = {})
      : ChildProcess(conductor_exe(), args, nullptr, stdin_bytes, env, Stdin::KeepOpen) {}
};

// Lines of a text, without their ends.
std::vector<std::string> lines_of(const std::string& text);

// The configuration as the launcher writes it: the conductor folder, the keystore's URL, one
// admin interface, and the network section the launcher sets.
std::string config_yaml(const fs::path& environment_path, const std::string& keystore_url, std::uint16_t admin_port);
// Writes it to `folder`/conductor-config.yaml and gives the file's path.
fs::path write_config(const fs::path& folder, const fs::path& environment_path, const std::string& keystore_url,
                      std::uint16_t admin_port);

// A TCP port of 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

// The packaged app's bundle, as the launcher embeds it.
quillmesh_types::AppBundle vintor_bundle();

oriel_keystore_api::SecretBuffer secret(std::string_view text);

// The stand-in keystore process with the conductor's passphrase.
class KeystoreServer : public oriel_keystore_standin::testing::ServerProcess {
 public:
  explicit KeystoreServer(fs::path folder) : ServerProcess(std::move(folder), std::string(kPassphrase)) {}
};

// Blocking calls on a run time of their own: the admin client, an app-interface client, and a
// keystore client that signs zome calls.
class Clients {
 public:
  Clients() = default;
  ~Clients();

  quillmesh_client::AdminWebsocket& admin(std::uint16_t port);
  qm::Result<quillmesh_conductor_api::AdminResponse, quillmesh_client::ConductorApiError> send(
      quillmesh_conductor_api::AdminRequest req);

  void connect_app(std::uint16_t port);
  qm::Result<AppResponse, quillmesh_websocket::WebsocketError> app(AppRequest req);
  // A request whose data are these bytes, whatever they hold.
  qm::Result<AppResponse, quillmesh_websocket::WebsocketError> app_raw(sb::Bytes data);

  void connect_keystore(const std::string& url);
  Signature sign(const AgentPubKey& key, std::span<const std::uint8_t, 32> digest);

  qa::Runtime& runtime() { return rt_; }

 private:
  qa::Runtime rt_{2};
  std::optional<quillmesh_client::AdminWebsocket> admin_;
  std::optional<std::pair<quillmesh_websocket::WebsocketSender, quillmesh_websocket::WebsocketReceiver>> app_;
  std::optional<quillmesh_keystore::MetaOrielClient> keystore_;
};

// The first start's six requests, as the launcher sends them; the app port and the agent key.
struct FirstStart {
  std::uint16_t app_port = 0;
  AgentPubKey agent;
};
FirstStart install_vintor(Clients& clients, std::uint16_t admin_port, std::uint16_t app_port);

// A zome call for the app's cell, signed through the keystore.
ZomeCall signed_call(Clients& clients, const CellId& cell, const AgentPubKey& agent);

// The app's one provisioned cell.
CellId vintor_cell(const quillmesh_conductor_api::AppInfo& app);

// The conductor in this process, on a run time of its own, its printed lines kept.
class InProcessConductor {
 public:
  InProcessConductor(StandinSettings settings, std::string_view passphrase = kPassphrase);
  ~InProcessConductor();
  const qm::Result<Conductor, StartError>& started() const { return *started_; }
  std::uint16_t admin_port() const { return started_->value().admin_ports().at(0); }
  std::vector<std::string> out() const;
  std::vector<std::string> err() const;
  // Waits until a printed standard-output line holds `text`.
  bool wait_for_out(std::string_view text) const;

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;
  qa::Runtime rt_{2};
  std::optional<qm::Result<Conductor, StartError>> started_;
};

}  // namespace quillmesh_conductor_standin::testing
