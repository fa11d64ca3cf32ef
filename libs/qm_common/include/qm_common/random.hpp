#pragma once
// Random texts from the kernel's random source, for names that must not be guessed or collide.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::random {

// `length` characters, each drawn uniformly from `alphabet` (1 to 256 distinct characters).
std::string text(std::string_view alphabet, std::size_t length);

}  // namespace qm::random
