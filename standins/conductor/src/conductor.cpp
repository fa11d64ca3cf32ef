#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include "quillmesh_conductor_standin/conductor.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "oriel_keystore_standin/record.hpp"
#include "qm_common/log.hpp"
#include "qm_common/semaphore.hpp"
#include "qm_common/task.hpp"
#include "quillmesh_conductor_api/admin_request.hpp"
#include "quillmesh_conductor_api/admin_response.hpp"
#include "quillmesh_conductor_standin/app_api.hpp"
#include "quillmesh_conductor_standin/cli.hpp"
#include "quillmesh_conductor_standin/state.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_websocket/websocket_listener.hpp"

namespace quillmesh_conductor_standin {

namespace qa = qm::async;
namespace qw = quillmesh_websocket;
namespace oka = oriel_keystore_api;
namespace wire_error = capi::wire_error;
namespace request = capi::request;
namespace response = capi::response;
using capi::AdminRequest;
using capi::AdminResponse;
using capi::ExternalApiWireError;
using quill_hash::AgentPubKey;
using quill_hash::DnaHash;

namespace {

// The log target under which this file's messages are written.
constexpr std::string_view kTarget = "quillmesh_conductor_standin";
// Interfaces listen on loopback only: nothing off this machine reaches the conductor.
constexpr std::string_view kLoopback = "127.0.0.1";
// The result of every zome call: MessagePack nil, as from a function that returns nothing.
const sb::Bytes kNilResult{0xc0};

// Every start failure line that failure_lines builds begins with this text.
constexpr std::string_view kInitFailure = "Could not initialize Conductor from configuration: ";
// Placed after kInitFailure in the panic report given when the state file is not a database.
constexpr std::string_view kNotADatabase =
    "DatabaseError(SqliteError(SqliteFailure(Error { code: NotADatabase, extended_code: 26 }, Some(\"file is not a "
    "database\"))))";

// Wraps the text in the wire error alternative V, so the template argument picks the error kind,
// as in wire<wire_error::InternalError>("...").
template <class V>
ExternalApiWireError wire(std::string text) {
  return ExternalApiWireError{V{std::move(text)}};
}
// For tests (see oriel_keystore_standin/record.hpp): each admin request with what identifies it.
void record_admin_request(const AdminRequest& req) {
  // The variant's index also indexes the wire names, so the record names the request as it
  // travels.
  const auto& v = req.as_variant();
  oriel_keystore_standin::RecordLine line(kProgramName);
  line.text("admin_request", std::string_view(sb::description<AdminRequest>().wire_names[v.index()]));
  if (const auto* r = std::get_if<request::AttachAppInterface>(&v)) {
    // A missing port goes through text_or_null with no value, the same path the optional install
    // fields take.
    if (r->port) line.number("port", *r->port);
    else line.text_or_null("port", std::nullopt);
  } else if (const auto* r = std::get_if<request::InstallApp>(&v)) {
    line.text_or_null("installed_app_id", r->payload.installed_app_id);
    line.text_or_null("network_seed", r->payload.network_seed);
  } else if (const auto* r = std::get_if<request::EnableApp>(&v)) {
    line.text("installed_app_id", r->installed_app_id);
  }
  // The line is appended only once all of its fields are set.
  oriel_keystore_standin::append_record(line);
}

// For tests: each admin connection as it is accepted, "taken" or "turned away" (a test fault).
void record_admin_connection(std::string_view what) {
  oriel_keystore_standin::RecordLine line(kProgramName);
  line.text("admin_connection", what);
  oriel_keystore_standin::append_record(line);
}

// These wrap an error in the admin or app reply's Error alternative; each also serves as the
// make_error of encode_reply for its side.
AdminResponse admin_error(ExternalApiWireError e) { return AdminResponse{response::Error{std::move(e)}}; }
AppResponse app_error(ExternalApiWireError e) { return AppResponse{app_response::Error{std::move(e)}}; }

// The reply's bytes; a reply that cannot be encoded is answered with an internal error instead.
template <class R, class MakeError>
sb::SerializedBytes encode_reply(const R& reply, MakeError make_error) {
  auto bytes = sb::encode(reply);
  if (bytes) return std::move(bytes.value());
  // The peer still gets a reply: the fallback error carries the first failure's text.
  qm::log::error(kTarget, "a reply did not encode: ", bytes.error().text);
  return sb::encode(make_error(wire<wire_error::InternalError>("the reply did not encode: " + bytes.error().text)))
      .value();
}

// Microseconds since the Unix epoch by the system clock; install_app uses it as the default origin
// time.
quillmesh::Timestamp now() {
  using namespace std::chrono;
  return quillmesh::Timestamp{duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()};
}

bool passes(const capi::AppInfoStatus& s, const std::optional<capi::AppListFilter>& filter) {
  // No filter admits every status.
  if (!filter) return true;
  const bool running = std::holds_alternative<capi::StatusRunning>(s);
  const bool paused = std::holds_alternative<capi::StatusPaused>(s);
  const bool disabled = std::holds_alternative<capi::StatusDisabled>(s);
  // The filter's alternative index picks the case, in the order the labels show; a paused app, for
  // example, passes Enabled (0), Stopped (3) and Paused (4), but not Disabled or Running.
  switch (filter->index()) {
    case 0: return running || paused;    // Enabled
    case 1: return disabled;             // Disabled
    case 2: return running;              // Running
    case 3: return disabled || paused;   // Stopped
    // Index 4, and any index past it, admits paused apps only.
    default: return paused;              // Paused
  }
}

// A DNA's hash: its file's bytes and the modifiers that make its network its own.
DnaHash dna_hash_of(std::span<const std::uint8_t> file, const capi::DnaModifiers& modifiers) {
  // The hash input is the file's bytes followed by the encoded (network_seed, properties) pair, so
  // one file installed with two different seeds gives two different hashes.
  sb::Bytes input(file.begin(), file.end());
  const auto mods = sb::encode(std::make_pair(modifiers.network_seed, modifiers.properties)).value();
  input.insert(input.end(), mods.bytes.begin(), mods.bytes.end());
  // A 32-byte blake2b digest is the hash's core.
  const auto digest = quill_hash::blake2b_n(input, 32).value();
  return DnaHash::from_core(std::span<const std::uint8_t, 32>(digest.data(), 32));
}

// Port 0 is passed on unchanged; callers then read the port the listener actually took.
qw::SocketAddress loopback(std::uint16_t port) { return qw::SocketAddress{std::string(kLoopback), port, false}; }

// Chooses a connection's origin check, the list its listener joins, and which handler answers its
// messages.
enum class Side : std::uint8_t { Admin, App };

qw::OriginCheck origin_check(Side side) {
  // Admin connections are taken only from peers that send no origin; app connections also accept
  // exactly kAppOrigin.
  if (side == Side::Admin) return [](std::optional<std::string_view> origin) { return !origin.has_value(); };
  return [](std::optional<std::string_view> origin) { return !origin || *origin == kAppOrigin; };
}

// Lowercase hex, two characters per byte: {0x0a, 0xff} gives "0aff", and 16 random bytes give 32
// characters.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Conductor::Core : std::enable_shared_from_this<Core> {
  // The initializers read settings and faults, which works because both are declared before store
  // and admin_turn_aways_left.
  Core(StandinSettings s, ConductorOutput o, qa::Executor e, TestFaults f)
      : settings(std::move(s)),
        store(settings.environment_path),
        output(std::move(o)),
        ex(std::move(e)),
        faults(std::move(f)),
        admin_turn_aways_left(faults.turned_away_admin_connections) {}

