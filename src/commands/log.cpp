#include "commands/log.hpp"

#include <string>

#include <qm_common/log.hpp>

#include "quillmesh_serialized_bytes/text.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram::commands {

namespace {

// The bytes from `at` on that take an escape: backslashes and control characters.
std::size_t escaped_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size()) {
    const std::size_t size = text[end] == '\\' ? 1 : control_character_size(text, end);
    if (size == 0) break;
    end += size;
  }
  return end - at;
}

// The text on one line: line ends and other control characters take the escaped forms of debug
// texts ("\n", "\u{1b}"), and so does the backslash that begins every escape ("\\"), so a page
// can neither add lines of its own to the log file nor pass off an escape as a character.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t run = escaped_run(text, i);
    if (run == 0) {
      out += text[i++];
      continue;
    }
    const std::string escaped = quillmesh_serialized_bytes::debug_str(text.substr(i, run));
    out.append(escaped, 1, escaped.size() - 2);  // without its quotes
    i += run;
  }
  return out;
}

}  // namespace

void log_from_ui(std::string_view text) {
  if (!qm::log::enabled(qm::log::Level::Info)) return;
  qm::log::info(kLogsLogTarget, "[", kAppId, " UI] ", one_line(text));
}

}  // namespace quillmesh_marjoram::commands
