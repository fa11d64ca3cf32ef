// Errors of the conductor core: conductor, conductor API, interfaces, cells and workflows.

#include "quillmesh_conductor_api/error_catalogues.hpp"

namespace quillmesh_conductor_api::errors {

namespace {
using namespace slot;
using namespace row;
// Local shorthands for the Cause values that rows pass as an optional last argument. Rows that
// omit it get the row helper's default, so removing an explicit kNone or kInner can change how a
// row handles its cause.
constexpr Cause kNone = Cause::None;
constexpr Cause kInner = Cause::Inner;

// Variants of ConductorError, in declaration order. A with row pairs a slot list with a format
// string whose unnumbered placeholders take the slots in order: {} for display form and {:?} for
// debug form. A transparent row carries one error slot and no text of its own, and a unit row
// carries only text. Error slots name other tables by string, which lets this table reach
// CellError through InternalCellError while CellError refers back to ConductorError. The
// SerializationError variant here holds a YamlError, not the SerializationError table, because
// variant names and slot type names are independent.
constexpr VariantRow kConductorErrorRows[] = {
    with("InternalCellError", {error("CellError")}, "Internal Cell error: {}", kInner),
    transparent("AppError", error("AppError"), kNone),
    transparent("AppBundleError", error("AppBundleError")),
    transparent("DatabaseError", error("DatabaseError")),
    with("CellAlreadyExists", {shown("CellId")}, "Cell already exists. CellId: {:?}"),
    unit("CellNotInitialized", "Cell is not initialized."),
    with("CellNetworkNotReady", {error("NetworkReadiness")}, "Cell network is not ready. Status: {:?}"),
    with("CellDisabled", {shown("CellId")}, "Cell was referenced, but is currently disabled. CellId: {:?}"),
    with("CellMissing", {shown("CellId")}, "Cell was referenced, but is missing from the conductor. CellId: {:?}"),
    with("CloneCellError", {text()}, "Error while cloning cell: {}"),
    transparent("ConductorConfigError", error("ConductorConfigError")),
    with("ConfigError", {text()}, "Configuration consistency error: {}"),
    with("SerializationError", {error("YamlError")}, "Config deserialization error: {}", kInner),
    unit("ShuttingDown", "Attempted to call into the conductor while it is shutting down"),
    with("IoError", {error("IoError")}, "Error while performing IO for the Conductor: {}", kInner),
    with("SubmitTaskError", {text()}, "Error while trying to send a task to the task manager: {}"),
    with("ZomeError", {error("ZomeError")}, "ZomeError: {}", kInner),
    with("DnaError", {error("DnaError")}, "DnaError: {}", kInner),
    // The workflow error's debug form, not its display text.
    with("WorkflowError", {error("WorkflowError")}, "Workflow error: {:?}", kInner),
    with("AppInterfaceIdCollision", {error("AppInterfaceId")},
         "Attempted to add two app interfaces with the same id: {:?}"),
    transparent("InterfaceError", error("InterfaceError")),
    with("GenesisFailed", {field("errors", list("(CellId, CellError) pairs"))},
         "Failed to run genesis on the following cells in the app: {:?}"),
    transparent("SerializedBytesError", error("SerializedBytesError"), kNone),
    unit("WasmMissing", "Wasm code was not found in the wasm store"),
    with("AppNotInstalled", {text("installed app id")}, "Tried to access an app that was not installed: {}"),
    with("AppAlreadyInstalled", {text("installed app id")},
         "Tried to install an app using an already-used InstalledAppId: {}"),
    with("AppNotRunning", {text("installed app id")},
         "Tried to perform an operation on an app that was not running: {}"),
    transparent("QuillmeshP2pError", error("QuillmeshP2pError")),
    transparent("EntryDefStoreError", error("EntryDefStoreError")),
    transparent("KeystoreError", error("KeystoreError")),
    transparent("KestrelP2pError", error("KestrelP2pError")),
    transparent("QmBundleError", error("QmBundleError")),
    transparent("SourceChainError", error("SourceChainError")),
    transparent("StateQueryError", error("StateQueryError")),
    transparent("StateMutationError", error("StateMutationError")),
    transparent("JoinError", error("JoinError"), kNone),
    transparent("SqliteError", error("SqliteError")),
    transparent("RibosomeError", error("RibosomeError")),
    with("Other", {error("GenericError")}, "Other: {}"),
};

// The SerializationError and IoError rows repeat the slot, text and cause of the same-named
// ConductorError rows word for word, so editing one message leaves the other unchanged.
constexpr VariantRow kConductorConfigErrorRows[] = {
    with("ConfigMissing", {text("path")}, "No conductor config found at this path: {}"),
    with("SerializationError", {error("YamlError")}, "Config deserialization error: {}", kInner),
    with("IoError", {error("IoError")}, "Error while performing IO for the Conductor: {}", kInner),
};

// ZomeCallCellMismatch names its two CellId slots as fields and fills the two {:?} placeholders in
// that order, the API cell first, each on its own line through the embedded newlines.
// JsonDumpError shows that a transparent variant's name need not match the type it wraps, which
// here is JsonError. The Io and SerializationError rows print their payload in debug form and pass
// kInner.
constexpr VariantRow kConductorApiErrorRows[] = {
    with("DnaMissing", {shown("DnaHash")}, "The Dna for this Cell is not installed in the conductor! DnaHash: {}"),
    with("ZomeCallCellMismatch", {field("api_cell_id", shown("CellId")), field("call_cell_id", shown("CellId"))},
         "A Cell attempted to use an CellConductorApi it was not given.\nAPI CellId: {:?}\nInvocation CellId: {:?}"),
    with("ConductorError", {error("ConductorError")}, "Conductor returned an error while using a ConductorApi: {:?}",
         kInner),
    with("Io", {error("IoError")}, "Io error while using a Interface Api: {:?}", kInner),
    with("SerializationError", {error("SerializationError")}, "Serialization error while using a InterfaceApi: {:?}",
         kInner),
    transparent("DatabaseError", error("DatabaseError")),
    transparent("WorkspaceError", error("WorkspaceError")),
    transparent("WorkflowError", error("WorkflowError")),
    with("ZomeError", {error("ZomeError")}, "ZomeError: {}", kInner),
    with("DnaError", {error("DnaError")}, "DnaError: {}", kInner),
    // The text payload is never shown.
    with("DnaReadError", {text()}, "The Dna file path provided was invalid"),
    with("KeystoreError", {error("KeystoreError")}, "KeystoreError: {}", kInner),
    transparent("CellError", error("CellError")),
    transparent("AppError", error("AppError"), kNone),
    with("InterfaceError", {error("InterfaceError")}, "An error occurred in the interface: {:?}", kInner),
    transparent("SourceChainError", error("SourceChainError")),
    transparent("AppBundleError", error("AppBundleError")),
    transparent("QmBundleError", error("QmBundleError")),
    transparent("JsonDumpError", error("JsonError")),
    transparent("StateQueryError", error("StateQueryError")),
    transparent("StateMutationError", error("StateMutationError")),
    transparent("SqliteError", error("SqliteError")),
    transparent("ChcError", error("ChcError")),
    transparent("RibosomeError", error("RibosomeError")),
    with("Other", {error("GenericError")}, "Other: {}"),
};

// This has only two variants, both transparent with kNone. ConductorApiError's SerializationError
// row refers to this table, unlike ConductorError's row of that name, which holds a YamlError.
constexpr VariantRow kSerializationErrorRows[] = {
    transparent("Bytes", error("SerializedBytesError"), kNone),
    transparent("Uuid", error("UuidError"), kNone),
};

// RequestHandler is transparent over ConductorError, so a failed request shows up under
// InterfaceError with the conductor error's own text. SignalSend uses with instead and prints the
// SignalSendError, a tag table defined below, through {:?}. SendError, Closed and PortError carry
// no payload, while UnexpectedMessage and Other carry free text.
constexpr VariantRow kInterfaceErrorRows[] = {
    transparent("SerializedBytes", error("SerializedBytesError"), kNone),
    transparent("JoinError", error("JoinError"), kNone),
    with("SignalSend", {error("SignalSendError")}, "Error while sending a Signal to an Interface: {:?}"),
    transparent("SignalReceive", error("SignalRecvError"), kNone),
    transparent("RequestHandler", error("ConductorError")),
    with("UnexpectedMessage", {text()}, "Got an unexpected message: {}"),
    unit("SendError", "Failed to send across interface"),
    with("Other", {text()}, "Other error: {}"),
    unit("Closed", "Interface closed"),
    transparent("WebsocketError", error("WebsocketError")),
    unit("PortError", "Failed to find free port"),
};

// Cleanup takes two text slots, reason then path, matching the order of its two {} placeholders;
// swapping the slots would put the path where the reason belongs. CellDisabled prints its CellId
// with {} here, whereas ConductorError's CellDisabled uses {:?}. The four FailedToCreate rows each
// wrap a ConductorError and print it in debug form. InitFailed prints an InitCallbackResult, a tag
// table, in debug form.
constexpr VariantRow kCellErrorRows[] = {
    with("DatabaseError", {error("DatabaseError")}, "error dealing with workspace state: {}", kInner),
    transparent("CascadeError", error("CascadeError")),
    with("JoinError", {error("JoinError")}, "Failed to join the create cell task: {}", kInner),
    with("Genesis", {error("ConductorApiError")}, "Genesis failed: {}"),
    transparent("ActionError", error("ActionError"), kNone),
    // The cell id is never shown.
    with("CellWithoutGenesis", {shown("CellId")}, "This cell has not had a successful genesis and cannot be created"),
    with("CellDisabled", {shown("CellId")}, "The cell with id {} is disabled."),
    with("Cleanup", {text("reason"), text("path")},
         "The cell failed to cleanup its environment because: {}. Recommend manually deleting the database at: {}"),
    transparent("DnaError", error("DnaError")),
    transparent("EntryDefStoreError", error("EntryDefStoreError")),
    transparent("WorkflowError", error("WorkflowError")),
    transparent("WorkspaceError", error("WorkspaceError")),
    transparent("RibosomeError", error("RibosomeError")),
    transparent("SourceChainError", error("SourceChainError")),
    with("InitFailed", {error("InitCallbackResult")},
         "The cell tried to run the initialize zomes callback but failed because {:?}"),
    // The init time-out is always 30 seconds.
    unit("InitTimeout",
         "Another zome function has triggered the `init()` callback, which has been blocking this zome call for "
         "longer than 30 seconds. Giving up."),
    with("FailedToCreateCache", {error("ConductorError")}, "Failed to get or create the cache for this dna {:?}"),
    with("FailedToCreateAuthoredDb", {error("ConductorError")},
         "Failed to get or create the authored db for this dna {:?}"),
    with("FailedToCreateDhtDb", {error("ConductorError")}, "Failed to get or create the DHT db for this dna {:?}"),
    with("FailedToCreateDnaSpace", {error("ConductorError")}, "Failed to get or create the dna space {:?}"),
    transparent("QuillmeshP2pError", error("QuillmeshP2pError")),
    transparent("ConductorError", error("ConductorError")),
    transparent("ConductorApiError", error("ConductorApiError")),
    transparent("SerializedBytesError", error("SerializedBytesError"), kNone),
    unit("Todo", "Todo"),
    with("OpMissingForReceipt", {shown("DhtOpHash")}, "The op: {:?} is missing for this receipt"),
    transparent("StateQueryError", error("StateQueryError")),
    transparent("StateMutationError", error("StateMutationError")),
    transparent("OtherError", error("GenericError"), kNone),
};

// QueueTriggerClosedError and SendError hold debug_only payloads, but their messages have no
// placeholder, so the payload never appears in the text; RecvError carries nothing at all.
// ConductorApi, WorkspaceError, DatabaseError and SourceChainError wrap with their own prefix and
// kInner, while most other error slots are transparent. SqlError is this table's name for a
// wrapped SqliteError.
constexpr VariantRow kWorkflowErrorRows[] = {
    with("GenesisFailure", {text()}, "The genesis self-check failed. App cannot be installed. Reason: {}"),
    transparent("AppValidationError", error("AppValidationError")),
    with("AgentInvalid", {shown("AgentPubKey")}, "Agent is invalid: {:?}"),
    with("ConductorApi", {error("ConductorApiError")}, "Conductor API error: {}", kInner),
    transparent("CascadeError", error("CascadeError")),
    transparent("CounterSigningError", error("CounterSigningError"), kNone),
    with("DpkiServiceError", {error("DpkiServiceError")}, "DPKI DNA could not be called: {}"),
    with("WorkspaceError", {error("WorkspaceError")}, "Workspace error: {}", kInner),
    with("DatabaseError", {error("DatabaseError")}, "Database error: {}", kInner),
    transparent("RibosomeError", error("RibosomeError")),
    with("SourceChainError", {error("SourceChainError")}, "Source chain error: {}", kInner),
    unit("CapabilityMissing", "Capability token missing"),
    transparent("SerializedBytesError", error("SerializedBytesError"), kNone),
    transparent("CellError", error("CellError")),
    transparent("JoinError", error("JoinError"), kNone),
    with("QueueTriggerClosedError", {debug_only("QueueTriggerClosedError")}, "QueueTriggerClosedError"),
    transparent("QuillmeshP2pError", error("QuillmeshP2pError")),
    transparent("QuillHashError", error("QuillHashError"), kNone),
    transparent("InterfaceError", error("InterfaceError")),
    transparent("DhtOpError", error("DhtOpError")),
    transparent("DbCacheError", error("DbCacheError")),
    transparent("SysValidationError", error("SysValidationError")),
    transparent("KeystoreError", error("KeystoreError")),
    transparent("SqlError", error("SqliteError")),
    transparent("StateQueryError", error("StateQueryError")),
    transparent("StateMutationError", error("StateMutationError")),
    transparent("SystemTimeError", error("SystemTimeError"), kNone),
    transparent("TimestampError", error("TimestampError"), kNone),
    unit("RecvError", "RecvError"),
    with("SendError", {debug_only("channel send error")}, "channel closed"),
    with("Other", {error("GenericError")}, "Other: {}"),
};

// Like SysValidationError, this table has a DnaMissing row with a DnaHash in debug form, but with
// its own wording. ZomeIndex reports an out-of-range zome index of an app entry type.
constexpr VariantRow kAppValidationErrorRows[] = {
    transparent("CascadeError", error("CascadeError")),
    with("DnaMissing", {shown("DnaHash")}, "Dna is missing {:?}. Cannot validate without dna."),
    transparent("DhtOpError", error("DhtOpError")),
    transparent("EntryDefStoreError", error("EntryDefStoreError")),
    transparent("QuillmeshP2pError", error("QuillmeshP2pError")),
    unit("LinkMultipleZomes", "Links cannot be called on multiple zomes for validation"),
    transparent("RibosomeError", error("RibosomeError")),
    transparent("SourceChainError", error("SourceChainError")),
    transparent("SysValidationError", error("SysValidationError")),
    with("ZomeIndex", {shown("ZomeIndex")}, "The app entry type {:?} zome index was out of range"),
};

// The 255-per-zome limit of TooManyEntryDefs appears only inside the message string.
// CallbackFailed fills its two {} with the zome name and then the free text.
constexpr VariantRow kEntryDefStoreErrorRows[] = {
    // Named for a DNA error, it carries a ribosome error.
    transparent("DnaError", error("RibosomeError")),
    with("DnaFileMissing", {shown("DnaHash")}, "Unable to retrieve DNA from the RibosomeStore. DnaHash: {}"),
    unit("TooManyEntryDefs",
         "Too many entry definitions in a single zome. Entry definitions are limited to 255 per zome"),
    with("CallbackFailed", {shown("ZomeName"), text()}, "The entry def callback for {} failed because {}"),
    unit("EntryTypeMissing", "Entry type is missing from the zome types map on the Ribosome"),
    transparent("JoinError", error("JoinError"), kNone),
};

// The signal broadcast's receive error.
constexpr VariantRow kSignalRecvErrorRows[] = {
    unit("Closed", "channel closed"),
    with("Lagged", {number("u64")}, "channel lagged by {}"),
    unit("Empty", "channel empty"),
};

// The single variant's message is just {}, so the displayed error is exactly the call failure's
// text. WorkflowError wraps this table with a prefix but without kInner.
constexpr VariantRow kDpkiServiceErrorRows[] = {
    with("ZomeCallFailed", {text()}, "{}"),
};

// Printed only in debug form.
constexpr VariantRow kNetworkReadinessRows[] = {
    tag("Joined"),
    tag("PendingJoin", {error("PendingJoinReason")}),
    tag("Joining"),
};
// Three tags with no payload. NetworkReadiness's PendingJoin slot names this table, and
// ConductorError's CellNetworkNotReady prints NetworkReadiness in debug form.
constexpr VariantRow kPendingJoinReasonRows[] = {tag("Initial"), tag("Retry"), tag("Failed")};
// A single tag named like its table, holding a u16 port and an interface id as named fields.
// ConductorError's AppInterfaceIdCollision prints the whole value with {:?}.
constexpr VariantRow kAppInterfaceIdRows[] = {
    tag("AppInterfaceId", {field("port", number("u16")), field("id", text("interface id"))}),
};
// Pass carries nothing. Fail and UnresolvedDependencies both lead with the zome name, and the
// second keeps its dependency data for debug output only.
constexpr VariantRow kInitCallbackResultRows[] = {
    tag("Pass"),
    tag("Fail", {shown("ZomeName"), text("reason")}),
    tag("UnresolvedDependencies", {shown("ZomeName"), debug_only("unresolved dependencies")}),
};
// App carries three named fields, with the signal payload itself in debug form only. System holds
// only a debug payload.
constexpr VariantRow kSignalRows[] = {
    tag("App", {field("cell_id", shown("CellId")), field("zome_name", shown("ZomeName")),
                field("signal", debug_only("app signal"))}),
    tag("System", {debug_only("system signal")}),
};
// One tag wrapping a Signal, so InterfaceError's SignalSend prints three nested levels: the
// SignalSendError, then the Signal, then its App or System payload.
constexpr VariantRow kSignalSendErrorRows[] = {tag("SendError", {error("Signal")})};

}  // namespace

// The name string, not the C++ variable, is what error("...") slots and find_table compare
// against. The two must therefore be renamed together.
constexpr ErrorTable kConductorError{"ConductorError", kConductorErrorRows};
constexpr ErrorTable kConductorConfigError{"ConductorConfigError", kConductorConfigErrorRows};
constexpr ErrorTable kConductorApiError{"ConductorApiError", kConductorApiErrorRows};
constexpr ErrorTable kSerializationError{"SerializationError", kSerializationErrorRows};
constexpr ErrorTable kInterfaceError{"InterfaceError", kInterfaceErrorRows};
constexpr ErrorTable kCellError{"CellError", kCellErrorRows};
constexpr ErrorTable kWorkflowError{"WorkflowError", kWorkflowErrorRows};
constexpr ErrorTable kAppValidationError{"AppValidationError", kAppValidationErrorRows};
constexpr ErrorTable kEntryDefStoreError{"EntryDefStoreError", kEntryDefStoreErrorRows};
constexpr ErrorTable kSignalRecvError{"SignalRecvError", kSignalRecvErrorRows};
constexpr ErrorTable kDpkiServiceError{"DpkiServiceError", kDpkiServiceErrorRows};
// The six tables built from tag rows pass false as a third argument. The other tables in this file
// omit it and take the constructor's default.
constexpr ErrorTable kNetworkReadiness{"NetworkReadiness", kNetworkReadinessRows, false};
constexpr ErrorTable kPendingJoinReason{"PendingJoinReason", kPendingJoinReasonRows, false};
constexpr ErrorTable kAppInterfaceId{"AppInterfaceId", kAppInterfaceIdRows, false};
constexpr ErrorTable kInitCallbackResult{"InitCallbackResult", kInitCallbackResultRows, false};
constexpr ErrorTable kSignal{"Signal", kSignalRows, false};
constexpr ErrorTable kSignalSendError{"SignalSendError", kSignalSendErrorRows, false};

// Each table is checked at compile time, and a non-empty result from check_table fails the build.
// A table added to this file needs its own static_assert here to be checked.
static_assert(check_table(kConductorError).empty());
static_assert(check_table(kConductorConfigError).empty());
static_assert(check_table(kConductorApiError).empty());
static_assert(check_table(kSerializationError).empty());
static_assert(check_table(kInterfaceError).empty());
static_assert(check_table(kCellError).empty());
static_assert(check_table(kWorkflowError).empty());
static_assert(check_table(kAppValidationError).empty());
static_assert(check_table(kEntryDefStoreError).empty());
static_assert(check_table(kSignalRecvError).empty());
static_assert(check_table(kDpkiServiceError).empty());
static_assert(check_table(kNetworkReadiness).empty());
static_assert(check_table(kPendingJoinReason).empty());
static_assert(check_table(kAppInterfaceId).empty());
static_assert(check_table(kInitCallbackResult).empty());
static_assert(check_table(kSignal).empty());
static_assert(check_table(kSignalSendError).empty());

}  // namespace quillmesh_conductor_api::errors
