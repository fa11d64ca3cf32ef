// The command line's one option.
#include "cli.hpp"

#include <gtest/gtest.h>

namespace quillmesh_marjoram {
namespace {

TEST(CommandLine, Accepted) {
  using Args = std::vector<std::string>;
  // Each case pairs an argv, program name first, with the profile the parser must return. A help
  // or version flag makes the result no profile, even when --profile follows it.
  const std::pair<Args, std::optional<std::string>> cases[] = {
      {{"vintor"}, std::nullopt},
      {{"vintor", "--profile", "work"}, "work"},
      {{"vintor", "--profile=work"}, "work"},
      {{"vintor", "--profile", ""}, ""},
      {{"vintor", "--profile", "default"}, "default"},  // refused later, not by the parser
      {{"vintor", "--profile=a=b"}, "a=b"},
      // Help and version requests print nothing and count as no option at all.
      {{"vintor", "--help"}, std::nullopt},
      {{"vintor", "-h"}, std::nullopt},
      {{"vintor", "--version"}, std::nullopt},
      {{"vintor", "-V", "--profile", "work"}, std::nullopt},
  };
  for (const auto& [args, want] : cases) {
    auto got = parse_command_line(args);
    // Every accepted line must parse; a failure prints the last argument and the error text.
    ASSERT_TRUE(got.has_value()) << args.back() << ": " << got.error();
    EXPECT_EQ(got->profile, want) << args.back();
  }
}

TEST(CommandLine, Refused) {
  using Args = std::vector<std::string>;
  // Each refused line is paired with text its error must contain: the unknown or extra argument,
  // or --profile when its value is missing or it is given twice.
  const std::pair<Args, std::string> cases[] = {
      {{"vintor", "--bogus"}, "--bogus"},
      {{"vintor", "--profile"}, "--profile"},
      {{"vintor", "--profile", "a", "--profile", "b"}, "--profile"},
      {{"vintor", "extra"}, "extra"},
      {{"vintor", "-p", "work"}, "-p"},
      {{"vintor", "--prof", "work"}, "--prof"},
  };
  for (const auto& [args, mentions] : cases) {
    auto got = parse_command_line(args);
    ASSERT_FALSE(got.has_value()) << args[1];
    // Only a substring is checked, so the rest of the error wording may change freely.
    EXPECT_NE(got.error().find(mentions), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace quillmesh_marjoram
