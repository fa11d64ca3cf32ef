#include "commands/log.hpp"

#include <qm_common/log.hpp>

#include "utils.hpp"

namespace quillmesh_marjoram::commands {

void log_from_ui(std::string_view text) { qm::log::info(kLogsLogTarget, "[", kAppId, " UI] ", text); }

}  // namespace quillmesh_marjoram::commands
