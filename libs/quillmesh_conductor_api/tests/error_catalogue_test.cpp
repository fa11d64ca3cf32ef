// The framework errors' texts, debug forms and causes, edge cases first.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "kestrel_p2p_types/error.hpp"
#include "quill_hash/io_error.hpp"
#include "quill_hash/cell_id.hpp"
#include "quill_hash/clone_id.hpp"
#include "quill_hash/secure_primitive.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_conductor_api/admin_request.hpp"
#include "quillmesh_conductor_api/app_interface.hpp"
#include "quillmesh_conductor_api/error_catalogues.hpp"
#include "quillmesh_conductor_api/error_payloads.hpp"
#include "quillmesh_serialized_bytes/error.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_types/app_bundle.hpp"

namespace {

namespace e = quillmesh_conductor_api::errors;
namespace sb = quillmesh_serialized_bytes;
using e::Error;
using e::Value;

// Builds a catalogue error from a table and a variant name, moving the values in. Error::make
// throws std::invalid_argument when the variant is unknown or a value does not fit its slot, so
// every case below must match its row's slots exactly.
Error E(const e::ErrorTable& t, std::string_view variant, std::vector<Value> values = {}) {
  return Error::make(t, variant, std::move(values));
}

// Turns an error's cause into its debug form, or into the fixed word "none" when cause() is null.
// A case expecting "none" therefore asserts a null cause, not a cause whose debug text happens to
// read "none".
std::string cause_of(const Error& x) {
  const Error* c = x.cause();
  return c ? c->debug() : "none";
}

// Makes a hash of type H whose 32-byte core is a single repeated byte. Different fill values such
// as 1, 2 and 3 give distinct hashes that are the same on every run. H must offer a static
// from_core that takes the array.
template <class H>
H hash_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> core;
  core.fill(fill);
  return H::from_core(core);
}

// Stand-ins for the printed forms of names whose types live in other modules.
Value zome(const std::string& n) { return Value::shown(n, "ZomeName(" + sb::debug_str(n) + ")"); }
// The display is the bare name and the debug form wraps the debug_str text. For example, fn("f")
// displays as f and prints in debug as FunctionName("f"), which the HostFnPermissions case relies
// on.
Value fn(const std::string& n) { return Value::shown(n, "FunctionName(" + sb::debug_str(n) + ")"); }

// Library and module errors, as outside errors.
const Error kIo = Error::outside("IoError", "permission denied", "Os { code: 13, kind: PermissionDenied }");
const Error kYaml = Error::outside("YamlError", "did not find expected key", "Scan(\"key\")");
const Error kJoin = Error::outside("JoinError", "task 7 panicked", "JoinError::Panic(Id(7))");
// kKeystore and kWebsocket both carry kIo as their cause. That is why cases that pass one of them
// straight through expect kIo.debug() as the cause, not the wrapper's own debug text.
const Error kKeystore = Error::outside("KeystoreError", "keystore closed", "Other(\"closed\")", kIo);
const Error kWebsocket =
    Error::outside("WebsocketError", "Websocket closed: broken pipe", "Io(BrokenPipe)", kIo);

// Fill bytes 1 to 4 keep these hashes apart. kDna and kDna2 must differ so that the hash-mismatch
// case prints two different texts.
const auto kDna = hash_of<quill_hash::DnaHash>(1);
const auto kDna2 = hash_of<quill_hash::DnaHash>(2);
const auto kAgent = hash_of<quill_hash::AgentPubKey>(3);
const auto kAction = hash_of<quill_hash::ActionHash>(4);
// kCell pairs the first DNA hash with the agent key. Its debug and display forms are computed in
// each test rather than written out.
const quillmesh::CellId kCell{kDna, kAgent};

// A ribosome error with no cause, reused as a payload. Its display, "Referenced a zome that
// doesn't exist: Zome: foo", reappears unchanged wherever it is passed through without a prefix.
const Error kRibosome = E(e::kRibosomeError, "ZomeNotExists", {zome("foo")});

// One expectation: a label for SCOPED_TRACE, the error under test, and its exact display, debug
// and cause strings. The cause string is written in the form cause_of produces.
struct Case {
  const char* what;
  Error value;
  std::string display, debug, cause;
};

// Uses EXPECT rather than ASSERT so a failing case does not hide later ones. SCOPED_TRACE tags
// each failure with its case label.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.display(), c.display);
    EXPECT_EQ(c.value.debug(), c.debug);
    EXPECT_EQ(cause_of(c.value), c.cause);
  }
}

// ---------------------------------------------------------------------------------------------
// Conductor, interface, cell and workflow.

