#pragma once
// A websocket server on 127.0.0.1 (a random port) for tests: it records every message and
// control frame it receives, exactly as received, and sends what the test tells it to send
// (binary and text messages, pings, pongs, close frames), answers binary messages through a
// function, or goes silent. Its calls block the test thread; each wait has a generous limit
// that only a hanging test reaches (then it throws).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmesh_websocket::testing {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::chrono::milliseconds kHangGuard{10000};

struct PeerEvent {
  enum class Kind : std::uint8_t { Binary, Text, Ping, Pong, Close, Disconnected };
  Kind kind = Kind::Disconnected;
  Bytes bytes;                   // Binary, Text (its bytes), Ping, Pong
  std::uint16_t close_code = 0;  // Close (0: the frame had no code)
  std::string close_reason;      // Close
  std::string error;             // Disconnected: why the connection ended
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};
const char* kind_name(PeerEvent::Kind kind);

// Sends an opening handshake request (with `origin` when given) on a plain socket to
// 127.0.0.1:`port`; the status line of the answer ("connect failed" when nobody listens).
std::string raw_upgrade(std::uint16_t port, std::optional<std::string> origin);

struct ConnState;

// One accepted connection.
class PeerConnection {
 public:
  explicit PeerConnection(std::shared_ptr<ConnState> st) : st_(std::move(st)) {}

  // The next event received.
  PeerEvent next(std::chrono::milliseconds limit = kHangGuard);
  // The next event of this kind; events of other kinds before it are dropped.
  PeerEvent next_of(PeerEvent::Kind kind, std::chrono::milliseconds limit = kHangGuard);
  // Whether an event has arrived and not been taken.
  bool has_event() const;

  // Each waits until the frame has been written.
  void send_binary(Bytes bytes);
  // One binary message made of exactly these frames, in order (the server would otherwise cut
  // a long message into frames of its own choosing).
  void send_binary_frames(std::vector<Bytes> frames);
  void send_text(std::string text);
  void ping(Bytes payload);
  void pong(Bytes payload);
  // Sends a close frame and returns; the close handshake finishes in the background.
  void close(std::uint16_t code, std::string reason);
  // Closes the TCP connection without a close frame.
  void drop();
  // Answers each binary message with what `answer` gives (nothing: no answer), after recording it.
  void set_answer(std::function<std::optional<Bytes>(const Bytes&)> answer);

 private:
  std::shared_ptr<ConnState> st_;
};

class TestPeer {
 public:
  enum class Mode : std::uint8_t {
    Websocket,        // accepts the opening handshake
    RefuseUpgrade,    // answers the handshake request with "400 Bad Request"
    SilentHandshake,  // accepts TCP and never answers
  };
  // Listens on `port` of 127.0.0.1 (0: a free one).
  explicit TestPeer(Mode mode = Mode::Websocket, std::uint16_t port = 0);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "ws://127.0.0.1:<port>"
  // The next connection whose handshake completed (Websocket mode) or that was accepted.
  std::shared_ptr<PeerConnection> accept(std::chrono::milliseconds limit = kHangGuard);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port of 127.0.0.1 on which nothing listens (bound once, then released).
std::uint16_t unused_port();

}  // namespace quillmesh_websocket::testing
