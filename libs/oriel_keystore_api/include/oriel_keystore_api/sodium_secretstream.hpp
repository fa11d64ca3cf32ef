#pragma once
// The encrypted frame channel over the keystore's Unix socket, and the program's side of the
// handshake that sets it up.
//
// A frame is a 2-byte little-endian length L (at most 8192) and one secret-stream message of L
// bytes whose plaintext is one keystore message in its MessagePack form. Each direction is its
// own stream; its 24-byte header is exchanged once by the handshake. Three layers in each
// direction: framing (`priv_framed`), encryption (`priv_crypt`) and message coding
// (`S3Sender::create`, `S3Receiver::create`).
//
// Transport code only: this header brings in Asio's Unix sockets.

#include <utility>  // must come before Asio's coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "oriel_keystore_api/encoding_types.hpp"
#include "oriel_keystore_api/error.hpp"
#include "oriel_keystore_api/guarded.hpp"
#include "oriel_keystore_api/oriel_api.hpp"
#include "oriel_keystore_api/secret_buffer.hpp"
#include "oriel_keystore_api/task.hpp"
#include "qm_common/result.hpp"
#include "qm_common/wait.hpp"

namespace oriel_keystore_api {

using UnixSocket = boost::asio::local::stream_protocol::socket;

// The largest payload of one frame, and what a secret-stream message adds to its plaintext.
inline constexpr std::size_t kMaxFrameLen = 8192;
inline constexpr std::size_t kStreamOverhead = 17;
inline constexpr std::size_t kStreamHeaderLen = 24;

// An I/O error of the socket as the connection reports it: the end of the stream is
// "UnexpectedEof", an operating-system error keeps its kind (`io_error`).
OrielError socket_error(const boost::system::error_code& ec);

// The 52-byte state of one direction of a secret stream, in guarded memory.
struct SecretStreamState {
  unsigned char bytes[52];
};
using StreamState = Guarded<SecretStreamState>;

// The owned halves of one connected socket: two descriptors of the same connection, so that
// the receiving task and the sending lane never share a socket object. Shutting down either
// descriptor's directions ends them for the connection.
struct SocketHalves {
  UnixSocket read_half;
  UnixSocket write_half;
};
qm::Result<SocketHalves, OrielError> split_socket(UnixSocket socket);

// One half of the connection once the frames flow: a plain descriptor that the reactor watches
// only while a task waits on it. Frames are read and written straight through the system; a
// descriptor the reactor watched all the time would wake the reactor's thread for every frame
// that arrives, even for those read without it.
class QuietSocket {
 public:
  explicit QuietSocket(UnixSocket socket);
  QuietSocket(QuietSocket&& o) noexcept;
  QuietSocket& operator=(QuietSocket&&) = delete;
  QuietSocket(const QuietSocket&) = delete;
  ~QuietSocket();

  // The descriptor; open as long as this object.
  int native_handle() const { return fd_; }
  // Waits until the socket can be read (or written), through the reactor.
  Task<boost::system::error_code> wait(boost::asio::socket_base::wait_type what);

 private:
  UnixSocket waiter_;  // holds the descriptor only during a wait
  int fd_;
};

// ----- framing -----

// The write half; frames are laid out by the send operation.
class PrivFramedSend {
 public:
  explicit PrivFramedSend(UnixSocket write_half) : socket_(std::make_shared<QuietSocket>(std::move(write_half))) {}
  const std::shared_ptr<QuietSocket>& socket() const { return socket_; }

 private:
  std::shared_ptr<QuietSocket> socket_;
};

// How long a receiver keeps asking the socket for the next frame before it waits in the
// reactor. Zero (the default) waits at once. A wait in the reactor puts the thread to sleep,
// and on a virtual machine waking it again costs far more than the frame's own work; a
// connection whose next frame usually follows within this window reads it without sleeping,
// at the price of one busy thread for at most the window. Machines with one processor never
// poll: the peer could not run meanwhile.
struct PollWindow {
  std::chrono::microseconds window{0};
  // Frames read one after the other while polling, before the task gives way to the other
  // tasks of its thread.
  static constexpr int kMaxPolledInARow = 16;
};

// Frame payloads read from the read half, in order. Ends after its first error.
class PrivFramedRecv {
 public:
  explicit PrivFramedRecv(UnixSocket read_half) : socket_(std::move(read_half)) {}
  // The next payload, an error (a length above 8192 is "FrameOverflow" with "L > 8192"), or
  // nullopt once the stream has ended.
  Task<std::optional<qm::Result<std::vector<std::uint8_t>, OrielError>>> next();
  void set_poll_window(std::chrono::microseconds window);

 private:
  // Reads until at least `need` bytes are buffered; polls first when `at_frame_start`.
  Task<qm::Result<qm::Unit, OrielError>> fill(std::size_t need, bool at_frame_start);

  // Room for two whole frames: one read takes what has arrived, often a frame's prefix and
  // payload at once.
  static constexpr std::size_t kReadBuffer = 2 * (2 + kMaxFrameLen);

