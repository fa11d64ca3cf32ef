/*
 * Each test routes records into a CaptureSink installed by the LogTest fixture, which stores every
 * record's level, target and message under a mutex so tests can read back what the logging front
 * end delivered. The sink and the level threshold are process-wide, so SetUp and TearDown reset
 * both around each test. The tests cover how message parts are joined, dropping records below the
 * threshold before they are formatted, level names, a null sink, and whole records surviving
 * concurrent writers while the sink is swapped.
 */
#include "qm_common/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::log {
namespace {

struct Line {
  Level level;
  std::string target;
  std::string message;
};

class CaptureSink final : public Sink {
 public:
  // Locks because the concurrency test has nine threads writing and swapping sinks at once; the
  // views in the record are copied into owned strings.
  void write(const Record& r) noexcept override {
    std::lock_guard lk(mu);
    lines.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  // Moves the gathered lines out under the lock; the tests rely on a later take returning only
  // records written after this one.
  std::vector<Line> take() {
    std::lock_guard lk(mu);
    return std::move(lines);
  }
  std::mutex mu;
  std::vector<Line> lines;
};

// Counts how often it is turned into text.
struct Expensive {
  int* formatted;
};
std::ostream& operator<<(std::ostream& os, const Expensive& e) {
  ++*e.formatted;
  return os << "expensive";
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<CaptureSink>();
    // The threshold is Info, so debug and trace records are dropped by default.
    set_sink(sink);
    set_max_level(Level::Info);
  }
  void TearDown() override {
    // Restores the stderr sink and the Info threshold so later tests and the rest of the process
    // see the defaults again.
    set_sink(stderr_sink());
    set_max_level(Level::Info);
  }
  std::shared_ptr<CaptureSink> sink;
};

TEST_F(LogTest, RecordCarriesLevelTargetAndMessage) {
  warn("quillmesh_keystore::meta_oriel_client", "oriel connection lost, attempting reconnect");
  auto lines = sink->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::Warn);
  EXPECT_EQ(lines[0].target, "quillmesh_keystore::meta_oriel_client");
  EXPECT_EQ(lines[0].message, "oriel connection lost, attempting reconnect");
}

TEST_F(LogTest, PartsAndFieldsAreConcatenated) {
  const std::string err = R"(OrielError { error: "TimedOut" })";
  error("quillmesh_keystore::meta_oriel_client", "oriel connect error", field("err", err));
  info("quillmesh_websocket", "connect;", field("url", R"(Url("ws://localhost:1/"))"));
  // Parts of any streamable type are joined with no separator; bool prints as "true" and the
  // largest 64-bit value prints in full.
  info("t", "n=", 42, ' ', -7, " ", true, " ", 1.5, " ", std::uint64_t{18446744073709551615u});
  info("t", "run_to_socket;");
  auto lines = sink->take();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].message, R"(oriel connect error err=OrielError { error: "TimedOut" })");
  EXPECT_EQ(lines[1].message, R"(connect; url=Url("ws://localhost:1/"))");
  EXPECT_EQ(lines[2].message, "n=42 -7 true 1.5 18446744073709551615");
  EXPECT_EQ(lines[3].message, "run_to_socket;");
}

TEST_F(LogTest, ThresholdDropsRecordsBeforeFormatting) {
  int formatted = 0;
  debug("t", Expensive{&formatted});
  trace("t", Expensive{&formatted});
  // The comma expression would bump the counter if it were evaluated, so a count of 0 shows the
  // macro checks the level before evaluating its arguments; the debug and trace calls above do
  // evaluate theirs but never format them.
  QM_LOG(Level::Debug, "t", Expensive{(++formatted, &formatted)});  // arguments not even evaluated
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(sink->take().empty());

  // Both records are at or above Info, so each value is formatted exactly once, giving 2.
  info("t", Expensive{&formatted});
  QM_LOG(Level::Error, "t", "x ", Expensive{&formatted});
  EXPECT_EQ(formatted, 2);
  auto lines = sink->take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message, "x expensive");

  set_max_level(Level::Trace);
  trace("t", "now kept");
  EXPECT_EQ(sink->take().size(), 1u);
  set_max_level(Level::Error);
  warn("t", "dropped");
  EXPECT_TRUE(sink->take().empty());
  EXPECT_EQ(max_level(), Level::Error);
}

TEST_F(LogTest, LevelTexts) {
  EXPECT_EQ(level_text(Level::Error), "ERROR");
  EXPECT_EQ(level_text(Level::Warn), "WARN");
  EXPECT_EQ(level_text(Level::Info), "INFO");
  EXPECT_EQ(level_text(Level::Debug), "DEBUG");
  EXPECT_EQ(level_text(Level::Trace), "TRACE");
}

TEST_F(LogTest, NullSinkDropsAndReplacementTakesOver) {
  // With a null sink the record is dropped rather than kept for the next sink: the fixture's sink
  // is already out and never sees "kept" either.
  set_sink(nullptr);
  error("t", "lost");
  auto second = std::make_shared<CaptureSink>();
  set_sink(second);
  error("t", "kept");
  EXPECT_TRUE(sink->take().empty());
  auto lines = second->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "kept");
}

TEST_F(LogTest, ConcurrentWritersAndSinkSwapLoseNoWholeRecord) {
  // 8 threads × 500 = 4000 records. A ninth thread swaps sinks 100 times and ends on the fixture's
  // sink, so the two sinks together must hold exactly 4000.
  constexpr int kThreads = 8, kPerThread = 500;
  auto other = std::make_shared<CaptureSink>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) info("t", "thread ", t, " line ", i);
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) set_sink(i % 2 ? std::shared_ptr<Sink>(sink) : std::shared_ptr<Sink>(other));
    set_sink(sink);
  });
  for (auto& th : threads) th.join();
  auto a = sink->take();
  auto b = other->take();
  EXPECT_EQ(a.size() + b.size(), std::size_t{kThreads * kPerThread});
  // Each thread's lines arrive whole and in its own order in each sink.
  for (const auto* lines : {&a, &b}) {
    // Tracks the last index seen from each thread, starting at -1. A line that sscanf cannot read
    // as both fields was torn or mixed, and a non-increasing index means reordering within that
    // sink.
    std::vector<int> next(kThreads, -1);
    for (const auto& l : *lines) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(l.message.c_str(), "thread %d line %d", &t, &i), 2) << l.message;
      EXPECT_GT(i, next[t]);
      next[t] = i;
    }
  }
}

}  // namespace
}  // namespace qm::log