TEST(ConductorErrors, EdgeCases) {
  // The cell's debug text is computed once and spliced into the expected strings, so the cases do
  // not hard-code how hashes print.
  const std::string cell_debug = sb::to_debug(kCell);
  // A workflow error with no payload. The expected texts show that its display and its debug form
  // are both just the variant name.
  const Error workflow = E(e::kWorkflowError, "CapabilityMissing");
  // This SerializationError wraps kYaml, and the config-parse case below expects kYaml as its
  // cause.
  const Error yaml_config = E(e::kConductorConfigError, "SerializationError", {kYaml});
  // Each case pins down one way a variant can behave. It may put a prefix before the inner
  // display, or pass the inner display through unchanged. It may hide a payload from the display
  // while keeping it in the debug form. Its cause may be the wrapped error itself, that error's
  // own cause, or none.
  check({
      {"a cell error's display follows the prefix; the cause is the cell error itself",
       E(e::kConductorError, "InternalCellError", {E(e::kCellError, "RibosomeError", {kRibosome})}),
       "Internal Cell error: Referenced a zome that doesn't exist: Zome: foo",
       "InternalCellError(RibosomeError(ZomeNotExists(ZomeName(\"foo\"))))",
       "RibosomeError(ZomeNotExists(ZomeName(\"foo\")))"},
      {"the websocket error shows through both layers with its own cause",
       E(e::kConductorError, "InterfaceError", {E(e::kInterfaceError, "WebsocketError", {kWebsocket})}),
       "Websocket closed: broken pipe", "InterfaceError(WebsocketError(Io(BrokenPipe)))", kIo.debug()},
      {"a workflow error shows in debug form", E(e::kConductorError, "WorkflowError", {workflow}),
       "Workflow error: CapabilityMissing", "WorkflowError(CapabilityMissing)", "CapabilityMissing"},
      {"the DNA read error never shows its path", E(e::kConductorApiError, "DnaReadError", {"/tmp/x.dna"}),
       "The Dna file path provided was invalid", "DnaReadError(\"/tmp/x.dna\")", "none"},
      {"a cell without genesis never shows its id", E(e::kCellError, "CellWithoutGenesis", {e::payload(kCell)}),
       "This cell has not had a successful genesis and cannot be created", "CellWithoutGenesis(" + cell_debug + ")",
       "none"},
      {"the init time-out names 30 seconds", E(e::kCellError, "InitTimeout"),
       "Another zome function has triggered the `init()` callback, which has been blocking this zome call for "
       "longer than 30 seconds. Giving up.",
       "InitTimeout", "none"},
      {"a missing config shows its path, no prefix added",
       E(e::kConductorError, "ConductorConfigError", {E(e::kConductorConfigError, "ConfigMissing", {"/etc/c.yaml"})}),
       "No conductor config found at this path: /etc/c.yaml", "ConductorConfigError(ConfigMissing(\"/etc/c.yaml\"))",
       "none"},
      {"a config parse error shows the inner text; the cause is the YAML error",
       E(e::kConductorError, "ConductorConfigError", {yaml_config}),
       "Config deserialization error: did not find expected key",
       "ConductorConfigError(SerializationError(Scan(\"key\")))", kYaml.debug()},
      {"the DNA error of the entry def store carries a ribosome error",
       E(e::kEntryDefStoreError, "DnaError", {kRibosome}), "Referenced a zome that doesn't exist: Zome: foo",
       "DnaError(ZomeNotExists(ZomeName(\"foo\")))", "none"},
      {"three missed signals", E(e::kInterfaceError, "SignalReceive", {E(e::kSignalRecvError, "Lagged", {Value::number(3)})}),
       "channel lagged by 3", "SignalReceive(Lagged(3))", "none"},
      {"a closed signal channel", E(e::kInterfaceError, "SignalReceive", {E(e::kSignalRecvError, "Closed")}),
       "channel closed", "SignalReceive(Closed)", "none"},
  });
}

