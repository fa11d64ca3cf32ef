#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include "lifecycle.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <qm_common/runtime.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/process.hpp>

#include "keystore.hpp"

namespace quillmesh_marjoram {

namespace {

// A stop signal while the start-up hook still runs (before the event loop takes the signals
// over) would end the program and leave its companions behind. Until then the signal is passed
// to a thread of its own, which stops the companions and ends the program as the signal would
// have.
int g_stop_signal_pipe[2] = {-1, -1};
std::atomic<bool> g_stopping{false};

void on_stop_signal(int signum) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signum);
  (void)!::write(g_stop_signal_pipe[1], &byte, 1);
  errno = saved;
}

// The run time's tasks log and touch shared objects; at exit (Quit, Restart, the end of the event
// loop, all on the main thread) they must be done before the program's static objects go.
std::thread::id g_main_thread;
qm::async::Runtime* g_runtime = nullptr;

}  // namespace

bool stop_companions() {
  qm::shell::kill_all_children();
  const bool all_ended = qm::shell::wait_for_children(kCompanionStopBound);
  // A keystore that outlived the bound has the kill signal already: it serves nobody through
  // the link any more.
  remove_keystore_link();
  return all_ended;
}

void stop_companions_on_signals() {
  if (::pipe2(g_stop_signal_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    unsigned char signum = 0;
    while (::read(g_stop_signal_pipe[0], &signum, 1) < 0 && errno == EINTR) {
    }
    g_stopping = true;
    (void)stop_companions();
    ::_exit(128 + signum);
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signum : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signum, &action, nullptr);
}

bool stopping_on_signal() { return g_stopping; }

void stop_runtime_at_exit(qm::async::Runtime& runtime) {
  g_runtime = &runtime;
  g_main_thread = std::this_thread::get_id();
  std::atexit([] {
    if (g_runtime != nullptr && std::this_thread::get_id() == g_main_thread) g_runtime->stop();
  });
}

void forget_runtime_at_exit() { g_runtime = nullptr; }

void handle_run_event(qm::shell::AppHandle, qm::shell::RunEvent& event) {
  switch (event.kind()) {
    case qm::shell::RunEvent::Kind::ExitRequested: event.prevent_exit(); break;
    case qm::shell::RunEvent::Kind::Exit: stop_companions(); break;
    default: break;
  }
}

}  // namespace quillmesh_marjoram
