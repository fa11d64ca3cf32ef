#pragma once
// The program's logging facade. Every module logs a record made of a level, a
// target (its module path, e.g. "quillmesh_keystore::meta_oriel_client") and a
// message; one process-wide sink receives the records that pass the global
// level threshold. Until the launcher installs its log-file sink, records go
// to standard error.
//
// Formatting happens only after the level check, so a filtered record costs
// one relaxed atomic load. Use QM_LOG when even evaluating the arguments is
// too dear.
//
// Message parts are concatenated: texts as they are, numbers in decimal,
// `field(name, value)` as " name=value", anything else through operator<<.
// A structured field's value is meant to be the debug text of the value; the
// caller chooses that text.

#include <atomic>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace qm::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_text(Level level) noexcept;

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

// Receives every record that passes the threshold, from any thread and
// concurrently: an implementation does its own locking. It must not log.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) noexcept = 0;
};

// Replaces the process-wide sink; a null sink drops every record. Records
// being written while the sink is replaced go to the old or the new one.
void set_sink(std::shared_ptr<Sink> sink);
// The sink in place at start-up: one line per record on standard error.
std::shared_ptr<Sink> stderr_sink();

// Records above this level (less severe) are discarded before formatting.
// INFO at start-up.
void set_max_level(Level level) noexcept;
Level max_level() noexcept;

namespace detail {
inline std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Info)};
}

inline bool enabled(Level level) noexcept {
  return static_cast<std::uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Hands one already formatted record to the sink, if the level passes.
void write(Level level, std::string_view target, std::string_view message);

template <class V>
struct Field {
  std::string_view name;
  const V& value;
};

// A structured field, written after the message as " name=value".
template <class V>
Field<V> field(std::string_view name, const V& value) {
  return Field<V>{name, value};
}

namespace detail {

template <class T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };

template <class P>
void append(std::string& out, const P& part) {
  if constexpr (std::is_convertible_v<const P&, std::string_view>) {
    out += std::string_view(part);
  } else if constexpr (std::is_same_v<P, char>) {
    out += part;
  } else if constexpr (std::is_same_v<P, bool>) {
    out += part ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<P>) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, part);
    out.append(buf, r.ptr);
  } else if constexpr (Streamable<P>) {
    std::ostringstream os;
    os << part;
    out += os.str();
  } else {
    static_assert(sizeof(P) == 0, "log part needs a text form: pass its debug text");
  }
}

template <class V>
void append(std::string& out, const Field<V>& f) {
  out += ' ';
  out += f.name;
  out += '=';
  append(out, f.value);
}

template <class... Parts>
void emit(Level level, std::string_view target, const Parts&... parts) {
  std::string message;
  (append(message, parts), ...);
  write(level, target, message);
}

}  // namespace detail

template <class... Parts>
void log(Level level, std::string_view target, const Parts&... parts) {
  if (enabled(level)) detail::emit(level, target, parts...);
}

template <class... Parts>
void error(std::string_view target, const Parts&... parts) { log(Level::Error, target, parts...); }
template <class... Parts>
void warn(std::string_view target, const Parts&... parts) { log(Level::Warn, target, parts...); }
template <class... Parts>
void info(std::string_view target, const Parts&... parts) { log(Level::Info, target, parts...); }
template <class... Parts>
void debug(std::string_view target, const Parts&... parts) { log(Level::Debug, target, parts...); }
template <class... Parts>
void trace(std::string_view target, const Parts&... parts) { log(Level::Trace, target, parts...); }

}  // namespace qm::log

// Evaluates the message parts only when the level passes the threshold.
#define QM_LOG(level, target, ...)                                 \
  do {                                                             \
    if (::qm::log::enabled(level))                                 \
      ::qm::log::detail::emit((level), (target), __VA_ARGS__);     \
  } while (0)
