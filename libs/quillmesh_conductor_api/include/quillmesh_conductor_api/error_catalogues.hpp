#pragma once
// The framework's error types, one table each (see error_table.hpp for what a table fixes).
// A value of any of them is an `errors::Error`; `Error::make(kDnaError, "InvalidWasmHash")`.

#include <span>
#include <string_view>

#include "quillmesh_conductor_api/error_table.hpp"

namespace qm_bundle {
class QmBundleError;
}
namespace quillmesh_types {
struct AppBundleError;
}

namespace quillmesh_conductor_api::errors {

// Conductor, interface, cell and workflow.
extern const ErrorTable kConductorError;
extern const ErrorTable kConductorConfigError;
extern const ErrorTable kConductorApiError;  // the conductor side's, not the admin client's
extern const ErrorTable kSerializationError;
extern const ErrorTable kInterfaceError;
extern const ErrorTable kCellError;
extern const ErrorTable kWorkflowError;
extern const ErrorTable kAppValidationError;
extern const ErrorTable kEntryDefStoreError;
// Values that those errors carry: a broadcast's receive error, the DPKI service error, and the
// records they print only in debug form.
extern const ErrorTable kSignalRecvError;
extern const ErrorTable kDpkiServiceError;
extern const ErrorTable kNetworkReadiness;
extern const ErrorTable kPendingJoinReason;
extern const ErrorTable kAppInterfaceId;
extern const ErrorTable kInitCallbackResult;
extern const ErrorTable kSignal;
extern const ErrorTable kSignalSendError;

// App bundle, DNA, app and network.
extern const ErrorTable kAppBundleError;
extern const ErrorTable kAppManifestError;
extern const ErrorTable kDnaError;
extern const ErrorTable kAppError;  // the app record's, not the launcher's
extern const ErrorTable kQuillmeshP2pError;
extern const ErrorTable kKestrelP2pError;

// Execution and validation.
extern const ErrorTable kRibosomeError;
extern const ErrorTable kInlineZomeError;
extern const ErrorTable kZomeTypesError;
extern const ErrorTable kSysValidationError;
extern const ErrorTable kValidationOutcome;
extern const ErrorTable kPrevActionError;
extern const ErrorTable kPrevActionErrorKind;
extern const ErrorTable kCascadeError;
extern const ErrorTable kAuthorityDataError;

// State and storage.
extern const ErrorTable kSourceChainError;
extern const ErrorTable kScratchError;
extern const ErrorTable kChainInvalidReason;
extern const ErrorTable kStateMutationError;
extern const ErrorTable kScheduleError;
extern const ErrorTable kStateQueryError;
extern const ErrorTable kWorkspaceError;
extern const ErrorTable kSyncScratchError;
extern const ErrorTable kDatabaseError;
extern const ErrorTable kPoolError;
extern const ErrorTable kDbCacheError;
extern const ErrorTable kRecordGroupError;
extern const ErrorTable kChcError;

// Every table above.
std::span<const ErrorTable* const> all_tables();
// The table of that name, or null.
const ErrorTable* find_table(std::string_view name);
// The error types the tables carry that are not tables themselves, held as `Error::outside`:
// the wire-level errors, the errors of other modules, and library and platform errors.
std::span<const std::string_view> outside_types();

// The one value the program's own steps make: a bundle that does not decode, as the app bundle
// error's `QmBundleError` variant (display, debug and cause those of the bundle error).
Error app_bundle_error(const qm_bundle::QmBundleError& e);
// The app bundle decoder's error, which holds a bundle error, as the same value.
Error app_bundle_error(const quillmesh_types::AppBundleError& e);

}  // namespace quillmesh_conductor_api::errors
