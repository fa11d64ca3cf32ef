// Display, debug and source of the launcher's errors, one table row per variant.

#include "errors.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "qm_bundle/error.hpp"
#include "quillmesh_client/error.hpp"
#include "quillmesh_conductor_api/error_table.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_types/app_bundle.hpp"

namespace quillmesh_marjoram {
namespace {

using quillmesh_serialized_bytes::debug_str;

// How a variant shows its payload in its display text.
enum class Show : std::uint8_t {
  // Used only for variants with no payload. display_of returns `before` and ignores the payload,
  // so BinaryNotFound shows "Sidecar binary was not found".
  Fixed,        // no payload: the text `before` alone
  Display,      // before + the payload's display text + after
  // The payload goes through payload_debug. A string payload comes out as debug_str renders it,
  // and an error payload comes out in its debug() form rather than its display text.
  Debug,        // before + the payload's debug form + after
  // The variant adds no words of its own. An AppError built from a LaunchQuillmeshError shows
  // exactly that error's display text.
  Transparent,  // the payload's display text unchanged
};
// What a variant gives as its source.
enum class Source : std::uint8_t { None, Payload, PayloadSource };

// One row of a variant table. display_of, debug_of and source_of read only the row and the
// payload, so each error type's three texts come from its table plus one call each.
struct VariantText {
  // The variant name as printed by debug_of: alone for a payload-less variant, otherwise followed
  // by the payload's debug form in parentheses.
  std::string_view name;
  // The text put before the payload, or the whole display for Show::Fixed. text() and wrapped()
  // set `after` to a backquote, which closes the backquote their table prefixes end with.
  std::string_view before;
  std::string_view after;
  Show show;
  Source source;
};

// Display only, no source. For example, FailedToExecute with payload "x" shows "Failed to execute
// sidecar binary: `x`".
constexpr VariantText text(std::string_view name, std::string_view prefix) {
  return {name, prefix, "`", Show::Display, Source::None};
}
// `display` fills `before` and `after` stays empty, so the display text is exactly `display`
// whatever the payload.
constexpr VariantText fixed(std::string_view name, std::string_view display) {
  return {name, display, "", Show::Fixed, Source::None};
}
// Like text(), but the payload's display text is also returned as the source. Used for variants
// that hold another error, such as the LaunchChildError inside an OrielKeystoreError.
constexpr VariantText wrapped(std::string_view name, std::string_view prefix) {
  return {name, prefix, "`", Show::Display, Source::Payload};
}
// Both display and source pass through to the payload: the display is its display text, and the
// source is its own source rather than its display.
constexpr VariantText transparent(std::string_view name) {
  return {name, "", "", Show::Transparent, Source::PayloadSource};
}

// ---- payload access, whatever the payload's type ----

template <class E>
const E& deref(const E& e) {
  // Plain payloads are used as they are. The overload below is chosen for shared pointers, so the
  // payload helpers need not know how AppError stores a payload.
  return e;
}
template <class E>
const E& deref(const std::shared_ptr<const E>& e) {
  // Dereferences without a null check. AppError's converting constructors fill each such pointer
  // with make_shared.
  return *e;
}

// The display text of any payload: empty for no payload, the string itself, display() where the
// type has one, and debug() otherwise.
template <class P>
std::string payload_display(const P& p) {
  if constexpr (std::is_same_v<P, std::monostate>) {
    return {};
  } else if constexpr (std::is_same_v<P, std::string>) {
    return p;
  } else if constexpr (requires { deref(p).display(); }) {
    return std::string(deref(p).display());
  } else {
    return std::string(deref(p).debug());  // a type people only ever see in its debug form
  }
}

// The debug form: empty for no payload, the string passed through debug_str, and otherwise the
// payload's debug().
template <class P>
std::string payload_debug(const P& p) {
  if constexpr (std::is_same_v<P, std::monostate>) {
    return {};
  } else if constexpr (std::is_same_v<P, std::string>) {
    return debug_str(p);
  } else {
    return std::string(deref(p).debug());
  }
}

// There is no source for no payload or a plain string. Otherwise the payload's source() is used if
// it has one, else the display text of the error that cause() points to, or none when that pointer
// is null.
template <class P>
std::optional<std::string> payload_source(const P& p) {
  if constexpr (std::is_same_v<P, std::monostate> || std::is_same_v<P, std::string>) {
    return std::nullopt;
  } else if constexpr (requires { deref(p).source(); }) {
    return deref(p).source();
  } else if constexpr (requires { deref(p).cause(); }) {
    const auto* cause = deref(p).cause();
    return cause ? std::optional<std::string>(cause->display()) : std::nullopt;
  } else {
    return std::nullopt;
  }
}

// The text is picked by the row's Show. std::visit hands the lambda the payload's actual
// alternative, so the if-constexpr helpers above are instantiated once per alternative.
template <class Value>
std::string display_of(const VariantText& t, const Value& v) {
  return std::visit(
      [&](const auto& p) -> std::string {
        switch (t.show) {
          case Show::Fixed: return std::string(t.before);
          case Show::Display: return std::string(t.before) + payload_display(p) + std::string(t.after);
          case Show::Debug: return std::string(t.before) + payload_debug(p) + std::string(t.after);
          case Show::Transparent: return payload_display(p);
        }
        // Reached only for a Show value outside the four enumerators; it keeps every path of the
        // lambda returning a value.
        return {};
      },
      v);
}

// The row's show and source settings play no part here. For example, BinaryNotFound gives
// "BinaryNotFound", and FailedToExecute with "x" gives FailedToExecute followed by the debug_str
// form of "x" in parentheses.
template <class Value>
std::string debug_of(const VariantText& t, const Value& v) {
  return std::visit(
      [&](const auto& p) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) {
          return std::string(t.name);
        } else {
          return std::string(t.name) + "(" + payload_debug(p) + ")";
        }
      },
      v);
}

