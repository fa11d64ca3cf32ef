#include "qm_common/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::utf8 {
namespace {

const std::string R = "\xEF\xBF\xBD";

std::optional<Invalid> invalid_in(const std::string& s) {
  return find_invalid(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

struct Case {
  std::string in;
  std::string lossy;
  std::optional<Invalid> invalid;  // nothing: valid
};

const Case kCases[] = {
    {"", "", std::nullopt},
    {"abc", "abc", std::nullopt},
    {"\xC3\xA4", "\xC3\xA4", std::nullopt},
    {"\xE2\x82\xAC", "\xE2\x82\xAC", std::nullopt},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", std::nullopt},
    {"\xEF\xBF\xBD", "\xEF\xBF\xBD", std::nullopt},                 // U+FFFD itself
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", std::nullopt},         // U+10FFFF
    {"\xFF", R, Invalid{0, 1}},
    {"\x80", R, Invalid{0, 1}},                                     // a lone continuation byte
    {"\xC0\x80", R + R, Invalid{0, 1}},                             // overlong lead byte
    {"\xE0\x80\x80", R + R + R, Invalid{0, 1}},                     // overlong after E0
    {"\xE2\x82", R, Invalid{0, 0}},                                 // cut off at the end
    {"a\xF0\x9F\x98", "a" + R, Invalid{1, 0}},                      // cut off after three of four
    {"\xE2\x82x", R + "x", Invalid{0, 2}},                          // cut off, next byte read again
    {"\xF0\x9F\x98x", R + "x", Invalid{0, 3}},
    {"\xED\xA0\x80", R + R + R, Invalid{0, 1}},                     // surrogate
    {"\xF4\x90\x80\x80", R + R + R + R, Invalid{0, 1}},             // above U+10FFFF
    {"\xF5\x80", R + R, Invalid{0, 1}},
    // Past the eight-byte ASCII steps: a bad byte at the end of a word, at the start of the next
    // one, and a valid sequence across the boundary.
    {"abcdefg\xFF", "abcdefg" + R, Invalid{7, 1}},
    {"abcdefgh\xFF", "abcdefgh" + R, Invalid{8, 1}},
    {"abcdefg\xC3\xA4xyz", "abcdefg\xC3\xA4xyz", std::nullopt},
    {"abcdefghijklmnopq\xE2\x82", "abcdefghijklmnopq" + R, Invalid{17, 0}},
    {"\xC3\xA4\xFF\xC3\xA4", "\xC3\xA4" + R + "\xC3\xA4", Invalid{2, 1}},
};

TEST(Utf8, ValidityLossyReadingAndWhereItBreaks) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(is_valid(c.in), !c.invalid.has_value());
    EXPECT_EQ(lossy(c.in), c.lossy);
    EXPECT_EQ(invalid_in(c.in), c.invalid);
  }
}

// The three answers agree on every input of up to two bytes: valid exactly when nothing is found
// broken, and exactly when the lossy reading leaves the bytes as they are.
TEST(Utf8, AnswersAgreeOnEveryShortInput) {
  std::string s;
  for (int len = 0; len <= 2; ++len) {
    for (unsigned x = 0; x < (1u << (8 * len)); ++x) {
      s.assign(static_cast<std::size_t>(len), '\0');
      for (int k = 0; k < len; ++k) s[static_cast<std::size_t>(k)] = static_cast<char>((x >> (8 * k)) & 0xff);
      const bool valid = is_valid(s);
      ASSERT_EQ(valid, !invalid_in(s).has_value()) << testing::PrintToString(s);
      ASSERT_EQ(valid, lossy(s) == s) << testing::PrintToString(s);
    }
  }
}

}  // namespace
}  // namespace qm::utf8
