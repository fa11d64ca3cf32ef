#pragma once
// The program's command line: one long option, `--profile <name>`.

#include <optional>
#include <string>
#include <vector>

#include <qm_common/result.hpp>

namespace quillmesh_marjoram {

struct CommandLine {
  std::optional<std::string> profile;  // the value of --profile, when given
};

// Matches `args` (the program name first) against the definition. An unknown option or
// argument, --profile without a value or given twice fail with the parser's message. A help or
// version request prints nothing and counts as a command line without options.
qm::Result<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

}  // namespace quillmesh_marjoram
