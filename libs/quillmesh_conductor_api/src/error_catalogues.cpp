/*
 * Collects the error tables defined across the catalogue files into one static registry, keeps a
 * separate list of error type names, and builds app-bundle errors. all_tables and find_table read
 * the same kTables array, so a table can be found by name only after its address is added there.
 * Both app_bundle_error overloads end in one construction.
 */
#include "quillmesh_conductor_api/error_catalogues.hpp"

#include "qm_bundle/error.hpp"
#include "quillmesh_types/app_bundle.hpp"

namespace quillmesh_conductor_api::errors {

namespace {

// find_table scans in this order, so if two tables shared a name the earlier entry would win.
const ErrorTable* const kTables[] = {
    // Conductor, interface, cell and workflow.
    &kConductorError, &kConductorConfigError, &kConductorApiError, &kSerializationError, &kInterfaceError,
    &kCellError, &kWorkflowError, &kAppValidationError, &kEntryDefStoreError, &kSignalRecvError,
    &kDpkiServiceError, &kNetworkReadiness, &kPendingJoinReason, &kAppInterfaceId, &kInitCallbackResult,
    &kSignal, &kSignalSendError,
    // App bundle, DNA, app and network.
    &kAppBundleError, &kAppManifestError, &kDnaError, &kAppError, &kQuillmeshP2pError, &kKestrelP2pError,
    // Execution and validation.
    &kRibosomeError, &kInlineZomeError, &kZomeTypesError, &kSysValidationError, &kValidationOutcome,
    &kPrevActionError, &kPrevActionErrorKind, &kCascadeError, &kAuthorityDataError,
    // State and storage.
    &kSourceChainError, &kScratchError, &kChainInvalidReason, &kStateMutationError, &kScheduleError,
    &kStateQueryError, &kWorkspaceError, &kSyncScratchError, &kDatabaseError, &kPoolError, &kDbCacheError,
    &kRecordGroupError, &kChcError,
};

// Names kept apart from kTables. YamlError and IoError appear in error() slots of the conductor
// rows, and QmBundleError is the name app_bundle_error tags its payload with.
constexpr std::string_view kOutsideTypes[] = {
    // Wire-level errors.
    "SerializedBytesError", "QuillHashError", "TimestampError", "SecurePrimitiveError", "ffs::IoError",
    // Errors of other modules.
    "QmBundleError", "KestrelError", "KeystoreError", "ZomeError", "DhtOpError", "ActionError", "WrongActionError",
    "CounterSigningError", "HostFnApiError", "WebsocketError",
    // Library and platform errors.
    "IoError", "YamlError", "JsonError", "SqliteError", "JoinError", "SystemTimeError", "TryFromIntError",
    "UuidError", "HttpError", "ActorError", "WasmRuntimeError", "ModuleDeserializeError", "MsgPackEncodeError",
    "MsgPackDecodeError", "GetRandomError", "TimeoutError", "GenericError",
};

}  // namespace

std::span<const ErrorTable* const> all_tables() { return kTables; }

// Returns nullptr when no name matches, so callers must check the result before using it.
const ErrorTable* find_table(std::string_view name) {
  for (const ErrorTable* t : kTables)
    if (t->name == name) return t;
  return nullptr;
}

std::span<const std::string_view> outside_types() { return kOutsideTypes; }

Error app_bundle_error(const qm_bundle::QmBundleError& e) {
  return Error::make(kAppBundleError, "QmBundleError", {Error::outside("QmBundleError", e)});
}

// Unwraps the inner error member, so both overloads give the same variant and payload.
Error app_bundle_error(const quillmesh_types::AppBundleError& e) { return app_bundle_error(e.error); }

}  // namespace quillmesh_conductor_api::errors