// Status records, interface ids, signals and init results all appear in the display text in their
// debug form, because the catalogue has no display form for them.
TEST(ConductorErrors, RecordsPrintedInDebugForm) {
  const std::string cell_debug = sb::to_debug(kCell);
  // The network status wraps a join reason, so the display reads PendingJoin(Retry) and not a
  // sentence.
  const Error pending = E(e::kNetworkReadiness, "PendingJoin", {E(e::kPendingJoinReason, "Retry")});
  // The signal's payload is debug-only. It therefore shows only inside debug-form text, here
  // nested in the SendError display.
  const Error signal = E(e::kSignal, "App", {e::payload(kCell), zome("z"), Value::debug_only("Signal([1, 2])")});
  // Several cases here also check how the text is laid out: embedded newlines, named debug fields,
  // and a list of (cell, error) pairs.
  check({
      {"network readiness", E(e::kConductorError, "CellNetworkNotReady", {pending}),
       "Cell network is not ready. Status: PendingJoin(Retry)", "CellNetworkNotReady(PendingJoin(Retry))", "none"},
      {"interface id collision",
       E(e::kConductorError, "AppInterfaceIdCollision",
         {E(e::kAppInterfaceId, "AppInterfaceId", {Value::number(8888), "main"})}),
       "Attempted to add two app interfaces with the same id: AppInterfaceId { port: 8888, id: \"main\" }",
       "AppInterfaceIdCollision(AppInterfaceId { port: 8888, id: \"main\" })", "none"},
      {"genesis failures as a list of pairs",
       E(e::kConductorError, "GenesisFailed",
         {Value::list({Value::tuple({e::payload(kCell), E(e::kCellError, "Todo")})})}),
       "Failed to run genesis on the following cells in the app: [(" + cell_debug + ", Todo)]",
       "GenesisFailed { errors: [(" + cell_debug + ", Todo)] }", "none"},
      {"a signal that could not be sent",
       E(e::kInterfaceError, "SignalSend", {E(e::kSignalSendError, "SendError", {signal})}),
       "Error while sending a Signal to an Interface: SendError(App { cell_id: " + cell_debug +
           ", zome_name: ZomeName(\"z\"), signal: Signal([1, 2]) })",
       "SignalSend(SendError(App { cell_id: " + cell_debug + ", zome_name: ZomeName(\"z\"), signal: Signal([1, 2]) }))",
       "none"},
      {"a failed init callback",
       E(e::kCellError, "InitFailed", {E(e::kInitCallbackResult, "Fail", {zome("z"), "no \"x\""})}),
       "The cell tried to run the initialize zomes callback but failed because Fail(ZomeName(\"z\"), \"no \\\"x\\\"\")",
       "InitFailed(Fail(ZomeName(\"z\"), \"no \\\"x\\\"\"))", "none"},
      {"two cell ids on three lines, named fields in debug",
       E(e::kConductorApiError, "ZomeCallCellMismatch", {e::payload(kCell), e::payload(kCell)}),
       "A Cell attempted to use an CellConductorApi it was not given.\nAPI CellId: " + cell_debug +
           "\nInvocation CellId: " + cell_debug,
       "ZomeCallCellMismatch { api_cell_id: " + cell_debug + ", call_cell_id: " + cell_debug + " }", "none"},
      {"a cell id in its text form", E(e::kCellError, "CellDisabled", {e::payload(kCell)}),
       "The cell with id " + kCell.display() + " is disabled.", "CellDisabled(" + cell_debug + ")", "none"},
      {"the DPKI service error shows its text",
       E(e::kWorkflowError, "DpkiServiceError", {E(e::kDpkiServiceError, "ZomeCallFailed", {"no agent"})}),
       "DPKI DNA could not be called: no agent", "DpkiServiceError(ZomeCallFailed(\"no agent\"))", "none"},
      {"the genesis failure of a cell shows, yet gives no cause",
       E(e::kCellError, "Genesis", {E(e::kConductorApiError, "DnaMissing", {e::payload(kDna)})}),
       "Genesis failed: The Dna for this Cell is not installed in the conductor! DnaHash: " + kDna.to_text(),
       "Genesis(DnaMissing(" + kDna.debug() + "))", "none"},
  });
}

// ---------------------------------------------------------------------------------------------
// App bundle, DNA, app and network.

TEST(BundleErrors, CorruptBundleShowsTheBundleErrorUnchanged) {
  // Bytes that the bundle decoder must reject. The test asserts only that decoding fails, not
  // which stage of decoding refuses them.
  const std::vector<std::uint8_t> not_gzip = {0x1f, 0x8b, 0x08, 0x00, 0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02};
  auto decoded = quillmesh_types::AppBundle::decode(not_gzip);
  ASSERT_FALSE(decoded.has_value());
  // The bundle library's own error is held in the .error field of the decode failure. The
  // expectations below compare against it directly.
  const qm_bundle::QmBundleError& inner = decoded.error().error;
  // app_bundle_error wraps the whole decode failure as AppBundleError::QmBundleError.
  const Error err = e::app_bundle_error(decoded.error());
  EXPECT_EQ(err.type_name(), "AppBundleError");
  EXPECT_EQ(err.variant_name(), "QmBundleError");
  EXPECT_EQ(err.display(), inner.display());                 // nothing added
  // The debug form adds only the variant name around the inner debug text, because debug() never
  // includes the table's type name.
  EXPECT_EQ(err.debug(), "QmBundleError(" + inner.debug() + ")");  // the launcher puts AppBundleError( … ) around
  // The bundle library reports its source as an optional string. The cause's display must equal
  // that string, and a missing source must mean a null cause. Both sides are compared as
  // std::optional, so both outcomes are covered.
  const auto source = inner.source();
  EXPECT_EQ(err.cause() ? std::optional<std::string>(err.cause()->display()) : std::nullopt, source);
}

