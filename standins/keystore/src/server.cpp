/*
 * Serves the keystore protocol on a Unix socket with Boost.Asio coroutines over a State shared by
 * shared_ptr. start checks the path and its folder, clears a stale socket, then binds, restricts
 * and listens before spawning accept_loop on a strand. Each accepted socket gets a
 * serve_connection coroutine that registers a duplicate descriptor, performs the handshake and
 * answers requests through its own Session. stop sets the stopped flag under the mutex, removes
 * the socket file, posts the acceptor close onto the strand and shuts down every registered
 * descriptor, so each connection's read ends. Because every coroutine holds the State, it outlives
 * the server object until the last connection ends.
 */
#include "oriel_keystore_standin/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/redirect_error.hpp>

#include "oriel_keystore_api/config.hpp"
#include "oriel_keystore_api/oriel_client.hpp"
#include "oriel_keystore_api/sodium_secretstream.hpp"
#include "qm_common/log.hpp"
#include "qm_common/sleep.hpp"

namespace oriel_keystore_standin {

namespace asio = boost::asio;
namespace qa = qm::async;
using oka::OrielApiEnum;
using oka::OrielError;
using qm::Err;
using qm::Result;
using qm::Unit;

namespace {

constexpr std::string_view kTarget = "oriel_keystore_standin::server";

std::string errno_text(int e) { return std::strerror(e); }

// A socket file at `path` that nobody listens on any more is removed; a live one is an error.
Result<Unit, std::string> clear_stale_socket(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at the path is reported as not a socket.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Unit{};
    return Err("cannot look at " + path + ": " + errno_text(errno));
  }
  if (!S_ISSOCK(st.st_mode)) return Err(path + " exists and is not a socket");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err("cannot make a socket: " + errno_text(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Liveness is tested by connecting. Success means a live listener, and ECONNREFUSED means a
  // leftover file with nobody behind it; any other error is returned as is.
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // errno is saved before close can overwrite it.
  const int e = errno;
  ::close(fd);
  if (rc == 0) return Err("another keystore is listening on " + path);
  if (e != ECONNREFUSED) return Err("cannot tell whether " + path + " is in use: " + errno_text(e));
  // ENOENT is tolerated in case the file vanished between the test and the removal.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err("cannot remove " + path + ": " + errno_text(errno));
  return Unit{};
}

}  // namespace

struct KeystoreServer::State {
  State(qa::Executor e, KeystoreStore s, std::string p, ServerOptions o)
      : ex(std::move(e)), strand(asio::make_strand(ex)), store(std::move(s)), path(std::move(p)), options(o),
        acceptor(strand) {}

