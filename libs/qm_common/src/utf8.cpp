/*
 * Checks byte strings against the UTF-8 rules for well-formed sequences and reports where the
 * first bad sequence starts and how long it is. One internal scanner does all the work. The two
 * public checks wrap it, one keeping only the verdict and one returning the position. lossy calls
 * it again and again, copying each valid run and putting a three-byte replacement sequence in
 * place of each bad part.
 */
#include "qm_common/utf8.hpp"

namespace qm::utf8 {

namespace {

// Validates like the reference decoder of the wire peers: on failure reports how many bytes
// were valid and the length of the broken sequence (0 when the input simply ended).
bool utf8_check(const std::uint8_t* s, std::size_t n, std::size_t& valid_up_to, std::size_t& error_len) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    if (b >= 0xc2 && b <= 0xdf) width = 2;
    else if (b >= 0xe0 && b <= 0xef) width = 3;
    else if (b >= 0xf0 && b <= 0xf4) width = 4;
    else {
      valid_up_to = i;
      error_len = 1;
      return false;
    }
    auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xc0) == 0x80; };
    // A sequence cut off by the end of the input reports length 0, so callers can tell a truncated
    // tail from a broken middle. For example, E2 82 at the very end gives valid_up_to 0 and
    // error_len 0, while E2 82 28 gives error_len 2.
    auto fail = [&](std::size_t k) {
      valid_up_to = i;
      error_len = (i + k >= n) ? 0 : k;
      return false;
    };
    // Second byte: narrower ranges after E0, ED, F0, F4.
    if (i + 1 >= n) return fail(1);
    const std::uint8_t c1 = s[i + 1];
    bool ok1;
    // The narrower ranges reject overlong forms after E0 and F0, surrogates after ED and values
    // past the four-byte limit after F4. Any bad second byte counts as a one-byte error.
    switch (b) {
      case 0xe0: ok1 = c1 >= 0xa0 && c1 <= 0xbf; break;
      case 0xed: ok1 = c1 >= 0x80 && c1 <= 0x9f; break;
      case 0xf0: ok1 = c1 >= 0x90 && c1 <= 0xbf; break;
      case 0xf4: ok1 = c1 >= 0x80 && c1 <= 0x8f; break;
      default: ok1 = (c1 & 0xc0) == 0x80;
    }
    if (!ok1) {
      valid_up_to = i;
      error_len = 1;
      return false;
    }
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return fail(k);
      if (!cont(k)) {
        valid_up_to = i;
        error_len = k;
        return false;
      }
    }
    i += width;
  }
  return true;
}

}  // namespace

namespace detail {

bool valid_past_ascii(const std::uint8_t* data, std::size_t len) noexcept {
  std::size_t v, e;
  return utf8_check(data, len, v, e);
}

}  // namespace detail

std::optional<Invalid> find_invalid(const std::uint8_t* data, std::size_t len) noexcept {
  Invalid at{0, 0};
  // The optional is empty when the whole input is valid; otherwise it holds the scanner's position
  // and length.
  if (utf8_check(data, len, at.valid_up_to, at.error_len)) return std::nullopt;
  return at;
}

std::string lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    std::size_t valid = 0, elen = 0;
    if (utf8_check(p, n, valid, elen)) {
      out.append(reinterpret_cast<const char*>(p), n);
      break;
    }
    out.append(reinterpret_cast<const char*>(p), valid);
    out += "\xEF\xBF\xBD";
    // A truncated tail (elen 0) is consumed whole, so it gives a single replacement. For example,
    // 61 FF 62 gives "a" and the replacement sequence, skips 2 bytes, and the next pass appends
    // "b".
    const std::size_t skip = valid + (elen == 0 ? n - valid : elen);
    p += skip;
    n -= skip;
  }
  return out;
}

}  // namespace qm::utf8
