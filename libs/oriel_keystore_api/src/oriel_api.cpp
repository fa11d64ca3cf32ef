/*
 * Generates random message ids and connects OrielApiEnum to the serializer: msg_id reads the id
 * from whichever message variant is held, and serialize and deserialize go through sb::write and
 * sb::decode. An unexpected reply becomes an error carrying its debug text.
 */
#include "oriel_keystore_api/oriel_api.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace oriel_keystore_api {

std::string new_msg_id() {
  static constexpr std::string_view kAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static_assert(kAlphabet.size() == 64);
  if (!sodium_ready()) {
    // Ids must not be guessable; without the secure source there is no sound way on.
    std::fputs("new_msg_id: the secure random source is unavailable\n", stderr);
    std::abort();
  }
  std::array<std::uint8_t, 21> random;
  randombytes_buf(random.data(), random.size());
  std::string id(random.size(), '\0');
  // Masking to the low 6 bits maps each random byte evenly onto the 64 symbols, because 256 is a
  // multiple of 64; 21 symbols give 126 random bits.
  for (std::size_t i = 0; i < random.size(); ++i) id[i] = kAlphabet[random[i] & 63];
  sodium_memzero(random.data(), random.size());
  return id;
}

const std::string& OrielApiEnum::msg_id() const {
  return std::visit([](const auto& m) -> const std::string& { return m.record.msg_id; }, as_variant());
}

void OrielApiEnum::serialize(sb::Writer& w) const { sb::write(w, *this); }

std::vector<std::uint8_t> OrielApiEnum::serialize() const {
  sb::Writer w;
  serialize(w);
  return w.take();
}

qm::Result<OrielApiEnum, sb::SerializedBytesError> OrielApiEnum::deserialize(std::span<const std::uint8_t> bytes) {
  return sb::decode<OrielApiEnum>(bytes);
}

OrielError invalid_response_type(const OrielApiEnum& reply) {
  // The whole reply's debug text becomes the error text; it is not a known kind or errno name, so
  // classify stores it under "error" with kind Other.
  return OrielError("Invalid response type: " + sb::to_debug(reply));
}

}  // namespace oriel_keystore_api
