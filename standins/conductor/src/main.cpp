// The stand-in conductor "quillmesh-v0.2.3-beta-rc.1".
#include <string>
#include <vector>

#include "quillmesh_conductor_standin/cli.hpp"

int main(int argc, char** argv) {
  // The arguments after the program name go to run_command in order, and its result becomes the
  // exit status.
  std::vector<std::string> args(argv + 1, argv + argc);
  return quillmesh_conductor_standin::run_command(args);
}
