// Errors of the source chain and of the databases under it.

#include "quillmesh_conductor_api/error_catalogues.hpp"

namespace quillmesh_conductor_api::errors {

namespace {
using namespace slot;
using namespace row;
// Short names for the cause rule a row may pass as its last argument; a row that passes none keeps
// the default of its row helper.
constexpr Cause kNone = Cause::None;
// With kInner, cause() on a built error returns the error held in the row's first error slot, so
// the wrapped error stays reachable by anyone walking the cause chain.
constexpr Cause kInner = Cause::Inner;

// Rows of the source chain error, in variant order: a row's position is the variant index an Error
// stores, so inserting or reordering rows changes which row an index means. In a format, {} takes
// a value's display form and {:?} its debug form, and a leading number picks the value by
// position. So HeadMoved prints only its third and fourth values, and its first two appear only in
// its debug form. A transparent row prints the display of its single inner value.
constexpr VariantRow kSourceChainErrorRows[] = {
    unit("ChainEmpty", "The source chain is empty, but is expected to have been initialized"),
    with("HeadMoved",
         {debug_only("actions"), debug_only("entries"), debug_only("optional bundle head"), debug_only("current head")},
         "Attempted to commit a bundle to the source chain, but the source chain head has moved since the bundle "
         "began. Bundle head: {2:?}, Current head: {3:?}"),
    with("ChcHeadMoved", {text("context"), error("ChcError")},
         "Attempted to commit a bundle to the source chain, but the CHC's head has moved since the bundle began. "
         "The source chain needs to be synced with the CHC before proceeding. Context: {}, Original error: {:?}"),
    transparent("TimestampError", error("TimestampError"), kNone),
    transparent("ScratchError", error("ScratchError")),
    unit("ChainLocked",
         "Attempted to write anything other than the countersigning session entry while the chain was locked for a "
         "countersigning session."),
    unit("LockExpired", "Attempted to write a countersigning session that has already expired"),
    unit("DirtyCounterSigningWrite",
         "Attempted to write anything other than the countersigning session entry at the same time as the session "
         "entry."),
    with("InvalidStructure", {error("ChainInvalidReason")},
         "The source chain's structure is invalid. This error is not recoverable. Detail:\n{}"),
    unit("MissingHead", "The source chain's head is pointing to an address which has no content."),
    with("MalformedEntry", {shown("EntryHash")}, "The content at address {} is malformed and can't be deserialized."),
    with("SerializationError", {error("SerializedBytesError")}, "Serialization error: {}", kInner),
    with("DatabaseError", {error("DatabaseError")}, "Workspace error: {}", kInner),
    with("JsonError", {text()}, "JsonError: {}"),
    unit("InvalidSignature", "Record signature is invalid"),
    with("InvalidPreviousAction", {text()}, "Record previous action reference is invalid: {}"),
    with("InvalidCommit", {text()}, "InvalidCommit error: {}"),
    with("InvalidLink", {text()}, "InvalidLink error: {}"),
    with("KeystoreError", {error("KeystoreError")}, "KeystoreError: {}", kInner),
    transparent("DhtOpError", error("DhtOpError")),
    transparent("QuillmeshP2pError", error("QuillmeshP2pError")),
    unit("ScratchNotFresh", "Required the scratch space to be empty but contained values"),
    with("RecordMissing", {text("action hash")}, "Record associated with action {} was not found on the source chain"),
    transparent("RecordGroupError", error("RecordGroupError"), kNone),
    transparent("StateMutationError", error("StateMutationError")),
    transparent("StateQueryError", error("StateQueryError")),
    transparent("SyncScratchError", error("SyncScratchError"), kNone),
    transparent("CounterSigningError", error("CounterSigningError"), kNone),
    unit("SourceChainMissing", "The source chain was missing for a host call that requires it."),
    // Each line break is followed by thirteen blanks; the filter is never shown.
    with("UnsupportedQuery", {debug_only("ChainQueryFilter")},
         "The supplied query parameters contains filters that are mutually incompatible.\n"
         "             In particular, `sequence_range` cannot currently be used with any other filter.\n"
         "             In the future, all filters will be compatible with each other and this will not be an error."),
    with("Other", {error("GenericError")}, "Other: {}"),
};

// Scratch space errors: three of the four rows forward their inner error's text unchanged, and
// Timestamp and Action report no cause.
constexpr VariantRow kScratchErrorRows[] = {
    transparent("Timestamp", error("TimestampError"), kNone),
    transparent("Keystore", error("KeystoreError")),
    transparent("Action", error("ActionError"), kNone),
    with("Other", {error("GenericError")}, "Other: {}"),
};

// Reasons a chain fails its structure check; SourceChainError::InvalidStructure holds one of these
// in its error slot and prints it after a line break.
constexpr VariantRow kChainInvalidReasonRows[] = {
    unit("GenesisDataMissing", "A valid chain always begins with a Dna entry, followed by an Agent entry."),
    unit("MalformedGenesisData", "A genesis record contains incorrect data."),
    with("ActionAndEntryMismatch", {shown("EntryHash")},
         "A chain action and its corresponding entry have a discrepancy. Entry address: {}"),
    with("MissingData", {shown("hash")}, "Content was expected to definitely exist at this address, but didn't: {}"),
};

// Errors from writing state. The slot names link tables: the StateQueryError row accepts only an
// error whose type name is StateQueryError, such as one built from kStateQueryError below.
constexpr VariantRow kStateMutationErrorRows[] = {
    transparent("Sql", error("SqliteError")),
    transparent("DatabaseError", error("DatabaseError")),
    transparent("DbCacheError", error("DbCacheError")),
    transparent("DhtOpError", error("DhtOpError")),
    transparent("StateQueryError", error("StateQueryError")),
    transparent("SerializedBytesError", error("SerializedBytesError"), kNone),
    transparent("ScheduleError", error("ScheduleError"), kNone),
    transparent("QuillmeshP2pError", error("QuillmeshP2pError")),
    unit("AuthorsMustMatch", "Authors of actions must all be the same when inserting to the source chain"),
};

// Schedule errors: Cron carries plain text rather than an error, and its display is that text as
// is.
constexpr VariantRow kScheduleErrorRows[] = {
    transparent("Cron", text(), kNone),
    transparent("Timestamp", error("TimestampError"), kNone),
};

// Errors from reading state; UnexpectedOp and UnexpectedAction accept any value in their slot and
// print only its debug form.
constexpr VariantRow kStateQueryErrorRows[] = {
    transparent("Sql", error("SqliteError")),
    transparent("DatabaseError", error("DatabaseError")),
    transparent("SerializedBytesError", error("SerializedBytesError"), kNone),
    transparent("DhtOpError", error("DhtOpError")),
    with("UnexpectedOp", {debug_only("DhtOpType")}, "Unexpected op {:?} for query"),
    with("UnexpectedAction", {debug_only("ActionType")}, "Unexpected action {:?} for query"),
    transparent("WrongActionError", error("WrongActionError"), kNone),
    transparent("ActionError", error("ActionError"), kNone),
    transparent("SyncScratchError", error("SyncScratchError"), kNone),
};

// Workspace errors: all four rows are transparent, so a workspace error prints exactly the text of
// the error it wraps.
constexpr VariantRow kWorkspaceErrorRows[] = {
    transparent("DatabaseError", error("DatabaseError")),
    transparent("SourceChainError", error("SourceChainError")),
    transparent("StateQueryError", error("StateQueryError")),
    transparent("StateMutationError", error("StateMutationError")),
};

// One unit row, named the same as its table, for a poisoned scratch lock.
constexpr VariantRow kSyncScratchErrorRows[] = {
    unit("SyncScratchError", "Scratch lock was poisoned"),
};

// Database errors: the first three rows take plain text. The rows that pass kInner also report
// their error payload as the cause, so a caller can reach the encoder, SQLite-bytes, directory or
// join error behind the message.
constexpr VariantRow kDatabaseErrorRows[] = {
    with("EnvironmentDoubleInitialized", {text("path")}, "A database's database map was initialized more than once: {}"),
    with("DatabaseMissing", {text("path")}, "database directory does not exist at configured path: {}"),
    with("NoPrivateDb", {text()},
         "Attempted to access a private entry in a context where no private database is specified: {}"),
    with("MsgPackEncodeError", {error("MsgPackEncodeError")}, "Error encoding to MsgPack: {}", kInner),
    with("MsgPackDecodeError", {error("MsgPackDecodeError")}, "Error decoding to MsgPack: {}", kInner),
    with("SerializedBytes", {error("SerializedBytesError")},
         "SerializedBytes error when attempting to interact with SQLite: {}", kInner),
    transparent("Other", error("GenericError")),
    transparent("SqliteError", error("SqliteError")),
    // The I/O error is reachable only as the cause.
    with("DirectoryError", {error("IoError")}, "Failure to remove directory", kInner),
    with("DbConnectionPoolError", {error("PoolError")}, "{}"),
    unit("EmptyKey", "Empty keys cannot be used with SQLite"),
    unit("InvalidKeyRange", "Key range must be not empty and start < end"),
    unit("KeyConstruction", "Unable to construct a value key"),
    // The fixed word, not the join error's text; the join error is the cause.
    with("FailedToJoinBlocking", {error("JoinError")}, "transparent", kInner),
    transparent("Timestamp", error("TimestampError"), kNone),
    transparent("GetRandom", error("GetRandomError"), kNone),
    transparent("Timeout", error("TimeoutError"), kNone),
};

// The connection pool's time-out, with the last connection error when the pool recorded one.
constexpr VariantRow kPoolErrorRows[] = {
    unit("TimedOut", "timed out waiting for connection"),
    with("TimedOutAfter", {text("last connection error")}, "timed out waiting for connection: {}"),
};

// ActivityOutOfOrder takes two u32 number values in text order; for example, values 7 and 5 print
// "Tried to integrate activity 7 after 5 but agent activity must be in order".
constexpr VariantRow kDbCacheErrorRows[] = {
    with("ActivityOutOfOrder", {number("u32"), number("u32")},
         "Tried to integrate activity {} after {} but agent activity must be in order"),
    with("DatabaseError", {error("DatabaseError")}, "Database error: {}", kInner),
};

// Unit rows only, so each is built from an empty payload list and prints a fixed sentence.
constexpr VariantRow kRecordGroupErrorRows[] = {
    unit("MissingEntry", "Created a RecordGroup without an entry"),
    unit("MissingEntryData", "Created a RecordGroup with an action without entry data"),
    unit("Empty", "Created a RecordGroup with no actions"),
};

// CHC errors. For example, InvalidChain built with the number 12 and a hash H ends with "Try
// calling `get_record_data` from hash H (sequence #12).", where H is the hash's display form.
constexpr VariantRow kChcErrorRows[] = {
    transparent("SerializationError", error("SerializedBytesError"), kNone),
    transparent("JsonSerializationError", error("JsonError")),
    transparent("OrielError", error("GenericError"), kNone),
    // The hash comes first in the text although the sequence number is the first value.
    with("InvalidChain", {number("u32"), shown("ActionHash")},
         "Local chain is out of sync with the CHC. The CHC head has advanced beyond the first action provided in the "
         "`add_records` request. Try calling `get_record_data` from hash {1} (sequence #{0})."),
    with("NoRecordsAdded", {number("u32")}, "Invalid `add_records` payload. Seq number: {}"),
    with("MissingEntryForAction", {shown("ActionHash")}, "Missing Entry for ActionHash: {}"),
    with("ServiceUnreachable", {text()}, "The CHC service is unreachable: {}"),
    with("Other", {text()}, "Unexpected error: {}"),
};

}  // namespace

// Each table pairs its rows with the name that type_name() reports and that error slots elsewhere
// compare against. Error::make finds a row here by variant name, and a built Error keeps a pointer
// to its table and an index into its rows.
constexpr ErrorTable kSourceChainError{"SourceChainError", kSourceChainErrorRows};
constexpr ErrorTable kScratchError{"ScratchError", kScratchErrorRows};
constexpr ErrorTable kChainInvalidReason{"ChainInvalidReason", kChainInvalidReasonRows};
constexpr ErrorTable kStateMutationError{"StateMutationError", kStateMutationErrorRows};
constexpr ErrorTable kScheduleError{"ScheduleError", kScheduleErrorRows};
constexpr ErrorTable kStateQueryError{"StateQueryError", kStateQueryErrorRows};
constexpr ErrorTable kWorkspaceError{"WorkspaceError", kWorkspaceErrorRows};
constexpr ErrorTable kSyncScratchError{"SyncScratchError", kSyncScratchErrorRows};
// Named DatabaseError, the name that the error slots of the source chain, state, cache and
// workspace tables ask for.
constexpr ErrorTable kDatabaseError{"DatabaseError", kDatabaseErrorRows};
// Its name matches the error slot of the database table's DbConnectionPoolError row.
constexpr ErrorTable kPoolError{"PoolError", kPoolErrorRows};
constexpr ErrorTable kDbCacheError{"DbCacheError", kDbCacheErrorRows};
constexpr ErrorTable kRecordGroupError{"RecordGroupError", kRecordGroupErrorRows};
constexpr ErrorTable kChcError{"ChcError", kChcErrorRows};

// check_table runs at compile time and returns the problems it finds. Each table must give an
// empty result, so a row whose format disagrees with its slots (for example, one asking for the
// display of a value with only a debug form) stops the build rather than misprinting later.
static_assert(check_table(kSourceChainError).empty());
static_assert(check_table(kScratchError).empty());
static_assert(check_table(kChainInvalidReason).empty());
static_assert(check_table(kStateMutationError).empty());
static_assert(check_table(kScheduleError).empty());
static_assert(check_table(kStateQueryError).empty());
static_assert(check_table(kWorkspaceError).empty());
static_assert(check_table(kSyncScratchError).empty());
static_assert(check_table(kDatabaseError).empty());
static_assert(check_table(kPoolError).empty());
static_assert(check_table(kDbCacheError).empty());
static_assert(check_table(kRecordGroupError).empty());
static_assert(check_table(kChcError).empty());

}  // namespace quillmesh_conductor_api::errors
