#pragma once
// The stand-in conductor executable "quillmesh-v0.2.3-beta-rc.1" (see README.md):
//   -c CONFIG -p   reads one passphrase line from standard input (which stays open), then the
//                  YAML configuration, starts, prints "Conductor ready." and serves until it is
//                  stopped by SIGTERM, SIGINT or SIGHUP (or killed).

#include <string>
#include <string_view>
#include <vector>

#include "oriel_keystore_api/secret_buffer.hpp"
#include "qm_common/result.hpp"

namespace quillmesh_conductor_standin {

// The test-only switch (an environment variable) that makes a start fail the ways the launcher
// must recognise: "exit-before-ready" (ends without a word), "panic-then-ready" (prints a panic
// report, then starts as usual), "hang" (never gets ready), "admin-port-taken" (takes its first
// admin port itself before it starts its admin interface there); and, once ready,
// "admin-unreachable" (no admin interface; its ports refuse connections),
// "admin-unreachable-at-first" (the first six admin connections closed before their handshake),
// "apps-disabled" (every installed app found disabled by the user) and "request-error:<request>"
// (that admin request answered with a wire error). Any other non-empty value is refused.
inline constexpr std::string_view kFailEnvVar = "QUILLMESH_STANDIN_FAIL";

// The second log filter the launcher hands the conductor (for the zomes' own log); the stand-in
// runs no zomes and only records it.
inline constexpr std::string_view kZomeLogEnvVar = "ZOME_LOG";

// The executable's name, as its records of what it received give it.
inline constexpr std::string_view kProgramName = "quillmesh-v0.2.3-beta-rc.1";

// The line that says the conductor serves.
inline constexpr std::string_view kReadyLine = "Conductor ready.";

// Reads bytes from `fd` up to the first "\n" (not kept) or the end of the input, straight into
// guarded memory, and no further: the descriptor stays open. Fails on a read error, on input
// that ends before any byte, and on a line longer than 4096 bytes.
qm::Result<oriel_keystore_api::SecretBuffer, std::string> read_passphrase_line(int fd);

// Runs the executable with its arguments; the exit status.
int run_command(const std::vector<std::string>& args);

}  // namespace quillmesh_conductor_standin
