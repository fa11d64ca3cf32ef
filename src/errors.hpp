#pragma once
// The launcher's own errors: `AppError`, which start-up and the commands report, and the four
// error types of launching the companion processes. Every type has a display text (what people
// read), a debug form (variant name, then the payload's debug form in parentheses; texts quoted
// and escaped) and a source (the display text of the wrapped error, where there is one).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <qm_shell/error.hpp>

namespace quillmesh_types {
struct AppBundleError;
}
namespace quillmesh_client {
class ConductorApiError;
}
namespace quillmesh_conductor_api::errors {
class Error;
}
namespace qm_bundle {
class QmBundleError;
}

namespace quillmesh_marjoram {

// A system I/O failure: an operating-system error number, or a kind of failure with a text of
// its own (for example a file that is not UTF-8).
class IoError {
 public:
  // From an error number (errno).
  explicit IoError(int os_code);
  // A failure that has no error number; `kind` is one of the kind names below ("InvalidData").
  IoError(std::string kind, std::string message);

  std::optional<int> os_code() const { return os_code_; }
  // "NotFound", "PermissionDenied", "NotADirectory", ... ("Other" for a number without a name).
  const std::string& kind() const { return kind_; }
  // "Permission denied (os error 13)", or the own text.
  std::string display() const;
  // Os { code: 13, kind: PermissionDenied, message: "Permission denied" }, or
  // Custom { kind: InvalidData, error: "..." }.
  std::string debug() const;
  std::optional<std::string> source() const { return std::nullopt; }

 private:
  std::optional<int> os_code_;
  std::string kind_;
  std::string message_;
};

// A version text that is not a semantic version.
struct VersionError {
  std::string message;
  const std::string& display() const { return message; }
  std::string debug() const;  // VersionError("...")
};

class LaunchChildError {
 public:
  enum class Kind : std::uint8_t { BinaryNotFound, FailedToExecute };
  static LaunchChildError BinaryNotFound();
  static LaunchChildError FailedToExecute(std::string text);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  std::string display() const;
  std::string debug() const;
  std::optional<std::string> source() const;

 private:
  using Value = std::variant<std::monostate, std::string>;
  explicit LaunchChildError(Value v) : value_(std::move(v)) {}
  Value value_;
};

class InitializeConductorError {
 public:
  enum class Kind : std::uint8_t { UnknownError, SqliteError, AddressAlreadyInUse };
  static InitializeConductorError UnknownError(std::string text);
  static InitializeConductorError SqliteError(std::string text);
  static InitializeConductorError AddressAlreadyInUse(std::string text);

  Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;
  std::optional<std::string> source() const;

 private:
  InitializeConductorError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::variant<std::string> text_;
};

class OrielKeystoreError {
 public:
  enum class Kind : std::uint8_t {
    LaunchChildError, ErrorWritingPassword, IncorrectPassword, ErrorCreatingOrielClient,
    ErrorReadingOrielConfig, ErrorWritingOrielConfig, ErrorCreatingSymLink, OtherError,
    SignZomeCallError, SpawnMetaOrielClientError,
  };
  OrielKeystoreError(quillmesh_marjoram::LaunchChildError e);  // NOLINT: wraps like its variant
  static OrielKeystoreError ErrorWritingPassword(std::string text);
  static OrielKeystoreError IncorrectPassword();
  static OrielKeystoreError ErrorCreatingOrielClient(std::string text);
  static OrielKeystoreError ErrorReadingOrielConfig(std::string text);
  static OrielKeystoreError ErrorWritingOrielConfig(std::string text);
  static OrielKeystoreError ErrorCreatingSymLink(std::string text);
  static OrielKeystoreError OtherError(std::string text);
  static OrielKeystoreError SignZomeCallError(std::string text);
  static OrielKeystoreError SpawnMetaOrielClientError(std::string text);

  Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;
  std::optional<std::string> source() const;