// Example: an AppError holding a LaunchQuillmeshError that wraps an InitializeConductorError. The
// LaunchQuillmesh row is wrapped, so its source is the inner error's display; the AppError row is
// transparent, so it returns that same text.
template <class Value>
std::optional<std::string> source_of(const VariantText& t, const Value& v) {
  return std::visit(
      [&](const auto& p) -> std::optional<std::string> {
        switch (t.source) {
          case Source::None: return std::nullopt;
          case Source::Payload: return payload_display(p);
          case Source::PayloadSource: return payload_source(p);
        }
        return std::nullopt;
      },
      v);
}

// The row is found by the kind's numeric value, so each table must list its rows in the order of
// the Kind enum it serves. kApp[3] is the ConductorApiError row because ConductorApiError is the
// fourth enumerator.
template <class Kind, std::size_t N>
const VariantText& row(const std::array<VariantText, N>& table, Kind kind) {
  return table[static_cast<std::size_t>(kind)];
}

// ---- the tables, in declaration order ----

constexpr std::array<VariantText, 2> kLaunchChild = {
    fixed("BinaryNotFound", "Sidecar binary was not found"),
    text("FailedToExecute", "Failed to execute sidecar binary: `"),
};

// InitializeConductorError::source ignores this table's source setting and returns none, so only
// display and debug read these rows.
constexpr std::array<VariantText, 3> kInitializeConductor = {
    text("UnknownError", "Unknown Error: `"),
    text("SqliteError", "Could not connect to the database of the conductor: `"),
    text("AddressAlreadyInUse", "Address already in use: `"),
};

// The first row is wrapped because that kind holds a whole LaunchChildError. IncorrectPassword is
// fixed because its payload is std::monostate.
constexpr std::array<VariantText, 10> kOrielKeystore = {
    wrapped("LaunchChildError", "Failed to launch child: `"),
    text("ErrorWritingPassword", "Failed to write the password: `"),
    fixed("IncorrectPassword", "Incorrect password"),
    text("ErrorCreatingOrielClient", "Failed to create OrielClient: `"),
    // These two texts are kept exactly as written, odd as they read (a read failure that speaks of
    // a temporary folder, a write failure that speaks of reading, a misspelt file name): people
    // and scripts match the texts users have seen. Do not "fix" them.
    text("ErrorReadingOrielConfig", "Failed to create temp dir: `"),
    text("ErrorWritingOrielConfig", "Failed to read oriel-keysstore-config.yaml: `"),
    text("ErrorCreatingSymLink", "Error creating a symlink of the oriel directory: `"),
    text("OtherError", "Oriel Keystore Error: `"),
    text("SignZomeCallError", "Failed to sign zome call: `"),
    text("SpawnMetaOrielClientError", "Failed to spawn MetaOrielClient: `"),
};

// The LaunchChildError and CouldNotInitializeConductor rows are wrapped because the converting
// constructors store a whole error there. The other six kinds hold a text.
constexpr std::array<VariantText, 8> kLaunchQuillmesh = {
    wrapped("LaunchChildError", "Failed to launch child: `"),
    text("ErrorWritingPassword", "Failed to write the password: `"),
    text("IoError", "Error with the filesystem: `"),
    text("CouldNotConnectToConductor", "Could not connect to the conductor: `"),
    wrapped("CouldNotInitializeConductor", "Could not initialize conductor: `"),
    text("FailedToOverwriteConfig", "Failed to overwrite config: `"),
    text("SidecarBinaryCommandError", "Failed to create sidecar binary command: `"),
    text("ImpossibleError", "Impossible error: `"),
};

