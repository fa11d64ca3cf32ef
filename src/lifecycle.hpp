#pragma once
// How the program ends, and what ends with it. Every way out stops the companions first, so that
// none of them outlives the program holding the keystore's socket, the ports or the database that
// the next start needs.
//
// The order things end in:
// 1. Quit, Restart (menus, tray, the UI's `restart`) and a failed start: the companions get the
//    kill signal, the program waits for them (at most kCompanionStopBound), removes the keystore's
//    temporary link, and only then exits (or starts its successor, for Restart).
// 2. exit() runs the at-exit hook on the main thread: the async run time stops (its tasks log and
//    touch shared objects) before the program's static objects go.
// 3. A stop signal before the event loop has taken the signals over (the launch still runs): a
//    thread of its own does step 1 and ends the program as the signal would (128 + signal).
//    Later, the event loop ends on the signal, and its exit event does step 1.
// 4. However the program ends, SIGKILL included, the kernel kills its companions with it: they
//    are started tied to the program (qm::shell::Command::spawn). Only the link is then left,
//    and the next start of the profile removes it.

#include <chrono>

namespace qm::async {
class Runtime;
}
namespace qm::shell {
class AppHandle;
class RunEvent;
}  // namespace qm::shell

namespace quillmesh_marjoram {

// How long an exit waits for the companions to end after the kill signal.
inline constexpr std::chrono::milliseconds kCompanionStopBound{5000};

// Sends the kill signal to every companion process still running and waits until they have
// ended, at most kCompanionStopBound, then removes the keystore's temporary link. True when none
// is left.
bool stop_companions();

// From now until the event loop takes the signals over, SIGINT, SIGTERM and SIGHUP stop the
// companions and end the program with status 128 + the signal.
void stop_companions_on_signals();
// Whether a stop signal is being handled: a launch that fails meanwhile fails because its
// companions are gone, and that is no news to report.
bool stopping_on_signal();

// Stops `runtime` at exit() (Quit, Restart), on the main thread, before the program's static
// objects go. Call from the main thread.
void stop_runtime_at_exit(qm::async::Runtime& runtime);
// When the event loop ends instead and the app is destroyed, the run time goes with the app:
// call this first, so that the exit hook does not reach a run time that is gone.
void forget_runtime_at_exit();

// The shell's run events: the last window closing keeps the program running (tray, keystore and
// conductor stay); an event loop that ends all the same stops the companions.
void handle_run_event(qm::shell::AppHandle app, qm::shell::RunEvent& event);

}  // namespace quillmesh_marjoram