 private:
  using Value = std::variant<std::monostate, std::string, quillmesh_marjoram::LaunchChildError>;
  OrielKeystoreError(Kind kind, Value v) : kind_(kind), value_(std::move(v)) {}
  Kind kind_;
  Value value_;
};

class LaunchQuillmeshError {
 public:
  enum class Kind : std::uint8_t {
    LaunchChildError, ErrorWritingPassword, IoError, CouldNotConnectToConductor,
    CouldNotInitializeConductor, FailedToOverwriteConfig, SidecarBinaryCommandError, ImpossibleError,
  };
  LaunchQuillmeshError(quillmesh_marjoram::LaunchChildError e);          // NOLINT
  LaunchQuillmeshError(quillmesh_marjoram::InitializeConductorError e);  // NOLINT: CouldNotInitializeConductor
  static LaunchQuillmeshError ErrorWritingPassword(std::string text);
  static LaunchQuillmeshError IoError(std::string text);
  static LaunchQuillmeshError CouldNotConnectToConductor(std::string text);
  static LaunchQuillmeshError FailedToOverwriteConfig(std::string text);
  static LaunchQuillmeshError SidecarBinaryCommandError(std::string text);
  static LaunchQuillmeshError ImpossibleError(std::string text);

  Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;
  std::optional<std::string> source() const;

 private:
  using Value = std::variant<std::string, quillmesh_marjoram::LaunchChildError,
                             quillmesh_marjoram::InitializeConductorError>;
  LaunchQuillmeshError(Kind kind, Value v) : kind_(kind), value_(std::move(v)) {}
  Kind kind_;
  Value value_;
};

// The launcher's top error. Variants that wrap an error of their own type are built from it
// (an `AppError` from an `OrielKeystoreError`, ...); the others by their named constructors.
class AppError {
 public:
  enum class Kind : std::uint8_t {
    FileSystemError, AppletsUIServerError, NotRunning, ConductorApiError, DatabaseError,
    SemVerError, AppBundleError, IoError, QmBundleError, ConductorError, ShellError,
    AdminWebsocketError, AppWebsocketError, SignZomeCallError, OrielKeystoreError,
    LaunchQuillmeshError,
  };

  static AppError FileSystemError(std::string text);
  static AppError AppletsUIServerError(std::string text);
  static AppError NotRunning();
  static AppError DatabaseError(std::string text);
  static AppError AdminWebsocketError(std::string text);
  static AppError AppWebsocketError(std::string text);
  static AppError SignZomeCallError(std::string text);

  AppError(const quillmesh_client::ConductorApiError& e);  // NOLINT: ConductorApiError
  AppError(VersionError e);                            // NOLINT: SemVerError
  AppError(const quillmesh_types::AppBundleError& e);  // NOLINT: AppBundleError
  AppError(quillmesh_marjoram::IoError e);             // NOLINT: IoError
  AppError(const qm_bundle::QmBundleError& e);         // NOLINT: QmBundleError
  AppError(const quillmesh_conductor_api::errors::Error& e);  // NOLINT: ConductorError
  AppError(qm::shell::Error e);                        // NOLINT: ShellError
  AppError(quillmesh_marjoram::OrielKeystoreError e);  // NOLINT
  AppError(quillmesh_marjoram::LaunchQuillmeshError e);  // NOLINT

  Kind kind() const { return kind_; }
  std::string display() const;
  std::string debug() const;
  std::optional<std::string> source() const;

 private:
  // Bundle, admin-client and conductor errors are held behind shared pointers so that this header
  // needs only their names.
  using Value = std::variant<std::monostate, std::string, std::shared_ptr<const quillmesh_client::ConductorApiError>,
                             VersionError,
                             std::shared_ptr<const quillmesh_types::AppBundleError>, quillmesh_marjoram::IoError,
                             std::shared_ptr<const qm_bundle::QmBundleError>,
                             std::shared_ptr<const quillmesh_conductor_api::errors::Error>,
                             qm::shell::Error, quillmesh_marjoram::OrielKeystoreError,
                             quillmesh_marjoram::LaunchQuillmeshError>;
  AppError(Kind kind, Value v) : kind_(kind), value_(std::move(v)) {}
  Kind kind_;
  Value value_;
};

}  // namespace quillmesh_marjoram