// Rows with Show::Debug put the payload's debug form between the prefix and a closing backquote. A
// VersionError with message m shows VersionError and m as debug_str renders it, in parentheses.
constexpr std::array<VariantText, 16> kApp = {
    text("FileSystemError", "Filesystem error: `"),
    text("AppletsUIServerError", "Applets UI server error: `"),
    fixed("NotRunning", "Quillmesh is not running"),
    VariantText{"ConductorApiError", "ConductorApiError: `", "`", Show::Debug, Source::None},
    text("DatabaseError", "Database error: `"),
    VariantText{"SemVerError", "Failed to conver package version to breaking version string: `", "`", Show::Debug,
                Source::None},
    transparent("AppBundleError"),
    transparent("IoError"),
    transparent("QmBundleError"),
    transparent("ConductorError"),
    transparent("ShellError"),
    text("AdminWebsocketError", "Admin Websocket Error: `"),
    text("AppWebsocketError", "App Websocket Error: `"),
    text("SignZomeCallError", "Error signing zome call: `"),
    transparent("OrielKeystoreError"),
    transparent("LaunchQuillmeshError"),
};

// Error numbers by the kind of failure they stand for.
struct ErrnoKind {
  int code;
  std::string_view kind;
};
// IoError's constructor searches this table front to back, and the first match wins. EACCES and
// EPERM both map to PermissionDenied, and a number not listed keeps "Other".
constexpr ErrnoKind kErrnoKinds[] = {
    {ENOENT, "NotFound"},         {EACCES, "PermissionDenied"},   {EPERM, "PermissionDenied"},
    {EEXIST, "AlreadyExists"},    {ENOTDIR, "NotADirectory"},     {EISDIR, "IsADirectory"},
    {ENOTEMPTY, "DirectoryNotEmpty"}, {EROFS, "ReadOnlyFilesystem"}, {ENOSPC, "StorageFull"},
    {EDQUOT, "FilesystemQuotaExceeded"}, {EFBIG, "FileTooLarge"}, {ELOOP, "FilesystemLoop"},
    {ENAMETOOLONG, "InvalidFilename"}, {EXDEV, "CrossesDevices"}, {EBUSY, "ResourceBusy"},
    {ETXTBSY, "ExecutableFileBusy"}, {EINVAL, "InvalidInput"},  {EINTR, "Interrupted"},
    {EAGAIN, "WouldBlock"},       {ETIMEDOUT, "TimedOut"},        {EPIPE, "BrokenPipe"},
    {EADDRINUSE, "AddrInUse"},    {EADDRNOTAVAIL, "AddrNotAvailable"}, {ECONNREFUSED, "ConnectionRefused"},
    {ECONNRESET, "ConnectionReset"}, {ECONNABORTED, "ConnectionAborted"}, {ENOTCONN, "NotConnected"},
    {ENOMEM, "OutOfMemory"},      {ENOSYS, "Unsupported"},
};

// The text is copied into the returned string before buf goes out of scope, since the returned
// pointer may point into buf.
std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may not live in buf.
  return strerror_r(code, buf, sizeof buf);
}

}  // namespace

// ---- IoError ----

IoError::IoError(int os_code) : os_code_(os_code), kind_("Other"), message_(errno_text(os_code)) {
  // kind_ is set to "Other" in the initializer list and changes only on a match.
  for (const ErrnoKind& k : kErrnoKinds) {
    if (k.code == os_code) {
      kind_ = std::string(k.kind);
      break;
    }
  }
}

// os_code_ stays empty, which selects the text-only display and the Custom debug form below.
IoError::IoError(std::string kind, std::string message) : kind_(std::move(kind)), message_(std::move(message)) {}

std::string IoError::display() const {
  // For example, IoError(EACCES) shows the system's text for that number, then " (os error ", the
  // number and ")".
  if (os_code_) return message_ + " (os error " + std::to_string(*os_code_) + ")";
  return message_;
}

std::string IoError::debug() const {
  if (os_code_) {
    return "Os { code: " + std::to_string(*os_code_) + ", kind: " + kind_ + ", message: " + debug_str(message_) + " }";
  }
  // The kind name is printed bare, while the message goes through debug_str.
  return "Custom { kind: " + kind_ + ", error: " + debug_str(message_) + " }";
}

