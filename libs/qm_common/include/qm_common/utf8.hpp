#pragma once
// UTF-8 as the wire peers read it: the validity check, where a text stops being UTF-8, and the
// lossy reading that puts U+FFFD in place of each maximal invalid subsequence.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::utf8 {

// Where bytes stop being UTF-8: the first `valid_up_to` bytes are valid, then `error_len` bytes
// form a broken sequence (0 when the input ends inside a sequence that was going well).
struct Invalid {
  std::size_t valid_up_to;
  std::size_t error_len;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};

// Nothing when the bytes are valid UTF-8.
std::optional<Invalid> find_invalid(const std::uint8_t* data, std::size_t len) noexcept;

namespace detail {
bool valid_past_ascii(const std::uint8_t* data, std::size_t len) noexcept;
}

// Whether the bytes are valid UTF-8. Readers call this for every text they meet, and most texts
// are ASCII: that part is stepped over here, eight bytes at a time, without a call.
inline bool is_valid(const std::uint8_t* data, std::size_t len) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < len && data[i] < 0x80) ++i;
  return i == len || detail::valid_past_ascii(data + i, len - i);
}
inline bool is_valid(std::string_view s) noexcept {
  return is_valid(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The bytes read as UTF-8, each maximal invalid subsequence replaced by U+FFFD (a sequence cut
// off by the end of the input is one).
std::string lossy(std::span<const std::uint8_t> bytes);
inline std::string lossy(std::string_view bytes) {
  return lossy(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace qm::utf8
