#pragma once
// What a stand-in companion received, for tests. When the environment variable
// QM_STANDIN_RECORD names a file, the stand-ins append one line per event to it: a JSON object
// that begins with "program", "pid" and "time_ns" (the wall clock in nanoseconds, for the
// start-up benchmark). Nothing secret is written; of a passphrase only its length is.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oriel_keystore_standin {

inline constexpr std::string_view kRecordEnvVar = "QM_STANDIN_RECORD";

// One JSON object, its fields in the order they were added.
class RecordLine {
 public:
  // Starts with "program", this process's "pid" and the time.
  explicit RecordLine(std::string_view program);

  RecordLine& text(std::string_view key, std::string_view value);
  // null when absent.
  RecordLine& text_or_null(std::string_view key, const std::optional<std::string>& value);
  RecordLine& number(std::string_view key, std::int64_t value);
  RecordLine& texts(std::string_view key, const std::vector<std::string>& values);
  // An object of texts, each value null when absent.
  RecordLine& text_map(std::string_view key,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& entries);

  // {"program":"...","pid":123,...}
  std::string str() const { return body_ + "}"; }

 private:
  RecordLine& key(std::string_view k);
  std::string body_;
};

// The start of a run: its arguments (without the program name), its working folder, and the
// value of each named environment variable (null when unset) under "env".
RecordLine start_record(std::string_view program, const std::vector<std::string>& args,
                        std::initializer_list<std::string_view> env_names);

// Appends the line to the record file with one write; does nothing when no record is asked for.
void append_record(const RecordLine& line);

}  // namespace oriel_keystore_standin