std::string VersionError::debug() const { return "VersionError(" + debug_str(message) + ")"; }

// ---- LaunchChildError ----

LaunchChildError LaunchChildError::BinaryNotFound() { return LaunchChildError(Value(std::monostate{})); }
// There is no Kind field: kind() is value_'s index. So monostate (index 0) means BinaryNotFound
// and a string (index 1) means FailedToExecute, and the Value alternatives must stay in Kind's
// order.
LaunchChildError LaunchChildError::FailedToExecute(std::string text) { return LaunchChildError(Value(std::move(text))); }
std::string LaunchChildError::display() const { return display_of(row(kLaunchChild, kind()), value_); }
std::string LaunchChildError::debug() const { return debug_of(row(kLaunchChild, kind()), value_); }
// Both rows of kLaunchChild have Source::None, so this returns none for either kind.
std::optional<std::string> LaunchChildError::source() const { return source_of(row(kLaunchChild, kind()), value_); }

// ---- InitializeConductorError ----

InitializeConductorError InitializeConductorError::UnknownError(std::string text) {
  // text_ is a one-alternative variant so the shared visit helpers accept it like the other types'
  // values.
  return {Kind::UnknownError, std::move(text)};
}
InitializeConductorError InitializeConductorError::SqliteError(std::string text) {
  return {Kind::SqliteError, std::move(text)};
}
InitializeConductorError InitializeConductorError::AddressAlreadyInUse(std::string text) {
  return {Kind::AddressAlreadyInUse, std::move(text)};
}
std::string InitializeConductorError::display() const { return display_of(row(kInitializeConductor, kind_), text_); }
std::string InitializeConductorError::debug() const { return debug_of(row(kInitializeConductor, kind_), text_); }
// Returns none whatever the kind, regardless of the table.
std::optional<std::string> InitializeConductorError::source() const { return std::nullopt; }

// ---- OrielKeystoreError ----

OrielKeystoreError::OrielKeystoreError(quillmesh_marjoram::LaunchChildError e)
    : kind_(Kind::LaunchChildError), value_(std::move(e)) {}
OrielKeystoreError OrielKeystoreError::ErrorWritingPassword(std::string t) { return {Kind::ErrorWritingPassword, std::move(t)}; }
// The payload is std::monostate, so the display is the fixed "Incorrect password", the debug form
// is "IncorrectPassword" alone, and there is no source.
OrielKeystoreError OrielKeystoreError::IncorrectPassword() { return {Kind::IncorrectPassword, std::monostate{}}; }
OrielKeystoreError OrielKeystoreError::ErrorCreatingOrielClient(std::string t) { return {Kind::ErrorCreatingOrielClient, std::move(t)}; }
OrielKeystoreError OrielKeystoreError::ErrorReadingOrielConfig(std::string t) { return {Kind::ErrorReadingOrielConfig, std::move(t)}; }
OrielKeystoreError OrielKeystoreError::ErrorWritingOrielConfig(std::string t) { return {Kind::ErrorWritingOrielConfig, std::move(t)}; }
OrielKeystoreError OrielKeystoreError::ErrorCreatingSymLink(std::string t) { return {Kind::ErrorCreatingSymLink, std::move(t)}; }
OrielKeystoreError OrielKeystoreError::OtherError(std::string t) { return {Kind::OtherError, std::move(t)}; }
OrielKeystoreError OrielKeystoreError::SignZomeCallError(std::string t) { return {Kind::SignZomeCallError, std::move(t)}; }
OrielKeystoreError OrielKeystoreError::SpawnMetaOrielClientError(std::string t) { return {Kind::SpawnMetaOrielClientError, std::move(t)}; }
std::string OrielKeystoreError::display() const { return display_of(row(kOrielKeystore, kind_), value_); }
std::string OrielKeystoreError::debug() const { return debug_of(row(kOrielKeystore, kind_), value_); }
// Only the LaunchChildError kind has a source, which is the wrapped error's display text.
std::optional<std::string> OrielKeystoreError::source() const { return source_of(row(kOrielKeystore, kind_), value_); }

// ---- LaunchQuillmeshError ----

LaunchQuillmeshError::LaunchQuillmeshError(quillmesh_marjoram::LaunchChildError e)
    : kind_(Kind::LaunchChildError), value_(std::move(e)) {}