// A filesystem error with an error code and a path, and an empty third field. The test expects it
// to be carried with no cause.
TEST(BundleErrors, EdgeCases) {
  const quillmesh_util::ffs::IoError fs{std::make_error_code(std::errc::no_such_file_or_directory), "/b/app.qmapp", ""};
  const auto wasm = hash_of<quill_hash::WasmHash>(5);
  const auto wasm2 = hash_of<quill_hash::WasmHash>(6);
  // A network error of kind TimedOut. The KestrelError variant must show its display unchanged and
  // wrap only its debug form.
  const auto kestrel = kestrel_p2p_types::KestrelError::of({kestrel_p2p_types::KestrelErrorKind::Kind::TimedOut, "t", {}});
  check({
      {"clone-only strategy with no clones",
       E(e::kAppManifestError, "InvalidStrategyCloneOnly", {"chat"}),
       "Invalid manifest for app role 'chat': Using strategy 'clone-only' with clone_limit == 0 is pointless",
       "InvalidStrategyCloneOnly(\"chat\")", "none"},
      {"a DNA hash mismatch on three lines", E(e::kDnaError, "DnaHashMismatch", {e::payload(kDna), e::payload(kDna2)}),
       "DNA file hash mismatch.\nExpected: " + kDna.to_text() + "\nActual: " + kDna2.to_text(),
       "DnaHashMismatch(" + kDna.debug() + ", " + kDna2.debug() + ")", "none"},
      {"a wasm hash mismatch", E(e::kDnaError, "WasmHashMismatch", {e::payload(wasm), e::payload(wasm2)}),
       "Wasm hash mismatch.\nExpected: " + wasm.to_text() + "\nActual: " + wasm2.to_text(),
       "WasmHashMismatch(" + wasm.debug() + ", " + wasm2.debug() + ")", "none"},
      {"an invalid wasm hash shows its own name", E(e::kDnaError, "InvalidWasmHash"), "InvalidWasmHash",
       "InvalidWasmHash", "none"},
      {"the network's shared error adds nothing and gives no cause",
       E(e::kKestrelP2pError, "KestrelError", {e::as_error(kestrel)}), kestrel.display(),
       "KestrelError(" + kestrel.debug() + ")", "none"},
      {"a file error with path has no cause", E(e::kAppBundleError, "FfsIoError", {e::as_error(fs)}), fs.display(),
       "FfsIoError(" + fs.debug() + ")", "none"},
      {"a manifest error has no cause",
       E(e::kAppBundleError, "AppManifestError", {E(e::kAppManifestError, "MissingField", {"name"})}),
       "Missing required field in app manifest: name", "AppManifestError(MissingField(\"name\"))", "none"},
      {"a DNA error inside the bundle error gives the DNA error's cause",
       E(e::kAppBundleError, "DnaError", {E(e::kDnaError, "YamlSerializationError", {Error::outside("YamlError", "bad", "Bad", kIo)})}),
       "bad", "DnaError(YamlSerializationError(Bad))", kIo.debug()},
      {"the standard I/O error's label", E(e::kDnaError, "StdIoError", {"broken"}), "StdIoError: broken",
       "StdIoError(\"broken\")", "none"},
      {"dangling zome dependency, dependency first",
       E(e::kDnaError, "DanglingZomeDependency", {"dep", "main"}),
       "Zome dependency dep for main is not pointing at an existing integrity zome that is not itself",
       "DanglingZomeDependency(\"dep\", \"main\")", "none"},
      {"duplicate role names as a list",
       E(e::kAppError, "DuplicateRoleNames", {"vintor", Value::list({"a", "b"})}),
       "Tried to install app 'vintor' which contains duplicate role names. The following role names have "
       "duplicates: [\"a\", \"b\"]",
       "DuplicateRoleNames(\"vintor\", [\"a\", \"b\"])", "none"},
      {"a clone id in its text form", E(e::kAppError, "DuplicateCloneIds", {e::payload(quillmesh::CloneId{"chat.2"})}),
       "Tried to create a clone cell with existing clone cell id 'chat.2'", "DuplicateCloneIds(CloneId(\"chat.2\"))",
       "none"},
      {"the routing agent error in its text form", E(e::kQuillmeshP2pError, "RoutingAgentError", {e::payload(kAgent)}),
       "Routing Agent Error: " + kAgent.to_text(), "RoutingAgentError(" + kAgent.debug() + ")", "none"},
  });
}

