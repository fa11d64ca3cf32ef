#pragma once
// The commands of the stand-in keystore executable "oriel-keystore-v0.3.0", run in its working
// folder (see README.md):
//   init -p    reads the passphrase from standard input (to its end), creates the keystore and
//              its configuration, prints "oriel-keystore init connection_url <url>"
//   server -p  reads the passphrase, serves on the socket of the configuration's URL, prints
//              "oriel-keystore running" when ready, runs until SIGTERM, SIGINT or SIGHUP
//   url        prints the configuration's connection URL
// A passphrase that does not open the keystore prints a standard-error line holding
// "InternalSodium".

#include <string>
#include <string_view>
#include <vector>

namespace oriel_keystore_standin {

// The test-only switch (an environment variable) that makes init and server fail the ways the
// launcher must recognise: "wrong-passphrase", "exit-before-ready", "hang"; and "mute" for a
// server that accepts connections and never answers.
inline constexpr std::string_view kFailEnvVar = "ORIEL_KEYSTORE_STANDIN_FAIL";

// Runs one command; the exit status.
int run_command(const std::vector<std::string>& args);

}  // namespace oriel_keystore_standin