// The whole error is kept, so the display puts "Could not initialize conductor: `" before its
// display text, and the source returns that display text.
LaunchQuillmeshError::LaunchQuillmeshError(quillmesh_marjoram::InitializeConductorError e)
    : kind_(Kind::CouldNotInitializeConductor), value_(std::move(e)) {}
LaunchQuillmeshError LaunchQuillmeshError::ErrorWritingPassword(std::string t) { return {Kind::ErrorWritingPassword, std::move(t)}; }
LaunchQuillmeshError LaunchQuillmeshError::IoError(std::string t) { return {Kind::IoError, std::move(t)}; }
LaunchQuillmeshError LaunchQuillmeshError::CouldNotConnectToConductor(std::string t) { return {Kind::CouldNotConnectToConductor, std::move(t)}; }
LaunchQuillmeshError LaunchQuillmeshError::FailedToOverwriteConfig(std::string t) { return {Kind::FailedToOverwriteConfig, std::move(t)}; }
LaunchQuillmeshError LaunchQuillmeshError::SidecarBinaryCommandError(std::string t) { return {Kind::SidecarBinaryCommandError, std::move(t)}; }
LaunchQuillmeshError LaunchQuillmeshError::ImpossibleError(std::string t) { return {Kind::ImpossibleError, std::move(t)}; }
std::string LaunchQuillmeshError::display() const { return display_of(row(kLaunchQuillmesh, kind_), value_); }
std::string LaunchQuillmeshError::debug() const { return debug_of(row(kLaunchQuillmesh, kind_), value_); }
// Returns none for the six kinds that hold a text.
std::optional<std::string> LaunchQuillmeshError::source() const { return source_of(row(kLaunchQuillmesh, kind_), value_); }

// ---- AppError ----

AppError AppError::FileSystemError(std::string t) { return {Kind::FileSystemError, std::move(t)}; }
AppError AppError::AppletsUIServerError(std::string t) { return {Kind::AppletsUIServerError, std::move(t)}; }
// Has no payload: the display is "Quillmesh is not running", the debug form is "NotRunning", and
// there is no source.
AppError AppError::NotRunning() { return {Kind::NotRunning, std::monostate{}}; }
AppError AppError::DatabaseError(std::string t) { return {Kind::DatabaseError, std::move(t)}; }
AppError AppError::AdminWebsocketError(std::string t) { return {Kind::AdminWebsocketError, std::move(t)}; }
AppError AppError::AppWebsocketError(std::string t) { return {Kind::AppWebsocketError, std::move(t)}; }
AppError AppError::SignZomeCallError(std::string t) { return {Kind::SignZomeCallError, std::move(t)}; }

// The error is copied into a new shared const object. The kind is fixed by which constructor is
// chosen, not read from the payload.
AppError::AppError(const quillmesh_client::ConductorApiError& e)
    : kind_(Kind::ConductorApiError), value_(std::make_shared<const quillmesh_client::ConductorApiError>(e)) {}
AppError::AppError(VersionError e) : kind_(Kind::SemVerError), value_(std::move(e)) {}
AppError::AppError(const quillmesh_types::AppBundleError& e)
    : kind_(Kind::AppBundleError), value_(std::make_shared<const quillmesh_types::AppBundleError>(e)) {}
AppError::AppError(quillmesh_marjoram::IoError e) : kind_(Kind::IoError), value_(std::move(e)) {}
AppError::AppError(const qm_bundle::QmBundleError& e)
    : kind_(Kind::QmBundleError), value_(std::make_shared<const qm_bundle::QmBundleError>(e)) {}
AppError::AppError(const quillmesh_conductor_api::errors::Error& e)
    : kind_(Kind::ConductorError), value_(std::make_shared<const quillmesh_conductor_api::errors::Error>(e)) {}
// ShellError is transparent: its display is the shell error's display, and its source is that
// error's own source.
AppError::AppError(qm::shell::Error e) : kind_(Kind::ShellError), value_(std::move(e)) {}
AppError::AppError(quillmesh_marjoram::OrielKeystoreError e) : kind_(Kind::OrielKeystoreError), value_(std::move(e)) {}
AppError::AppError(quillmesh_marjoram::LaunchQuillmeshError e)
    : kind_(Kind::LaunchQuillmeshError), value_(std::move(e)) {}

std::string AppError::display() const { return display_of(row(kApp, kind_), value_); }
std::string AppError::debug() const { return debug_of(row(kApp, kind_), value_); }
// In kApp only the transparent rows give a source. Every other row is text, fixed or explicit with
// Source::None.
std::optional<std::string> AppError::source() const { return source_of(row(kApp, kind_), value_); }

}  // namespace quillmesh_marjoram
