#pragma once
// `KestrelError`: the small error of the network types.

#include <cstdint>
#include <memory>
#include <string>

namespace kestrel_p2p_types {

// Any other error, kept as its two texts.
struct BoxedError {
  std::string display;
  std::string debug;
};

struct KestrelErrorKind {
  enum class Kind : std::uint8_t { Unit, TimedOut, Closed, Unauthorized, Other };
  Kind kind = Kind::Unit;
  std::string timed_out;  // TimedOut: the text carried (not shown by the display)
  BoxedError other;       // Other

  std::string display() const;
  std::string debug() const;
};

struct KestrelError {
  std::shared_ptr<const KestrelErrorKind> kind;

  static KestrelError of(KestrelErrorKind k) { return {std::make_shared<const KestrelErrorKind>(std::move(k))}; }
  std::string display() const { return kind->display(); }
  std::string debug() const { return "KestrelError(" + kind->debug() + ")"; }
};

}  // namespace kestrel_p2p_types
