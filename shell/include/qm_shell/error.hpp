#pragma once
// The shell's one error type: a kind, a text people can read, and a debug form.

#include <string>
#include <string_view>

namespace qm::shell {

struct Error {
  enum class Kind {
    Io,              // an operating-system call failed
    NotFound,        // a companion executable, window or asset does not exist
    InvalidInput,    // a name, argument or path the shell refuses
    Display,         // no display to open windows on
    Window,          // a window cannot be created or used
    SingleInstance,  // the single-instance guard cannot be set up
    Setup,           // the start-up hook failed; the message is the hook's error
    InvalidData,     // embedded data that cannot be read back
  };

  Kind kind = Kind::Io;
  std::string message;

  // An operating-system error: "No such file or directory (os error 2)",
  // preceded by "context: " when a context is given.
  static Error os(int errnum, std::string_view context = {});

  // What people read: the message.
  const std::string& display() const { return message; }
  // Kind name and the message as a quoted, escaped text: Io("...").
  std::string debug() const;
};

std::string_view kind_name(Error::Kind kind);
// A text in double quotes with backslash escapes, as debug forms print texts.
std::string debug_quote(std::string_view text);

}  // namespace qm::shell
