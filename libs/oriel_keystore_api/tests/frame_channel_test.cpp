// The encrypted frame channel over a real socket pair: one end is the channel under test, the
// other a plain descriptor on which the test reads and writes frames itself.
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "oriel_keystore_api/sodium_secretstream.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/task.hpp"

namespace oriel_keystore_api {
namespace {

namespace qa = qm::async;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

SecretBuffer random_key() {
  return SecretBuffer::create(32, [](std::span<std::uint8_t> k) { randombytes_buf(k.data(), k.size()); }).value();
}

crypto_secretstream_xchacha20poly1305_state* raw(StreamState& s) {
  return reinterpret_cast<crypto_secretstream_xchacha20poly1305_state*>(s->bytes);
}

void write_bytes(int fd, const Bytes& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
}

Bytes read_bytes(int fd, std::size_t n) {
  Bytes b(n);
  std::size_t at = 0;
  while (at < n) {
    const ssize_t got = ::read(fd, b.data() + at, n - at);
    if (got <= 0) {
      b.resize(at);
      break;
    }
    at += static_cast<std::size_t>(got);
  }
  return b;
}

OrielApiEnum get_entry(std::string tag) { return OrielApiEnum(OrielApiReqGetEntry{new_msg_id(), std::move(tag)}); }

// A message whose MessagePack form is exactly `size` bytes.
OrielApiEnum message_of_size(std::size_t size) {
  const std::size_t base = get_entry("").serialize().size();
  // The tag's string header grows from 1 to 3 bytes past 31 characters and to 3 past 255.
  for (std::size_t len = size > base + 3 ? size - base - 3 : 0; len <= size; ++len) {
    auto msg = get_entry(std::string(len, 't'));
    if (msg.serialize().size() == size) return msg;
  }
  throw std::logic_error("no message of that size");
}

class FrameChannel : public ::testing::Test {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[1];
    UnixSocket socket(rt.executor());
    socket.assign(boost::asio::local::stream_protocol(), fds[0]);
    auto halves = split_socket(std::move(socket));
    ASSERT_TRUE(halves);
    // The program's end pushes under k_out and pulls under k_in; the peer the other way round.
    auto k_out = random_key();
    auto k_in = random_key();
    auto push = StreamState::create().value();
    auto pull = StreamState::create().value();
    peer_push = StreamState::create().value();
    peer_pull = StreamState::create().value();
    std::array<std::uint8_t, kStreamHeaderLen> header{};
    ASSERT_TRUE(init_push(push, header, k_out));
    ASSERT_TRUE(init_pull(*peer_pull, header, k_out));
    ASSERT_TRUE(init_push(*peer_push, header, k_in));
    ASSERT_TRUE(init_pull(pull, header, k_in));
    write_fd = halves->write_half.native_handle();
    auto [fs, fr] = priv_framed(std::move(halves->write_half), std::move(halves->read_half));
    auto [cs, cr] = priv_crypt(std::move(fs), std::move(push), std::move(fr), std::move(pull));
    sender.emplace(S3Sender::create(std::move(cs), k_out, k_in));
    receiver.emplace(S3Receiver::create(std::move(cr)));
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
  }

  qm::Result<qm::Unit, OrielError> send(OrielApiEnum msg) { return qa::block_on(rt.executor(), sender->send(std::move(msg))); }
  std::optional<qm::Result<OrielApiEnum, OrielError>> next() { return qa::block_on(rt.executor(), receiver->next()); }

  // One frame from the program, as the peer reads and opens it: (prefix, plaintext).
  std::pair<Bytes, Bytes> peer_read_frame() {
    Bytes prefix = read_bytes(peer, 2);
    if (prefix.size() != 2) return {prefix, {}};
    const std::size_t len = prefix[0] | (prefix[1] << 8);
    Bytes cipher = read_bytes(peer, len);
    Bytes plain(len >= 17 ? len - 17 : 0);
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(raw(*peer_pull), plain.data(), nullptr, &tag, cipher.data(),
                                                   cipher.size(), nullptr, 0) != 0) {
      return {prefix, Bytes{0xde, 0xad}};
    }
    return {prefix, plain};
  }

  // A frame as the peer makes it.
  Bytes peer_frame(const Bytes& plain, unsigned char tag = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
    Bytes frame(2 + plain.size() + 17);
    frame[0] = static_cast<std::uint8_t>((plain.size() + 17) & 0xff);
    frame[1] = static_cast<std::uint8_t>((plain.size() + 17) >> 8);
    crypto_secretstream_xchacha20poly1305_push(raw(*peer_push), frame.data() + 2, nullptr, plain.data(), plain.size(),
                                               nullptr, 0, tag);
    return frame;
  }

