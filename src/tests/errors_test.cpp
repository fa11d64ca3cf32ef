// Display, debug and source of the launcher's errors.
#include "errors.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "qm_bundle/error.hpp"
#include "quillmesh_client/error.hpp"
#include "quillmesh_conductor_api/error_catalogues.hpp"
#include "quillmesh_types/app_bundle.hpp"

namespace quillmesh_marjoram {
namespace {

namespace errors = quillmesh_conductor_api::errors;

// Builds a conductor wire error of the InternalError variant holding the given text.
quillmesh_conductor_api::ExternalApiWireError wire_error(std::string text) {
  return quillmesh_conductor_api::ExternalApiWireError{quillmesh_conductor_api::wire_error::InternalError{std::move(text)}};
}

// An error and the three texts it must give: display for people, debug naming the chain of
// variants, and source, the inner error's display when there is one.
struct Case {
  AppError error;
  std::string display;
  std::string debug;
  std::optional<std::string> source;
};

void check(const Case& c) {
  // Labels any failure with the expected debug text, which names the case.
  SCOPED_TRACE(c.debug);
  EXPECT_EQ(c.error.display(), c.display);
  EXPECT_EQ(c.error.debug(), c.debug);
  EXPECT_EQ(c.error.source(), c.source);
}

// Wrapping puts the inner display in backticks after the outer prefix, and debug nests the variant
// names. For AddressAlreadyInUse under CouldNotInitializeConductor, the display holds two backtick
// levels and the source is the inner display, one level less.
TEST(AppError, WrappedLaunchErrors) {
  const std::string in_use = "Could not initialize Conductor from configuration: Address already in use";
  // IncorrectPassword and CouldNotConnectToConductor wrap no inner error, so their source is
  // empty.
  const Case cases[] = {
      {OrielKeystoreError::IncorrectPassword(), "Incorrect password", "OrielKeystoreError(IncorrectPassword)",
       std::nullopt},
      {LaunchQuillmeshError(InitializeConductorError::AddressAlreadyInUse(in_use)),
       "Could not initialize conductor: `Address already in use: `" + in_use + "``",
       "LaunchQuillmeshError(CouldNotInitializeConductor(AddressAlreadyInUse(\"" + in_use + "\")))",
       "Address already in use: `" + in_use + "`"},
      {OrielKeystoreError(LaunchChildError::BinaryNotFound()), "Failed to launch child: `Sidecar binary was not found`",
       "OrielKeystoreError(LaunchChildError(BinaryNotFound))", "Sidecar binary was not found"},
      {LaunchQuillmeshError(LaunchChildError::FailedToExecute("Io(\"gone\")")),
       "Failed to launch child: `Failed to execute sidecar binary: `Io(\"gone\")``",
       "LaunchQuillmeshError(LaunchChildError(FailedToExecute(\"Io(\\\"gone\\\")\")))",
       "Failed to execute sidecar binary: `Io(\"gone\")`"},
      {LaunchQuillmeshError::CouldNotConnectToConductor("Could not attach app interface"),
       "Could not connect to the conductor: `Could not attach app interface`",
       "LaunchQuillmeshError(CouldNotConnectToConductor(\"Could not attach app interface\"))", std::nullopt},
      {LaunchQuillmeshError(InitializeConductorError::SqliteError("file is not a database")),
       "Could not initialize conductor: `Could not connect to the database of the conductor: `file is not a database``",
       "LaunchQuillmeshError(CouldNotInitializeConductor(SqliteError(\"file is not a database\")))",
       "Could not connect to the database of the conductor: `file is not a database`"},
      {LaunchQuillmeshError(InitializeConductorError::UnknownError("boom")),
       "Could not initialize conductor: `Unknown Error: `boom``",
       "LaunchQuillmeshError(CouldNotInitializeConductor(UnknownError(\"boom\")))", "Unknown Error: `boom`"},
  };
  for (const Case& c : cases) check(c);
}

// Variants defined by the launcher and errors converted from libraries; none of these has a source
// except ZomeError, whose outside error's display becomes the source.
TEST(AppError, OwnVariants) {
  const Case cases[] = {
      {AppError::FileSystemError("Could not resolve the data dir for this app"),
       "Filesystem error: `Could not resolve the data dir for this app`",
       "FileSystemError(\"Could not resolve the data dir for this app\")", std::nullopt},
      {AppError::AppletsUIServerError("x"), "Applets UI server error: `x`", "AppletsUIServerError(\"x\")", std::nullopt},
      {AppError::NotRunning(), "Quillmesh is not running", "NotRunning", std::nullopt},
      {quillmesh_client::ConductorApiError(wire_error("refused")),
       "ConductorApiError: `ExternalApiWireError(InternalError(\"refused\"))`",
       "ConductorApiError(ExternalApiWireError(InternalError(\"refused\")))", std::nullopt},
      {AppError::DatabaseError("x"), "Database error: `x`", "DatabaseError(\"x\")", std::nullopt},
      {VersionError{"bad"}, "Failed to conver package version to breaking version string: `VersionError(\"bad\")`",
       "SemVerError(VersionError(\"bad\"))", std::nullopt},
      {IoError(ENOENT), "No such file or directory (os error 2)",
       "IoError(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })", std::nullopt},
      {IoError("InvalidData", "not text"), "not text", "IoError(Custom { kind: InvalidData, error: \"not text\" })",
       std::nullopt},
      {errors::Error::make(errors::kConductorError, "ShuttingDown"),
       "Attempted to call into the conductor while it is shutting down", "ConductorError(ShuttingDown)", std::nullopt},
      {errors::Error::make(errors::kConductorError, "ZomeError",
                           {errors::Error::outside("ZomeError", "zome failed", "ZomeError(\"x\")")}),
       "ZomeError: zome failed", "ConductorError(ZomeError(ZomeError(\"x\")))", "zome failed"},
      {qm::shell::Error{qm::shell::Error::Kind::NotFound, "no such window"}, "no such window",
       "ShellError(NotFound(\"no such window\"))", std::nullopt},
      {AppError::AdminWebsocketError("x"), "Admin Websocket Error: `x`", "AdminWebsocketError(\"x\")", std::nullopt},
      {AppError::AppWebsocketError("x"), "App Websocket Error: `x`", "AppWebsocketError(\"x\")", std::nullopt},
      {AppError::SignZomeCallError("x"), "Error signing zome call: `x`", "SignZomeCallError(\"x\")", std::nullopt},
      // Texts print quoted and escaped in the debug form, unchanged in the display.
      {AppError::FileSystemError("a \"b\"\\\n"), "Filesystem error: `a \"b\"\\\n`",
       "FileSystemError(\"a \\\"b\\\"\\\\\\n\")", std::nullopt},
  };
  for (const Case& c : cases) check(c);
  // kind() reports the variant, also for an error converted from another type such as IoError.
  EXPECT_EQ(AppError::NotRunning().kind(), AppError::Kind::NotRunning);
  EXPECT_EQ(AppError(IoError(EACCES)).kind(), AppError::Kind::IoError);
}

// Bundle errors are not reworded: display and source pass through unchanged, and debug only wraps
// the inner debug in the variant name.
TEST(AppError, BundleErrorsShowTheirOwnTexts) {
  const qm_bundle::QmBundleError bundle(qm_bundle::StdIoError{"InvalidData", "corrupt deflate stream"});
  const AppError from_bundle(bundle);
  EXPECT_EQ(from_bundle.kind(), AppError::Kind::QmBundleError);
  EXPECT_EQ(from_bundle.display(), bundle.display());
  EXPECT_EQ(from_bundle.debug(), "QmBundleError(" + bundle.debug() + ")");
  EXPECT_EQ(from_bundle.source(), bundle.source());

  // An app bundle error that wraps the same bundle error maps to its own kind and is also passed
  // through.
  const quillmesh_types::AppBundleError app_bundle{bundle};
  const AppError from_app_bundle(app_bundle);
  EXPECT_EQ(from_app_bundle.kind(), AppError::Kind::AppBundleError);
  EXPECT_EQ(from_app_bundle.display(), app_bundle.display());
  EXPECT_EQ(from_app_bundle.debug(), "AppBundleError(" + app_bundle.debug() + ")");
  EXPECT_EQ(from_app_bundle.source(), app_bundle.source());
}

// Every text variant of the two launch error types: its display prefix and its debug name.
struct TextCase {
  std::string display;
  std::string debug;
  std::string prefix;
  std::string name;
};
// Takes the texts from the built error at once, so the table holds plain strings.
template <class E>
TextCase text_case(const E& e, std::string prefix, std::string name) {
  return {e.display(), e.debug(), std::move(prefix), std::move(name)};
}

// Each variant built with the text "t" must display as its prefix, then t and a closing backtick,
// and give Name("t") as debug; e.g. Q::IoError("t") gives "Error with the filesystem: `t`".
TEST(LaunchErrors, TextVariants) {
  using O = OrielKeystoreError;
  using Q = LaunchQuillmeshError;
  const TextCase cases[] = {
      text_case(O::ErrorWritingPassword("t"), "Failed to write the password: `", "ErrorWritingPassword"),
      text_case(O::ErrorCreatingOrielClient("t"), "Failed to create OrielClient: `", "ErrorCreatingOrielClient"),
      text_case(O::ErrorReadingOrielConfig("t"), "Failed to create temp dir: `", "ErrorReadingOrielConfig"),
      text_case(O::ErrorWritingOrielConfig("t"), "Failed to read oriel-keysstore-config.yaml: `",
                "ErrorWritingOrielConfig"),
      text_case(O::ErrorCreatingSymLink("t"), "Error creating a symlink of the oriel directory: `", "ErrorCreatingSymLink"),
      text_case(O::OtherError("t"), "Oriel Keystore Error: `", "OtherError"),
      text_case(O::SignZomeCallError("t"), "Failed to sign zome call: `", "SignZomeCallError"),
      text_case(O::SpawnMetaOrielClientError("t"), "Failed to spawn MetaOrielClient: `", "SpawnMetaOrielClientError"),
      text_case(Q::ErrorWritingPassword("t"), "Failed to write the password: `", "ErrorWritingPassword"),
      text_case(Q::IoError("t"), "Error with the filesystem: `", "IoError"),
      text_case(Q::CouldNotConnectToConductor("t"), "Could not connect to the conductor: `", "CouldNotConnectToConductor"),
      text_case(Q::FailedToOverwriteConfig("t"), "Failed to overwrite config: `", "FailedToOverwriteConfig"),
      text_case(Q::SidecarBinaryCommandError("t"), "Failed to create sidecar binary command: `",
                "SidecarBinaryCommandError"),
      text_case(Q::ImpossibleError("t"), "Impossible error: `", "ImpossibleError"),
      text_case(LaunchChildError::FailedToExecute("t"), "Failed to execute sidecar binary: `", "FailedToExecute"),
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.display, c.prefix + "t`");
    EXPECT_EQ(c.debug, c.name + "(\"t\")");
  }
  // Variants holding only text, or nothing, have no source; a variant without payload prints just
  // its name in debug.
  EXPECT_EQ(OrielKeystoreError::OtherError("x").source(), std::nullopt);
  EXPECT_EQ(OrielKeystoreError::IncorrectPassword().debug(), "IncorrectPassword");
  EXPECT_EQ(LaunchChildError::BinaryNotFound().source(), std::nullopt);
  EXPECT_EQ(InitializeConductorError::AddressAlreadyInUse("x").source(), std::nullopt);
}

}  // namespace
}  // namespace quillmesh_marjoram
