// The stand-in keystore "oriel-keystore-v0.3.0".
#include <string>
#include <vector>

#include "oriel_keystore_standin/cli.hpp"

int main(int argc, char** argv) {
  // argv[0] is dropped, so args[0] is the command word.
  std::vector<std::string> args(argv + 1, argv + argc);
  return oriel_keystore_standin::run_command(args);
}
