/*
 * Test fixtures that stand in for a keystore peer or sit beside one. InProcessKeystore runs the
 * real server over a store in a temporary folder. ScriptedKeystore runs the server side of the
 * accept_s3 handshake and answers each decoded request through a replaceable script or
 * standard_reply. RawKeystore hands each accepted socket to a handler. RecordingProxy forwards
 * bytes to an upstream socket and logs them per connection and direction. LogCapture collects log
 * records. Each network fixture binds a "socket" path in its own folder and spawns an accept loop
 * on its runtime; loops and connection tasks hold the heap State through shared_ptr, and
 * mutex-guarded fields let test threads read results while connections run.
 */
#include "oriel_keystore_standin/testing/keystores.hpp"

#include <sodium.h>
#include <sys/socket.h>

#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

namespace oriel_keystore_standin::testing {

namespace asio = boost::asio;
using oka::OrielApiEnum;
using Acceptor = asio::local::stream_protocol::acceptor;

// Polls pred every 2ms until it holds or the deadline passes. pred runs at least once even with a
// zero limit, and a timeout returns false without evaluating pred again.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Uses the lowest work and memory limits libsodium accepts, so creating or opening a store in a
// test takes little time.
KeystoreStore::PwHashParams fast_pwhash() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

namespace {

// value() takes success for granted; the passphrase bytes are copied as they are, with no
// terminator.
oka::SecretBuffer secret_of(std::string_view text) {
  return oka::SecretBuffer::copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).value();
}

// Each step uses asio's throwing overload, so a failure such as a path already in use throws out
// of the fixture's constructor. Listening has begun before the constructor returns, so clients may
// connect at once.
Acceptor listen_on(const qa::Executor& ex, const std::string& path) {
  Acceptor a(ex);
  const asio::local::stream_protocol::endpoint ep(path);
  a.open(ep.protocol());
  a.bind(ep);
  a.listen();
  return a;
}

// The key in the URL is the one the client compares with the server's Hello reply.
qm::url::Url url_for(const std::string& path, const oka::BinDataSized<32>& key) {
  return qm::url::Url::parse(connection_url_for(path, key)).value();
}

}  // namespace

// ----- in-process stand-in -----

InProcessKeystore::InProcessKeystore(std::string passphrase, ServerOptions options) : options_(options) {
  // The store lives in the fixture's own folder, and a creation error becomes the exception text.
  auto store = KeystoreStore::create(folder_.path(), secret_of(passphrase), fast_pwhash());
  if (!store) throw std::runtime_error(store.error());
  store_.emplace(std::move(*store));
  // The first start of the server reuses restart.
  restart();
}

InProcessKeystore::~InProcessKeystore() { stop(); }

qm::url::Url InProcessKeystore::url() const { return qm::url::Url::parse(url_).value(); }

void InProcessKeystore::stop() {
  if (server_) server_->stop();
}

// The old server is stopped and destroyed before the new one binds the same socket path, because
// start refuses a path another server is still listening on.
void InProcessKeystore::restart() {
  stop();
  server_.reset();
  auto server = KeystoreServer::start(runtime_.executor(), *store_, (folder_.path() / "socket").string(), options_);
  if (!server) throw std::runtime_error(server.error());
  server_.emplace(std::move(*server));
  // url_ is read back from each new server, so url() reflects the latest restart.
  url_ = server_->connection_url();
}

// ----- scripted keystore -----

