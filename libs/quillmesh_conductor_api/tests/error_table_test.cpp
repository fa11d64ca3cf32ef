// The error-table facility and the integrity of every table.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "quillmesh_conductor_api/error_catalogues.hpp"

namespace {

namespace e = quillmesh_conductor_api::errors;
using e::Error;
using e::Value;
using namespace e::slot;
using namespace e::row;

// ---------------------------------------------------------------------------------------------
// The row checks refuse what a table must not say.

struct BadRow {
  // The row under test, built with the same with, unit and transparent helpers that the real
  // tables use.
  e::VariantRow row;
  // Tells check_row whether the owning table has display text. The last entry passes false to test
  // the debug-only rule.
  bool has_display;
  // The exact problem text check_row must return. Several rows share a text because they break the
  // same rule in different ways.
  std::string_view problem;
};
// Each row breaks exactly one rule. For example, "{} {}" over one text slot fails because the
// second {} counts as index 1, beyond the single payload value. Declaring the rows constexpr shows
// the builders and the rows work at compile time.
constexpr BadRow kBadRows[] = {
    {with("A", {text()}, "x {1}"), true, "a placeholder beyond the payload"},
    {with("A", {text()}, "{} {}"), true, "a placeholder beyond the payload"},
    {with("A", {debug_only("Action")}, "x {}"), true, "a display placeholder for a value shown only in debug form"},
    {with("A", {list("names")}, "x {}"), true, "a display placeholder for a value shown only in debug form"},
    {with("A", {text(), text()}, "{} {1}"), true, "a format mixing {} and {N} placeholders"},
    {with("A", {text()}, "x {"), true, "an unclosed placeholder in the format"},
    {with("A", {text()}, "x } {}"), true, "a lone '}' in the format"},
    {with("A", {text()}, "{:x}"), true, "a placeholder that is neither {}, {:?}, {N} nor {N:?}"},
    {with("A", {text()}, "{}", e::Cause::Inner), true, "a cause without exactly one error payload"},
    {with("A", {error("X"), error("Y")}, "{} {}", e::Cause::Inner), true, "a cause without exactly one error payload"},
    {transparent("A", error("X"), e::Cause::Inner), true, "a transparent variant whose cause is its payload"},
    {transparent("A", shown("DnaHash"), e::Cause::None), true, "a transparent variant over a value without display"},
    {transparent("A", text()), true, "a cause without exactly one error payload"},
    {with("A", {field("a", text()), text()}, "{}"), true, "a variant mixing named and unnamed payload values"},
    {with("A", {text(), text(), text(), text(), text()}, "x"), true, "more payload slots than a row holds"},
    {unit("A", ""), true, "a variant without display text"},
    {unit("", "x"), true, "a variant without a name"},
    {unit("A", "x"), false, "a debug-only variant with a display or a cause"},
};

// check_row returns a problem string, which is empty when the row is valid. The trace shows the
// row's format so a failure points to the right row.
TEST(ErrorTable, RowChecksRefuseBadRows) {
  for (const auto& b : kBadRows) {
    SCOPED_TRACE(std::string(b.row.format));
    EXPECT_EQ(e::check_row(b.row, b.has_display), b.problem);
  }
}

// The checks run at compile time too: a table with a misplaced placeholder does not compile.
constexpr e::VariantRow kDuplicateRows[] = {unit("A", "a"), unit("A", "b")};
// check_table reports a repeated variant name even when the two rows are otherwise valid.
static_assert(e::check_table({"T", kDuplicateRows}) == "a variant name used twice");
// The index {1} with only one slot is refused while compiling.
static_assert(!e::check_row(with("A", {text()}, "{1}"), true).empty());
// This row is valid. Explicit indices may come in any order, {0:?} asks for debug form, and
// doubled braces stand for literal braces.
static_assert(e::check_row(with("A", {text(), text()}, "{1} {0:?} {{x}}"), true).empty());

// ---------------------------------------------------------------------------------------------
// Values: formats, debug shapes, causes.

constexpr e::VariantRow kDemoRows[] = {
    unit("Bare", "bare text"),
    with("Swapped", {text(), number()}, "n={1}, t={0:?} {{braces}}"),
    with("Named", {field("name", text()), field("count", number())}, "{} x{}"),
    with("Wraps", {error("Demo")}, "wrapped: {}", e::Cause::Inner),
    transparent("Through", error("Demo")),
    with("Listed", {list("names")}, "names {:?}"),
    transparent("Outer", error("Outside")),
    with("Hidden", {text()}, "nothing shown"),
};
// The table is named "Demo", so the Wraps and Through rows carry errors from this same table.
constexpr e::ErrorTable kDemo{"Demo", kDemoRows};
static_assert(e::check_table(kDemo).empty());

TEST(ErrorTable, FormatsDebugFormsAndCauses) {
  const Error bare = Error::make(kDemo, "Bare");
  EXPECT_EQ(bare.display(), "bare text");
  EXPECT_EQ(bare.debug(), "Bare");
  EXPECT_EQ(bare.cause(), nullptr);

  // {1} shows the number 7. {0:?} prints the text in debug form, quoting it and escaping the quote
  // and the newline. {{braces}} prints as {braces}.
  const Error swapped = Error::make(kDemo, "Swapped", {"a\"b\n", Value::number(7)});
  EXPECT_EQ(swapped.display(), "n=7, t=\"a\\\"b\\n\" {braces}");
  EXPECT_EQ(swapped.debug(), "Swapped(\"a\\\"b\\n\", 7)");

  // Named fields still fill {} placeholders by position. Only the debug form shows the field
  // names, in braces.
  const Error named = Error::make(kDemo, "Named", {"k", Value::number(2)});
  EXPECT_EQ(named.display(), "k x2");
  EXPECT_EQ(named.debug(), "Named { name: \"k\", count: 2 }");

  // Cause::Inner makes the wrapped payload itself the cause, while the display adds the "wrapped:
  // " prefix.
  const Error wraps = Error::make(kDemo, "Wraps", {named});
  EXPECT_EQ(wraps.display(), "wrapped: k x2");
  EXPECT_EQ(wraps.debug(), "Wraps(Named { name: \"k\", count: 2 })");
  ASSERT_NE(wraps.cause(), nullptr);
  EXPECT_EQ(wraps.cause(), wraps.values()[0].error());  // the payload itself

  // A transparent row shows its payload's display unchanged. Its cause is the payload's cause
  // (named), not the payload (wraps).
  const Error through = Error::make(kDemo, "Through", {wraps});
  EXPECT_EQ(through.display(), "wrapped: k x2");
  EXPECT_EQ(through.debug(), "Through(Wraps(Named { name: \"k\", count: 2 }))");
  ASSERT_NE(through.cause(), nullptr);
  EXPECT_EQ(through.cause()->debug(), "Named { name: \"k\", count: 2 }");  // the payload's cause

  // A list renders its items in debug form: the string quoted, the tuple in parentheses, and none
  // as None.
  const Error listed =
      Error::make(kDemo, "Listed", {Value::list({"a", Value::tuple({"b", Value::number(1)}), Value::none()})});
  EXPECT_EQ(listed.display(), "names [\"a\", (\"b\", 1), None]");

  // The text value is used by no placeholder, so only the debug form reveals it.
  const Error hidden = Error::make(kDemo, "Hidden", {"secret"});
  EXPECT_EQ(hidden.display(), "nothing shown");
  EXPECT_EQ(hidden.debug(), "Hidden(\"secret\")");
}

TEST(ErrorTable, OutsideErrorsKeepTheirTextsAndCause) {
  const Error io = Error::outside("IoError", "disk full", "Os { code: 28 }");
  // An outside error may carry its own cause. Here lib carries io, which has none.
  const Error lib = Error::outside("Outside", "write failed", "WriteFailed", io);
  EXPECT_EQ(lib.type_name(), "Outside");
  // Outside errors have a type name but an empty variant name.
  EXPECT_EQ(lib.variant_name(), "");
  // Outer passes lib straight through, so the display is lib's text and the cause is lib's cause,
  // io.
  const Error outer = Error::make(kDemo, "Outer", {lib});
  EXPECT_EQ(outer.display(), "write failed");
  EXPECT_EQ(outer.debug(), "Outer(WriteFailed)");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->debug(), "Os { code: 28 }");
  EXPECT_EQ(outer.cause()->cause(), nullptr);

