#pragma once
// File and waiting helpers of the tests that read what the program wrote: whole files, their
// finished lines, the log file's messages, and polling with a bound.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vintor::testing {

// Generous: a stuck program fails the test instead of hanging it; never a speed check.
inline constexpr std::chrono::milliseconds kBound = std::chrono::seconds(180);

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes the file, making its folder first.
void write_file(const std::filesystem::path& path, const std::string& text);

// Polls `pred` (every 50 ms) until it holds or the bound has passed.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = kBound);

// The finished lines of `text`, without their "\n"; a last line still being written is left out.
std::vector<std::string> lines_of(const std::string& text);

// The log file's messages (what follows "LEVEL - ") of one level, in file order.
std::vector<std::string> log_messages(const std::filesystem::path& file, std::string_view level);

// The permission bits (with set-id and sticky bits) of what `path` names; 0 when it cannot be
// looked at.
unsigned mode_of(const std::filesystem::path& path);

// How many times the program marked `mark` in its start-up trace file (QM_STARTUP_TRACE);
// "main-window-built" once per run that got through its launch.
std::size_t trace_mark_count(const std::filesystem::path& trace, std::string_view mark);

// The names readdir gives for `dir`, folders only (no links), in its order.
std::vector<std::string> folders_in_listing_order(const std::filesystem::path& dir);

}  // namespace vintor::testing