  StandinSettings settings;
  StateStore store;
  ConductorOutput output;
  qa::Executor ex;
  TestFaults faults;
  // Shared by the accept loops of every admin port, and counted down only through
  // compare-exchange.
  std::atomic<unsigned> admin_turn_aways_left;
  // One config shared by every listener this conductor binds.
  std::shared_ptr<const qw::WebsocketConfig> ws_config = std::make_shared<const qw::WebsocketConfig>();
  // Empty until start connects to the keystore; generate_agent_pub_key dereferences it, so
  // requests are served only after that.
  std::optional<quillmesh_keystore::MetaOrielClient> keystore;

  // Held for the whole of a request that reads or changes the state.
  qa::AsyncMutex lock;
  // Replaced only by commit, after the changed copy has been saved.
  ConductorState state;

  // The listeners, also reached by `stop` from any thread.
  std::mutex listeners_mu;
  // Set by close_all and never cleared; once set, serve closes every new listener.
  bool stopped = false;
  std::vector<qw::WebsocketListener> admin_listeners;
  // The ports the admin listeners actually took, in settings order; filled during start before any
  // request is served.
  std::vector<std::uint16_t> admin_ports;
  // Keyed by each app listener's bound port.
  std::map<std::uint16_t, qw::WebsocketListener> app_listeners;

