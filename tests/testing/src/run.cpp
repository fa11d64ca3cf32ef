/*
 * Runs a program with a Home's folders as its environment and watches it through shared State.
 * Home makes the XDG folders under a mkdtemp root, each owner-only. Process spawns with those
 * variables, then extra_env, and a callback appends each output line and the end under State's
 * mutex and notifies changed, which wait_termination and wait_for sleep on. The callback keeps its
 * own reference to State. Companions are found and killed by scanning /proc for children of the
 * run's pid.
 */
#include "vintor/testing/run.hpp"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>

namespace vintor::testing {

namespace fs = std::filesystem;

std::string launcher_program() { return VINTOR_LAUNCHER; }

Home::Home() {
  char dir[] = "/tmp/vt-XXXXXX";
  // When mkdtemp fails root_ stays empty, and the destructor then removes nothing.
  root_ = ::mkdtemp(dir) != nullptr ? fs::path(dir) : fs::path();
  const std::pair<const char*, const char*> folders[] = {
      {"HOME", "home"},           {"XDG_DATA_HOME", "data"},   {"XDG_STATE_HOME", "state"},
      {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"},
  };
  for (const auto& [variable, name] : folders) {
    fs::create_directories(root_ / name);
    // Set explicitly, so each folder is 0700 whatever the umask was when it was made.
    fs::permissions(root_ / name, fs::perms::owner_all);
    env_[variable] = (root_ / name).string();
  }
}

Home::~Home() {
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

fs::path Home::data_root() const { return folder("XDG_DATA_HOME") / kIdentifier / "0.0.0"; }

fs::path Home::log_dir(const std::string& profile) const {
  return folder("XDG_STATE_HOME") / kIdentifier / "logs/0.0.0" / profile;
}

fs::path Home::settings_file() const { return folder("XDG_CONFIG_HOME") / kIdentifier / "settings.json"; }

struct Process::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string out;
  std::string err;
  std::optional<qm::shell::Terminated> end;
};

Process::Process(const Home& home, std::vector<std::string> args, std::string program,
                 const std::map<std::string, std::string>& extra_env)
    : state_(std::make_shared<State>()) {
  auto cmd = qm::shell::Command::system(std::move(program));
  cmd.args(std::move(args)).envs(home.env()).envs(extra_env).current_dir(home.root());
  // Events come from the shell's side; lines lose their newline there, so one is put back before
  // appending.
  auto child = cmd.spawn([state = state_](qm::shell::CommandEvent event) {
    std::lock_guard lock(state->mutex);
    if (auto* out = std::get_if<qm::shell::StdoutLine>(&event)) state->out += out->line + "\n";
    if (auto* err = std::get_if<qm::shell::StderrLine>(&event)) state->err += err->line + "\n";
    if (auto* end = std::get_if<qm::shell::Terminated>(&event)) state->end = *end;
    state->changed.notify_all();
  });
  if (!child) {
    ADD_FAILURE() << child.error().debug();
    return;
  }
  pid_ = child->pid();
  child_.emplace(std::move(*child));
}

Process::~Process() {
  if (pid_ <= 0) return;
  // A test that failed half-way leaves no keystore or conductor behind either.
  if (!finished()) kill_with_companions(pid_);
  // Waiting, up to kBound, lets the end event arrive after a kill before the Process is gone.
  wait_termination();
}

qm::shell::Terminated Process::wait_termination() {
  std::unique_lock lock(state_->mutex);
  // If the bound passes with no end, value_or gives a default Terminated, whose empty code makes
  // wait_end return nothing.
  state_->changed.wait_for(lock, kBound, [&] { return state_->end.has_value(); });
  return state_->end.value_or(qm::shell::Terminated{});
}

bool Process::stopped_by_sigterm() {
  const qm::shell::Terminated t = wait_termination();
  // 128 + SIGTERM is 143, the status of an exit through the event loop.
  return t.code == 128 + SIGTERM || t.signal == SIGTERM;
}

bool Process::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->end.has_value();
}

bool Process::wait_for(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  // Each round checks pred, then sleeps up to 50 ms or until the callback notifies; once the end
  // is recorded the loop stops and pred gets one last check, so a condition that became true at
  // exit still counts.
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::unique_lock lock(state_->mutex);
    if (state_->end) break;
    state_->changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  return pred();
}

bool Process::wait_for_output(const std::string& text) {
  return wait_for([&] { return out().find(text) != std::string::npos; });
}

void Process::terminate() const { ::kill(pid_, SIGTERM); }

void Process::write_line(const std::string& line) {
  if (child_) (void)child_->write(line + "\n");
}

std::string Process::out() const {
  std::lock_guard lock(state_->mutex);
  return state_->out;
}

std::string Process::err() const {
  std::lock_guard lock(state_->mutex);
  return state_->err;
}

std::vector<std::string> wait_for_log_lines(Process& run, const fs::path& file, std::size_t count) {
  run.wait_for([&] { return lines_of(read_file(file)).size() >= count; });
  return lines_of(read_file(file));
}

std::map<std::string, int> companions_of(int parent) {
  std::map<std::string, int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only all-digit names under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The command name in parentheses may hold ")" or spaces, so fields are read after the last
    // ")": the state letter, then the parent pid.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    std::error_code ec;
    // On failure read_symlink returns an empty path, whose name matches no companion.
    const std::string exe = fs::read_symlink(entry.path() / "exe", ec).filename();
    for (const std::string_view companion : {kKeystore, kConductor}) {
      // found is keyed by name, so of two children with one executable only the last seen is kept.
      if (exe == companion) found[std::string(companion)] = std::stoi(name);
    }
  }
  return found;
}

void kill_with_companions(int pid) {
  for (const auto& [name, companion] : companions_of(pid)) ::kill(companion, SIGKILL);
  ::kill(pid, SIGKILL);
}

bool running(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // close + 2 skips ") " to the state letter; Z (zombie) and X (dead) count as not running.
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

std::set<std::string> keystore_links(const Home& home) {
  std::set<std::string> links;
  for (const auto& entry : fs::directory_iterator(home.runtime())) {
    const std::string name = entry.path().filename();
    // symlink_status keeps the link itself from being followed, so only links are counted, not the
    // files they name.
    if (name.starts_with("oriel.") && fs::is_symlink(entry.symlink_status())) links.insert(name);
  }
  return links;
}

}  // namespace vintor::testing