  std::string next_error() {
    auto item = next();
    if (!item) return "END";
    if (*item) return "MESSAGE";
    return item->error().display();
  }

  qa::Runtime rt{2};
  int peer = -1;
  int write_fd = -1;
  std::optional<StreamState> peer_push;
  std::optional<StreamState> peer_pull;
  std::optional<S3Sender> sender;
  std::optional<S3Receiver> receiver;
};

TEST_F(FrameChannel, LargestMessageFitsAndOneByteMoreIsRefusedBeforeEncryption) {
  auto largest = message_of_size(8175);
  ASSERT_TRUE(send(largest));
  auto [prefix, plain] = peer_read_frame();
  EXPECT_EQ(prefix, (Bytes{0x00, 0x20}));
  EXPECT_EQ(plain, largest.serialize());

  auto too_big = send(message_of_size(8176));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().display(), R"j({"error":"FrameOverflow","message":"8193 > 8192"})j");

  // Nothing reached the socket and the stream state did not move: the next frame opens.
  auto small = get_entry("after");
  ASSERT_TRUE(send(small));
  auto [prefix2, plain2] = peer_read_frame();
  EXPECT_EQ(prefix2[0] | (prefix2[1] << 8), static_cast<int>(small.serialize().size() + 17));
  EXPECT_EQ(plain2, small.serialize());
}

TEST_F(FrameChannel, MessagesArriveInOrderWhateverTheirTag) {
  auto a = get_entry("a");
  auto b = get_entry("b");
  auto c = get_entry("c");
  Bytes frames = peer_frame(a.serialize(), crypto_secretstream_xchacha20poly1305_TAG_PUSH);
  for (auto& f : {peer_frame(b.serialize(), crypto_secretstream_xchacha20poly1305_TAG_REKEY),
                  peer_frame(c.serialize(), crypto_secretstream_xchacha20poly1305_TAG_FINAL)}) {
    frames.insert(frames.end(), f.begin(), f.end());
  }
  write_bytes(peer, frames);
  for (const auto& expected : {a, b, c}) {
    auto got = next();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, expected);
  }
}

TEST_F(FrameChannel, BytesAfterTheMessageAreIgnored) {
  Bytes plain = get_entry("x").serialize();
  plain.push_back(0xc0);
  plain.push_back(0x05);
  write_bytes(peer, peer_frame(plain));
  auto got = next();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->msg_id().size(), 21u);
}

TEST_F(FrameChannel, ReceivingFailuresEndTheStream) {
  struct Case {
    const char* name;
    std::function<Bytes(FrameChannel&)> bytes;
    bool hang_up;
    std::string error;
  } cases[] = {
      {"16-byte payload", [](FrameChannel&) { return Bytes(18, 0); }, false, R"j({"error":"InternalSodium"})j"},
      {"zero-length frame", [](FrameChannel&) { return Bytes{0, 0}; }, false, R"j({"error":"InternalSodium"})j"},
      {"length 8193", [](FrameChannel&) { return Bytes{0x01, 0x20}; }, false,
       R"j({"error":"FrameOverflow","message":"8193 > 8192"})j"},
      {"forged payload", [](FrameChannel&) { Bytes b(2 + 40, 7); b[0] = 40; b[1] = 0; return b; }, false,
       R"j({"error":"InternalSodium"})j"},
      {"end between frames", [](FrameChannel&) { return Bytes{}; }, true,
       R"j({"error":"UnexpectedEof","message":"early eof"})j"},
      {"end inside a prefix", [](FrameChannel&) { return Bytes{0x10}; }, true,
       R"j({"error":"UnexpectedEof","message":"early eof"})j"},
      {"end inside a payload", [](FrameChannel&) { return Bytes{0x10, 0x00, 1, 2, 3}; }, true,
       R"j({"error":"UnexpectedEof","message":"early eof"})j"},
      {"not a keystore message", [](FrameChannel& f) { return f.peer_frame(Bytes{0x05}); }, false,
       R"j({"error":"invalid type: integer `5`, expected internally tagged enum OrielApiEnum"})j"},
  };
  // Read through the reactor, and by polling the socket.
  for (const auto window : {0ms, 20ms}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", poll window " + std::to_string(window.count()) + " ms");
      TearDown();
      SetUp();
      receiver->set_poll_window(window);
      write_bytes(peer, c.bytes(*this));
      if (c.hang_up) ::shutdown(peer, SHUT_WR);
      EXPECT_EQ(next_error(), c.error);
      EXPECT_EQ(next_error(), "END");
      EXPECT_EQ(next_error(), "END");
    }
  }
}

