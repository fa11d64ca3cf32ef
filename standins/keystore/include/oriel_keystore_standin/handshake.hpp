#pragma once
// The keystore's side of the connection handshake: it opens the program's sealed first message
// with its server key, answers with its own key-exchange key sealed to the program, takes the
// client role of the key exchange and swaps stream headers (112 in, 80 out, 24 in, 24 out).

#include <utility>

#include "oriel_keystore_api/encoding_types.hpp"
#include "oriel_keystore_api/secret_buffer.hpp"
#include "oriel_keystore_api/sodium_secretstream.hpp"

namespace oriel_keystore_standin {

namespace oka = oriel_keystore_api;

// The keystore's long-lived sealed-box key pair; the public half is the "k" of its URL.
struct ServerKeyPair {
  oka::BinDataSized<32> pub;
  oka::SecretBuffer secret;
  // A fresh pair, or the one whose secret half is given.
  static qm::Result<ServerKeyPair, oka::OrielError> generate();
  static qm::Result<ServerKeyPair, oka::OrielError> from_secret(oka::SecretBuffer secret);
};

// The channel after the handshake, layer by layer, with the keystore's session keys: `tx` is
// its sending key, `rx` its receiving key (the program's sending key).
struct AcceptedChannel {
  oka::PrivCryptSend send;
  oka::PrivCryptRecv recv;
  oka::SecretBuffer tx;
  oka::SecretBuffer rx;
};
oka::Task<qm::Result<AcceptedChannel, oka::OrielError>> accept_s3(oka::SocketHalves halves, ServerKeyPair key);

// The message channel over it; the sender's context keys are (tx, rx).
std::pair<oka::S3Sender, oka::S3Receiver> into_s3(AcceptedChannel channel);

// Opens a secret that the program encrypted under a context key (the unlock passphrase).
qm::Result<oka::SecretBuffer, oka::OrielError> open_secret(const oka::SecretBuffer& key,
                                                           const oka::EncryptedPassphrase& secret);

}  // namespace oriel_keystore_standin