  QuietSocket socket_;
  bool ended_ = false;
  PollWindow poll_;
  int in_a_row_ = 0;  // frames since the task last gave way
  // Bytes read and not handed out yet: [head_, tail_).
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

std::pair<PrivFramedSend, PrivFramedRecv> priv_framed(UnixSocket write_half, UnixSocket read_half);

// ----- encryption -----

struct PrivCryptSend {
  PrivFramedSend framed;
  StreamState push;
  // Set by the first failed write: the frame may be cut short on the socket, so nothing more
  // can follow it, and every later send gives this error at once.
  std::optional<OrielError> broken;
};

// Decrypted payloads. A payload that does not open (too short, forged, a tag above 3) is
// "InternalSodium"; ends after its first error.
class PrivCryptRecv {
 public:
  PrivCryptRecv(PrivFramedRecv framed, StreamState pull) : framed_(std::move(framed)), pull_(std::move(pull)) {}
  Task<std::optional<qm::Result<std::vector<std::uint8_t>, OrielError>>> next();
  void set_poll_window(std::chrono::microseconds window) { framed_.set_poll_window(window); }

 private:
  PrivFramedRecv framed_;
  StreamState pull_;
  bool ended_ = false;
};

// Encrypts `plaintext` as one MESSAGE of the stream and writes it as one frame. A frame
// longer than 8192 bytes is refused before anything is encrypted ("FrameOverflow"). After a
// failed write the sender is broken and every later frame fails with that write's error. The
// caller serialises frames (the send lane does).
Task<qm::Result<qm::Unit, OrielError>> write_frame(PrivCryptSend& crypt, std::span<const std::uint8_t> plaintext);

std::pair<PrivCryptSend, PrivCryptRecv> priv_crypt(PrivFramedSend framed_send, StreamState push,
                                                   PrivFramedRecv framed_recv, StreamState pull);

// ----- messages -----

// The sending handle: a shared reference to one channel; copies send on the same channel, one
// whole frame at a time, in the order they got the send lane.
class S3Sender {
 public:
  struct Inner;

  // The channel's context keys are kept for the client; the channel itself never uses them.
  static S3Sender create(PrivCryptSend crypt, SecretBuffer enc_ctx_key, SecretBuffer dec_ctx_key);

  // Encodes, encrypts and writes one message. A message whose frame would exceed 8192 bytes is
  // refused before it is encrypted ("FrameOverflow", "<frame length> > 8192"), so the stream
  // state stays as it was and the channel stays usable. `lane_limit` bounds only the wait for
  // the send lane.
  Task<qm::Result<qm::Unit, OrielError>> send(OrielApiEnum msg, qm::async::WaitLimit lane_limit = {}) const;

  SecretBuffer get_enc_ctx_key() const;
  SecretBuffer get_dec_ctx_key() const;

  // Closes the sending direction once the send lane is free.
  Task<qm::Result<qm::Unit, OrielError>> shutdown() const;

  // Ends both directions of the connection now, whatever is in flight: the peer and this
  // side's receiver see the end of the stream. For connections that are given up.
  void close() const;

 private:
  explicit S3Sender(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// The receiving stream of messages; one consumer.
class S3Receiver {
 public:
  static S3Receiver create(PrivCryptRecv crypt);
  // The next message, an error (after which the stream has ended), or nullopt at the end.
  // A decoding failure is an error whose kind text is the reader's message.
  Task<std::optional<qm::Result<OrielApiEnum, OrielError>>> next();
  // See `PollWindow`.
  void set_poll_window(std::chrono::microseconds window) { crypt_->set_poll_window(window); }

 private:
  explicit S3Receiver(std::unique_ptr<PrivCryptRecv> crypt) : crypt_(std::move(crypt)) {}
  std::unique_ptr<PrivCryptRecv> crypt_;
  bool ended_ = false;
};

// ----- the program's side of the handshake -----

// Sets up both streams after the key exchange: pushes under `tx` and writes its 24-byte header,
// then reads the keystore's header and pulls under `rx`. Gives (push state, pull state).
Task<qm::Result<std::pair<StreamState, StreamState>, OrielError>> priv_init_ss(SocketHalves& halves,
                                                                               const SecretBuffer& tx,
                                                                               const SecretBuffer& rx);

// The whole handshake against the keystore whose server public key is `server_pub_key`: 112
// bytes out (a sealed box of two fresh public keys), 80 in (the keystore's key-exchange key),
// 24 out, 24 in. A sealed box that does not open, or any failing libsodium step, is
// "InternalSodium"; I/O errors keep their kind.
Task<qm::Result<std::pair<S3Sender, S3Receiver>, OrielError>> new_s3_client(SocketHalves halves,
                                                                            BinDataSized<32> server_pub_key);

// Reads exactly `out.size()` bytes, or writes all of `bytes`, as the handshake does.
Task<qm::Result<qm::Unit, OrielError>> read_exact(UnixSocket& socket, std::span<std::uint8_t> out);
Task<qm::Result<qm::Unit, OrielError>> write_all(UnixSocket& socket, std::span<const std::uint8_t> bytes);

// Initialises `state` for pushing under the 32-byte `key`, writing the stream header, or for
// pulling with a received header. "InternalSodium" on failure.
qm::Result<qm::Unit, OrielError> init_push(StreamState& state, std::span<std::uint8_t, kStreamHeaderLen> header,
                                           const SecretBuffer& key);
qm::Result<qm::Unit, OrielError> init_pull(StreamState& state, std::span<const std::uint8_t, kStreamHeaderLen> header,
                                           const SecretBuffer& key);

}  // namespace oriel_keystore_api