// A receiver that polls takes frames whole however they are cut up on the socket, also past
// the run of polled frames after which one read goes through the reactor, and also when the
// next frame comes only after the window.
TEST_F(FrameChannel, PolledFramesArriveWholeHoweverTheyAreCut) {
  receiver->set_poll_window(20ms);
  std::vector<OrielApiEnum> sent;
  for (int i = 0; i < PollWindow::kMaxPolledInARow + 4; ++i) sent.push_back(get_entry("m" + std::to_string(i)));
  std::thread writer([&] {
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const Bytes frame = peer_frame(sent[i].serialize());
      // Cut after the prefix's first byte, after the prefix, or inside the payload.
      const std::size_t cut = i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : frame.size() / 2;
      write_bytes(peer, Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
      if (i % 4 == 0) std::this_thread::sleep_for(2ms);
      write_bytes(peer, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()));
      if (i == 5) std::this_thread::sleep_for(40ms);  // beyond the window: the reactor waits
    }
    ::shutdown(peer, SHUT_WR);
  });
  for (const auto& expected : sent) {
    auto got = next();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, expected);
  }
  writer.join();
  EXPECT_EQ(next_error(), R"j({"error":"UnexpectedEof","message":"early eof"})j");
}

TEST_F(FrameChannel, ConcurrentSendsWriteWholeFrames) {
  // Large frames, so that the writes would interleave if the lane let them.
  std::vector<OrielApiEnum> sent;
  for (int i = 0; i < 8; ++i) sent.push_back(get_entry(std::string(6000, static_cast<char>('a' + i))));
  std::atomic<int> done{0};
  for (auto& m : sent) {
    qa::spawn(rt.executor(), [this, m, &done]() -> qa::Task<void> {
      auto r = co_await sender->send(m);
      EXPECT_TRUE(r);
      ++done;
    });
  }
  std::vector<Bytes> got;
  for (std::size_t i = 0; i < sent.size(); ++i) got.push_back(peer_read_frame().second);
  for (auto& m : sent) EXPECT_NE(std::find(got.begin(), got.end(), m.serialize()), got.end());
  while (done < 8) std::this_thread::yield();
}

TEST_F(FrameChannel, ShutdownWaitsForTheFrameBeingWritten) {
  // A send buffer smaller than one frame: the write waits for the peer to read.
  const int small = 1;
  ASSERT_EQ(::setsockopt(write_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  auto big = get_entry(std::string(8000, 'z'));
  std::atomic<bool> sent{false};
  std::atomic<bool> shut{false};
  qa::spawn(rt.executor(), [this, big, &sent]() -> qa::Task<void> {
    auto r = co_await sender->send(big);
    EXPECT_TRUE(r);
    sent = true;
  });
  // Once the first bytes are here the send holds the lane; the shutdown queues behind it.
  Bytes prefix = read_bytes(peer, 2);
  ASSERT_EQ(prefix.size(), 2u);
  qa::spawn(rt.executor(), [this, &shut]() -> qa::Task<void> {
    auto r = co_await sender->shutdown();
    EXPECT_TRUE(r);
    shut = true;
  });
  const std::size_t len = prefix[0] | (prefix[1] << 8);
  Bytes cipher = read_bytes(peer, len);
  ASSERT_EQ(cipher.size(), len);
  Bytes plain(len - 17);
  ASSERT_EQ(crypto_secretstream_xchacha20poly1305_pull(raw(*peer_pull), plain.data(), nullptr, nullptr, cipher.data(),
                                                       cipher.size(), nullptr, 0),
            0);
  EXPECT_EQ(plain, big.serialize());
  EXPECT_TRUE(read_bytes(peer, 1).empty());  // then the end of the stream
  while (!sent || !shut) std::this_thread::yield();
}

TEST_F(FrameChannel, SendAfterShutdownFailsAtTheWrite) {
  ASSERT_TRUE(qa::block_on(rt.executor(), sender->shutdown()));
  // Every later send fails at once with the same error; none waits on the dead socket.
  for (int i = 0; i < 3; ++i) {
    auto r = send(get_entry("late"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind_text(), "BrokenPipe");
  }
}

TEST_F(FrameChannel, CloseEndsBothDirections) {
  sender->close();
  EXPECT_EQ(next_error(), R"j({"error":"UnexpectedEof","message":"early eof"})j");
  EXPECT_TRUE(read_bytes(peer, 1).empty());
}

TEST_F(FrameChannel, ContextKeysAreSharedNotCopied) {
  auto a = sender->get_enc_ctx_key();
  auto b = S3Sender(*sender).get_enc_ctx_key();
  EXPECT_EQ(a.read().bytes().data(), b.read().bytes().data());
  EXPECT_NE(sender->get_dec_ctx_key().read().bytes().data(), a.read().bytes().data());
}

}  // namespace
}  // namespace oriel_keystore_api
