// Errors of zome execution, of validation and of data retrieval.

#include "quillmesh_conductor_api/error_catalogues.hpp"

namespace quillmesh_conductor_api::errors {

namespace {
using namespace slot;
using namespace row;
// The same shorthand as in the conductor catalogue; each translation unit defines its own copy
// inside its unnamed namespace.
constexpr Cause kNone = Cause::None;
constexpr Cause kInner = Cause::Inner;

// ZomeFnNotExists fills its two {} with the zome and then the function. HostFnPermissions is the
// only row in these catalogues with numbered placeholders; every other row relies on slot order.
// DnaError, WasmRuntimeError and SerializationError prefix their wrapped error and pass kInner.
// P2pError and SecurePrimitive are transparent renames of QuillmeshP2pError and
// SecurePrimitiveError.
constexpr VariantRow kRibosomeErrorRows[] = {
    with("DnaError", {error("DnaError")}, "Dna error while working with Ribosome: {}", kInner),
    with("WasmRuntimeError", {error("WasmRuntimeError")}, "Wasm runtime error while working with Ribosome: {}", kInner),
    with("SerializationError", {error("SerializedBytesError")}, "Serialization error while working with Ribosome: {}",
         kInner),
    with("ZomeNotExists", {shown("ZomeName")}, "Referenced a zome that doesn't exist: Zome: {}"),
    with("ZomeFnNotExists", {shown("ZomeName"), shown("FunctionName")},
         "Attempted to call a zome function that doesn't exist: Zome: {} Fn {}"),
    with("EntryDefs", {shown("ZomeName"), text()}, "An error with entry defs in zome '{}': {}"),
    with("RecordDeps", {shown("AnyDhtHash")}, "A mandatory record is missing, dht hash: {}"),
    transparent("KeystoreError", error("KeystoreError")),
    transparent("DatabaseError", error("DatabaseError")),
    transparent("StateQueryError", error("StateQueryError")),
    transparent("CascadeError", error("CascadeError")),
    transparent("ConductorApiError", error("ConductorApiError")),
    transparent("SourceChainError", error("SourceChainError")),
    transparent("InterfaceError", error("InterfaceError")),
    transparent("JoinError", error("JoinError"), kNone),
    transparent("InlineZomeError", error("InlineZomeError")),
    transparent("P2pError", error("QuillmeshP2pError")),
    transparent("SecurePrimitive", error("SecurePrimitiveError"), kNone),
    // The text names the host function first, the zome last: the reverse of the payload order.
    with("HostFnPermissions", {shown("ZomeName"), shown("FunctionName"), text("host function name")},
         "Host function {2} cannot be called from zome function {1} in zome {0}"),
    transparent("ZomeTypesError", error("ZomeTypesError"), kNone),
    transparent("ModuleDeserializeError", error("ModuleDeserializeError")),
};

// TestError carries free text. HostFnApiError is the only row here that wraps with its own prefix
// and kInner, while SerializationError passes the bytes error through unchanged.
constexpr VariantRow kInlineZomeErrorRows[] = {
    with("NoSuchCallback", {shown("FunctionName")}, "No such InlineZome callback: {}"),
    with("HostFnApiError", {error("HostFnApiError")}, "Error during host fn call: {}", kInner),
    transparent("SerializationError", error("SerializedBytesError"), kNone),
    with("TestError", {text()}, "test error: {}"),
};

// The three overflow rows have no payload and state the 255 maximum only in their text. The
// remaining two name the zome, or the zome index, that lacked dependencies or a type scope.
constexpr VariantRow kZomeTypesErrorRows[] = {
    unit("ZomeIndexOverflow", "There is more then the maximum of 255 Zomes in in a single DNA"),
    unit("EntryTypeIndexOverflow", "There is more then the maximum of 255 Entry Types in a single DNA"),
    unit("LinkTypeIndexOverflow", "There is more then the maximum of 255 Link Types in a single DNA"),
    with("MissingDependenciesForZome", {shown("ZomeName")}, "Missing dependencies for zome {}"),
    with("MissingZomeType", {shown("ZomeIndex")}, "Missing type scope for zome id {}"),
};

// Mostly transparent wrappers, including ValidationOutcome and WorkflowError. WorkflowError in
// turn lists SysValidationError, so the two tables refer to each other by name. NonEntryAction
// keeps the whole Action as a debug-only slot printed by {:?}.
constexpr VariantRow kSysValidationErrorRows[] = {
    transparent("CascadeError", error("CascadeError")),
    transparent("DatabaseError", error("DatabaseError")),
    transparent("EntryDefStoreError", error("EntryDefStoreError")),
    transparent("KeystoreError", error("KeystoreError")),
    transparent("SourceChainError", error("SourceChainError")),
    with("DnaMissing", {shown("DnaHash")}, "Dna is missing for this hash {:?}. Cannot validate without dna."),
    transparent("ValidationOutcome", error("ValidationOutcome")),
    transparent("WorkflowError", error("WorkflowError")),
    transparent("WorkspaceError", error("WorkspaceError")),
    transparent("ConductorApiError", error("ConductorApiError")),
    with("NonEntryAction", {debug_only("Action")}, "Expected Entry-based Action, but got: {:?}"),
};

// Size limits are literals in the text, while the slot holds the measured size. For example,
// EntryTooLarge with 4000001 reads "The entry size 4000001 was larger than the MAX_ENTRY_SIZE
// 4000000". Two-slot rows fill in slot order: WrongDna prints the action's DNA hash before the
// expected one, and UpdateTypeMismatch prints the original type before the new one. Most payloads
// here are debug_only and appear only through {:?}.
constexpr VariantRow kValidationOutcomeRows[] = {
    with("Counterfeit", {debug_only("Signature"), debug_only("Action")},
         "The record with signature {:?} and action {:?} was found to be counterfeit"),
    with("ActionNotInCounterSigningSession", {debug_only("NewEntryAction"), debug_only("CounterSigningSessionData")},
         "The action {:?} is not found in the countersigning session data {:?}"),
    transparent("CounterSigningError", error("CounterSigningError"), kNone),
    with("DepMissingFromDht", {shown("AnyDhtHash")}, "The dependency {:?} was not found on the DHT"),
    with("EntryDefId", {debug_only("AppEntryDef")}, "The app entry def {:?} entry def id was out of range"),
    unit("EntryHash", "The entry has a different hash to the action's entry hash"),
    with("EntryTooLarge", {number("u64")}, "The entry size {} was larger than the MAX_ENTRY_SIZE 4000000"),
    unit("EntryTypeMismatch", "The entry has a different type to the action's entry type"),
    with("EntryVisibility", {debug_only("AppEntryDef")}, "The app entry def {:?} visibility didn't match the zome"),
    with("TagTooLarge", {number("u64")}, "The link tag size {} was larger than the MAX_TAG_SIZE 1000"),
    with("MalformedDhtOp", {debug_only("Action"), debug_only("DhtOpType"), text("reason")},
         "An op with non-private entry type is missing its entry data. Action: {:?}, Op type: {:?} Reason: {}"),
    with("NotCreateLink", {shown("ActionHash")}, "The action {:?} was expected to be a link add action"),
    with("NotNewEntry", {debug_only("Action")}, "The action was expected to be a new entry action but was a {:?}"),
    with("NotHoldingDep", {shown("AnyDhtHash")}, "The dependency {:?} is not held"),
    with("PreflightResponseSignature", {debug_only("PreflightResponse")},
         "The PreflightResponse signature was not valid {:?}"),
    transparent("PrevActionError", error("PrevActionError")),
    unit("PrivateEntryLeaked", "Private entry data should never be included in any op other than StoreEntry."),
    with("WrongDna", {shown("DnaHash"), shown("DnaHash")},
         "The DNA does not belong in this space! Action DNA hash: {:?}, expected DNA hash: {:?}"),
    with("UpdateTypeMismatch", {debug_only("EntryType"), debug_only("EntryType")},
         "Update original EntryType: {:?} doesn't match new EntryType {:?}"),
    with("VerifySignature", {debug_only("Signature"), debug_only("Action")},
         "Signature {:?} failed to verify for Action {:?}"),
    with("ZomeIndex", {debug_only("AppEntryDef")}, "The app entry def {:?} zome index was out of range"),
};

// A record: one variant carrying the record's name and fields.
constexpr VariantRow kPrevActionErrorRows[] = {
    with("PrevActionError",
         {field("source", error("PrevActionErrorKind")), field("seq", number("u32")),
          field("action_hash", shown("ActionHash")), field("action_display", text())},
         "{} - with context seq={}, action_hash={:?}, action=[{}]", kInner),
};

// InvalidSeq prints its two u32 values into "{} != ({} - 1)", so slots 4 and 6 give "Previous
// action sequence number 4 != (6 - 1)". MissingMeta carries an ActionHash that its text never
// prints. Timestamp and Author put the previous action's value first, matching the text. This
// table is the source field of PrevActionError, which prints it first and then appends the seq,
// hash and action context.
constexpr VariantRow kPrevActionErrorKindRows[] = {
    with("HashMismatch", {number("u32")},
         "The previous action hash specified in an action doesn't match the actual previous action. Seq: {}"),
    unit("InvalidRoot", "Root of source chain must be Dna"),
    unit("InvalidRootOriginTime", "Root of source chain must have a timestamp greater than the Dna's origin_time"),
    with("InvalidSeq", {number("u32"), number("u32")}, "Previous action sequence number {} != ({} - 1)"),
    with("MissingMeta", {shown("ActionHash")}, "Previous action was missing from the metadata store"),
    unit("MissingPrev", "Action is not the first, so needs previous action"),
    with("Timestamp", {shown("Timestamp"), shown("Timestamp")},
         "The previous action's timestamp is not before the current action's timestamp: {:?} >= {:?}"),
    with("Author", {shown("AgentPubKey"), shown("AgentPubKey")},
         "The previous action's author does not match the current action's author: {} != {}"),
    with("InvalidSuccessor", {text("context"), debug_only("pair of actions")},
         "It is invalid for these two actions to be paired with each other. context: {}, actions: {:?}"),
};

// Several variants rename the type they wrap: NetworkError wraps QuillmeshP2pError and QueryError
// wraps StateQueryError. AuthorityDataError is the only row here with its own prefix and kInner.
// EntryMissing and InvalidResponse each carry a hash, shown with {} and {:?} respectively.
constexpr VariantRow kCascadeErrorRows[] = {
    transparent("DatabaseError", error("DatabaseError")),
    transparent("RecordGroupError", error("RecordGroupError"), kNone),
    transparent("ActionError", error("ActionError"), kNone),
    with("EntryMissing", {shown("hash")}, "Expected this Action to contain an Entry: {}"),
    transparent("DhtOpError", error("DhtOpError")),
    with("InvalidResponse", {shown("AnyDhtHash")},
         "Got an invalid response from an authority for the request hash: {:?}"),
    transparent("JoinError", error("JoinError"), kNone),
    transparent("SourceChainError", error("SourceChainError")),
    transparent("NetworkError", error("QuillmeshP2pError")),
    transparent("SerializedBytesError", error("SerializedBytesError"), kNone),
    transparent("WrongActionError", error("WrongActionError"), kNone),
    with("AuthorityDataError", {error("AuthorityDataError")}, "Cell is an authority for is missing or incorrect: {}",
         kInner),
    transparent("QueryError", error("StateQueryError")),
    transparent("StateMutationError", error("StateMutationError")),
    transparent("SyncScratchError", error("SyncScratchError"), kNone),
};

// MissingData and MissingMetadata hold free text yet print it with {:?}, the debug form, unlike
// most text slots in these tables.
constexpr VariantRow kAuthorityDataErrorRows[] = {
    transparent("WrongActionError", error("WrongActionError"), kNone),
    transparent("ActionError", error("ActionError"), kNone),
    with("MissingData", {text()}, "Missing record data: {:?}"),
    with("MissingMetadata", {text()}, "Missing metadata: {:?}"),
};

}  // namespace

// Every definition here uses the two-argument form, leaving the third constructor argument at its
// default, unlike the tag tables in the conductor catalogue.
constexpr ErrorTable kRibosomeError{"RibosomeError", kRibosomeErrorRows};
constexpr ErrorTable kInlineZomeError{"InlineZomeError", kInlineZomeErrorRows};
constexpr ErrorTable kZomeTypesError{"ZomeTypesError", kZomeTypesErrorRows};
constexpr ErrorTable kSysValidationError{"SysValidationError", kSysValidationErrorRows};
constexpr ErrorTable kValidationOutcome{"ValidationOutcome", kValidationOutcomeRows};
// The single record row wraps a PrevActionErrorKind with kInner. Its name string must match the
// error("PrevActionError") slot in ValidationOutcome.
constexpr ErrorTable kPrevActionError{"PrevActionError", kPrevActionErrorRows};
constexpr ErrorTable kPrevActionErrorKind{"PrevActionErrorKind", kPrevActionErrorKindRows};
constexpr ErrorTable kCascadeError{"CascadeError", kCascadeErrorRows};
constexpr ErrorTable kAuthorityDataError{"AuthorityDataError", kAuthorityDataErrorRows};

// One compile-time check per table in this file; a table without a matching static_assert is not
// checked here.
static_assert(check_table(kRibosomeError).empty());
static_assert(check_table(kInlineZomeError).empty());
static_assert(check_table(kZomeTypesError).empty());
static_assert(check_table(kSysValidationError).empty());
static_assert(check_table(kValidationOutcome).empty());
static_assert(check_table(kPrevActionError).empty());
static_assert(check_table(kPrevActionErrorKind).empty());
static_assert(check_table(kCascadeError).empty());
static_assert(check_table(kAuthorityDataError).empty());

}  // namespace quillmesh_conductor_api::errors
