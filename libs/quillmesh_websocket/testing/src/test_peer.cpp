#include "quillmesh_websocket/testing/test_peer.hpp"

#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "qm_common/queue.hpp"

namespace quillmesh_websocket::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

// Gives each Kind a fixed name, used as the label in Mailbox timeout errors and in test failure
// messages; "?" is reached only for a value outside the listed enumerators.
const char* kind_name(PeerEvent::Kind kind) {
  switch (kind) {
    case PeerEvent::Kind::Binary: return "Binary";
    case PeerEvent::Kind::Text: return "Text";
    case PeerEvent::Kind::Ping: return "Ping";
    case PeerEvent::Kind::Pong: return "Pong";
    case PeerEvent::Kind::Close: return "Close";
    case PeerEvent::Kind::Disconnected: return "Disconnected";
  }
  return "?";
}

namespace {

// One instruction for write_loop. bytes is the payload for Binary, Text, Ping and Pong; code and
// reason are used only by Close. done is fulfilled once the op has run, or for Close once the
// close is about to start, so that ConnState::write can return.
struct WriteOp {
  enum class Kind : std::uint8_t { Binary, Text, Ping, Pong, Close, Drop, Frames };
  Kind kind;
  Bytes bytes;
  std::uint16_t code = 0;
  std::string reason;
  std::shared_ptr<std::promise<void>> done;
  std::vector<Bytes> frames = {};  // Frames
};

// A FIFO shared between the io_context thread, which pushes, and the test thread, which pops with
// a time limit; items come out in push order.
template <class T>
class Mailbox {
 public:
  void push(T v) {
    {
      std::lock_guard lk(mu_);
      items_.push_back(std::move(v));
    }
    // Notifying after the lock is released means a woken waiter does not immediately block on mu_.
    cv_.notify_all();
  }
  // Throws a runtime_error naming `what` when nothing arrives within limit, so a missing event
  // fails the test instead of hanging it; an item already queued is returned at once.
  T pop(std::chrono::milliseconds limit, const char* what) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return !items_.empty(); })) {
      throw std::runtime_error(std::string("test peer: nothing arrived: ") + what);
    }
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  bool empty() const {
    std::lock_guard lk(mu_);
    return items_.empty();
  }

 private:
  // mutable so the const empty() can still lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

}  // namespace

// Shared by read_loop, write_loop, the PeerConnection handed to the test and Impl::conns; the
// control callback holds it only weakly. ws is optional so Impl's destructor can destroy the
// stream while the io_context still exists, even if a PeerConnection keeps this state alive
// longer.
struct ConnState {
  explicit ConnState(tcp::socket s) : ws(std::in_place, std::move(s)) {}
  std::optional<websocket::stream<tcp::socket>> ws;
  Mailbox<PeerEvent> events;
  // The sending half is used by the test thread and by read_loop for automatic replies; write_loop
  // alone owns the receiving half.
  std::pair<qm::async::QueueSender<WriteOp>, qm::async::QueueReceiver<WriteOp>> writes =
      qm::async::unbounded_channel<WriteOp>();
  std::mutex answer_mu;
  // Set through set_answer and called by read_loop for every binary message while answer_mu is
  // held; a returned value is sent back as a binary reply.
  std::function<std::optional<Bytes>(const Bytes&)> answer;

  // Gives the op a fresh promise and queues it. A failed try_send means the channel is closed,
  // which is reported as "connection gone". With wait set, the caller blocks until write_loop
  // fulfils the promise and throws if that takes longer than kHangGuard.
  void write(WriteOp op, bool wait) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    op.done = done;
    if (!writes.first.try_send(std::move(op))) throw std::runtime_error("test peer: connection gone");
    if (wait && fut.wait_for(kHangGuard) != std::future_status::ready) {
      throw std::runtime_error("test peer: write did not finish");
    }
  }
};