  void close_all() {
    // Setting stopped under the same mutex as serve means a racing listener is either already
    // registered and closed here, or sees stopped and closes itself.
    std::lock_guard lk(listeners_mu);
    stopped = true;
    for (auto& l : admin_listeners) l.close();
    for (auto& [port, l] : app_listeners) l.close();
  }

  // Serves the listener's connections from now on; a listener that comes after `stop` is closed.
  void serve(qw::WebsocketListener listener, Side side) {
    {
      std::lock_guard lk(listeners_mu);
      if (stopped) {
        listener.close();
        return;
      }
      // Registered before its loop is spawned, so close_all can reach every served listener.
      if (side == Side::Admin) admin_listeners.push_back(listener);
      else app_listeners.emplace(listener.port(), listener);
    }
    // The loop holds a shared_ptr to Core, keeping it alive while connections are accepted even if
    // the Conductor goes away.
    qa::spawn(ex, accept_loop(shared_from_this(), std::move(listener), side));
  }

  static Task<void> accept_loop(std::shared_ptr<Core> core, qw::WebsocketListener listener, Side side) {
    for (;;) {
      auto pending = co_await listener.accept();
      // Any failed accept ends this listener's loop for good.
      if (!pending) co_return;
      // A turned-away connection is dropped at the end of this pass, never upgraded.
      if (side == Side::Admin && core->turn_away_admin_connection(pending.value())) continue;
      qa::spawn(core->ex, serve_connection(core, std::move(pending.value()), side));
    }
  }

  // True when the connection is one of those a test fault turns away; it closes as `pending`
  // goes, before any handshake.
  bool turn_away_admin_connection(const qw::PendingConnection& pending) {
    // When the compare-exchange fails, left is reloaded and retried; a count already at 0 stays
    // there. With a count of 2, the first two admin connections over all admin ports are turned
    // away and the third is taken.
    unsigned left = admin_turn_aways_left.load();
    while (left > 0 && !admin_turn_aways_left.compare_exchange_weak(left, left - 1)) {
    }
    // Every admin connection is recorded, whichever way it goes.
    record_admin_connection(left > 0 ? "turned away" : "taken");
    if (left > 0) {
      qm::log::info(kTarget, "admin connection from ", pending.peer().to_string(), " turned away (test fault)");
    }
    return left > 0;
  }

