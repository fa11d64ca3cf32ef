/*
 * Builds an encrypted, framed message channel over a Unix stream socket. Frames carry a two-byte
 * little-endian length prefix, and each payload is one libsodium secretstream message. The socket
 * is split into a read half and a duplicated write half; reads and writes first try the descriptor
 * without blocking and go to the reactor only when nothing is ready. `S3Sender` serializes a
 * message, takes a one-permit semaphore lane, borrows the crypt sender out of its slot and writes
 * one frame, while `S3Receiver` pulls, decrypts and deserializes frames and stops at its first
 * error. `new_s3_client` runs the handshake: a sealed exchange of public keys, session keys from
 * crypto_kx, then secretstream headers in both directions.
 */
#include "oriel_keystore_api/sodium_secretstream.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "qm_common/blocking.hpp"
#include "qm_common/semaphore.hpp"

namespace oriel_keystore_api {

namespace asio = boost::asio;
namespace qa = qm::async;
using qm::Err;
using qm::Result;
using qm::Unit;

// These checks keep the cast in `raw` and the fixed-size header spans matched to libsodium's own
// sizes.
static_assert(sizeof(SecretStreamState) == sizeof(crypto_secretstream_xchacha20poly1305_state));
static_assert(kStreamOverhead == crypto_secretstream_xchacha20poly1305_ABYTES);
static_assert(kStreamHeaderLen == crypto_secretstream_xchacha20poly1305_HEADERBYTES);

namespace {

crypto_secretstream_xchacha20poly1305_state* raw(StreamState& s) {
  return reinterpret_cast<crypto_secretstream_xchacha20poly1305_state*>(s->bytes);
}

OrielError sodium_error() { return OrielError("InternalSodium"); }

OrielError frame_overflow(std::size_t len) {
  return OrielError("FrameOverflow", std::to_string(len) + " > " + std::to_string(kMaxFrameLen));
}

}  // namespace

// End of stream becomes unexpected_eof, system and generic codes become io errors carrying their
// errno value, and any other code keeps only its message.
OrielError socket_error(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return unexpected_eof();
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return io_error(ec.value());
  }
  return OrielError("Other", ec.message());
}

// Duplicates the descriptor with close-on-exec so that the two halves are owned and closed
// separately; the original socket becomes the read half. If the duplicate cannot be assigned, it
// is closed here because no socket owns it yet.
Result<SocketHalves, OrielError> split_socket(UnixSocket socket) {
  const int fd = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Err(io_error(errno));
  UnixSocket write_half(socket.get_executor());
  boost::system::error_code ec;
  write_half.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return Err(socket_error(ec));
  }
  return SocketHalves{std::move(socket), std::move(write_half)};
}

namespace {

// What the socket takes or gives right now, without waiting: the count moved, and `ec` set on
// a failure (the codes the reactor would report; "would block" is no failure). An operation
// through the reactor finishes by a posted completion, which on a multi-thread run time wakes
// another thread and may move the task there; bytes that are ready need neither.
std::size_t recv_now(int fd, std::span<std::uint8_t> out, boost::system::error_code& ec) {
  std::size_t done = 0;
  while (done < out.size()) {
    // MSG_DONTWAIT keeps each call from blocking. EINTR retries, "would block" stops with the
    // bytes read so far, and a return of zero means the peer closed.
    const ssize_t n = ::recv(fd, out.data() + done, out.size() - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      ec = asio::error::eof;
      break;
    } else if (errno != EINTR) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) ec.assign(errno, boost::system::system_category());
      break;
    }
  }
  return done;
}

std::size_t send_now(int fd, std::span<const std::uint8_t> bytes, boost::system::error_code& ec) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) ec.assign(errno, boost::system::system_category());
      break;
    }
  }
  return done;
}