namespace {

// flat_buffer keeps its readable bytes contiguous, so a single data() pointer and size cover the
// whole message.
Bytes to_bytes(const beast::flat_buffer& b) {
  const auto d = b.data();
  const auto* p = static_cast<const std::uint8_t*>(d.data());
  return Bytes(p, p + d.size());
}

// Reads one whole message per iteration into a fresh buffer. The loop ends on the first close or
// error, after pushing exactly one Close or Disconnected event.
awaitable<void> read_loop(std::shared_ptr<ConnState> c) {
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    co_await c->ws->async_read(buffer, asio::redirect_error(use_awaitable, ec));
    // The client's close frame: it opened the close handshake, or answered ours.
    if (ec == websocket::error::closed || (ec && c->ws->reason().code != websocket::close_code::none)) {
      PeerEvent ev;
      ev.kind = PeerEvent::Kind::Close;
      ev.close_code = static_cast<std::uint16_t>(c->ws->reason().code);
      ev.close_reason = std::string(c->ws->reason().reason.data(), c->ws->reason().reason.size());
      c->events.push(std::move(ev));
      co_return;
    }
    // Any other failure, such as the TCP connection ending without a close frame, is reported as
    // Disconnected with the error text.
    if (ec) {
      PeerEvent ev;
      ev.kind = PeerEvent::Kind::Disconnected;
      ev.error = ec.message();
      c->events.push(std::move(ev));
      co_return;
    }
    PeerEvent ev;
    ev.kind = c->ws->got_text() ? PeerEvent::Kind::Text : PeerEvent::Kind::Binary;
    ev.bytes = to_bytes(buffer);
    // Only binary messages consult the answer hook, and they do so under answer_mu so that
    // set_answer on the test thread cannot race with the call. The event is pushed before the
    // reply is queued, so the test sees the message first.
    std::optional<Bytes> reply;
    if (ev.kind == PeerEvent::Kind::Binary) {
      std::lock_guard lk(c->answer_mu);
      if (c->answer) reply = c->answer(ev.bytes);
    }
    c->events.push(std::move(ev));
    // The automatic reply is queued without a promise and without waiting; if the channel is
    // already closed, the reply is silently lost.
    if (reply) {
      WriteOp op{WriteOp::Kind::Binary, std::move(*reply), 0, {}, nullptr};
      (void)c->writes.first.try_send(std::move(op));
    }
  }
}