  // Answers the peer's requests one after another until the connection ends.
  static Task<void> serve_connection(std::shared_ptr<Core> core, qw::PendingConnection pending, Side side) {
    // The peer's text is taken before upgrade consumes pending.
    const std::string peer = pending.peer().to_string();
    const qw::OriginCheck check = origin_check(side);
    // Failing the origin check or the handshake ends only this connection, after a log line.
    auto ends = co_await std::move(pending).upgrade(check);
    if (!ends) {
      qm::log::info(kTarget, "connection from ", peer, " not taken: ", ends.error().display());
      co_return;
    }
    // Both ends are kept: the connection lasts while they do.
    qw::WebsocketSender sender = std::move(ends.value().first);
    qw::WebsocketReceiver receiver = std::move(ends.value().second);
    // The loop ends when recv yields nothing.
    while (auto item = co_await receiver.recv()) {
      auto* msg = std::get_if<qw::IncomingMessage::Msg>(&item->value);
      if (!msg) break;                  // the peer closes; dropping the notice acknowledges it
      if (!msg->responder) continue;    // a signal asks for nothing
      sb::SerializedBytes reply;
      // Each reply is awaited before the next message is read, so one connection is answered in
      // order while other connections run alongside.
      if (side == Side::Admin) reply = co_await core->admin(msg->data);
      else reply = co_await core->app(msg->data);
      (void)co_await std::move(*msg->responder).respond(std::move(reply));
    }
  }

  void print_out(std::string_view line) const {
    // Prints nothing when no output callback is set.
    if (output.out) output.out(line);
  }

  // ----- admin interface -----

  Task<sb::SerializedBytes> admin(const sb::SerializedBytes& data) {
    auto req = sb::decode<AdminRequest>(data);
    AdminResponse reply;
    if (req) reply = co_await admin_request(std::move(req.value()));
    else reply = admin_error(wire<wire_error::Deserialization>(req.error().text));
    co_return encode_reply(reply, admin_error);
  }

  Task<AdminResponse> admin_request(AdminRequest req) {
    // Recorded before the fault check, so requests failed on purpose still leave a record.
    record_admin_request(req);
    auto& v = req.as_variant();
    const std::string_view name = sb::description<AdminRequest>().wire_names[v.index()];
    // A request whose wire name equals failing_request is refused without touching the state.
    if (faults.failing_request == name) {
      co_return admin_error(wire<wire_error::InternalError>("the stand-in conductor fails `" + std::string(name) +
                                                            "` as its test switch asks"));
    }
    // Each handler takes the lock itself; generate_agent_pub_key takes it only after the keystore
    // call.
    if (std::holds_alternative<request::ListAppInterfaces>(v)) co_return co_await list_app_interfaces();
    if (auto* r = std::get_if<request::AttachAppInterface>(&v)) co_return co_await attach_app_interface(r->port);
    if (auto* r = std::get_if<request::ListApps>(&v)) co_return co_await list_apps(r->status_filter);
    if (std::holds_alternative<request::GenerateAgentPubKey>(v)) co_return co_await generate_agent_pub_key();
    if (auto* r = std::get_if<request::InstallApp>(&v)) co_return co_await install_app(std::move(r->payload));
    if (auto* r = std::get_if<request::EnableApp>(&v)) co_return co_await enable_app(r->installed_app_id);
    // Any admin request without a handler here gets this internal error.
    co_return admin_error(wire<wire_error::InternalError>("the stand-in conductor does not serve the request `" +
                                                          std::string(name) + "`"));
  }

  // The state with `change` made, saved before it takes the place of the old one; the save's
  // failure as an error reply.
  template <class F>
  std::optional<AdminResponse> commit(F change) {
    // Changes go to a copy, so a failed save leaves the state as it was and memory matches the
    // store; every caller holds lock.
    ConductorState next = state;
    change(next);
    if (auto saved = store.save(next); !saved) {
      return admin_error(wire<wire_error::InternalError>("the conductor state was not saved: " + saved.error().text));
    }
    state = std::move(next);
    return std::nullopt;
  }

  Task<AdminResponse> list_app_interfaces() {
    auto guard = co_await lock.lock();
    co_return AdminResponse{response::AppInterfacesListed{state.app_interfaces}};
  }