std::vector<Out> standard_reply(const OrielApiEnum& msg, const oka::BinDataSized<32>& server_pub_key) {
  // Gives exactly one message for each request, always carrying the request's msg_id. Hello
  // returns the given server key; GetEntry and NewSeed echo the requested tag with default seed
  // data; a sign request gets a default signature; any other request gets InvalidInput.
  const std::string& id = msg.msg_id();
  if (msg.get_if<oka::OrielApiReqHello>()) {
    return {OrielApiEnum(oka::OrielApiResHello{id, "oriel-keystore", "0.3.0", server_pub_key})};
  }
  if (msg.get_if<oka::OrielApiReqUnlock>()) return {OrielApiEnum(oka::OrielApiResUnlock{id})};
  if (const auto* r = msg.get_if<oka::OrielApiReqGetEntry>()) {
    return {OrielApiEnum(oka::OrielApiResGetEntry{id, oka::OrielEntryInfo(oka::OrielEntrySeed{r->tag, {}})})};
  }
  if (const auto* r = msg.get_if<oka::OrielApiReqNewSeed>()) {
    return {OrielApiEnum(oka::OrielApiResNewSeed{id, r->tag, {}})};
  }
  if (msg.get_if<oka::OrielApiReqSignByPubKey>()) return {OrielApiEnum(oka::OrielApiResSignByPubKey{id, {}})};
  return {OrielApiEnum(oka::OrielApiResError{id, oka::OrielError("InvalidInput")})};
}

// Shared by the accept loop, every connection task and the fixture's accessors. mu guards script,
// received and ended; acceptor and key are set once at construction.
struct ScriptedKeystore::State {
  State(const qa::Executor& ex, const std::string& path, ServerKeyPair k, Script s)
      : acceptor(listen_on(ex, path)), key(std::move(k)), script(std::move(s)) {}
  Acceptor acceptor;
  ServerKeyPair key;
  mutable std::mutex mu;
  Script script;
  std::vector<OrielApiEnum> received;
  // Counts finished connection tasks, including those whose handshake failed.
  int ended = 0;
};

namespace {

// Splits the socket, runs the handshake with the fixture's key pair, then loops: receive one
// decrypted frame, decode it, record it, and send the chosen replies in order. A failed split
// returns before the count at the end, so ended counts only connections that got past the split.
qa::Task<void> scripted_connection(std::shared_ptr<ScriptedKeystore::State> st, oka::UnixSocket socket) {
  auto halves = oka::split_socket(std::move(socket));
  if (!halves) co_return;
  auto accepted = co_await accept_s3(std::move(*halves), st->key);
  if (accepted) {
    AcceptedChannel& ch = *accepted;
    bool open = true;
    while (open) {
      auto plain = co_await ch.recv.next();
      // A receive failure or an empty result, meaning nothing more will arrive, ends the
      // connection.
      if (!plain || !*plain) break;
      auto msg = OrielApiEnum::deserialize(**plain);
      if (!msg) break;
      // The script is copied under the lock and called outside it, so set_script from a test
      // thread can replace it while a script call is running.
      Script script;
      {
        std::lock_guard lk(st->mu);
        st->received.push_back(*msg);
        script = st->script;
      }
      // An empty script falls back to standard_reply.
      auto outs = script ? script(*msg) : standard_reply(*msg, st->key.pub);
      for (auto& out : outs) {
        // Hangup shuts down both directions of the socket and skips any replies listed after it.
        if (std::holds_alternative<Hangup>(out)) {
          ::shutdown(ch.send.framed.socket()->native_handle(), SHUT_RDWR);
          open = false;
          break;
        }
        // Raw bytes go through the encrypted framing unchanged, which lets a test send plaintext
        // that is not a valid message.
        std::vector<std::uint8_t> plaintext = std::holds_alternative<Raw>(out)
                                                  ? std::get<Raw>(out).plaintext
                                                  : std::get<OrielApiEnum>(out).serialize();
        auto sent = co_await oka::write_frame(ch.send, plaintext);
        if (!sent) {
          open = false;
          break;
        }
      }
    }
  }
  // Reached both after a normal end and after a failed handshake.
  std::lock_guard lk(st->mu);
  ++st->ended;
}

// Any accept error, including the acceptor closing when the runtime stops, ends the loop. Each
// connection runs as its own task, so several clients are served at once.
qa::Task<void> scripted_accept(std::shared_ptr<ScriptedKeystore::State> st, qa::Executor ex) {
  for (;;) {
    oka::UnixSocket socket(ex);
    boost::system::error_code ec;
    co_await st->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    qa::spawn(ex, scripted_connection(st, std::move(socket)));
  }
}

}  // namespace

