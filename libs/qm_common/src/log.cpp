#include "qm_common/log.hpp"

#include <cstdio>
#include <mutex>

namespace qm::log {
namespace {

class StderrSink final : public Sink {
 public:
  void write(const Record& r) noexcept override {
    try {
      std::string line;
      line.reserve(r.message.size() + r.target.size() + 16);
      line += level_text(r.level);
      line += ' ';
      line += r.target;
      line += " - ";
      line += r.message;
      line += '\n';
      std::lock_guard lk(mu_);
      std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
      // A record that cannot be written is lost; the caller never hears of it.
    }
  }

 private:
  std::mutex mu_;
};

// The lock is only held to copy or replace the pointer, never while a sink writes.
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<Sink> sink = stderr_sink();

  std::shared_ptr<Sink> get() {
    std::lock_guard lk(mu);
    return sink;
  }
  void set(std::shared_ptr<Sink> s) {
    std::lock_guard lk(mu);
    sink.swap(s);  // the old sink is released after the lock
  }
};

SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

std::string_view level_text(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

std::shared_ptr<Sink> stderr_sink() {
  static const std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
  return sink;
}

void set_sink(std::shared_ptr<Sink> sink) { sink_slot().set(std::move(sink)); }

void set_max_level(Level level) noexcept {
  detail::g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

Level max_level() noexcept { return static_cast<Level>(detail::g_max_level.load(std::memory_order_relaxed)); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  auto sink = sink_slot().get();
  if (sink) sink->write(Record{level, target, message});
}

}  // namespace qm::log
