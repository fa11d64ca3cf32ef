/*
 * Performs the keystore side of the handshake with libsodium and stacks the channel's layers.
 * ServerKeyPair is the sealed-box pair, either made fresh or rebuilt from a stored secret.
 * accept_s3 uses that pair to open the program's first message, answer it, derive session keys and
 * swap stream headers, then puts framing and encryption over the socket halves. into_s3 wraps the
 * result into the message sender and receiver, and open_secret decrypts a 64-byte secret sent
 * under a derived context key.
 */
#include "oriel_keystore_standin/handshake.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

#include "oriel_keystore_api/guarded.hpp"

namespace oriel_keystore_standin {

using oka::OrielError;
using oka::SecretBuffer;
using qm::Err;
using qm::Result;

namespace {

OrielError sodium_error() { return OrielError("InternalSodium"); }

}  // namespace

Result<ServerKeyPair, OrielError> ServerKeyPair::generate() {
  std::array<std::uint8_t, 32> pub{};
  int rc = -1;
  // The secret half is written straight into the SecretBuffer. rc starts at -1, so if the callback
  // never runs the call fails.
  auto secret = SecretBuffer::create(32, [&](std::span<std::uint8_t> sk) {
    rc = crypto_box_curve25519xchacha20poly1305_keypair(pub.data(), sk.data());
  });
  if (!secret || rc != 0) return Err(sodium_error());
  return ServerKeyPair{oka::BinDataSized<32>(pub), std::move(*secret)};
}

Result<ServerKeyPair, OrielError> ServerKeyPair::from_secret(SecretBuffer secret) {
  // Any secret that is not 32 bytes is refused as InternalSodium.
  if (secret.size() != 32) return Err(sodium_error());
  std::array<std::uint8_t, 32> pub{};
  int rc;
  {
    const auto sk = secret.read();
    // The public half is the secret scalar times the curve's base point, the same relation keypair
    // generation produces.
    rc = crypto_scalarmult_base(pub.data(), sk.bytes().data());
  }
  if (rc != 0) return Err(sodium_error());
  return ServerKeyPair{oka::BinDataSized<32>(pub), std::move(secret)};
}

oka::Task<Result<AcceptedChannel, OrielError>> accept_s3(oka::SocketHalves halves, ServerKeyPair key) {
  using R = Result<AcceptedChannel, OrielError>;

  // The program's 64 bytes of public keys plus the sealing overhead; read_exact waits for all of
  // it.
  std::array<std::uint8_t, 64 + crypto_box_curve25519xchacha20poly1305_SEALBYTES> msg1{};
  if (auto r = co_await oka::read_exact(halves.read_half, msg1); !r) co_return R(Err(std::move(r).error()));
  std::array<std::uint8_t, 64> publics{};  // E.public, K.public
  int rc;
  {
    const auto sk = key.secret.read();
    // Opened with this keystore's pair, so a message sealed to another key, or one that was
    // altered, fails as InternalSodium.
    rc = crypto_box_curve25519xchacha20poly1305_seal_open(publics.data(), msg1.data(), msg1.size(),
                                                          key.pub.bytes().data(), sk.bytes().data());
  }
  if (rc != 0) co_return R(Err(sodium_error()));

  // S: this connection's key-exchange pair, in the client role.
  std::array<std::uint8_t, 32> s_pub{};
  auto s_secret = SecretBuffer::create(32, [&](std::span<std::uint8_t> sk) { rc = crypto_kx_keypair(s_pub.data(), sk.data()); });
  if (!s_secret || rc != 0) co_return R(Err(sodium_error()));

  std::array<std::uint8_t, 32 + crypto_box_curve25519xchacha20poly1305_SEALBYTES> msg2{};
  // The reply is sealed to E.public (the first 32 bytes), so only the holder of E's secret can
  // open it and learn S.public.
  if (crypto_box_curve25519xchacha20poly1305_seal(msg2.data(), s_pub.data(), s_pub.size(), publics.data()) != 0) {
    co_return R(Err(sodium_error()));
  }
  if (auto r = co_await oka::write_all(halves.write_half, msg2); !r) co_return R(Err(std::move(r).error()));

  auto scratch = oka::Guarded<std::array<std::uint8_t, 64>>::create();
  if (!scratch) co_return R(Err(sodium_error()));
  {
    const auto sk = s_secret->read();
    // In the client role with K.public (bytes 32 to 63) as the peer, the first 32 scratch bytes
    // are the receiving key and the last 32 the sending key. The program must take the server role
    // so that its sending key matches rx.
    rc = crypto_kx_client_session_keys((*scratch)->data(), (*scratch)->data() + 32, s_pub.data(), sk.bytes().data(),
                                       publics.data() + 32);
  }
  if (rc != 0) co_return R(Err(sodium_error()));
  auto rx = SecretBuffer::copy_of(std::span((*scratch)->data(), 32));
  auto tx = SecretBuffer::copy_of(std::span((*scratch)->data() + 32, 32));
  if (!rx || !tx) co_return R(Err(sodium_error()));

  auto pull = oka::StreamState::create();
  auto push = oka::StreamState::create();
  if (!pull || !push) co_return R(Err(sodium_error()));
  std::array<std::uint8_t, oka::kStreamHeaderLen> header{};
  if (auto r = co_await oka::read_exact(halves.read_half, header); !r) co_return R(Err(std::move(r).error()));
  // The pull state is set from the program's header before the same buffer is passed to init_push
  // and written back as this side's header, so this order matters.
  if (auto r = oka::init_pull(*pull, header, *rx); !r) co_return R(Err(std::move(r).error()));
  if (auto r = oka::init_push(*push, header, *tx); !r) co_return R(Err(std::move(r).error()));
  if (auto r = co_await oka::write_all(halves.write_half, header); !r) co_return R(Err(std::move(r).error()));

  // Framing lies below encryption: each encrypted message goes out through the framed sender.
  auto [framed_send, framed_recv] = oka::priv_framed(std::move(halves.write_half), std::move(halves.read_half));
  auto [crypt_send, crypt_recv] =
      oka::priv_crypt(std::move(framed_send), std::move(*push), std::move(framed_recv), std::move(*pull));
  // The session keys are kept beside the layers because into_s3 needs them for the sender's
  // context keys.
  AcceptedChannel channel{std::move(crypt_send), std::move(crypt_recv), std::move(*tx), std::move(*rx)};
  co_return R(std::move(channel));
}

std::pair<oka::S3Sender, oka::S3Receiver> into_s3(AcceptedChannel channel) {
  // The sender receives both session keys; the receiver needs only the decrypting layer.
  oka::S3Sender sender = oka::S3Sender::create(std::move(channel.send), channel.tx, channel.rx);
  oka::S3Receiver receiver = oka::S3Receiver::create(std::move(channel.recv));
  return {std::move(sender), std::move(receiver)};
}

// Pulls a single message from a fresh stream that starts at the secret's header, with no
// additional data. The plaintext must be exactly 64 bytes, the size of the BLAKE2b-512 hash used
// for unlocking. Any other length, or a failed pull, gives InternalSodium.
Result<SecretBuffer, OrielError> open_secret(const SecretBuffer& key, const oka::EncryptedPassphrase& secret) {
  auto state = oka::StreamState::create();
  if (!state) return Err(sodium_error());
  if (auto r = oka::init_pull(*state, secret.header.bytes(), key); !r) return Err(std::move(r).error());
  const auto& cipher = secret.cipher.bytes();
  int rc = -1;
  unsigned char tag = 0;
  auto plain = SecretBuffer::create(64, [&](std::span<std::uint8_t> out) {
    unsigned long long len = 0;
    // The wrapper's raw state bytes are handed to libsodium as its stream state; the message tag
    // is read but not checked.
    rc = crypto_secretstream_xchacha20poly1305_pull(
        reinterpret_cast<crypto_secretstream_xchacha20poly1305_state*>((*state)->bytes), out.data(), &len, &tag,
        cipher.data(), cipher.size(), nullptr, 0);
    if (rc == 0 && len != out.size()) rc = -1;
  });
  if (!plain || rc != 0) return Err(sodium_error());
  return std::move(*plain);
}

}  // namespace oriel_keystore_standin