  Task<AdminResponse> attach_app_interface(std::optional<std::uint16_t> port) {
    auto guard = co_await lock.lock();
    // A non-zero port already listed is answered as attached without a second bind; an absent or
    // zero port always binds a new listener.
    if (port && *port != 0 && std::ranges::find(state.app_interfaces, *port) != state.app_interfaces.end()) {
      co_return AdminResponse{response::AppInterfaceAttached{*port}};
    }
    // Named, not braced inside the co_await: g++ 12 miscompiles such temporaries.
    const qw::SocketAddress addr = loopback(port.value_or(0));
    auto listener = co_await qw::WebsocketListener::bind(addr, ws_config);
    if (!listener) {
      co_return admin_error(wire<wire_error::InternalError>("no app interface on port " + std::to_string(port.value_or(0)) +
                                                            ": " + listener.error().display()));
    }
    // The bound port is what gets saved, so a port-0 request keeps the port it was given and start
    // rebinds that one next run.
    const std::uint16_t bound = listener->port();
    if (auto failed = commit([&](ConductorState& s) { s.app_interfaces.push_back(bound); })) {
      // A save failure closes the new listener, so no listener serves an interface the state does
      // not list.
      listener->close();
      co_return std::move(*failed);
    }
    // Served only after the save succeeded.
    serve(std::move(listener.value()), Side::App);
    co_return AdminResponse{response::AppInterfaceAttached{bound}};
  }

  Task<AdminResponse> list_apps(std::optional<capi::AppListFilter> filter) {
    auto guard = co_await lock.lock();
    std::vector<capi::AppInfo> apps;
    for (const auto& app : state.apps) {
      if (passes(app.status, filter)) apps.push_back(app);
    }
    co_return AdminResponse{response::AppsListed{std::move(apps)}};
  }

  Task<AdminResponse> generate_agent_pub_key() {
    // A fresh seed under a tag of its own; the agent key is its public key.
    std::array<std::uint8_t, 16> random{};
    randombytes_buf(random.data(), random.size());
    const oka::OrielClient client = keystore->current_client();
    std::string tag = "quillmesh-agent-" + hex(random);
    // The seed is made before the lock is taken, so this keystore round trip does not hold up
    // other requests.
    auto seed = co_await client.new_seed(std::move(tag), std::nullopt, false);
    if (!seed) {
      // The client is asked for a check before the error reply.
      keystore->request_check();
      co_return admin_error(wire<wire_error::InternalError>("the keystore made no key: " + seed.error().display()));
    }
    const AgentPubKey key =
        AgentPubKey::from_core(std::span<const std::uint8_t, 32>(seed->ed25519_pub_key.bytes().data(), 32));
    auto guard = co_await lock.lock();
    // The key is listed only once the save succeeds.
    if (auto failed = commit([&](ConductorState& s) { s.agent_keys.push_back(key); })) co_return std::move(*failed);
    co_return AdminResponse{response::AgentPubKeyGenerated{key}};
  }

