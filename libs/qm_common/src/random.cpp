#include "qm_common/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace qm::random {

namespace {

unsigned char random_byte() {
  unsigned char b = 0;
  for (;;) {
    const ssize_t n = ::getrandom(&b, 1, 0);
    if (n == 1) return b;
    if (n < 0 && errno != EINTR) std::abort();  // the kernel's random source is always there on this platform
  }
}

}  // namespace

std::string text(std::string_view alphabet, std::size_t length) {
  if (alphabet.empty() || alphabet.size() > 256) std::abort();
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that every
  // character is equally likely.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    const unsigned b = random_byte();
    if (b < limit) out += alphabet[b % alphabet.size()];
  }
  return out;
}

}  // namespace qm::random
