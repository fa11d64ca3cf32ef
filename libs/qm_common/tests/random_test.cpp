#include "qm_common/random.hpp"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RandomText, DrawsEveryCharacterOfTheAlphabetAndNothingElse) {
  // Three characters: 256 is no multiple of 3, so the draw must not fall outside or skip any.
  std::map<char, int> seen;
  std::set<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    const std::string t = qm::random::text("abc", 32);
    ASSERT_EQ(t.size(), 32u);
    for (char c : t) ++seen[c];
    texts.insert(t);
  }
  EXPECT_EQ(seen.size(), 3u);
  for (const auto& [c, n] : seen) EXPECT_TRUE(c == 'a' || c == 'b' || c == 'c') << c;
  EXPECT_EQ(texts.size(), 200u);  // 3^32 texts: a repeat means the source is not random
  EXPECT_EQ(qm::random::text("z", 4), "zzzz");
  EXPECT_EQ(qm::random::text("xyz", 0), "");
}

}  // namespace