  Task<AdminResponse> install_app(capi::InstallAppPayload payload) {
    // A path would have the conductor read any file it names; only a bundle in the request is
    // taken.
    auto* bundle = std::get_if<quillmesh_types::AppBundle>(&payload.source.value);
    if (!bundle) co_return admin_error(wire<wire_error::InternalError>("install_app takes a bundle, not a path"));
    const auto& manifest = bundle->bundle.manifest;
    // With no installed_app_id in the request, the manifest's name is the id.
    const std::string app_id = payload.installed_app_id.value_or(manifest.v1().name);

    auto guard = co_await lock.lock();
    // A duplicate id is refused before anything is saved.
    for (const auto& app : state.apps) {
      if (app.installed_app_id == app_id) {
        co_return admin_error(wire<wire_error::InternalError>("AppAlreadyInstalled(\"" + app_id + "\")"));
      }
    }
    capi::AppInfo info;
    info.installed_app_id = app_id;
    // New apps start disabled as never started; only enable_app sets them running.
    info.status = capi::AppInfoStatus{capi::StatusDisabled{quillmesh_types::DisabledAppReason{quillmesh_types::NeverStarted{}}}};
    info.agent_pub_key = payload.agent_key;
    info.manifest = manifest;
    // Pointers into the bundle's resources, kept alive by payload for the whole coroutine.
    std::vector<std::pair<DnaHash, const sb::Bytes*>> dnas;
    for (const auto& role : manifest.v1().roles) {
      const auto& loc = role.dna.location;
      // A missing location, or one that is not Bundled, refuses the whole install.
      if (!loc || loc->kind != qm_bundle::Location::Kind::Bundled) {
        co_return admin_error(
            wire<wire_error::DnaReadError>("role `" + role.name + "`: its DNA must come inside the bundle"));
      }
      const auto resource = bundle->bundle.resources.find(loc->path);
      if (resource == bundle->bundle.resources.end()) {
        co_return admin_error(wire<wire_error::DnaReadError>("role `" + role.name + "`: the bundle holds no resource `" +
                                                             qm_bundle::path_display(loc->path) + "`"));
      }
      // The DNA file is kept as it is: the stand-in runs no zomes, so it need not read it.
      const auto& mods = role.dna.modifiers;
      capi::DnaModifiers modifiers;
      // Seed precedence: the request's seed, then the role's, then empty; a request seed "x" over
      // a role seed "y" gives "x".
      modifiers.network_seed = payload.network_seed.value_or(mods.network_seed.value_or(""));
      if (mods.properties) {
        auto props = sb::encode(*mods.properties);
        if (!props) co_return admin_error(wire<wire_error::DnaReadError>("role `" + role.name + "`: " + props.error().text));
        modifiers.properties = std::move(props.value());
      } else {
        // Without properties, the properties are the single MessagePack nil byte.
        modifiers.properties = sb::SerializedBytes{kNilResult};
      }
      // Without an origin time the role gets the install time.
      modifiers.origin_time = mods.origin_time.value_or(now());
      if (mods.quantum_time) modifiers.quantum_time = *mods.quantum_time;

      const sb::Bytes& file = resource->second.bytes;
      const DnaHash hash = dna_hash_of(file, modifiers);
      dnas.emplace_back(hash, &file);
      // A role is provisioned when it names no provisioning or a Create that is not deferred;
      // otherwise it gets a stem cell, which carries no agent key.
      const bool provisioned = !role.provisioning || (std::holds_alternative<quillmesh_types::ProvisionCreate>(*role.provisioning) &&
                                                      !std::get<quillmesh_types::ProvisionCreate>(*role.provisioning).deferred);
      // operator[] creates the role's entry the first time it is named.
      auto& cells = info.cell_info[role.name];
      if (provisioned) {
        cells.push_back(capi::CellInfo{capi::CellProvisioned{
            capi::ProvisionedCell{quillmesh::CellId{hash, payload.agent_key}, std::move(modifiers), role.name}}});
      } else {
        cells.push_back(capi::CellInfo{capi::CellStem{capi::StemCell{hash, std::move(modifiers), role.name}}});
      }
    }
    // DNA files are written only after every role has been checked, and before the app itself is
    // saved.
    for (const auto& [hash, file] : dnas) {
      if (auto kept = store.save_dna(hash, *file); !kept) {
        co_return admin_error(wire<wire_error::InternalError>("the DNA was not kept: " + kept.error().text));
      }
    }
    // The app joins the state only when the save succeeds.
    if (auto failed = commit([&](ConductorState& s) { s.apps.push_back(info); })) co_return std::move(*failed);
    co_return AdminResponse{response::AppInstalled{std::move(info)}};
  }

  Task<AdminResponse> enable_app(const std::string& app_id) {
    auto guard = co_await lock.lock();
    const auto it = std::ranges::find(state.apps, app_id, &capi::AppInfo::installed_app_id);
    if (it == state.apps.end()) co_return admin_error(wire<wire_error::InternalError>("AppNotInstalled(\"" + app_id + "\")"));
    // An index, not the iterator: commit replaces the state vector, so the iterator would point
    // into the old one.
    const auto index = static_cast<std::size_t>(it - state.apps.begin());
    if (auto failed = commit([&](ConductorState& s) { s.apps[index].status = capi::AppInfoStatus{capi::StatusRunning{}}; })) {
      co_return std::move(*failed);
    }
    // The reply is read from the state after commit, with the app now running.
    co_return AdminResponse{response::AppEnabled{state.apps[index], {}}};
  }