  struct WithSource {
    std::string display() const { return "shown"; }
    std::string debug() const { return "Dbg"; }
    std::optional<std::string> source() const { return "underneath"; }
  };
  // Adapts any object that has display, debug and source. A present source becomes a cause whose
  // display is that text and whose debug form is the quoted text.
  const Error adapted = Error::outside("X", WithSource{});
  EXPECT_EQ(adapted.display(), "shown");
  ASSERT_NE(adapted.cause(), nullptr);
  EXPECT_EQ(adapted.cause()->display(), "underneath");
  EXPECT_EQ(adapted.cause()->debug(), "\"underneath\"");
}

TEST(ErrorTable, MakeRefusesValuesThatDoNotFit) {
  // make refuses a variant name the table lacks, a wrong number of values, a value of the wrong
  // kind, an error from the wrong table, and a non-list in a list slot.
  EXPECT_THROW(Error::make(kDemo, "Nope"), std::invalid_argument);
  EXPECT_THROW(Error::make(kDemo, "Swapped", {"only one"}), std::invalid_argument);
  EXPECT_THROW(Error::make(kDemo, "Swapped", {Value::number(1), Value::number(2)}), std::invalid_argument);
  EXPECT_THROW(Error::make(kDemo, "Wraps", {Error::outside("Other", "x", "X")}), std::invalid_argument);
  EXPECT_THROW(Error::make(kDemo, "Listed", {"not a list"}), std::invalid_argument);
  try {
    // A plain string where a hash slot is expected. The error message names the table, the
    // variant, the zero-based value index and the expected type.
    Error::make(e::kDnaError, "DnaMissing", {"uhC0k"});
    FAIL();
  } catch (const std::invalid_argument& x) {
    EXPECT_STREQ(x.what(), "DnaError::DnaMissing: payload value 0 is not a DnaHash");
  }
}