ScriptedKeystore::ScriptedKeystore(Script script)
    : path_((folder_.path() / "socket").string()), key_(ServerKeyPair::generate().value()) {
  // The State constructor binds and listens, so the socket accepts connections as soon as this
  // constructor returns.
  st_ = std::make_shared<State>(runtime_.executor(), path_, key_, std::move(script));
  qa::spawn(runtime_.executor(), scripted_accept(st_, runtime_.executor()));
}

ScriptedKeystore::~ScriptedKeystore() { runtime_.stop(); }

qm::url::Url ScriptedKeystore::url() const { return url_for(path_, key_.pub); }

// Takes effect from the next message on every open connection.
void ScriptedKeystore::set_script(Script script) {
  std::lock_guard lk(st_->mu);
  st_->script = std::move(script);
}

// Returns a copy of all requests from all connections, in the order they were recorded.
std::vector<OrielApiEnum> ScriptedKeystore::received() const {
  std::lock_guard lk(st_->mu);
  return st_->received;
}

int ScriptedKeystore::ended() const {
  std::lock_guard lk(st_->mu);
  return st_->ended;
}

// ----- raw peer -----

struct RawKeystore::State {
  // One handler serves every connection and may run for several at once. handled is atomic, so it
  // needs no mutex.
  State(const qa::Executor& ex, const std::string& path, Handler h) : acceptor(listen_on(ex, path)), handler(std::move(h)) {}
  Acceptor acceptor;
  Handler handler;
  std::atomic<int> handled{0};
};

namespace {

// handled goes up only after the handler's task has finished.
qa::Task<void> raw_connection(std::shared_ptr<RawKeystore::State> st, oka::UnixSocket socket) {
  co_await st->handler(socket);
  ++st->handled;
}

qa::Task<void> raw_accept(std::shared_ptr<RawKeystore::State> st, qa::Executor ex) {
  for (;;) {
    oka::UnixSocket socket(ex);
    boost::system::error_code ec;
    co_await st->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    qa::spawn(ex, raw_connection(st, std::move(socket)));
  }
}

}  // namespace

// The generated key is used only to build the URL; this peer does no handshake of its own.
RawKeystore::RawKeystore(Handler handler)
    : path_((folder_.path() / "socket").string()), key_(ServerKeyPair::generate().value()) {
  st_ = std::make_shared<State>(runtime_.executor(), path_, std::move(handler));
  qa::spawn(runtime_.executor(), raw_accept(st_, runtime_.executor()));
}

RawKeystore::~RawKeystore() { runtime_.stop(); }

qm::url::Url RawKeystore::url() const { return url_for(path_, key_.pub); }

int RawKeystore::handled() const { return st_->handled; }

// ----- recording proxy -----

struct RecordingProxy::State {
  // connections holds one chunk list per proxied connection, indexed in the order upstream
  // connects finished.
  State(const qa::Executor& ex, const std::string& path, std::string up)
      : acceptor(listen_on(ex, path)), upstream(std::move(up)) {}
  Acceptor acceptor;
  std::string upstream;
  mutable std::mutex mu;
  std::vector<std::vector<Chunk>> connections;
};