  // ----- app interfaces -----

  Task<sb::SerializedBytes> app(const sb::SerializedBytes& data) {
    auto req = sb::decode<AppRequest>(data);
    // Only decoded requests are recorded; an undecodable one has no wire name.
    if (req) {
      oriel_keystore_standin::RecordLine line(kProgramName);
      line.text("app_request", std::string_view(sb::description<AppRequest>().wire_names[req->as_variant().index()]));
      oriel_keystore_standin::append_record(line);
    }
    AppResponse reply;
    if (!req) {
      reply = app_error(wire<wire_error::Deserialization>(req.error().text));
    } else if (auto* r = std::get_if<app_request::AppInfo>(&req->as_variant())) {
      reply = co_await app_info(r->installed_app_id);
    } else {
      // Every decoded request that is not AppInfo is taken as CallZome.
      reply = co_await call_zome(std::get<app_request::CallZome>(req->as_variant()).call);
    }
    co_return encode_reply(reply, app_error);
  }

  Task<AppResponse> app_info(const std::string& app_id) {
    auto guard = co_await lock.lock();
    std::optional<capi::AppInfo> found;
    const auto it = std::ranges::find(state.apps, app_id, &capi::AppInfo::installed_app_id);
    if (it != state.apps.end()) found = *it;
    // An unknown id gives an AppInfo reply with no app, not an error.
    co_return AppResponse{app_response::AppInfo{std::move(found)}};
  }

