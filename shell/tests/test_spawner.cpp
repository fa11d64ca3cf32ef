// Spawns `qm_shell_test_child wait` the way the program spawns its companions, from a thread
// that ends right after, prints the child's pid and "thread ended" once that thread is gone,
// then waits until it is killed.

#include <unistd.h>

#include <cstdio>
#include <thread>

#include <qm_shell/process.hpp>

int main() {
  int pid = -1;
  std::thread([&pid] {
    auto command = qm::shell::Command::sidecar("qm_shell_test_child");
    if (!command) return;
    auto child = command->arg("wait").spawn([](qm::shell::CommandEvent) {});
    if (!child) return;
    pid = child->pid();
    child->release();
  }).join();
  if (pid < 0) return 1;
  std::printf("%d\n", pid);
  std::fflush(stdout);
  // Long enough for a signal tied to the ended thread to have arrived.
  ::usleep(300 * 1000);
  std::printf("thread ended\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
