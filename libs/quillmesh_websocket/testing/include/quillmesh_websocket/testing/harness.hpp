#pragma once
// Test helpers: a run time to run tasks on, and a log sink that keeps every record.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qm_common/log.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/task.hpp"

namespace quillmesh_websocket::testing {

// Runs tasks to their end from the test thread.
class TestRuntime {
 public:
  TestRuntime() : rt_(2) {}
  template <class T>
  T run(qm::async::Task<T> task) {
    return qm::async::block_on(rt_.executor(), std::move(task));
  }
  qm::async::Executor executor() const { return rt_.executor(); }

  // Starts `task` on the run time; its result comes later through the future.
  template <class T>
  std::future<T> start(qm::async::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    qm::async::spawn(rt_.executor(), fulfil(std::move(task), std::move(promise)));
    return future;
  }

 private:
  template <class T>
  static qm::async::Task<void> fulfil(qm::async::Task<T> task, std::shared_ptr<std::promise<T>> promise) {
    promise->set_value(co_await std::move(task));
  }
  qm::async::Runtime rt_;
};

// The result of a task started with `TestRuntime::start`; throws after a limit only a hanging
// test reaches.
template <class T>
T await(std::future<T>& f, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task never finished");
  return f.get();
}

struct LoggedRecord {
  qm::log::Level level;
  std::string target;
  std::string message;
};

// Keeps every record (TRACE included) while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()), old_level_(qm::log::max_level()) {
    qm::log::set_sink(sink_);
    qm::log::set_max_level(qm::log::Level::Trace);
  }
  ~LogCapture() {
    qm::log::set_max_level(old_level_);
    qm::log::set_sink(qm::log::stderr_sink());
  }

  std::vector<LoggedRecord> records() const {
    std::lock_guard lk(sink_->mu);
    return sink_->records;
  }
  // Records at `level` from `target` whose message contains `part`.
  std::vector<LoggedRecord> find(qm::log::Level level, std::string_view target, std::string_view part) const {
    std::vector<LoggedRecord> out;
    for (auto& r : records())
      if (r.level == level && r.target == target && r.message.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  bool has(qm::log::Level level, std::string_view target, std::string_view part) const {
    return !find(level, target, part).empty();
  }
  // Waits until such a record arrives; throws after a limit only a hanging test reaches.
  LoggedRecord wait_for(qm::log::Level level, std::string_view target, std::string_view part) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      auto found = find(level, target, part);
      if (!found.empty()) return found.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::runtime_error("no log record containing: " + std::string(part));
  }

 private:
  struct Sink : qm::log::Sink {
    void write(const qm::log::Record& r) noexcept override {
      std::lock_guard lk(mu);
      records.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
    mutable std::mutex mu;
    std::vector<LoggedRecord> records;
  };
  std::shared_ptr<Sink> sink_;
  qm::log::Level old_level_;
};

// Waits until `pred()` holds; throws after a limit only a hanging test reaches.
template <class P>
void eventually(P pred, const char* what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error(std::string("never happened: ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quillmesh_websocket::testing