  Task<AppResponse> call_zome(const ZomeCall& call) {
    // The signature is checked before the lock is taken; a bad one is printed and refused as
    // unauthorized.
    if (auto checked = verify_signature(call); !checked) {
      print_out(std::string(kSignatureInvalid) + checked.error());
      co_return app_error(wire<wire_error::ZomeCallUnauthorized>(std::string(kSignatureInvalid) + checked.error()));
    }
    // Printed as soon as the signature passes, even if no cell then matches.
    print_out(kSignatureVerified);
    auto guard = co_await lock.lock();
    for (const auto& app : state.apps) {
      for (const auto& [role, cells] : app.cell_info) {
        for (const auto& cell : cells) {
          const auto* provisioned = std::get_if<capi::CellProvisioned>(&cell);
          // Only provisioned cells are matched; stem cells never answer a call.
          if (!provisioned || !(provisioned->cell.cell_id == call.cell_id)) continue;
          // A matching cell in an app that is not running refuses the call.
          if (!std::holds_alternative<capi::StatusRunning>(app.status)) {
            co_return app_error(wire<wire_error::InternalError>("the app `" + app.installed_app_id + "` is not running"));
          }
          // A matching cell in a running app always returns nil; no zome code runs.
          co_return AppResponse{app_response::ZomeCalled{ExternIO{kNilResult}}};
        }
      }
    }
    // No provisioned cell in any app has the call's cell id.
    co_return app_error(wire<wire_error::InternalError>("no installed cell " + call.cell_id.display()));
  }
};

// ---------------------------------------------------------------------------------------------

std::vector<std::string> panic_report(std::string_view message) {
  // Four lines, with the message third.
  return {
      "Well, this is embarrassing.",
      "quillmesh-v0.2.3-beta-rc.1 had a problem and crashed.",
      "FATAL PANIC PanicInfo: " + std::string(message),
      "Thank you kindly!",
  };
}

std::vector<std::string> failure_lines(const StartError& e) {
  const std::string prefix(kInitFailure);
  switch (e.kind) {
    case StartError::Kind::Interface: return {prefix + "InterfaceError(WebsocketError(" + e.detail + "))"};
    case StartError::Kind::NotADatabase: {
      auto lines = panic_report(prefix + std::string(kNotADatabase));
      // The state file's line goes before the closing line, making it the fourth of five.
      lines.insert(lines.end() - 1, "the state file: " + e.detail);
      return lines;
    }
    case StartError::Kind::Keystore: {
      std::string line = prefix + "KeystoreError(";
      // debug_str appends the detail to the line in its debug form before the closing parenthesis.
      sb::debug_str(line, e.detail);
      return {line + ")"};
    }
    // Storage failures fall through to the prefix followed by the detail.
    case StartError::Kind::Storage: break;
  }
  return {prefix + e.detail};
}

Task<qm::Result<Conductor, StartError>> Conductor::start(StandinSettings settings, const oka::SecretBuffer& passphrase,
                                                         ConductorOutput output, TestFaults faults) {
  using Out = qm::Result<Conductor, StartError>;
  // The caller's executor runs every accept loop and connection this conductor spawns.
  const qa::Executor ex = co_await boost::asio::this_coro::executor;
  auto core = std::make_shared<Core>(std::move(settings), std::move(output), ex, std::move(faults));
  auto fail = [&core](StartError::Kind kind, std::string detail) {
    // Sets stopped, but the listeners bound so far are not registered yet, so each failure path
    // closes them itself.
    core->close_all();
    return Out(qm::Err(StartError{kind, std::move(detail)}));
  };

  auto state = core->store.open();
  if (!state) {
    // Only a state file that is not a database gets the panic report; other store errors are
    // Storage failures.
    const bool foreign = state.error().kind == StateError::Kind::NotADatabase;
    co_return fail(foreign ? StartError::Kind::NotADatabase : StartError::Kind::Storage, state.error().text);
  }
  core->state = std::move(state.value());

  std::vector<qw::WebsocketListener> admin;
  // Bound in settings order; a port of 0 takes whichever port the listener is given.
  for (const std::uint16_t port : core->settings.admin_ports) {
    const qw::SocketAddress addr = loopback(port);
    auto listener = co_await qw::WebsocketListener::bind(addr, core->ws_config);
    if (!listener) {
      for (auto& l : admin) l.close();
      co_return fail(StartError::Kind::Interface, listener.error().debug());
    }
    core->admin_ports.push_back(listener->port());
    admin.push_back(std::move(listener.value()));
  }

  {
    // The passphrase is read inside this block, so its reading lasts only as long as the keystore
    // connection takes.
    const auto reading = passphrase.read();
    const auto bytes = reading.bytes();
    auto keystore = co_await quillmesh_keystore::MetaOrielClient::create(
        core->settings.keystore_url, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!keystore) {
      for (auto& l : admin) l.close();
      co_return fail(StartError::Kind::Keystore, keystore.error().display());
    }
    core->keystore.emplace(std::move(keystore.value()));
  }

  // The app interfaces of earlier runs, on their own ports again.
  std::vector<qw::WebsocketListener> apps;
  // Any saved port that cannot be bound again fails the whole start.
  for (const std::uint16_t port : core->state.app_interfaces) {
    const qw::SocketAddress addr = loopback(port);
    auto listener = co_await qw::WebsocketListener::bind(addr, core->ws_config);
    if (!listener) {
      for (auto& l : admin) l.close();
      for (auto& l : apps) l.close();
      co_return fail(StartError::Kind::Interface, listener.error().debug());
    }
    apps.push_back(std::move(listener.value()));
  }

  // Nothing is served until every step has succeeded, so a failed start leaves no listener
  // accepting.
  for (auto& l : admin) core->serve(std::move(l), Side::Admin);
  for (auto& l : apps) core->serve(std::move(l), Side::App);
  co_return Out(Conductor(std::move(core)));
}

// A copy of the admin ports actually bound, in settings order.
std::vector<std::uint16_t> Conductor::admin_ports() const { return core_->admin_ports; }

// Closes every listener and marks the conductor stopped, so a listener bound afterwards is closed
// as it is served.
void Conductor::stop() const { core_->close_all(); }

}  // namespace quillmesh_conductor_standin
