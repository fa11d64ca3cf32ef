/*
 * Builds record lines as JSON text, one field at a time, and appends them to the file named by the
 * record variable. A RecordLine keeps only an unclosed object string. Each adder writes its key,
 * preceded by a comma after the first field, and then its value serialized through nlohmann's
 * ordered JSON. str() adds the closing brace without changing the line. start_record fills in the
 * fields of a run's start, and append_record opens the file for each call and writes the whole
 * line at once.
 */
#include "oriel_keystore_standin/record.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace oriel_keystore_standin {
namespace {

using Json = nlohmann::ordered_json;

// Compact, as one line. Bytes that are not UTF-8 (a path or an argument may have them) become
// U+FFFD rather than failing the record.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json text_or_null_value(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// body_ starts as "{", which key() uses to tell that no field precedes the first one.
RecordLine::RecordLine(std::string_view program) : body_("{") {
  text("program", program);
  number("pid", ::getpid());
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
  number("time_ns", static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
}

// The object's fields are written as they are added, so that the header keeps no JSON value.
RecordLine& RecordLine::key(std::string_view k) {
  // A size above 1 means at least one field has already been written after the brace.
  if (body_.size() > 1) body_ += ",";
  // Keys go through the same JSON serialization as values, so quotes and control characters in
  // them are escaped.
  body_ += dump(Json(k)) + ":";
  return *this;
}

RecordLine& RecordLine::text(std::string_view k, std::string_view value) {
  key(k);
  body_ += dump(Json(value));
  return *this;
}

RecordLine& RecordLine::text_or_null(std::string_view k, const std::optional<std::string>& value) {
  key(k);
  body_ += dump(text_or_null_value(value));
  return *this;
}

RecordLine& RecordLine::number(std::string_view k, std::int64_t value) {
  key(k);
  body_ += dump(Json(value));
  return *this;
}

RecordLine& RecordLine::texts(std::string_view k, const std::vector<std::string>& values) {
  key(k);
  body_ += dump(Json(values));
  return *this;
}

RecordLine& RecordLine::text_map(std::string_view k,
                                 const std::vector<std::pair<std::string, std::optional<std::string>>>& entries) {
  key(k);
  Json object = Json::object();
  // A repeated name overwrites the earlier value; ordered_json keeps the name at its first
  // position.
  for (const auto& [name, value] : entries) object[name] = text_or_null_value(value);
  body_ += dump(object);
  return *this;
}

RecordLine start_record(std::string_view program, const std::vector<std::string>& args,
                        std::initializer_list<std::string_view> env_names) {
  RecordLine line(program);
  line.texts("args", args);
  std::error_code ec;
  // When the working folder cannot be read, the error code leaves an empty path, so "cwd" becomes
  // "".
  line.text("cwd", std::filesystem::current_path(ec).string());
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (const std::string_view name : env_names) {
    const char* value = std::getenv(std::string(name).c_str());
    env.emplace_back(std::string(name), value ? std::optional<std::string>(value) : std::nullopt);
  }
  line.text_map("env", env);
  return line;
}

void append_record(const RecordLine& line) {
  const char* path = std::getenv(std::string(kRecordEnvVar).c_str());
  // No variable, or an empty one, means no record at all.
  if (path == nullptr || *path == '\0') return;
  // The file is created with mode 0600 when absent; O_APPEND puts each write at the current end.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "stand-in record: cannot open %s: %s\n", path, std::strerror(errno));
    return;
  }
  const std::string text = line.str() + "\n";
  // One write: lines of several processes appending to the same file do not interleave.
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    // A short write is reported but not retried.
    std::fprintf(stderr, "stand-in record: cannot write %s\n", path);
  }
  ::close(fd);
}

}  // namespace oriel_keystore_standin
