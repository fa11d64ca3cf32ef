#pragma once
// Commands invoked from pages: window.__QM_INVOKE__(name, args) returns a
// Promise that resolves with the handler's JSON answer or rejects with its text.
// Only the app's own pages (app://localhost/...) in the program's own windows
// reach the handler; any other page is refused with
// "command <name> refused: only the app's own pages may call commands".

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <qm_common/result.hpp>

namespace qm::shell {

// What a page gets for a missing or mistyped argument `name` of `command`:
// "invalid args `name` for command `command`: <reader message>".
inline std::string invalid_args_text(std::string_view command, std::string_view name,
                                     std::string_view reader_message) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: " +
         std::string(reader_message);
}

// One call from a page.
struct Invocation {
  std::string command;
  nlohmann::json args;       // the argument object ({} when the page gave none)
  std::string window_label;  // the calling window
  std::string url;           // the calling page's current URL, for origin checks

  // The argument `name` read as T, or invalid_args_text for a missing or
  // mistyped argument.
  template <class T>
  Result<T, std::string> arg(std::string_view name) const;
  // As arg, but an absent or null argument gives nullopt.
  template <class T>
  Result<std::optional<T>, std::string> optional_arg(std::string_view name) const;

 private:
  std::string arg_error(std::string_view name, std::string_view reader_message) const {
    return invalid_args_text(command, name, reader_message);
  }
};

namespace detail {
// Where a Responder's answer goes (the page bridge, or a test double).
struct ReplySink {
  virtual ~ReplySink() = default;
  // Called at most once: ok with JSON text, or not ok with the rejection text.
  virtual void answer(bool ok, std::string text) = 0;
};
}  // namespace detail

// The answer channel of one invocation; copies share it. Answer once, from
// any thread; later answers are ignored. When the last copy goes without an
// answer the call is rejected with "command <name> gave no answer".
class Responder {
 public:
  // `command` names the call in the no-answer rejection.
  Responder(std::shared_ptr<detail::ReplySink> sink, std::string command);
  void resolve(const nlohmann::json& value);
  // For answers whose object keys must keep their insertion order.
  void resolve_ordered(const nlohmann::ordered_json& value);
  // An answer that is already JSON text; key order is kept as written.
  // Text that is not JSON rejects the call instead.
  void resolve_text(std::string json_text);
  void reject(std::string message);
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

template <class T>
Result<T, std::string> Invocation::arg(std::string_view name) const {
  const std::string key(name);
  if (!args.is_object() || !args.contains(key)) {
    return Err{arg_error(name, "command " + command + " missing required key " + key)};
  }
  try {
    return args.at(key).template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return Err{arg_error(name, e.what())};
  }
}

template <class T>
Result<std::optional<T>, std::string> Invocation::optional_arg(std::string_view name) const {
  const std::string key(name);
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) {
    return std::optional<T>();
  }
  try {
    return std::optional<T>(args.at(key).template get<T>());
  } catch (const nlohmann::json::exception& e) {
    return Err{arg_error(name, e.what())};
  }
}

}  // namespace qm::shell
