/*
 * Parses the program's arguments with CLI11 and keeps only `--profile`. Help and version are
 * ordinary flags, so the parser never prints or exits for them. Any parse error comes back as the
 * parser's message in an Err.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>

#include "utils.hpp"

namespace quillmesh_marjoram {

qm::Result<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
  CLI::App cli{"Running vintor from the command line", std::string(kProductName)};
  // Help and version requests are accepted and answered with nothing.
  cli.set_help_flag();
  bool help = false;
  bool version = false;
  cli.add_flag("-h,--help", help);
  cli.add_flag("-V,--version", version);
  std::string profile;
  CLI::Option* option = cli.add_option("--profile", profile);
  option->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // CLI11 skips argv[0], so an empty `args` still needs a program name in front for parse to
  // accept it.
  if (argv.empty()) argv.push_back(kProductName.data());
  try {
    cli.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return qm::Err{std::string(e.what())};
  }
  CommandLine out;
  // A help or version request drops any --profile given with it, so `-h --profile x` yields no
  // profile.
  if (!help && !version && option->count() > 0) out.profile = std::move(profile);
  return out;
}

}  // namespace quillmesh_marjoram