TEST(BundleErrors, RoleAssignmentsAndCloneCellIdsInTheirOwnForms) {
  using quillmesh::CloneId;
  // The second clone's DNA uses fill byte 7, so it differs from both kDna and kDna2 and the two
  // clones print differently.
  const quillmesh::CellId clone0{kDna2, kAgent}, clone1{hash_of<quill_hash::DnaHash>(7), kAgent};
  // Cell ids are spelled out here as CellId(dna, agent), because the role-assignment debug form
  // nests them in that shape.
  const std::string cell = "CellId(" + kDna.debug() + ", " + kAgent.debug() + ")";
  const std::string cell0 = "CellId(" + kDna2.debug() + ", " + kAgent.debug() + ")";
  const std::string cell1 = "CellId(" + clone1.dna_hash.debug() + ", " + kAgent.debug() + ")";
  // A role assignment holding only its base cell: not provisioned, clone limit 0, next index 0,
  // and empty clone and disabled-clone maps.
  const quillmesh_conductor_api::AppRoleAssignment fresh{kCell, false, 0, 0, {}, {}};
  // Clones print in clone-id order, whatever order they were added in.
  const quillmesh_conductor_api::AppRoleAssignment cloned{
      kCell, true, 2, 3, {{CloneId{"chat.1"}, clone1}, {CloneId{"chat.0"}, clone0}}, {{CloneId{"chat.2"}, kCell}}};
  // An empty map prints as {}. The assignment's fields print in declaration order as named debug
  // fields.
  const std::string fresh_debug = "AppRoleAssignment { base_cell_id: " + cell +
                                  ", is_provisioned: false, clone_limit: 0, next_clone_index: 0, clones: {}, "
                                  "disabled_clones: {} }";
  // chat.0 appears before chat.1 here even though chat.1 was added first, which checks that the
  // clones print sorted by clone id.
  const std::string cloned_debug = "AppRoleAssignment { base_cell_id: " + cell +
                                   ", is_provisioned: true, clone_limit: 2, next_clone_index: 3, clones: "
                                   "{CloneId(\"chat.0\"): " + cell0 + ", CloneId(\"chat.1\"): " + cell1 +
                                   "}, disabled_clones: {CloneId(\"chat.2\"): " + cell + "} }";
  // A CloneCellId holds either a clone id or a cell id, and the debug form names which one it
  // holds. The clone id "chat.007" displays as chat.7 but keeps "chat.007" in its debug form, so
  // the display rebuilds the index instead of echoing the stored text.
  const quillmesh_conductor_api::CloneCellId by_clone{CloneId{"chat.007"}}, by_cell{kCell};
  check({
      {"the clone limit with a fresh role assignment",
       E(e::kAppError, "CloneLimitExceeded", {Value::number(0), e::payload(fresh)}),
       "Clone limit of 0 exceeded for app role assignment: " + fresh_debug,
       "CloneLimitExceeded(0, " + fresh_debug + ")", "none"},
      {"the clone limit with clones, some disabled",
       E(e::kAppError, "CloneLimitExceeded", {Value::number(2), e::payload(cloned)}),
       "Clone limit of 2 exceeded for app role assignment: " + cloned_debug,
       "CloneLimitExceeded(2, " + cloned_debug + ")", "none"},
      {"a clone cell named by its clone id shows the clone id's display",
       E(e::kAppError, "CloneCellNotFound", {e::payload(by_clone)}), "Could not find clone cell with id 'chat.7'",
       "CloneCellNotFound(CloneId(CloneId(\"chat.007\")))", "none"},
      {"a clone cell named by its cell id shows the cell id's display",
       E(e::kAppError, "CloneCellNotFound", {e::payload(by_cell)}),
       "Could not find clone cell with id 'Cell(" + kDna.to_text() + ", " + kAgent.to_text() + ")'",
       "CloneCellNotFound(CellId(" + cell + "))", "none"},
      {"deleting an enabled clone",
       E(e::kAppError, "CloneCellMustBeDisabledBeforeDeleting", {e::payload(by_clone)}),
       "Tried to delete a clone cell which was not already disabled: 'chat.7'",
       "CloneCellMustBeDisabledBeforeDeleting(CloneId(CloneId(\"chat.007\")))", "none"},
  });
  // The plain display of a clone cell id is that of the id it holds, also for a clone id of no
  // standard form.
  EXPECT_EQ(by_cell.display(), kCell.display());
  // A clone id with no index part displays exactly as it was given.
  EXPECT_EQ((quillmesh_conductor_api::CloneCellId{CloneId{"no-index"}}.display()), "no-index");
}

// ---------------------------------------------------------------------------------------------
// Execution and validation.

