#pragma once
// The stand-in conductor's core: it opens its state, serves its admin interfaces and the app
// interfaces it has attached (all on loopback), and uses the keystore for agent keys. It runs
// no zomes: a zome call has its signature checked and gets an empty result.
//
// Transport code (Asio coroutines).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oriel_keystore_api/secret_buffer.hpp"
#include "qm_common/result.hpp"
#include "quillmesh_conductor_standin/settings.hpp"
#include "quillmesh_websocket/task.hpp"

namespace quillmesh_conductor_standin {

using quillmesh_websocket::Task;

// The one browser origin an app interface admits: the packaged UI's pages. Clients that send no
// origin (not a browser) are admitted too; an admin interface admits none that sends one.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Where the lines the conductor prints go: each call gets one line without its end.
struct ConductorOutput {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// The lines printed for a zome call's signature check.
inline constexpr std::string_view kSignatureVerified = "zome call signature verified";
inline constexpr std::string_view kSignatureInvalid = "zome call signature invalid: ";

struct StartError {
  enum class Kind : std::uint8_t {
    NotADatabase,  // the state file is not this conductor's
    Storage,       // the state cannot be read or its folder made
    Interface,     // an interface cannot listen on its port (taken, say)
    Keystore,      // the keystore cannot be reached or unlocked
  };
  Kind kind = Kind::Storage;
  std::string detail;
};

// The standard-error lines of a failed start: for an interface that cannot listen, the
// interface error with the system's error; for a state file that is not a database, the panic
// report around the database error; otherwise one line with the cause.
std::vector<std::string> failure_lines(const StartError& e);

// A panic report: its opening lines, the message, and its closing line "Thank you kindly!".
std::vector<std::string> panic_report(std::string_view message);

// Faults a test asks for (the test-only switch of README.md), so that the launcher's roads
// past the conductor's readiness can be shown.
struct TestFaults {
  // The first admin connections, counted from the start, are closed as soon as they are
  // accepted, before their handshake: to a client, an admin interface not reachable yet.
  unsigned turned_away_admin_connections = 0;
  // The wire name of an admin request ("install_app", ...) that is answered with the wire error
  // `InternalError` instead of being served.
  std::optional<std::string> failing_request;
};

class Conductor {
 public:
  struct Core;

  // Starts on the caller's executor, in this order: the state, the admin interfaces, the
  // keystore (connect, unlock), the app interfaces of the state. Nothing is left listening after
  // a failure.
  static Task<qm::Result<Conductor, StartError>> start(StandinSettings settings,
                                                       const oriel_keystore_api::SecretBuffer& passphrase,
                                                       ConductorOutput output, TestFaults faults = {});

  // The ports the admin interfaces listen on, in configuration order.
  std::vector<std::uint16_t> admin_ports() const;
  // Stops listening on every interface. Connections already open end with the run time.
  void stop() const;

 private:
  explicit Conductor(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace quillmesh_conductor_standin
