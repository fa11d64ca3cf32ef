/*
 * Implements the test helpers declared in the header: line splitting, writing the configuration,
 * picking a free port, loading the bundle, the blocking Clients and the in-process conductor. Each
 * asynchronous call runs through run_on on the owning object's rt_, so the test thread blocks
 * until the task ends or kHangGuard passes. In Clients, admin, connect_app and connect_keystore
 * must come before send, app or app_raw, and sign respectively, because those calls dereference
 * the optionals. InProcessConductor shares a Lines record with the conductor's output callbacks,
 * so lines printed on run-time threads can be read under its mutex.
 */
#include "quillmesh_conductor_standin/testing.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "quillmesh_conductor_api/config.hpp"

namespace quillmesh_conductor_standin::testing {

namespace capi = quillmesh_conductor_api;
namespace qw = quillmesh_websocket;
namespace oka = oriel_keystore_api;

// ----- the child process -----

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A trailing newline adds no empty last line: "a\nb\n" gives {"a","b"}, "a\n\nb" gives
  // {"a","","b"}, and empty text gives no lines.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// ----- configuration, ports, bundle -----

std::string config_yaml(const fs::path& environment_path, const std::string& keystore_url, std::uint16_t admin_port) {
  capi::ConductorConfig config;
  config.environment_path = environment_path;
  // value() is taken without a check, so the caller must pass a URL that parses.
  config.keystore = capi::keystore::OrielServer{qm::url::Url::parse(keystore_url).value()};
  config.admin_interfaces = std::vector<capi::AdminInterfaceConfig>{
      capi::AdminInterfaceConfig{capi::AdminInterfaceTransport{capi::admin_transport::Websocket{admin_port}}}};
  capi::KestrelP2pConfig network;
  // read_settings reads no network key, so these values only give the file the launcher's shape.
  network.bootstrap_service = qm::url::Url::parse("https://bootstrap.example.org").value();
  network.transport_pool.push_back(capi::transport::WebRtc{qm::url::Url::parse("wss://signal.example.org").value()});
  config.network = std::move(network);
  // The YAML comes from the API's own writer, which keeps the field names the same as the
  // launcher's.
  return capi::to_yaml_string(config).value();
}

fs::path write_config(const fs::path& folder, const fs::path& environment_path, const std::string& keystore_url,
                      std::uint16_t admin_port) {
  const fs::path file = folder / "conductor-config.yaml";
  // The temporary stream is flushed and closed when the statement ends, before the path is
  // returned; write errors are not checked.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << config_yaml(environment_path, keystore_url, admin_port);
  return file;
}

std::uint16_t free_port() {
  // Binding port 0 lets the kernel pick a port, and getsockname reads it back. The socket is then
  // closed, so another process may take the port before the test uses it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  // The port is in network byte order inside sockaddr_in.
  return ntohs(sa.sin_port);
}

quillmesh_types::AppBundle vintor_bundle() {
  // QM_VINTOR_BUNDLE is a path fixed at build time; the whole file is read as raw bytes.
  std::ifstream in(QM_VINTOR_BUNDLE, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bundle = quillmesh_types::AppBundle::decode(bytes);
  // A bundle that does not decode throws, which fails the test that asked for it.
  if (!bundle) throw std::runtime_error("the vintor bundle does not decode: " + bundle.error().display());
  return std::move(bundle.value());
}

oka::SecretBuffer secret(std::string_view text) {
  // Copies the passphrase's bytes into a SecretBuffer; value() assumes the copy succeeds.
  return oka::SecretBuffer::copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).value();
}

// ----- clients -----

Clients::~Clients() {
  // The connections go while the run time still runs their tasks.
  run_on(rt_, [](Clients* self) -> qa::Task<int> {
    // Reset in declaration order: admin first, then app, then keystore. The int result exists only
    // so run_on has a value to set, because its promise needs one.
    self->admin_.reset();
    self->app_.reset();
    self->keystore_.reset();
    co_return 0;
  }(this));
}

quillmesh_client::AdminWebsocket& Clients::admin(std::uint16_t port) {
  quillmesh_client::ConnectOptions options;
  // A single attempt: the conductor is already listening, so a refused connection fails the test
  // at once instead of retrying.
  options.attempts = 1;
  auto ws = run_on(rt_, quillmesh_client::AdminWebsocket::connect("ws://localhost:" + std::to_string(port), options));
  if (!ws) throw std::runtime_error("admin connect failed: " + ws.error().display());
  // emplace replaces any earlier connection, so admin can be called again for a later conductor.
  admin_.emplace(std::move(ws.value()));
  return *admin_;
}

qm::Result<capi::AdminResponse, quillmesh_client::ConductorApiError> Clients::send(capi::AdminRequest req) {
  // admin_ must already be set by admin().
  return run_on(rt_, admin_->send(std::move(req)));
}

void Clients::connect_app(std::uint16_t port) {
  auto url = qm::url::Url::parse("ws://127.0.0.1:" + std::to_string(port)).value();
  auto ends = run_on(rt_, qw::connect(url, std::make_shared<const qw::WebsocketConfig>()));
  if (!ends) throw std::runtime_error("app connect failed: " + ends.error().debug());
  // The pair keeps both the sender and the receiver alive; requests go out through the sender in
  // first.
  app_.emplace(std::move(ends.value()));
}

qm::Result<AppResponse, qw::WebsocketError> Clients::app(AppRequest req) {
  return run_on(rt_, app_->first.request<AppResponse>(std::move(req)));
}

qm::Result<AppResponse, qw::WebsocketError> Clients::app_raw(sb::Bytes data) {
  std::optional<AppResponse> out;
  // The sender hands the reply bytes to this callback. A decode failure becomes the request's
  // error, and a success fills out.
  qw::WebsocketSender::Decode decode = [&out](const sb::SerializedBytes& bytes) -> std::optional<qw::WebsocketError> {
    auto decoded = sb::decode<AppResponse>(bytes);
    if (!decoded) return qw::WebsocketError(std::move(decoded.error()));
    out.emplace(std::move(decoded.value()));
    return std::nullopt;
  };
  auto done = run_on(rt_, app_->first.request_encoded(sb::SerializedBytes{std::move(data)}, std::move(decode)));
  // out is read only when the request succeeded.
  if (!done) return qm::Err(std::move(done.error()));
  return std::move(*out);
}

void Clients::connect_keystore(const std::string& url) {
  auto client = run_on(rt_, quillmesh_keystore::MetaOrielClient::create(qm::url::Url::parse(url).value(), kPassphrase));
  if (!client) throw std::runtime_error("keystore connect failed: " + client.error().display());
  keystore_.emplace(std::move(client.value()));
}

Signature Clients::sign(const AgentPubKey& key, std::span<const std::uint8_t, 32> digest) {
  // The 32 digest bytes are copied into shared bytes, the form the keystore client's sign call
  // takes.
  auto data = std::make_shared<const sb::Bytes>(digest.begin(), digest.end());
  auto sig = run_on(rt_, keystore_->sign(key, data));
  if (!sig) throw std::runtime_error("signing failed: " + sig.error().display());
  return sig.value();
}

FirstStart install_vintor(Clients& clients, std::uint16_t admin_port, std::uint16_t app_port) {
  namespace req = capi::request;
  namespace resp = capi::response;
  // Connects first, since every send below uses admin_.
  clients.admin(admin_port);
  FirstStart out;
  auto listed = clients.send(capi::AdminRequest{req::ListAppInterfaces{}});
  // A first start must find no app interfaces; an error or a non-empty list throws, and so does a
  // reply of the wrong kind, through std::get.
  if (!listed || !std::get<resp::AppInterfacesListed>(listed.value()).ports.empty()) throw std::runtime_error("listed");
  auto attached = clients.send(capi::AdminRequest{req::AttachAppInterface{app_port}});
  if (!attached) throw std::runtime_error("attach: " + attached.error().debug());
  // The port in the answer is kept, because AttachAppInterface returns the port actually attached.
  out.app_port = std::get<resp::AppInterfaceAttached>(attached.value()).port;
  auto apps = clients.send(capi::AdminRequest{req::ListApps{}});
  // The app list must also be empty before the install.
  if (!apps || !std::get<resp::AppsListed>(apps.value()).apps.empty()) throw std::runtime_error("list_apps");
  auto key = clients.send(capi::AdminRequest{req::GenerateAgentPubKey{}});
  if (!key) throw std::runtime_error("generate: " + key.error().debug());
  out.agent = std::get<resp::AgentPubKeyGenerated>(key.value()).agent_pub_key;
  // The app id is "vintor" and the last field is nullopt, so no network seed is set.
  capi::InstallAppPayload payload{quillmesh_types::AppBundleSource{vintor_bundle()}, out.agent, "vintor", {}, std::nullopt};
  auto installed = clients.send(capi::AdminRequest{req::InstallApp{std::move(payload)}});
  if (!installed) throw std::runtime_error("install: " + installed.error().debug());
  // Enabling is a separate step, because a freshly installed app is reported as disabled.
  auto enabled = clients.send(capi::AdminRequest{req::EnableApp{"vintor"}});
  if (!enabled) throw std::runtime_error("enable: " + enabled.error().debug());
  return out;
}

CellId vintor_cell(const capi::AppInfo& app) {
  // at() throws if the role "vintor" is missing, and std::get throws if its first cell is not
  // provisioned.
  return std::get<capi::CellProvisioned>(app.cell_info.at("vintor").at(0)).cell.cell_id;
}

ZomeCall signed_call(Clients& clients, const CellId& cell, const AgentPubKey& agent) {
  ZomeCall call;
  call.cell_id = cell;
  call.zome_name = ZomeName{"vintor"};
  call.fn_name = FunctionName{"get_all_posts"};
  // A one-byte payload; the conductor returns it unchanged in the ZomeCalled result.
  call.payload = ExternIO{{0xc0}};
  call.provenance = agent;
  // A fixed nonce: byte i is i*7 modulo 256, e.g. byte 3 is 21, so two calls built from the same
  // fields are identical.
  for (std::size_t i = 0; i < call.nonce.bytes.size(); ++i) call.nonce.bytes[i] = static_cast<std::uint8_t>(i * 7);
  call.expires_at = quillmesh::Timestamp{1'900'000'000'000'000};
  // The digest is built the same way verify_signature rebuilds it, so the signature is set only
  // after every signed field is filled.
  const auto digest = signing_digest(unsigned_part(call)).value();
  call.signature = clients.sign(agent, digest);
  return call;
}

// ----- in this process -----

struct InProcessConductor::Lines {
  // mutable so the const readers out, err and wait_for_out can lock and wait.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

InProcessConductor::InProcessConductor(StandinSettings settings, std::string_view passphrase)
    : lines_(std::make_shared<Lines>()) {
  // Each callback holds its own copy of the shared_ptr, so the Lines record stays alive as long as
  // any callback holding it exists.
  ConductorOutput output{[l = lines_](std::string_view line) {
                           std::lock_guard lk(l->mu);
                           l->out.emplace_back(line);
                           // notify_all wakes any wait_for_out so it can check the new line.
                           l->cv.notify_all();
                         },
                         [l = lines_](std::string_view line) {
                           std::lock_guard lk(l->mu);
                           l->err.emplace_back(line);
                           l->cv.notify_all();
                         }};
  const auto pass = secret(passphrase);
  // The start runs to the end on rt_ before the constructor returns; a failure is stored in
  // started_, not thrown.
  started_.emplace(run_on(rt_, Conductor::start(std::move(settings), pass, std::move(output))));
}

InProcessConductor::~InProcessConductor() {
  // The conductor is stopped only if it started, and before rt_, so its stop runs while the run
  // time still executes tasks.
  if (started_ && started_->has_value()) started_->value().stop();
  rt_.stop();
}

std::vector<std::string> InProcessConductor::out() const {
  std::lock_guard lk(lines_->mu);
  // A copy is returned under the lock, so the caller can read it while callbacks keep appending.
  return lines_->out;
}

std::vector<std::string> InProcessConductor::err() const {
  std::lock_guard lk(lines_->mu);
  return lines_->err;
}

bool InProcessConductor::wait_for_out(std::string_view text) const {
  std::unique_lock lk(lines_->mu);
  // The predicate is checked at once and after each notify; the result is false if no line matches
  // within kHangGuard.
  return lines_->cv.wait_for(lk, kHangGuard, [&] {
    for (const auto& l : lines_->out)
      if (l.find(text) != std::string::npos) return true;
    return false;
  });
}

}  // namespace quillmesh_conductor_standin::testing