namespace {

// Held by both pump tasks, so both sockets live until the last direction ends.
struct ProxiedPair {
  ProxiedPair(oka::UnixSocket c, oka::UnixSocket u) : client(std::move(c)), upstream(std::move(u)) {}
  oka::UnixSocket client;
  oka::UnixSocket upstream;
};

// Reads up to 16384 bytes, records them, then forwards them. Consecutive reads in the same
// direction merge into one chunk, so chunks mark turns of the conversation, not read sizes.
// Example: the client sends 10 bytes, then 5 more before any reply, giving one Out chunk of 15
// bytes. Bytes are recorded before the write, so a failed write still leaves them in the record.
qa::Task<void> pump(std::shared_ptr<RecordingProxy::State> st, std::shared_ptr<ProxiedPair> pair, std::size_t index,
                    RecordingProxy::Dir dir) {
  oka::UnixSocket& from = dir == RecordingProxy::Dir::Out ? pair->client : pair->upstream;
  oka::UnixSocket& to = dir == RecordingProxy::Dir::Out ? pair->upstream : pair->client;
  std::array<std::uint8_t, 16384> buf{};
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await from.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    {
      std::lock_guard lk(st->mu);
      auto& chunks = st->connections[index];
      if (!chunks.empty() && chunks.back().dir == dir) {
        chunks.back().bytes.insert(chunks.back().bytes.end(), buf.begin(), buf.begin() + n);
      } else {
        chunks.push_back({dir, std::vector<std::uint8_t>(buf.begin(), buf.begin() + n)});
      }
    }
    co_await asio::async_write(to, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  // Only the sending side of the destination is closed, so its peer sees end of stream while the
  // other direction keeps running.
  boost::system::error_code ignored;
  to.shutdown(asio::socket_base::shutdown_send, ignored);
}

// If the upstream connect fails, the client socket is dropped on return and no entry is added, so
// indices count only connections that reached upstream.
qa::Task<void> proxy_connection(std::shared_ptr<RecordingProxy::State> st, oka::UnixSocket client,
                                asio::strand<qa::Executor> strand) {
  oka::UnixSocket upstream(strand);
  boost::system::error_code ec;
  co_await upstream.async_connect(asio::local::stream_protocol::endpoint(st->upstream),
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  std::size_t index;
  {
    std::lock_guard lk(st->mu);
    // The index is reserved under the lock before either pump starts, so both pumps write into the
    // same slot.
    index = st->connections.size();
    st->connections.emplace_back();
  }
  auto pair = std::make_shared<ProxiedPair>(std::move(client), std::move(upstream));
  qa::spawn(strand, pump(st, pair, index, RecordingProxy::Dir::Out));
  qa::spawn(strand, pump(st, pair, index, RecordingProxy::Dir::In));
}

qa::Task<void> proxy_accept(std::shared_ptr<RecordingProxy::State> st, qa::Executor ex) {
  for (;;) {
    // Both directions of one connection run on one strand, so they share its sockets safely.
    auto strand = asio::make_strand(ex);
    oka::UnixSocket socket(strand);
    boost::system::error_code ec;
    co_await st->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    qa::spawn(strand, proxy_connection(st, std::move(socket), strand));
  }
}

}  // namespace

RecordingProxy::RecordingProxy(std::string upstream_path) : path_((folder_.path() / "socket").string()) {
  st_ = std::make_shared<State>(runtime_.executor(), path_, std::move(upstream_path));
  qa::spawn(runtime_.executor(), proxy_accept(st_, runtime_.executor()));
}

RecordingProxy::~RecordingProxy() { runtime_.stop(); }

// An index out of range gives an empty list, so a test can poll before the connection is recorded.
std::vector<RecordingProxy::Chunk> RecordingProxy::traffic(std::size_t index) const {
  std::lock_guard lk(st_->mu);
  return index < st_->connections.size() ? st_->connections[index] : std::vector<Chunk>{};
}

// ----- log capture -----

struct LogCapture::Sink final : qm::log::Sink {
  // Copies target and message into owned strings, so stored lines remain valid after the call
  // returns.
  void write(const qm::log::Record& r) noexcept override {
    std::lock_guard lk(mu);
    lines.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  mutable std::mutex mu;
  std::vector<Line> lines;
};

// The sink and level are process-wide. Debug is enabled so debug lines are captured, and a second
// capture would replace the first one's sink.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  qm::log::set_sink(sink_);
  qm::log::set_max_level(qm::log::Level::Debug);
}

// Restores the stderr sink and Info level, not whatever settings were in place before.
LogCapture::~LogCapture() {
  qm::log::set_sink(qm::log::stderr_sink());
  qm::log::set_max_level(qm::log::Level::Info);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lk(sink_->mu);
  return sink_->lines;
}

// Matches the target exactly, with no prefix matching.
std::vector<LogCapture::Line> LogCapture::lines_of(std::string_view target) const {
  std::vector<Line> out;
  for (auto& l : lines()) {
    if (l.target == target) out.push_back(l);
  }
  return out;
}

}  // namespace oriel_keystore_standin::testing