// The handshake's reads: what has not arrived yet is read through the reactor.
Task<Result<Unit, OrielError>> read_waiting(UnixSocket& socket, std::span<std::uint8_t> out) {
  boost::system::error_code ec;
  // async_read completes only once `out` is full or an error occurs.
  co_await asio::async_read(socket, asio::buffer(out.data(), out.size()), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Result<Unit, OrielError>(Err(socket_error(ec)));
  co_return Result<Unit, OrielError>(Unit{});
}

// One read of what the socket has now, at most `out.size()` bytes: the count (zero when nothing
// is there), with `ec` set on a failure or at the end of the stream.
std::size_t recv_some(int fd, std::span<std::uint8_t> out, boost::system::error_code& ec) {
  for (;;) {
    // Unlike `recv_now`, this returns after a single successful read and leaves waiting to the
    // caller.
    const ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ec.assign(errno, boost::system::system_category());
    return 0;
  }
}

// Alternates non-blocking sends with waits for writability until every byte is out; an empty input
// returns right after one send attempt.
Task<Result<Unit, OrielError>> write_all(QuietSocket& socket, std::span<const std::uint8_t> bytes) {
  for (;;) {
    boost::system::error_code ec;
    const std::size_t sent = send_now(socket.native_handle(), bytes, ec);
    if (ec) co_return Result<Unit, OrielError>(Err(socket_error(ec)));
    bytes = bytes.subspan(sent);
    if (bytes.empty()) co_return Result<Unit, OrielError>(Unit{});
    // The wait goes through QuietSocket, which lends its descriptor to the reactor only for the
    // length of the wait.
    ec = co_await socket.wait(asio::socket_base::wait_write);
    if (ec) co_return Result<Unit, OrielError>(Err(socket_error(ec)));
  }
}

}  // namespace

// Takes the descriptor out of the asio socket so that it stays outside the reactor between waits.
// If the release fails, `fd_` stays -1 and every later wait gives bad_descriptor.
QuietSocket::QuietSocket(UnixSocket socket) : waiter_(socket.get_executor()), fd_(-1) {
  boost::system::error_code ec;
  fd_ = socket.release(ec);
  if (ec) fd_ = -1;
}

QuietSocket::QuietSocket(QuietSocket&& o) noexcept
    : waiter_(std::move(o.waiter_)), fd_(std::exchange(o.fd_, -1)) {}

// The waiter's registration is released first so that the descriptor is closed exactly once, here.
QuietSocket::~QuietSocket() {
  boost::system::error_code ignored;
  if (waiter_.is_open()) waiter_.release(ignored);
  if (fd_ >= 0) ::close(fd_);
}

// Registers the descriptor with the reactor for a single wait and releases it afterwards without
// closing it; `fd_` stays owned by this object the whole time.
Task<boost::system::error_code> QuietSocket::wait(asio::socket_base::wait_type what) {
  boost::system::error_code ec;
  if (fd_ < 0) co_return asio::error::bad_descriptor;
  waiter_.assign(asio::local::stream_protocol(), fd_, ec);
  if (ec) co_return ec;
  co_await waiter_.async_wait(what, asio::redirect_error(asio::use_awaitable, ec));
  boost::system::error_code ignored;
  waiter_.release(ignored);
  co_return ec;
}

// Takes whatever is already buffered first and goes to the reactor only for the rest. Example:
// with 72 bytes wanted and 40 ready, recv_now returns 40 and read_waiting reads the remaining 32.
Task<Result<Unit, OrielError>> read_exact(UnixSocket& socket, std::span<std::uint8_t> out) {
  boost::system::error_code ec;
  const std::size_t got = recv_now(socket.native_handle(), out, ec);
  if (ec) co_return Result<Unit, OrielError>(Err(socket_error(ec)));
  if (got == out.size()) co_return Result<Unit, OrielError>(Unit{});
  co_return co_await read_waiting(socket, out.subspan(got));
}