  qa::Executor ex;
  // The acceptor is used on this strand only: accepting, and closing it on stop.
  asio::strand<qa::Executor> strand;
  KeystoreStore store;
  std::string path;
  ServerOptions options;
  asio::local::stream_protocol::acceptor acceptor;
  // Read without the mutex by accept_loop; set only by stop, under the mutex.
  std::atomic<bool> stopped{false};
  std::mutex mu;
  // Guarded by mu, like connections; each ConnectionEntry takes the next id.
  std::uint64_t next_id = 1;
  // A descriptor of every open connection, to end them all on stop.
  std::unordered_map<std::uint64_t, int> connections;
  // Requests answered, by variant.
  std::array<std::atomic<std::size_t>, std::variant_size_v<OrielApiEnum::variant_type>> served{};
};

namespace {

using State = KeystoreServer::State;

// Lists a connection with the server for as long as it lives, through a descriptor of its own
// so that stopping never touches a descriptor that was closed meanwhile.
class ConnectionEntry {
 public:
  // The duplicate stays open as long as the entry does, so the number stored in the map cannot be
  // reused meanwhile, and shutting it down ends the shared socket. A connection that registers
  // after stop has run is shut down at once. If the duplication fails, the connection is not
  // listed and stop cannot reach it.
  ConnectionEntry(std::shared_ptr<State> st, int fd) : st_(std::move(st)), fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    std::lock_guard lk(st_->mu);
    id_ = st_->next_id++;
    if (fd_ >= 0) st_->connections.emplace(id_, fd_);
    if (st_->stopped && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  ConnectionEntry(const ConnectionEntry&) = delete;
  ConnectionEntry& operator=(const ConnectionEntry&) = delete;
  // The entry leaves the map under the lock before its descriptor is closed, so stop never shuts
  // down a closed number.
  ~ConnectionEntry() {
    {
      std::lock_guard lk(st_->mu);
      st_->connections.erase(id_);
    }
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  std::shared_ptr<State> st_;
  int fd_;
  std::uint64_t id_ = 0;
};

OrielApiEnum error_reply(const std::string& id, OrielError e) { return OrielApiEnum(oka::OrielApiResError{id, std::move(e)}); }

// One connection's view: whether it is unlocked, and the key its passphrase comes under.
class Session {
 public:
  Session(KeystoreStore store, std::optional<oka::SecretBuffer> unlock_key)
      : store_(std::move(store)), unlock_key_(std::move(unlock_key)) {}

  // hello and unlock are answered in any state; every other request needs this session to be
  // unlocked first, and stays refused with PermissionDenied until then.
  OrielApiEnum handle(const OrielApiEnum& msg) {
    const std::string& id = msg.msg_id();
    if (msg.get_if<oka::OrielApiReqHello>()) {
      return OrielApiEnum(oka::OrielApiResHello{id, "oriel-keystore", std::string(kServerVersion), store_.server_key().pub});
    }
    if (const auto* r = msg.get_if<oka::OrielApiReqUnlock>()) return unlock(id, *r);
    if (!unlocked_) return error_reply(id, OrielError("PermissionDenied", "the keystore is locked: unlock it first"));
    if (const auto* r = msg.get_if<oka::OrielApiReqGetEntry>()) {
      auto entry = store_.entry(r->tag);
      if (!entry) return error_reply(id, OrielError("NotFound", "no entry under the tag " + r->tag));
      return OrielApiEnum(oka::OrielApiResGetEntry{id, std::move(*entry)});
    }
    if (const auto* r = msg.get_if<oka::OrielApiReqNewSeed>()) {
      // Requests with a deep-lock passphrase get InvalidInput.
      if (r->deep_lock_passphrase) return error_reply(id, unsupported("deep-locked seeds"));
      auto info = store_.new_seed(r->tag, r->exportable);
      if (!info) return error_reply(id, std::move(info).error());
      return OrielApiEnum(oka::OrielApiResNewSeed{id, r->tag, std::move(*info)});
    }
    if (const auto* r = msg.get_if<oka::OrielApiReqSignByPubKey>()) {
      if (r->deep_lock_passphrase) return error_reply(id, unsupported("deep-locked seeds"));
      auto sig = store_.sign(r->pub_key, r->data);
      if (!sig) return error_reply(id, std::move(sig).error());
      return OrielApiEnum(oka::OrielApiResSignByPubKey{id, std::move(*sig)});
    }
    // Any other request variant is refused with InvalidInput.
    return error_reply(id, unsupported("this request"));
  }

 private:
  static OrielError unsupported(std::string_view what) {
    return OrielError("InvalidInput", "the stand-in keystore does not serve " + std::string(what));
  }

  OrielApiEnum unlock(const std::string& id, const oka::OrielApiReqUnlock& r) {
    // When the unlock key could not be derived, every unlock on this connection fails.
    if (!unlock_key_) return error_reply(id, OrielError("InternalSodium"));
    auto hash = open_secret(*unlock_key_, r.passphrase);
    if (!hash) return error_reply(id, std::move(hash).error());
    // A failed unlock leaves unlocked_ as it was, so a session that is already unlocked stays
    // unlocked.
    if (!store_.unlocks_with(*hash)) {
      return error_reply(id, OrielError("InternalSodium", "the passphrase does not unlock this keystore"));
    }
    unlocked_ = true;
    return OrielApiEnum(oka::OrielApiResUnlock{id});
  }

  KeystoreStore store_;
  std::optional<oka::SecretBuffer> unlock_key_;
  bool unlocked_ = false;
};

qa::Task<void> serve_connection(std::shared_ptr<State> st, oka::UnixSocket socket) {
  // Registered first, so even mute connections are shut down by stop.
  ConnectionEntry entry(st, socket.native_handle());
  if (st->options.mute) {
    // Reads and drops whatever comes until the peer hangs up; answers nothing.
    std::array<std::uint8_t, 512> sink{};
    for (;;) {
      boost::system::error_code ec;
      co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      // The end of the stream, or a shutdown, gives an error and ends the coroutine.
      if (ec) co_return;
    }
  }
  auto halves = oka::split_socket(std::move(socket));
  if (!halves) co_return;
  auto accepted = co_await accept_s3(std::move(*halves), st->store.server_key());
  if (!accepted) {
    qm::log::warn(kTarget, "handshake failed: ", accepted.error().display());
    co_return;
  }
  auto [tx, rx] = into_s3(std::move(*accepted));
  rx.set_poll_window(st->options.request_poll_window);
  // The unlock passphrase is expected under the context key derived from the sender's decryption
  // key with kToServerContextKey; a failed derivation leaves the session without a key.
  auto unlock_key = oka::derive_context_key(tx.get_dec_ctx_key(), oka::kToServerContextKey);
  Session session(st->store, unlock_key ? std::optional<oka::SecretBuffer>(std::move(*unlock_key)) : std::nullopt);
  for (;;) {
    // An empty item means the stream ended; an error item means it failed. Both end the loop.
    auto item = co_await rx.next();
    if (!item) break;
    if (!*item) {
      qm::log::debug(kTarget, "connection ended: ", item->error().display());
      break;
    }
    OrielApiEnum reply = session.handle(**item);
    // Counted by the request's variant after it is handled, error replies included.
    ++st->served[(*item)->as_variant().index()];
    auto sent = co_await tx.send(std::move(reply));
    if (!sent) {
      qm::log::warn(kTarget, "reply not sent: ", sent.error().display());
      break;
    }
  }
  tx.close();
}

qa::Task<void> accept_loop(std::shared_ptr<State> st) {
  for (;;) {
    // The socket uses the plain executor, so connections do not run on the acceptor's strand.
    oka::UnixSocket socket(st->ex);
    boost::system::error_code ec;
    co_await st->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    // stopped is checked before ec, because closing the acceptor fails the pending accept; that
    // case ends quietly, and a socket accepted after stop is dropped.
    if (st->stopped) break;
    if (ec) {
      qm::log::warn(kTarget, "accept failed: ", ec.message());
      // Out of descriptors and the like: give the system a moment rather than spin.
      co_await qa::sleep(std::chrono::milliseconds(50));
      continue;
    }
    qa::spawn(st->ex, serve_connection(st, std::move(socket)));
  }
  boost::system::error_code ignored;
  // A second close after stop's posted one is harmless; its error is ignored.
  st->acceptor.close(ignored);
}

}  // namespace

Result<KeystoreServer, std::string> KeystoreServer::start(const qa::Executor& ex, KeystoreStore store,
                                                          const std::string& socket_path, ServerOptions options) {
  if (auto r = oka::check_socket_path(socket_path); !r) {
    return Err("cannot listen on " + socket_path + ": " + r.error().display());
  }
  const fs::path folder = fs::path(socket_path).parent_path();
  // The socket is only as private as its folder; that folder is checked, never changed.
  if (auto r = check_private_folder(folder.empty() ? fs::path(".") : folder); !r) {
    return Err("cannot listen on " + socket_path + ": " + r.error());
  }
  if (auto r = clear_stale_socket(socket_path); !r) return Err(std::move(r).error());

  auto st = std::make_shared<State>(ex, std::move(store), socket_path, options);
  boost::system::error_code ec;
  const asio::local::stream_protocol::endpoint endpoint(socket_path);
  st->acceptor.open(endpoint.protocol(), ec);
  // bind creates the socket file, so every failure after it unlinks the file.
  if (!ec) st->acceptor.bind(endpoint, ec);
  if (ec) return Err("cannot listen on " + socket_path + ": " + ec.message());
  // The folder is private already; the socket itself admits its owner alone as well.
  if (::chmod(socket_path.c_str(), 0600) != 0) {
    const int e = errno;
    ::unlink(socket_path.c_str());
    return Err("cannot restrict " + socket_path + ": " + errno_text(e));
  }
  // The largest backlog the system allows.
  st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ::unlink(socket_path.c_str());
    return Err("cannot listen on " + socket_path + ": " + ec.message());
  }
  qm::log::info(kTarget, "listening on ", socket_path);
  // The accept loop runs on the strand, as does the close posted by stop.
  qa::spawn(st->strand, accept_loop(st));
  return KeystoreServer(std::move(st));
}

KeystoreServer& KeystoreServer::operator=(KeystoreServer&& o) noexcept {
  if (this != &o) {
    // The server being assigned to stops its own state first.
    stop();
    st_ = std::move(o.st_);
  }
  return *this;
}

// A moved-from server has a null state, so its stop returns at once.
KeystoreServer::~KeystoreServer() { stop(); }

const std::string& KeystoreServer::socket_path() const { return st_->path; }

std::string KeystoreServer::connection_url() const {
  return connection_url_for(st_->path, st_->store.server_key().pub);
}

// Only the variant index of kind is used; its content does not matter.
std::size_t KeystoreServer::served(const OrielApiEnum& kind) const { return st_->served[kind.as_variant().index()]; }

void KeystoreServer::stop() {
  if (!st_) return;
  // The pending accept ends once the acceptor is closed on its strand; every connection sees
  // the end of its stream (plain system calls on descriptors that stay open while the lock is
  // held).
  std::lock_guard lk(st_->mu);
  // The exchange makes later calls return here. Holding mu keeps a new ConnectionEntry from
  // registering unseen between this flag and the shutdown loop.
  if (st_->stopped.exchange(true)) return;
  ::unlink(st_->path.c_str());
  // The lambda holds its own reference, so the state lives until the close runs even if the server
  // is destroyed first.
  asio::post(st_->strand, [st = st_] {
    boost::system::error_code ignored;
    st->acceptor.close(ignored);
  });
  for (const auto& [id, fd] : st_->connections) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace oriel_keystore_standin