// Runs ops strictly one at a time in queue order, so writes reach the client in the order the test
// made them. The loop ends when receive yields nothing. Errors land in ec and are otherwise
// ignored, and done is still fulfilled, so writing to a dead socket never hangs the test.
awaitable<void> write_loop(std::shared_ptr<ConnState> c) {
  for (;;) {
    auto op = co_await c->writes.second.receive();
    if (!op) co_return;
    beast::error_code ec;
    auto& ws = *c->ws;
    switch (op->kind) {
      case WriteOp::Kind::Binary:
        // binary(true) and text(true) select the opcode of the next message written.
        ws.binary(true);
        co_await ws.async_write(asio::buffer(op->bytes), asio::redirect_error(use_awaitable, ec));
        break;
      case WriteOp::Kind::Text:
        ws.text(true);
        co_await ws.async_write(asio::buffer(op->bytes), asio::redirect_error(use_awaitable, ec));
        break;
      case WriteOp::Kind::Ping:
        co_await ws.async_ping(websocket::ping_data(reinterpret_cast<const char*>(op->bytes.data()), op->bytes.size()),
                               asio::redirect_error(use_awaitable, ec));
        break;
      case WriteOp::Kind::Pong:
        co_await ws.async_pong(websocket::ping_data(reinterpret_cast<const char*>(op->bytes.data()), op->bytes.size()),
                               asio::redirect_error(use_awaitable, ec));
        break;
      case WriteOp::Kind::Close: {
        // The promise is fulfilled before async_close, so close() returns without waiting for the
        // client's answering close frame. It is reset so the shared set_value at the end of the
        // loop does not run a second time, because a second set_value on a promise throws.
        if (op->done) op->done->set_value();
        op->done.reset();
        websocket::close_reason reason(static_cast<websocket::close_code>(op->code), op->reason);
        co_await ws.async_close(reason, asio::redirect_error(use_awaitable, ec));
        break;
      }
      case WriteOp::Kind::Frames: {
        ws.binary(true);
        ws.auto_fragment(false);  // each write_some is then one frame
        // The loop stops at the first failed frame. Only the last frame is written with fin set (i
        // + 1 == size), so the client receives one message made of exactly these frames.
        for (std::size_t i = 0; i < op->frames.size() && !ec; ++i) {
          co_await ws.async_write_some(i + 1 == op->frames.size(), asio::buffer(op->frames[i]),
                                       asio::redirect_error(use_awaitable, ec));
        }
        // Restored so that later Binary and Text writes are again fragmented automatically.
        ws.auto_fragment(true);
        break;
      }
      case WriteOp::Kind::Drop:
        // Closes the TCP socket under the WebSocket stream without sending a close frame, so the
        // client sees the connection end abruptly.
        beast::get_lowest_layer(ws).close(ec);
        break;
    }
    // Fulfils the promise for every op except Close, whose promise was already fulfilled and
    // cleared above.
    if (op->done) op->done->set_value();
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PeerEvent PeerConnection::next(std::chrono::milliseconds limit) { return st_->events.pop(limit, "event"); }

// Events of other kinds are popped and discarded until one of `kind` arrives. limit bounds the
// whole search, not each pop: with 100ms, if a Pong is discarded after 30ms, the next pop waits
// about 70ms more. Once the time is spent, left is clamped to 0, so pop still returns events that
// are already queued but throws on an empty mailbox.
PeerEvent PeerConnection::next_of(PeerEvent::Kind kind, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    PeerEvent ev = st_->events.pop(std::max(left, std::chrono::milliseconds(0)), kind_name(kind));
    if (ev.kind == kind) return ev;
  }
}

// This is only a snapshot, because the io_context thread may push an event right after the check.
bool PeerConnection::has_event() const { return !st_->events.empty(); }

// Each of these sends blocks until write_loop has performed it, or throws via ConnState::write.
void PeerConnection::send_binary(Bytes bytes) { st_->write(WriteOp{WriteOp::Kind::Binary, std::move(bytes), 0, {}, nullptr}, true); }
void PeerConnection::send_binary_frames(std::vector<Bytes> frames) {
  // A message needs at least one frame, the one with fin set, so an empty list is refused before
  // anything is queued.
  if (frames.empty()) throw std::invalid_argument("test peer: a message has at least one frame");
  WriteOp op{WriteOp::Kind::Frames, {}, 0, {}, nullptr};
  op.frames = std::move(frames);
  st_->write(std::move(op), true);
}
void PeerConnection::send_text(std::string text) {
  st_->write(WriteOp{WriteOp::Kind::Text, Bytes(text.begin(), text.end()), 0, {}, nullptr}, true);
}
void PeerConnection::ping(Bytes payload) { st_->write(WriteOp{WriteOp::Kind::Ping, std::move(payload), 0, {}, nullptr}, true); }
void PeerConnection::pong(Bytes payload) { st_->write(WriteOp{WriteOp::Kind::Pong, std::move(payload), 0, {}, nullptr}, true); }
// Returns once write_loop is about to start the close handshake, not when that handshake has
// finished.
void PeerConnection::close(std::uint16_t code, std::string reason) {
  st_->write(WriteOp{WriteOp::Kind::Close, {}, code, std::move(reason), nullptr}, true);
}
void PeerConnection::drop() { st_->write(WriteOp{WriteOp::Kind::Drop, {}, 0, {}, nullptr}, true); }
// The new hook applies from the next binary message that read_loop reads.
void PeerConnection::set_answer(std::function<std::optional<Bytes>(const Bytes&)> answer) {
  std::lock_guard lk(st_->answer_mu);
  st_->answer = std::move(answer);
}

// ---------------------------------------------------------------------------------------------

struct TestPeer::Impl {
  // The work guard keeps ioc.run() from returning when there is no pending work. When wanted is 0,
  // the OS picks the port and it is read back from local_endpoint. The thread starts last, after
  // accept_loop has been queued and every member is ready.
  Impl(Mode mode, std::uint16_t wanted) : mode(mode), work(asio::make_work_guard(ioc)), acceptor(ioc) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), wanted);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(ioc, accept_loop(), asio::detached);
    thread = std::thread([this] { ioc.run(); });
  }

  // ioc is stopped and its thread joined before anything is torn down, so no handler runs at the
  // same time as the cleanup below.
  ~Impl() {
    ioc.stop();
    thread.join();
    // The I/O objects go before the io_context; handlers still queued are destroyed with it.
    beast::error_code ec;
    acceptor.close(ec);
    // conns and silent are guarded by mu even though the io thread has already ended.
    std::lock_guard lk(mu);
    for (auto& c : conns) c->ws.reset();
    silent.clear();
  }

  // Accepts until the first accept error, for example after the acceptor is closed; each mode
  // sends the new socket down its own path.
  awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      switch (mode) {
        case Mode::Websocket:
          asio::co_spawn(ioc, handshake(std::move(socket)), asio::detached);
          break;
        case Mode::RefuseUpgrade:
          asio::co_spawn(ioc, refuse(std::move(socket)), asio::detached);
          break;
        // The socket is kept open but never read or written, so a client's handshake waits until
        // its own timeout; it stays in silent until Impl is destroyed.
        case Mode::SilentHandshake: {
          std::lock_guard lk(mu);
          silent.push_back(std::make_unique<tcp::socket>(std::move(socket)));
          break;
        }
      }
    }
  }

  awaitable<void> handshake(tcp::socket socket) {
    auto c = std::make_shared<ConnState>(std::move(socket));
    // The callback captures a weak_ptr because the stream it is installed on is owned by
    // ConnState; a strong pointer would keep ConnState alive through its own stream. Close frames
    // are skipped here because read_loop reports them.
    c->ws->control_callback([c = std::weak_ptr<ConnState>(c)](websocket::frame_type kind, beast::string_view payload) {
      auto st = c.lock();
      if (!st || kind == websocket::frame_type::close) return;
      PeerEvent ev;
      ev.kind = kind == websocket::frame_type::ping ? PeerEvent::Kind::Ping : PeerEvent::Kind::Pong;
      ev.bytes.assign(payload.begin(), payload.end());
      st->events.push(std::move(ev));
    });
    beast::error_code ec;
    co_await c->ws->async_accept(asio::redirect_error(use_awaitable, ec));
    // A failed handshake is dropped without a trace: the connection never reaches accepted, so the
    // test's accept() times out.
    if (ec) co_return;
    {
      std::lock_guard lk(mu);
      conns.push_back(c);
    }
    // Both loops are spawned before the PeerConnection is published, so by the time the test gets
    // the connection it is already serviced.
    asio::co_spawn(ioc, read_loop(c), asio::detached);
    asio::co_spawn(ioc, write_loop(c), asio::detached);
    accepted.push(std::make_shared<PeerConnection>(c));
  }

  // Reads one HTTP request and answers bad_request with a short body, using the request's HTTP
  // version. Errors are ignored at every step, and the socket is then shut down in both
  // directions.
  awaitable<void> refuse(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    beast::error_code ec;
    co_await http::async_read(socket, buffer, req, asio::redirect_error(use_awaitable, ec));
    http::response<http::string_body> res(http::status::bad_request, req.version());
    res.body() = "no websocket here";
    res.prepare_payload();
    co_await http::async_write(socket, res, asio::redirect_error(use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  Mode mode;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::thread thread;
  std::mutex mu;
  // Keeps every handshaken connection's state alive until Impl's destructor can reset its stream.
  std::vector<std::shared_ptr<ConnState>> conns;
  std::vector<std::unique_ptr<tcp::socket>> silent;
  // Filled by handshake on the io thread and drained by accept() on the test thread.
  Mailbox<std::shared_ptr<PeerConnection>> accepted;
};

TestPeer::TestPeer(Mode mode, std::uint16_t port) : impl_(std::make_unique<Impl>(mode, port)) {}
TestPeer::~TestPeer() = default;
std::uint16_t TestPeer::port() const { return impl_->port; }
std::string TestPeer::url() const { return "ws://127.0.0.1:" + std::to_string(impl_->port); }
// Throws "test peer: nothing arrived: connection" if no handshake completes within limit.
std::shared_ptr<PeerConnection> TestPeer::accept(std::chrono::milliseconds limit) {
  return impl_->accepted.pop(limit, "connection");
}

// Binds port 0 so the OS chooses a free port, then returns that number. The acceptor closes when
// the function returns, so nothing holds the port afterwards.
std::uint16_t unused_port() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Uses a plain blocking POSIX socket to send a hand-built upgrade request, with an Origin header
// only when one is given. It returns the response's first line without its CRLF, or "connect
// failed" when the connection is refused.
std::string raw_upgrade(std::uint16_t port, std::optional<std::string> origin) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (origin) req += "Origin: " + *origin + "\r\n";
  req += "\r\n";
  (void)::write(fd, req.data(), req.size());
  std::string got;
  char buf[512];
  // Reads until a CRLF has been seen, or until EOF or an error. Without any CRLF, find yields npos
  // and the whole reply is returned; with one, a 512-byte read that holds the full response is
  // still cut at its first line.
  while (got.find("\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got.substr(0, got.find("\r\n"));
}

}  // namespace quillmesh_websocket::testing