// One non-blocking attempt, then async_write for whatever bytes remain.
Task<Result<Unit, OrielError>> write_all(UnixSocket& socket, std::span<const std::uint8_t> bytes) {
  boost::system::error_code ec;
  const std::size_t sent = send_now(socket.native_handle(), bytes, ec);
  if (!ec && sent < bytes.size()) {
    const auto rest = bytes.subspan(sent);
    co_await asio::async_write(socket, asio::buffer(rest.data(), rest.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return Result<Unit, OrielError>(Err(socket_error(ec)));
  co_return Result<Unit, OrielError>(Unit{});
}

// Refuses a key of the wrong size before opening it, then writes into `header` the bytes the peer
// needs to start its pull state.
Result<Unit, OrielError> init_push(StreamState& state, std::span<std::uint8_t, kStreamHeaderLen> header,
                                   const SecretBuffer& key) {
  if (key.size() != crypto_secretstream_xchacha20poly1305_KEYBYTES) return Err(sodium_error());
  const auto k = key.read();
  if (crypto_secretstream_xchacha20poly1305_init_push(raw(state), header.data(), k.bytes().data()) != 0) {
    return Err(sodium_error());
  }
  return Unit{};
}

// Starts the pull state from the peer's header; a key of the wrong size is refused before it is
// opened.
Result<Unit, OrielError> init_pull(StreamState& state, std::span<const std::uint8_t, kStreamHeaderLen> header,
                                   const SecretBuffer& key) {
  if (key.size() != crypto_secretstream_xchacha20poly1305_KEYBYTES) return Err(sodium_error());
  const auto k = key.read();
  if (crypto_secretstream_xchacha20poly1305_init_pull(raw(state), header.data(), k.bytes().data()) != 0) {
    return Err(sodium_error());
  }
  return Unit{};
}

// ----- framing -----

namespace {

// Computed once and cached; when it is false, `set_poll_window` turns polling off.
bool several_processors() {
  static const bool several = ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
  return several;
}

}  // namespace

// A window of zero disables polling; `next` then yields to other tasks before every frame.
void PrivFramedRecv::set_poll_window(std::chrono::microseconds window) {
  poll_.window = several_processors() ? window : std::chrono::microseconds(0);
}

// Makes at least `need` unread bytes available in buf_[head_, tail_). Unread bytes are moved to
// the front, the buffer grows to at least kReadBuffer, and reads go on until enough bytes are
// there. At a frame start with nothing buffered, empty reads are retried without the reactor until
// the poll window has passed.
Task<Result<Unit, OrielError>> PrivFramedRecv::fill(std::size_t need, bool at_frame_start) {
  using R = Result<Unit, OrielError>;
  if (tail_ - head_ >= need) co_return R(Unit{});
  if (head_ > 0) {
    std::memmove(buf_.data(), buf_.data() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
  }
  // Example: need 2 with one unread byte at head 10. That byte is moved to index 0, tail becomes
  // 1, and only one more byte has to arrive.
  if (buf_.size() < need) buf_.resize(std::max(need, kReadBuffer));
  // Only a frame's first bytes are polled for: the rest of a frame is on its way.
  const bool polls = at_frame_start && tail_ == 0 && poll_.window.count() > 0;
  // With min(), the time check below is always false, so a read that gets nothing goes straight to
  // the wait.
  const auto poll_until = polls ? std::chrono::steady_clock::now() + poll_.window : std::chrono::steady_clock::time_point::min();
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = recv_some(socket_.native_handle(), std::span(buf_).subspan(tail_), ec);
    if (ec) co_return R(Err(socket_error(ec)));
    tail_ += n;
    if (tail_ >= need) co_return R(Unit{});
    // A read that returned bytes is retried at once, because more bytes may already be waiting.
    if (n > 0 || std::chrono::steady_clock::now() < poll_until) continue;
    ec = co_await socket_.wait(asio::socket_base::wait_read);
    if (ec) co_return R(Err(socket_error(ec)));
  }
}

Task<std::optional<Result<std::vector<std::uint8_t>, OrielError>>> PrivFramedRecv::next() {
  using Item = std::optional<Result<std::vector<std::uint8_t>, OrielError>>;
  if (ended_) co_return Item();
  // The task gives way to the thread's other tasks before each frame, or after a run of frames
  // when it polls: a peer that keeps the socket full cannot hold the thread.
  if (poll_.window.count() == 0 || in_a_row_ >= PollWindow::kMaxPolledInARow) {
    in_a_row_ = 0;
    const auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
  }
  ++in_a_row_;
  // The length is little-endian: prefix bytes 0x10, 0x02 give 0x0210 = 528 payload bytes.
  auto got = co_await fill(2, true);
  if (!got) {
    ended_ = true;
    co_return Item(Err(std::move(got).error()));
  }
  const std::size_t len = std::size_t{buf_[head_]} | (std::size_t{buf_[head_ + 1]} << 8);
  // An oversized length ends the stream, since the bytes that follow can no longer be split into
  // frames.
  if (len > kMaxFrameLen) {
    ended_ = true;
    co_return Item(Err(frame_overflow(len)));
  }
  got = co_await fill(2 + len, false);
  if (!got) {
    ended_ = true;
    co_return Item(Err(std::move(got).error()));
  }
  const auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(head_ + 2);
  std::vector<std::uint8_t> payload(begin, begin + static_cast<std::ptrdiff_t>(len));
  // Consumes the prefix and the payload; bytes of the next frame may stay buffered for the next
  // call.
  head_ += 2 + len;
  co_return Item(std::move(payload));
}

std::pair<PrivFramedSend, PrivFramedRecv> priv_framed(UnixSocket write_half, UnixSocket read_half) {
  return {PrivFramedSend(std::move(write_half)), PrivFramedRecv(std::move(read_half))};
}

// ----- encryption -----

Task<std::optional<Result<std::vector<std::uint8_t>, OrielError>>> PrivCryptRecv::next() {
  using Item = std::optional<Result<std::vector<std::uint8_t>, OrielError>>;
  // Passes through the framing layer's end or error and ends this stream too; any decryption
  // failure also ends it.
  if (ended_) co_return Item();
  auto item = co_await framed_.next();
  if (!item || !*item) {
    ended_ = true;
    co_return std::move(item);
  }
  const std::vector<std::uint8_t>& cipher = **item;
  // Anything shorter than the overhead cannot be a stream message, and this check also keeps the
  // subtraction below from wrapping.
  if (cipher.size() < kStreamOverhead) {
    ended_ = true;
    co_return Item(Err(sodium_error()));
  }
  std::vector<std::uint8_t> plain(cipher.size() - kStreamOverhead);
  unsigned long long plain_len = 0;
  unsigned char tag = 0;
  const int rc = crypto_secretstream_xchacha20poly1305_pull(raw(pull_), plain.data(), &plain_len, &tag,
                                                            cipher.data(), cipher.size(), nullptr, 0);
  // Every tag a stream defines is delivered alike; anything above REKEY is not a stream message.
  if (rc != 0 || tag > crypto_secretstream_xchacha20poly1305_TAG_FINAL || plain_len != plain.size()) {
    ended_ = true;
    co_return Item(Err(sodium_error()));
  }
  co_return Item(std::move(plain));
}

Task<Result<Unit, OrielError>> write_frame(PrivCryptSend& crypt, std::span<const std::uint8_t> plaintext) {
  using R = Result<Unit, OrielError>;
  // Example: 100 plaintext bytes make a frame of 100 + kStreamOverhead bytes, which follow the
  // two-byte prefix.
  const std::size_t frame_len = plaintext.size() + kStreamOverhead;
  // Checked before encrypting, so that a refused frame leaves the stream as it was.
  if (frame_len > kMaxFrameLen) co_return R(Err(frame_overflow(frame_len)));
  // Nothing goes to a socket whose write failed once: the error stays (and the reactor would
  // not necessarily report the dead socket a second time).
  if (crypt.broken) co_return R(Err(*crypt.broken));
  // The little-endian prefix matches what PrivFramedRecv::next reads.
  std::vector<std::uint8_t> frame(2 + frame_len);
  frame[0] = static_cast<std::uint8_t>(frame_len & 0xff);
  frame[1] = static_cast<std::uint8_t>(frame_len >> 8);
  unsigned long long cipher_len = 0;
  if (crypto_secretstream_xchacha20poly1305_push(raw(crypt.push), frame.data() + 2, &cipher_len, plaintext.data(),
                                                 plaintext.size(), nullptr, 0,
                                                 crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) != 0) {
    co_return R(Err(sodium_error()));
  }
  // Prefix and ciphertext leave in one write.
  auto written = co_await write_all(*crypt.framed.socket(), frame);
  if (!written) crypt.broken = written.error();
  co_return std::move(written);
}

std::pair<PrivCryptSend, PrivCryptRecv> priv_crypt(PrivFramedSend framed_send, StreamState push,
                                                   PrivFramedRecv framed_recv, StreamState pull) {
  return {PrivCryptSend{std::move(framed_send), std::move(push), std::nullopt},
          PrivCryptRecv(std::move(framed_recv), std::move(pull))};
}

// ----- messages -----

struct S3Sender::Inner {
  // Keeps a second handle to the write half before the crypt sender moves into its slot, so
  // `close` can reach the socket while a send has the crypt sender out.
  Inner(PrivCryptSend c, SecretBuffer enc, SecretBuffer dec)
      : socket(c.framed.socket()), enc_key(std::move(enc)), dec_key(std::move(dec)) {
    crypt.emplace(std::move(c));
  }
  std::mutex mu;
  // Empty while a send or a shutdown has it out, and for good after a send was abandoned midway.
  std::optional<PrivCryptSend> crypt;
  // A single permit: one send or shutdown writes at a time, so frames never interleave and the
  // push state advances in frame order.
  qa::Semaphore lane{1};
  // The write half once more, only to end the connection from `close`.
  std::shared_ptr<QuietSocket> socket;
  SecretBuffer enc_key;
  SecretBuffer dec_key;
};

namespace {

// Any outcome other than a time-out (stopped or closed) is reported as an abandoned send.
OrielError lane_error(qa::WaitError e) {
  if (e == qa::WaitError::TimedOut) return OrielError("TimedOut");
  return OrielError("Interrupted", "the send was abandoned");
}

OrielError lost_sender() { return OrielError("NotConnected", "the sending side was lost by an abandoned send"); }

// Takes the crypt sender out of its slot; puts it back when dropped unless it was lost with its
// coroutine (then the slot stays empty and later sends fail with `lost_sender`).
class CryptLoan {
 public:
  CryptLoan(S3Sender::Inner& inner) : inner_(inner) {
    std::lock_guard lk(inner_.mu);
    if (inner_.crypt) {
      crypt_.emplace(std::move(*inner_.crypt));
      inner_.crypt.reset();
    }
  }
  CryptLoan(const CryptLoan&) = delete;
  CryptLoan& operator=(const CryptLoan&) = delete;
  PrivCryptSend* get() { return crypt_ ? &*crypt_ : nullptr; }
  void give_back() {
    if (!crypt_) return;
    std::lock_guard lk(inner_.mu);
    inner_.crypt.emplace(std::move(*crypt_));
    crypt_.reset();
  }

 private:
  S3Sender::Inner& inner_;
  std::optional<PrivCryptSend> crypt_;
};

qa::Semaphore lane_of(S3Sender::Inner& inner) {
  std::lock_guard lk(inner.mu);
  return inner.lane;
}

// Serializes the message and checks the frame size before queuing, so an oversized message fails
// without waiting for the lane. `lane_limit` bounds only the wait for the permit, not the write.
Task<Result<Unit, OrielError>> send_message(std::shared_ptr<S3Sender::Inner> inner, OrielApiEnum msg,
                                            qa::WaitLimit lane_limit) {
  using R = Result<Unit, OrielError>;
  std::vector<std::uint8_t> plain;
  try {
    plain = msg.serialize();
  } catch (const std::exception& e) {
    co_return R(Err(OrielError(e.what())));
  }
  const std::size_t frame_len = plain.size() + kStreamOverhead;
  if (frame_len > kMaxFrameLen) co_return R(Err(frame_overflow(frame_len)));

  qa::Semaphore lane = lane_of(*inner);
  auto permit = co_await lane.acquire(std::move(lane_limit));
  if (!permit) co_return R(Err(lane_error(permit.error())));

  CryptLoan loan(*inner);
  PrivCryptSend* crypt = loan.get();
  if (!crypt) co_return R(Err(lost_sender()));
  auto written = co_await write_frame(*crypt, plain);
  // The crypt sender is put back before the permit is released, so the next holder of the lane
  // finds it in its slot.
  loan.give_back();
  permit->release();
  co_return std::move(written);
}

// Waits for the lane with no limit, so the write side is shut down only between frames and never
// in the middle of one.
Task<Result<Unit, OrielError>> shutdown_sending(std::shared_ptr<S3Sender::Inner> inner) {
  using R = Result<Unit, OrielError>;
  qa::Semaphore lane = lane_of(*inner);
  auto permit = co_await lane.acquire();
  CryptLoan loan(*inner);
  PrivCryptSend* crypt = loan.get();
  if (!crypt) co_return R(Err(lost_sender()));
  boost::system::error_code ec;
  // SHUT_WR signals end of stream to the peer while the read half keeps receiving.
  if (::shutdown(crypt->framed.socket()->native_handle(), SHUT_WR) != 0) ec.assign(errno, boost::system::system_category());
  loan.give_back();
  permit->release();
  if (ec) co_return R(Err(socket_error(ec)));
  co_return R(Unit{});
}

}  // namespace

S3Sender S3Sender::create(PrivCryptSend crypt, SecretBuffer enc_ctx_key, SecretBuffer dec_ctx_key) {
  return S3Sender(std::make_shared<Inner>(std::move(crypt), std::move(enc_ctx_key), std::move(dec_ctx_key)));
}

Task<Result<Unit, OrielError>> S3Sender::send(OrielApiEnum msg, qa::WaitLimit lane_limit) const {
  return send_message(inner_, std::move(msg), std::move(lane_limit));
}

SecretBuffer S3Sender::get_enc_ctx_key() const {
  std::lock_guard lk(inner_->mu);
  return inner_->enc_key;
}

SecretBuffer S3Sender::get_dec_ctx_key() const {
  std::lock_guard lk(inner_->mu);
  return inner_->dec_key;
}

Task<Result<Unit, OrielError>> S3Sender::shutdown() const { return shutdown_sending(inner_); }

void S3Sender::close() const {
  // A plain system call on a descriptor that stays open as long as `inner_`: safe from any
  // thread, and it wakes a read waiting on the other half.
  ::shutdown(inner_->socket->native_handle(), SHUT_RDWR);
}

S3Receiver S3Receiver::create(PrivCryptRecv crypt) { return S3Receiver(std::make_unique<PrivCryptRecv>(std::move(crypt))); }

// Ends at its first error of any kind, including a message that does not deserialize; every later
// call returns the empty optional.
Task<std::optional<Result<OrielApiEnum, OrielError>>> S3Receiver::next() {
  using Item = std::optional<Result<OrielApiEnum, OrielError>>;
  if (ended_) co_return Item();
  auto plain = co_await crypt_->next();
  if (!plain) {
    ended_ = true;
    co_return Item();
  }
  if (!*plain) {
    ended_ = true;
    co_return Item(Err(std::move(*plain).error()));
  }
  auto msg = OrielApiEnum::deserialize(**plain);
  if (!msg) {
    ended_ = true;
    co_return Item(Err(OrielError(msg.error().text)));
  }
  co_return Item(std::move(*msg));
}

// ----- the program's side of the handshake -----

namespace {

// The public half is kept in plain memory and the secret half in a guarded buffer.
struct BoxKeyPair {
  std::array<std::uint8_t, 32> pub{};
  SecretBuffer secret;
};

// libsodium writes the secret key straight into the guarded buffer inside the fill callback, and
// `rc` carries its result out.
Result<BoxKeyPair, OrielError> make_box_keypair() {
  std::array<std::uint8_t, 32> pub{};
  int rc = -1;
  auto secret = SecretBuffer::create(32, [&](std::span<std::uint8_t> sk) {
    rc = crypto_box_curve25519xchacha20poly1305_keypair(pub.data(), sk.data());
  });
  if (!secret || rc != 0) return Err(sodium_error());
  return BoxKeyPair{pub, std::move(*secret)};
}

Result<BoxKeyPair, OrielError> make_kx_keypair() {
  std::array<std::uint8_t, 32> pub{};
  int rc = -1;
  auto secret = SecretBuffer::create(32, [&](std::span<std::uint8_t> sk) { rc = crypto_kx_keypair(pub.data(), sk.data()); });
  if (!secret || rc != 0) return Err(sodium_error());
  return BoxKeyPair{pub, std::move(*secret)};
}

using SessionKeys = std::pair<SecretBuffer, SecretBuffer>;  // (rx, tx)

// Takes crypto_kx's server role. The 64-byte scratch area receives rx and then tx, and each is
// copied into its own guarded buffer.
Result<SessionKeys, OrielError> server_session_keys(const BoxKeyPair& k, const std::array<std::uint8_t, 32>& peer) {
  auto scratch = Guarded<std::array<std::uint8_t, 64>>::create();
  if (!scratch) return Err(std::move(scratch).error());
  int rc;
  {
    const auto sk = k.secret.read();
    rc = crypto_kx_server_session_keys((*scratch)->data(), (*scratch)->data() + 32, k.pub.data(), sk.bytes().data(),
                                       peer.data());
  }
  if (rc != 0) return Err(sodium_error());
  auto rx = SecretBuffer::copy_of(std::span((*scratch)->data(), 32));
  auto tx = SecretBuffer::copy_of(std::span((*scratch)->data() + 32, 32));
  if (!rx || !tx) return Err(sodium_error());
  return SessionKeys{std::move(*rx), std::move(*tx)};
}

}  // namespace

// Writes this side's push header, then reads the peer's header and starts the pull state from it;
// the pair returned is (push, pull).
Task<Result<std::pair<StreamState, StreamState>, OrielError>> priv_init_ss(SocketHalves& halves, const SecretBuffer& tx,
                                                                           const SecretBuffer& rx) {
  using R = Result<std::pair<StreamState, StreamState>, OrielError>;
  auto push = StreamState::create();
  auto pull = StreamState::create();
  if (!push || !pull) co_return R(Err(sodium_error()));
  std::array<std::uint8_t, kStreamHeaderLen> header{};
  if (auto r = init_push(*push, header, tx); !r) co_return R(Err(std::move(r).error()));
  if (auto r = co_await write_all(halves.write_half, header); !r) co_return R(Err(std::move(r).error()));
  if (auto r = co_await read_exact(halves.read_half, header); !r) co_return R(Err(std::move(r).error()));
  if (auto r = init_pull(*pull, header, rx); !r) co_return R(Err(std::move(r).error()));
  co_return R(std::pair<StreamState, StreamState>(std::move(*push), std::move(*pull)));
}

Task<Result<std::pair<S3Sender, S3Receiver>, OrielError>> new_s3_client(SocketHalves halves,
                                                                        BinDataSized<32> server_pub_key) {
  using R = Result<std::pair<S3Sender, S3Receiver>, OrielError>;
  if (!sodium_ready()) co_return R(Err(sodium_error()));

  // E is used only to open message 2; K supplies the session keys.
  auto e = co_await qa::spawn_blocking([] { return make_box_keypair(); });
  if (!e) co_return R(Err(std::move(e).error()));
  auto k = make_kx_keypair();
  if (!k) co_return R(Err(std::move(k).error()));

  // Message 1: E.public and K.public, sealed to the server key.
  std::array<std::uint8_t, 64> publics{};
  std::memcpy(publics.data(), e->pub.data(), 32);
  std::memcpy(publics.data() + 32, k->pub.data(), 32);
  // Message 1 is the 64 bytes of public keys plus the seal overhead.
  std::array<std::uint8_t, 64 + crypto_box_curve25519xchacha20poly1305_SEALBYTES> msg1{};
  const auto& p = server_pub_key.bytes();
  // The lambda captures by reference; the coroutine frame keeps msg1, publics and p alive across
  // the await.
  const int sealed = co_await qa::spawn_blocking([&] {
    return crypto_box_curve25519xchacha20poly1305_seal(msg1.data(), publics.data(), publics.size(), p.data());
  });
  if (sealed != 0) co_return R(Err(sodium_error()));
  if (auto r = co_await write_all(halves.write_half, msg1); !r) co_return R(Err(std::move(r).error()));

  // Message 2: the keystore's key-exchange public key, sealed to E.
  std::array<std::uint8_t, 32 + crypto_box_curve25519xchacha20poly1305_SEALBYTES> msg2{};
  // Message 2 has a fixed size, so exactly that many bytes are read.
  if (auto r = co_await read_exact(halves.read_half, msg2); !r) co_return R(Err(std::move(r).error()));
  std::array<std::uint8_t, 32> s{};
  const int opened = co_await qa::spawn_blocking([&] {
    const auto esk = e->secret.read();
    return crypto_box_curve25519xchacha20poly1305_seal_open(s.data(), msg2.data(), msg2.size(), e->pub.data(),
                                                            esk.bytes().data());
  });
  if (opened != 0) co_return R(Err(sodium_error()));

  // The session keys come from K and the key opened out of message 2.
  auto keys = server_session_keys(*k, s);
  if (!keys) co_return R(Err(std::move(keys).error()));
  auto& [rx, tx] = *keys;

  // tx starts the stream this side sends on, and rx the stream it receives on.
  auto states = co_await priv_init_ss(halves, tx, rx);
  if (!states) co_return R(Err(std::move(states).error()));

  auto [framed_send, framed_recv] = priv_framed(std::move(halves.write_half), std::move(halves.read_half));
  auto [crypt_send, crypt_recv] =
      priv_crypt(std::move(framed_send), std::move(states->first), std::move(framed_recv), std::move(states->second));
  // The sender keeps tx and rx as its encrypting and decrypting context keys; OrielClient derives
  // its to-server and to-client keys from these.
  S3Sender sender = S3Sender::create(std::move(crypt_send), tx, rx);
  S3Receiver receiver = S3Receiver::create(std::move(crypt_recv));
  co_return R(std::pair<S3Sender, S3Receiver>(std::move(sender), std::move(receiver)));
}

}  // namespace oriel_keystore_api