// ---------------------------------------------------------------------------------------------
// Integrity of the catalogues.

struct Expected {
  const e::ErrorTable* table;
  std::size_t variants;
  std::string_view first, last;
};
// One entry per catalogue, giving the expected number of variants and the first and last variant
// names, so an added, removed or reordered variant at either end shows up.
const Expected kExpected[] = {
    // Conductor, interface, cell and workflow.
    {&e::kConductorError, 39, "InternalCellError", "Other"},
    {&e::kConductorConfigError, 3, "ConfigMissing", "IoError"},
    {&e::kConductorApiError, 25, "DnaMissing", "Other"},
    {&e::kSerializationError, 2, "Bytes", "Uuid"},
    {&e::kInterfaceError, 11, "SerializedBytes", "PortError"},
    {&e::kCellError, 29, "DatabaseError", "OtherError"},
    {&e::kWorkflowError, 31, "GenesisFailure", "Other"},
    {&e::kAppValidationError, 10, "CascadeError", "ZomeIndex"},
    {&e::kEntryDefStoreError, 6, "DnaError", "JoinError"},
    {&e::kSignalRecvError, 3, "Closed", "Empty"},
    {&e::kDpkiServiceError, 1, "ZomeCallFailed", "ZomeCallFailed"},
    {&e::kNetworkReadiness, 3, "Joined", "Joining"},
    {&e::kPendingJoinReason, 3, "Initial", "Failed"},
    {&e::kAppInterfaceId, 1, "AppInterfaceId", "AppInterfaceId"},
    {&e::kInitCallbackResult, 3, "Pass", "UnresolvedDependencies"},
    {&e::kSignal, 2, "App", "System"},
    {&e::kSignalSendError, 1, "SendError", "SendError"},
    // App bundle, DNA, app and network.
    {&e::kAppBundleError, 5, "CellResolutionFailure", "FfsIoError"},
    {&e::kAppManifestError, 3, "MissingField", "SerializationError"},
    {&e::kDnaError, 16, "EmptyZome", "DanglingZomeDependency"},
    {&e::kAppError, 8, "CloneLimitExceeded", "DuplicateRoleNames"},
    {&e::kQuillmeshP2pError, 8, "ActorError", "ChcError"},
    {&e::kKestrelP2pError, 11, "ActorError", "Other"},
    // Execution and validation.
    {&e::kRibosomeError, 21, "DnaError", "ModuleDeserializeError"},
    {&e::kInlineZomeError, 4, "NoSuchCallback", "TestError"},
    {&e::kZomeTypesError, 5, "ZomeIndexOverflow", "MissingZomeType"},
    {&e::kSysValidationError, 11, "CascadeError", "NonEntryAction"},
    {&e::kValidationOutcome, 21, "Counterfeit", "ZomeIndex"},
    {&e::kPrevActionError, 1, "PrevActionError", "PrevActionError"},
    {&e::kPrevActionErrorKind, 9, "HashMismatch", "InvalidSuccessor"},
    {&e::kCascadeError, 15, "DatabaseError", "SyncScratchError"},
    {&e::kAuthorityDataError, 4, "WrongActionError", "MissingMetadata"},
    // State and storage.
    {&e::kSourceChainError, 31, "ChainEmpty", "Other"},
    {&e::kScratchError, 4, "Timestamp", "Other"},
    {&e::kChainInvalidReason, 4, "GenesisDataMissing", "MissingData"},
    {&e::kStateMutationError, 9, "Sql", "AuthorsMustMatch"},
    {&e::kScheduleError, 2, "Cron", "Timestamp"},
    {&e::kStateQueryError, 9, "Sql", "SyncScratchError"},
    {&e::kWorkspaceError, 4, "DatabaseError", "StateMutationError"},
    {&e::kSyncScratchError, 1, "SyncScratchError", "SyncScratchError"},
    {&e::kDatabaseError, 17, "EnvironmentDoubleInitialized", "Timeout"},
    {&e::kPoolError, 2, "TimedOut", "TimedOutAfter"},
    {&e::kDbCacheError, 2, "ActivityOutOfOrder", "DatabaseError"},
    {&e::kRecordGroupError, 3, "MissingEntry", "Empty"},
    {&e::kChcError, 8, "SerializationError", "Other"},
};