TEST(ExecutionErrors, EdgeCases) {
  // A previous-action error bundles its kind (InvalidRoot), a sequence number of 0, an action hash
  // and a display text. The cases below expect its kind as the cause and the other three values in
  // the display.
  const Error prev = E(e::kPrevActionError, "PrevActionError",
                       {E(e::kPrevActionErrorKind, "InvalidRoot"), Value::number(0), e::payload(kAction), "Dna"});
  // t1 is later than t0. Passing the later one first makes the Timestamp display read as "previous
  // >= current".
  const auto t1 = quillmesh::Timestamp{1'700'000'000'000'000};
  const auto t0 = quillmesh::Timestamp{1'600'000'000'000'000};
  // Some displays here fill in fixed maximums (4000000 and 1000, and 255 in the overflow text)
  // that never appear in the payload. Others reorder the payload or quote and escape strings in
  // the display.
  check({
      {"an entry too large names both sizes", E(e::kValidationOutcome, "EntryTooLarge", {Value::number(5000000)}),
       "The entry size 5000000 was larger than the MAX_ENTRY_SIZE 4000000", "EntryTooLarge(5000000)", "none"},
      {"a tag too large names the fixed maximum", E(e::kValidationOutcome, "TagTooLarge", {Value::number(1001)}),
       "The link tag size 1001 was larger than the MAX_TAG_SIZE 1000", "TagTooLarge(1001)", "none"},
      {"a previous-action error in context; the cause is its kind",
       E(e::kSysValidationError, "ValidationOutcome", {E(e::kValidationOutcome, "PrevActionError", {prev})}),
       "Root of source chain must be Dna - with context seq=0, action_hash=" + kAction.debug() + ", action=[Dna]",
       "ValidationOutcome(PrevActionError(PrevActionError { source: InvalidRoot, seq: 0, action_hash: " +
           kAction.debug() + ", action_display: \"Dna\" }))",
       "InvalidRoot"},
      {"host function first although it is the last value",
       E(e::kRibosomeError, "HostFnPermissions", {zome("z"), fn("f"), "get_links"}),
       "Host function get_links cannot be called from zome function f in zome z",
       "HostFnPermissions(ZomeName(\"z\"), FunctionName(\"f\"), \"get_links\")", "none"},
      {"missing record data is quoted and escaped", E(e::kAuthorityDataError, "MissingData", {"say \"hi\""}),
       "Missing record data: \"say \\\"hi\\\"\"", "MissingData(\"say \\\"hi\\\"\")", "none"},
      {"missing metadata likewise", E(e::kAuthorityDataError, "MissingMetadata", {"m"}), "Missing metadata: \"m\"",
       "MissingMetadata(\"m\")", "none"},
      {"a missing previous action never shows its hash", E(e::kPrevActionErrorKind, "MissingMeta", {e::payload(kAction)}),
       "Previous action was missing from the metadata store", "MissingMeta(" + kAction.debug() + ")", "none"},
      {"timestamps in debug form", E(e::kPrevActionErrorKind, "Timestamp", {e::payload(t1), e::payload(t0)}),
       "The previous action's timestamp is not before the current action's timestamp: " + sb::to_debug(t1) +
           " >= " + sb::to_debug(t0),
       "Timestamp(" + sb::to_debug(t1) + ", " + sb::to_debug(t0) + ")", "none"},
      {"sequence numbers", E(e::kPrevActionErrorKind, "InvalidSeq", {Value::number(5), Value::number(3)}),
       "Previous action sequence number 5 != (3 - 1)", "InvalidSeq(5, 3)", "none"},
      {"the authority data error after its prefix; the cause is itself",
       E(e::kCascadeError, "AuthorityDataError", {E(e::kAuthorityDataError, "MissingMetadata", {"m"})}),
       "Cell is an authority for is missing or incorrect: Missing metadata: \"m\"",
       "AuthorityDataError(MissingMetadata(\"m\"))", "MissingMetadata(\"m\")"},
      {"a host-function API error after its prefix",
       E(e::kInlineZomeError, "HostFnApiError", {Error::outside("HostFnApiError", "no such fn", "RibosomeError(..)")}),
       "Error during host fn call: no such fn", "HostFnApiError(RibosomeError(..))", "RibosomeError(..)"},
      {"a zome index in its text form", E(e::kZomeTypesError, "MissingZomeType", {Value::shown("4", "ZomeIndex(4)")}),
       "Missing type scope for zome id 4", "MissingZomeType(ZomeIndex(4))", "none"},
      {"the overflow text as it stands", E(e::kZomeTypesError, "ZomeIndexOverflow"),
       "There is more then the maximum of 255 Zomes in in a single DNA", "ZomeIndexOverflow", "none"},
      {"a secure primitive error shows through",
       E(e::kRibosomeError, "SecurePrimitive", {e::as_error(quillmesh::SecurePrimitiveError{})}),
       "Bad sized secure primitive.", "SecurePrimitive(BadSize)", "none"},
  });
}

// ---------------------------------------------------------------------------------------------
// State and storage.

TEST(StateErrors, EdgeCases) {
  // The source-chain case below expects this payload-less database error as its cause, shown as
  // EmptyKey.
  const Error db_empty_key = E(e::kDatabaseError, "EmptyKey");
  // A debug-only value, so no display may show it. The UnsupportedQuery case checks that the
  // filter appears only in the debug form.
  const auto filter = Value::debug_only(
      "ChainQueryFilter { sequence_range: Unbounded, entry_type: None, entry_hashes: None, action_type: None, "
      "include_entries: false, order_descending: false }");
  // The scratch cases differ only in variant, yet only the Keystore variant passes on its inner
  // error's cause. The others expect none, even when the outside error they wrap has kIo as its
  // cause.
  check({
      {"the database error of the source chain is named a workspace error",
       E(e::kSourceChainError, "DatabaseError", {db_empty_key}),
       "Workspace error: Empty keys cannot be used with SQLite", "DatabaseError(EmptyKey)", "EmptyKey"},
      {"the fixed word transparent; the join error is the cause", E(e::kDatabaseError, "FailedToJoinBlocking", {kJoin}),
       "transparent", "FailedToJoinBlocking(JoinError::Panic(Id(7)))", kJoin.debug()},
      {"a directory error never shows the I/O error", E(e::kDatabaseError, "DirectoryError", {kIo}),
       "Failure to remove directory", "DirectoryError(" + kIo.debug() + ")", kIo.debug()},
      {"a pool time-out with no recorded error",
       E(e::kDatabaseError, "DbConnectionPoolError", {E(e::kPoolError, "TimedOut")}),
       "timed out waiting for connection", "DbConnectionPoolError(TimedOut)", "none"},
      {"a pool time-out after a connection error",
       E(e::kDatabaseError, "DbConnectionPoolError", {E(e::kPoolError, "TimedOutAfter", {"database is locked"})}),
       "timed out waiting for connection: database is locked",
       "DbConnectionPoolError(TimedOutAfter(\"database is locked\"))", "none"},
      {"the hash before the sequence number", E(e::kChcError, "InvalidChain", {Value::number(7), e::payload(kAction)}),
       "Local chain is out of sync with the CHC. The CHC head has advanced beyond the first action provided in the "
       "`add_records` request. Try calling `get_record_data` from hash " +
           kAction.to_text() + " (sequence #7).",
       "InvalidChain(7, " + kAction.debug() + ")", "none"},
      {"an unsupported query never shows its filter", E(e::kSourceChainError, "UnsupportedQuery", {filter}),
       "The supplied query parameters contains filters that are mutually incompatible.\n" + std::string(13, ' ') +
           "In particular, `sequence_range` cannot currently be used with any other filter.\n" +
           std::string(13, ' ') +
           "In the future, all filters will be compatible with each other and this will not be an error.",
       "UnsupportedQuery(" + filter.debug() + ")", "none"},
      {"the keystore variant of the scratch error gives the keystore error's cause",
       E(e::kSourceChainError, "ScratchError", {E(e::kScratchError, "Keystore", {kKeystore})}), "keystore closed",
       "ScratchError(Keystore(Other(\"closed\")))", kIo.debug()},
      {"the timestamp variant has none",
       E(e::kSourceChainError, "ScratchError",
         {E(e::kScratchError, "Timestamp", {e::as_error(quillmesh::TimestampError{})})}),
       quillmesh::TimestampError{}.display(), "ScratchError(Timestamp(Overflow))", "none"},
      {"the action variant has none",
       E(e::kSourceChainError, "ScratchError",
         {E(e::kScratchError, "Action", {Error::outside("ActionError", "not a new entry", "NotNewEntry", kIo)})}),
       "not a new entry", "ScratchError(Action(NotNewEntry))", "none"},
      {"the other variant has none",
       E(e::kSourceChainError, "ScratchError",
         {E(e::kScratchError, "Other", {Error::outside("GenericError", "boom", "\"boom\"", kIo)})}),
       "Other: boom", "ScratchError(Other(\"boom\"))", "none"},
      {"the keystore error after its prefix; the cause is itself", E(e::kSourceChainError, "KeystoreError", {kKeystore}),
       "KeystoreError: keystore closed", "KeystoreError(Other(\"closed\"))", "Other(\"closed\")"},
      {"an invalid structure on a new line",
       E(e::kSourceChainError, "InvalidStructure", {E(e::kChainInvalidReason, "MalformedGenesisData")}),
       "The source chain's structure is invalid. This error is not recoverable. Detail:\nA genesis record contains "
       "incorrect data.",
       "InvalidStructure(MalformedGenesisData)", "none"},
      {"heads in debug form, the bundle head optional",
       E(e::kSourceChainError, "HeadMoved",
         {Value::list({}), Value::list({}), Value::some(e::payload(kAction)), Value::none()}),
       "Attempted to commit a bundle to the source chain, but the source chain head has moved since the bundle "
       "began. Bundle head: Some(" + kAction.debug() + "), Current head: None",
       "HeadMoved([], [], Some(" + kAction.debug() + "), None)", "none"},
      {"the serialization error after its prefix",
       E(e::kSourceChainError, "SerializationError", {e::as_error(sb::SerializedBytesError::deserialize("x"))}),
       "Serialization error: " + sb::SerializedBytesError::deserialize("x").display(),
       "SerializationError(" + sb::SerializedBytesError::deserialize("x").debug() + ")",
       sb::SerializedBytesError::deserialize("x").debug()},
      {"a cron text shows as it is", E(e::kScheduleError, "Cron", {"bad cron"}), "bad cron", "Cron(\"bad cron\")",
       "none"},
      {"the scratch lock", E(e::kSyncScratchError, "SyncScratchError"), "Scratch lock was poisoned",
       "SyncScratchError", "none"},
      {"activities out of order", E(e::kDbCacheError, "ActivityOutOfOrder", {Value::number(4), Value::number(9)}),
       "Tried to integrate activity 4 after 9 but agent activity must be in order", "ActivityOutOfOrder(4, 9)",
       "none"},
  });
}

// ---------------------------------------------------------------------------------------------
// Wrapped chains.

TEST(ErrorChains, WorkflowHoldingSourceChainHoldingDatabase) {
  // Four catalogue layers end at kIo: conductor, then workflow, then source chain, then database.
  const Error chain = E(
      e::kConductorError, "WorkflowError",
      {E(e::kWorkflowError, "SourceChainError",
         {E(e::kSourceChainError, "DatabaseError", {E(e::kDatabaseError, "DirectoryError", {kIo})})})});
  // The workflow variant's display prints the inner source-chain error in debug form after the
  // prefix, so everything below that layer appears as debug text.
  EXPECT_EQ(chain.display(), "Workflow error: SourceChainError(DatabaseError(DirectoryError(" + kIo.debug() + ")))");
  // Each layer's cause is the layer below it, down to the I/O error, which has none.
  std::vector<std::string> walked;
  // Follows cause() from the first inner layer until it returns null. The outer ConductorError is
  // therefore not in the list.
  for (const Error* c = chain.cause(); c; c = c->cause()) walked.push_back(std::string(c->type_name()));
  // Every layer's cause is the layer directly below it, ending at the outside I/O error, which has
  // no cause.
  EXPECT_EQ(walked, (std::vector<std::string>{"WorkflowError", "SourceChainError", "DatabaseError", "IoError"}));
  // The workflow error itself shows its source-chain error after a prefix.
  EXPECT_EQ(chain.cause()->display(), "Source chain error: Workspace error: Failure to remove directory");
}

// The source-chain error is shared by two chains to show that the transparent layers give the same
// display and cause however deep they are stacked.
TEST(ErrorChains, TransparentLayersHandOnTheInnermostCause) {
  // Conductor and cell → workflow → app validation → source chain → scratch → keystore → I/O.
  const Error source_chain =
      E(e::kSourceChainError, "ScratchError", {E(e::kScratchError, "Keystore", {kKeystore})});
  const Error chain = E(e::kConductorError, "SourceChainError", {source_chain});
  const Error deep = E(e::kCellError, "WorkflowError",
                       {E(e::kWorkflowError, "AppValidationError",
                          {E(e::kAppValidationError, "SourceChainError", {source_chain})})});
  // Every layer on both paths passes the display through unchanged, down to the keystore error's
  // own text.
  EXPECT_EQ(chain.display(), "keystore closed");
  EXPECT_EQ(deep.display(), "keystore closed");
  // The deep chain's cause skips all the transparent layers and lands on kKeystore's cause, which
  // is kIo.
  ASSERT_NE(deep.cause(), nullptr);
  EXPECT_EQ(deep.cause()->debug(), kIo.debug());
  EXPECT_EQ(deep.debug(), "WorkflowError(AppValidationError(SourceChainError(ScratchError(Keystore(Other(\"closed\"))))))");
}

TEST(ErrorChains, InnerCauseIsTheHeldValue) {
  const Error cell = E(e::kCellError, "RibosomeError", {kRibosome});
  const Error conductor = E(e::kConductorError, "InternalCellError", {cell});
  ASSERT_NE(conductor.cause(), nullptr);
  // Compares pointers: cause() returns the address of the error held in the first payload value,
  // not a copy of it.
  EXPECT_EQ(conductor.cause(), conductor.values()[0].error());
  EXPECT_EQ(conductor.cause()->variant_name(), "RibosomeError");
  EXPECT_EQ(conductor.cause()->cause(), nullptr);  // ZomeNotExists has no cause
  // The same value nested twice is one allocation per holder; copies share it.
  const Error copy = conductor;
  EXPECT_EQ(copy.cause(), conductor.cause());
}

}  // namespace
