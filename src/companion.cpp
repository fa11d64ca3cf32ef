#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include "companion.hpp"

#include <cstring>

#include <qm_common/log_filter.hpp>

namespace quillmesh_marjoram {
namespace qa = qm::async;
using qm::shell::CommandEvent;

qm::Result<SpawnedCompanion, qm::shell::Error> spawn_companion(const qm::shell::Command& command) {
  auto [tx, rx] = qa::unbounded_channel<CommandEvent>();
  // The handler, and with it the sender, lives on the child's reader thread until the
  // termination event has been passed on; then the channel ends.
  auto child = command.spawn([tx = std::move(tx)](CommandEvent event) { (void)tx.try_send(std::move(event)); });
  if (!child) return qm::Err{child.error()};
  return SpawnedCompanion{std::move(*child), std::move(rx)};
}

void log_companion_event(const CompanionLog& log, const CommandEvent& event) {
  if (const auto* out = std::get_if<qm::shell::StdoutLine>(&event)) {
    qm::log::info(log.target, log.prefix, out->line);
  } else if (const auto* err = std::get_if<qm::shell::StderrLine>(&event)) {
    qm::log::log(log.stderr_level, log.target, log.prefix, err->line);
  } else {
    qm::log::info(log.target, log.prefix, qm::shell::debug_string(event));
  }
}

qa::Task<void> forward_companion_output(CompanionLog log, CompanionEvents events) {
  while (auto event = co_await events.receive()) log_companion_event(log, *event);
}

std::string with_last_error_line(std::string text, std::string_view line) {
  if (line.empty()) return text;
  if (!text.ends_with('.')) text += '.';
  text += " Its last error line: ";
  // A line can be up to a mebibyte; the error text only needs its start.
  constexpr std::size_t kLongest = 1000;
  if (line.size() <= kLongest) return text.append(line);
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return text.append(line.substr(0, cut)).append("...");
}

std::map<std::string, std::string> companion_log_environment(qm::log::Level level) {
  return {{std::string(qm::log::kLogFilterEnvVar), std::string(qm::log::level_text(level))}};
}

}  // namespace quillmesh_marjoram
