#pragma once
// One DHT op of each kind with its wire form (hex) and its debug text, shared by the op tests and
// the state-dump tests.

#include <string>
#include <string_view>

#include "../../quillmesh_integrity_types/tests/entry_fixtures.hpp"

namespace fx {
namespace {

const std::string kSigDebug = rep("5a", 64);
const std::string kCreateAction = fixmap(8) + s("type") + s("Create") + kCreateEntries;
const std::string kDnaAction = fixmap(4) + s("type") + s("Dna") + kDnaEntries;
const std::string kNA = "81" + s("NA") + "c0";
const std::string kPresentApp = "81" + s("Present") + entry_hex("App", "c40301abff");
const std::string kAppDebug = "App(AppEntryBytes(0x01abff))";

// One op: its name, then its payload array of `n` elements.
inline std::string op_hex(std::string_view name, int n, const std::string& elements) {
  return "81" + s(name) + fixarray(n) + elements;
}

struct OpSample {
  std::string hex;
  std::string debug;
};
// One op of each kind, in variant order.
const OpSample kOpSamples[] = {
    {op_hex("StoreRecord", 3, SIG + kCreateAction + kNA),
     "StoreRecord(" + kSigDebug + ", " + dbg(Action::of(kCreate)) + ", NA)"},
    {op_hex("StoreEntry", 3, SIG + "81" + s("Create") + fixmap(7) + kCreateEntries + entry_hex("App", "c40301abff")),
     "StoreEntry(" + kSigDebug + ", Create(" + dbg(kCreate) + "), " + kAppDebug + ")"},
    {op_hex("RegisterAgentActivity", 2, SIG + kDnaAction),
     "RegisterAgentActivity(" + kSigDebug + ", " + dbg(Action::of(kDna)) + ")"},
    {op_hex("RegisterUpdatedContent", 3, SIG + fixmap(9) + kUpdateEntries + kPresentApp),
     "RegisterUpdatedContent(" + kSigDebug + ", " + dbg(kUpdate) + ", Present(" + kAppDebug + "))"},
    {op_hex("RegisterUpdatedRecord", 3, SIG + fixmap(9) + kUpdateEntries + "81" + s("Hidden") + "c0"),
     "RegisterUpdatedRecord(" + kSigDebug + ", " + dbg(kUpdate) + ", Hidden)"},
    {op_hex("RegisterDeletedBy", 2, SIG + fixmap(7) + kDeleteEntries),
     "RegisterDeletedBy(" + kSigDebug + ", " + dbg(kDelete) + ")"},
    {op_hex("RegisterDeletedEntryAction", 2, SIG + fixarray(7) + kDeleteElements),
     "RegisterDeletedEntryAction(" + kSigDebug + ", " + dbg(kDelete) + ")"},
    {op_hex("RegisterAddLink", 2, SIG + fixmap(10) + kCreateLinkEntries),
     "RegisterAddLink(" + kSigDebug + ", " + dbg(kCreateLink) + ")"},
    {op_hex("RegisterRemoveLink", 2, SIG + fixmap(6) + kDeleteLinkEntries),
     "RegisterRemoveLink(" + kSigDebug + ", " + dbg(kDeleteLink) + ")"},
};

}  // namespace
}  // namespace fx
