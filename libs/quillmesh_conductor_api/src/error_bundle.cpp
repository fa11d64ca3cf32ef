// Errors of app bundles, DNAs, the app record and the network layer.

#include "quillmesh_conductor_api/error_catalogues.hpp"

namespace quillmesh_conductor_api::errors {

namespace {
using namespace slot;
using namespace row;
// Passed as the optional last argument of transparent on some rows, so that those rows give
// Cause::None.
constexpr Cause kNone = Cause::None;

constexpr VariantRow kAppBundleErrorRows[] = {
    with("CellResolutionFailure", {text("role name"), text("detail")},
         "Could not resolve the app role '{}'. Detail: {}"),
    transparent("AppManifestError", error("AppManifestError"), kNone),
    transparent("DnaError", error("DnaError")),
    transparent("QmBundleError", error("QmBundleError")),
    transparent("FfsIoError", error("ffs::IoError"), kNone),
};

// These rows report missing or pointless manifest settings; serialization errors are wrapped with
// no cause.
constexpr VariantRow kAppManifestErrorRows[] = {
    with("MissingField", {text("field name")}, "Missing required field in app manifest: {}"),
    with("InvalidStrategyCloneOnly", {text("role name")},
         "Invalid manifest for app role '{}': Using strategy 'clone-only' with clone_limit == 0 is pointless"),
    transparent("SerializationError", error("SerializedBytesError"), kNone),
};

// Rows for a DNA file. The two mismatch rows take the expected hash first and the actual one
// second, in the order their message lists them.
constexpr VariantRow kDnaErrorRows[] = {
    with("EmptyZome", {text("zome name")}, "Zome has no code: {}"),
    with("Invalid", {text()}, "DNA is invalid: {}"),
    with("DnaMissing", {shown("DnaHash")}, "The DNA of the following hash was not found in the store: {}"),
    with("TraitNotFound", {text()}, "Trait not found: {}"),
    with("ZomeFunctionNotFound", {text()}, "Zome function not found: {}"),
    transparent("QmBundleError", error("QmBundleError")),
    transparent("YamlSerializationError", error("YamlError")),
    transparent("SerializedBytesError", error("SerializedBytesError"), kNone),
    transparent("ZomeError", error("ZomeError"), kNone),
    with("StdIoError", {text()}, "StdIoError: {}"),
    unit("InvalidWasmHash", "InvalidWasmHash"),
    with("DnaHashMismatch", {shown("DnaHash"), shown("DnaHash")}, "DNA file hash mismatch.\nExpected: {}\nActual: {}"),
    with("WasmHashMismatch", {shown("WasmHash"), shown("WasmHash")}, "Wasm hash mismatch.\nExpected: {}\nActual: {}"),
    with("DnaFileToBundleConversionError", {text()}, "Error converting DnaFile to DnaBundle: {}"),
    with("DuplicateZomeNames", {text("zome name")}, "All zome names must be unique within a DNA. Found duplicate: {}"),
    with("DanglingZomeDependency", {text("dependency name"), text("zome name")},
         "Zome dependency {} for {} is not pointing at an existing integrity zome that is not itself"),
};

constexpr VariantRow kAppErrorRows[] = {
    with("CloneLimitExceeded", {number("u32"), debug_only("AppRoleAssignment")},
         "Clone limit of {} exceeded for app role assignment: {:?}"),
    with("DuplicateCellId", {shown("CellId")}, "Tried to create a cell with an existing id '{}'"),
    with("DuplicateCloneIds", {shown("CloneId")}, "Tried to create a clone cell with existing clone cell id '{}'"),
    with("CloneCellNotFound", {shown("CloneCellId")}, "Could not find clone cell with id '{}'"),
    with("CloneCellMustBeDisabledBeforeDeleting", {shown("CloneCellId")},
         "Tried to delete a clone cell which was not already disabled: '{}'"),
    with("IllegalRoleName", {text("character"), text("role name")}, "Illegal character '{}' used in role name: {}"),
    with("RoleNameMissing", {text("role name")}, "Tried to access missing role name: '{}'"),
    with("DuplicateRoleNames", {text("installed app id"), list("role names")},
         "Tried to install app '{}' which contains duplicate role names. The following role names have "
         "duplicates: {:?}"),
};

// Row names repeat across tables, as do SerializedBytesError and ChcError-style wrappers. Each
// table is separate, so a name only has to be unique within its own table.
constexpr VariantRow kQuillmeshP2pErrorRows[] = {
    transparent("ActorError", error("ActorError")),
    with("RoutingDnaError", {shown("DnaHash")}, "Routing Dna Error: {}"),
    with("RoutingAgentError", {shown("AgentPubKey")}, "Routing Agent Error: {}"),
    transparent("OtherKestrelP2pError", error("KestrelP2pError")),
    transparent("SerializedBytesError", error("SerializedBytesError"), kNone),
    with("InvalidP2pMessage", {text()}, "InvalidP2pMessage: {}"),
    with("Other", {error("GenericError")}, "Other: {}"),
    transparent("ChcError", error("ChcError")),
};

// Space and agent ids here are shown in their debug form only, as the {:?} placeholders state.
constexpr VariantRow kKestrelP2pErrorRows[] = {
    transparent("ActorError", error("ActorError")),
    // Shows the shared error's text as it is, yet gives no cause.
    with("KestrelError", {error("KestrelError")}, "{}"),
    with("RoutingSpaceError", {debug_only("KestrelSpace")}, "Routing Space Error: {:?}"),
    with("RoutingAgentError", {debug_only("KestrelAgent")}, "Routing Agent Error: {:?}"),
    with("DecodingError", {text()}, "Decoding Error: {}"),
    transparent("StdIoError", error("IoError")),
    transparent("Http", error("HttpError")),
    with("Bootstrap", {text()}, "Bootstrap Error: {}"),
    transparent("SystemTime", error("SystemTimeError"), kNone),
    transparent("TryFromInt", error("TryFromIntError"), kNone),
    with("Other", {error("GenericError")}, "Other: {}"),
};

}  // namespace

// Each table pairs a type name with its rows. They are constexpr so that check_table can run on
// them during compilation.
constexpr ErrorTable kAppBundleError{"AppBundleError", kAppBundleErrorRows};
constexpr ErrorTable kAppManifestError{"AppManifestError", kAppManifestErrorRows};
constexpr ErrorTable kDnaError{"DnaError", kDnaErrorRows};
constexpr ErrorTable kAppError{"AppError", kAppErrorRows};
constexpr ErrorTable kQuillmeshP2pError{"QuillmeshP2pError", kQuillmeshP2pErrorRows};
constexpr ErrorTable kKestrelP2pError{"KestrelP2pError", kKestrelP2pErrorRows};

// check_table must return an empty result for each table, so any problem it reports stops the
// build instead of surfacing when the program runs.
static_assert(check_table(kAppBundleError).empty());
static_assert(check_table(kAppManifestError).empty());
static_assert(check_table(kDnaError).empty());
static_assert(check_table(kAppError).empty());
static_assert(check_table(kQuillmeshP2pError).empty());
static_assert(check_table(kKestrelP2pError).empty());

}  // namespace quillmesh_conductor_api::errors