// The count must equal all_tables(). Each entry must also be found by its own name and resolve to
// the same table object.
TEST(ErrorCatalogues, VariantCountsAndOrder) {
  ASSERT_EQ(std::size(kExpected), e::all_tables().size());
  for (const auto& x : kExpected) {
    SCOPED_TRACE(std::string(x.table->name));
    EXPECT_EQ(x.table->rows.size(), x.variants);
    EXPECT_EQ(x.table->rows.front().name, x.first);
    EXPECT_EQ(x.table->rows.back().name, x.last);
    EXPECT_EQ(e::find_table(x.table->name), x.table);
  }
}

// Checks every table by itself, then checks how tables refer to each other through their error
// slots.
TEST(ErrorCatalogues, EveryTableIsSound) {
  std::set<std::string_view> names;
  for (const e::ErrorTable* t : e::all_tables()) {
    SCOPED_TRACE(std::string(t->name));
    EXPECT_EQ(e::check_table(*t), "");  // unique variant names, placeholders within the payload
    EXPECT_TRUE(names.insert(t->name).second) << "table name used twice";
  }
  // Building a set and comparing sizes detects any outside type listed twice.
  const std::set<std::string_view> outside(e::outside_types().begin(), e::outside_types().end());
  EXPECT_EQ(outside.size(), e::outside_types().size());
  for (std::string_view o : outside) EXPECT_FALSE(names.contains(o)) << o << " is both a table and outside";

  std::set<std::string_view> used;
  for (const e::ErrorTable* t : e::all_tables()) {
    for (const e::VariantRow& r : t->rows) {
      SCOPED_TRACE(std::string(t->name) + "::" + std::string(r.name));
      // A display placeholder (or a transparent row) never asks a debug-only table for a display.
      std::set<std::size_t> displayed;
      // A transparent row always displays its only payload, index 0. Other rows collect the
      // indices of placeholders that are not in debug form.
      if (r.transparent) displayed.insert(0);
      else
        e::walk_format(r.format, [](std::string_view) {}, [&](std::size_t i, bool debug) {
          if (!debug) displayed.insert(i);
        });
      for (std::size_t i = 0; i < r.slot_count; ++i) {
        const e::Slot& s = r.slots[i];
        // Only error slots name another type. Text, number, list and debug-only slots are skipped.
        if (s.kind != e::SlotKind::Error) continue;
        used.insert(s.type);
        const e::ErrorTable* inner = e::find_table(s.type);
        EXPECT_TRUE(inner || outside.contains(s.type)) << "unknown payload type " << s.type;
        // An error payload that is shown in display form must come from a table that has display
        // text.
        if (inner && displayed.contains(i)) {
          EXPECT_TRUE(inner->has_display) << s.type << " has no display";
        }
      }
    }
  }
  // Every outside type must be carried by at least one slot somewhere, or its listing would serve
  // no purpose.
  for (std::string_view o : outside) EXPECT_TRUE(used.contains(o)) << o << " is listed but never carried";
}

}  // namespace
