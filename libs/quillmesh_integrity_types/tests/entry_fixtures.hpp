/*
 * Builds sample capability, countersigning and entry values once, each paired with its expected
 * hex written form and, where tests print it, its expected debug text, so encoding, decoding and
 * printing are all checked against the same constants. The constants build on one another: the
 * claim and grant feed the entry samples, the preflight request and agent state feed the session,
 * and the session feeds the CounterSign entry. entry_samples gathers the five Entry kinds with
 * their tag name, payload hex and debug text, and entry_hex wraps any payload in the tag-first
 * two-key map.
 */
#pragma once
// Sample secrets, claims, grants, countersigning values and entries with their written forms
// as hex, shared by the capability, countersigning, entry and record tests.

#include <string>

#include "action_fixtures.hpp"
#include "quillmesh_integrity_types/entry.hpp"

namespace fx {
namespace {

// Expected debug text for any CapSecret here; the claim, grant and session texts embed it where
// the secret sits, so the secret bytes themselves never appear in those expected strings.
const std::string kRedacted = "CapSecret(<redacted>)";

// 64 bytes counting up from `first`.
inline CapSecret secret(std::uint8_t first) {
  CapSecret out;
  // The cast wraps past 255, so a large first byte counts on from 0; with 0x40 the bytes run from
  // 0x40 to 0x7f.
  for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = static_cast<std::uint8_t>(first + i);
  return out;
}
// Hex of the 64 bytes alone, with no binary header; SECRET adds "c440", a bin8 marker with length
// 64.
inline std::string secret_raw(std::uint8_t first) {
  const CapSecret v = secret(first);
  return sbt::to_hex(sb::Bytes(v.bytes.begin(), v.bytes.end()));
}
const CapSecret kSecret = secret(0x40);
const std::string SECRET = "c440" + secret_raw(0x40);

// The value and its hex are made by hash and bin from the same prefix and suffix, so kAgent2 and
// A2 agree by construction.
const AgentPubKey kAgent2 = hash<AgentPubKey>(kAgentP, "b1");
const std::string A2 = bin(kAgentP, "b1");
inline std::string dbg(const auto& v) { return sb::to_debug(v); }

// ----- capabilities -----

const CapClaim kClaim{"t", kAuthor, kSecret};
// Field entries in declared order without a map header, so kClaimHex only needs "83" for a
// three-key map.
const std::string kClaimEntries = s("tag") + s("t") + s("grantor") + A + s("secret") + SECRET;
const std::string kClaimHex = "83" + kClaimEntries;
const std::string kClaimDebug = "CapClaim { tag: \"t\", grantor: " + dbg(kAuthor) + ", secret: " + kRedacted + " }";

// Builds a Listed grant from plain (zome, function) name pairs, wrapping each in its name newtype
// before inserting it into functions.
inline GrantedFunctions listed(std::initializer_list<std::pair<const char*, const char*>> fns) {
  granted_functions::Listed l;
  for (const auto& [z, f] : fns) l.functions.insert({ZomeName{z}, FunctionName{f}});
  return l;
}

// Assigned to two agents (given out of order), one function.
const ZomeCallCapGrant kGrant{"g", cap_access::Assigned{kSecret, {kAgent2, kAuthor}}, listed({{"z", "f"}})};
// kGrant lists kAgent2 first, yet the assignees are written kAuthor first, so the written order
// comes from the assignees collection, not from construction; the debug text shows the same order.
const std::string kAssignedHex =
    "81" + s("Assigned") + "82" + s("secret") + SECRET + s("assignees") + "92" + A + A2;
// Listed holds a one-element array, and each element is a two-element array of zome name and
// function name.
const std::string kListedZF = "81" + s("Listed") + "91" + "92" + s("z") + s("f");
const std::string kGrantHex = "83" + s("tag") + s("g") + s("access") + kAssignedHex + s("functions") + kListedZF;
const std::string kGrantDebug = "ZomeCallCapGrant { tag: \"g\", access: Assigned { secret: " + kRedacted +
                                       ", assignees: {" + dbg(kAuthor) + ", " + dbg(kAgent2) +
                                       "} }, functions: Listed({(ZomeName(\"z\"), FunctionName(\"f\"))}) }";

// ----- countersigning -----

const Timestamp kTs2{kTs.micros + 1};
const std::string TS2 = "cf0005f6e3c54c9138";

// The request covers several encodings at once: a signing agent with roles 0 and 200, where 200
// needs the "ccc8" uint8 form; an optional agent with no roles, written as an empty array "90";
// and two bytes of preflight data.
const PreflightRequest kPreflight{
    kEntry,
    {{kAuthor, {Role{0}, Role{200}}}},
    {{kAgent2, {}}},
    1,
    true,
    {kTs, kTs2},
    action_base::Create{CreateBase{kCreate.entry_type}},
    PreflightBytes{{1, 2}},
};
const std::string kCreateBaseHex = "81" + s("Create") + "81" + s("entry_type") + kAppEntryType;
// Eight keys in declared field order; each agent with its roles is a two-element array, and
// preflight_bytes ends as a bin8 of length 2.
const std::string kPreflightHex =
    "88" + s("app_entry_hash") + bin(kEntryP, "d4") + s("signing_agents") + "91" "92" + A + "9200ccc8" +
    s("optional_signing_agents") + "91" "92" + A2 + "90" + s("minimum_optional_signing_agents") + "01" +
    s("enzymatic") + "c3" + s("session_times") + "82" + s("start") + TS + s("end") + TS2 + s("action_base") +
    kCreateBaseHex + s("preflight_bytes") + "c4020102";
const std::string kTimesDebug = "CounterSigningSessionTimes { start: " + dbg(kTs) + ", end: " + dbg(kTs2) + " }";
const std::string kPreflightDebug =
    "PreflightRequest { app_entry_hash: " + dbg(kEntry) + ", signing_agents: [(" + dbg(kAuthor) +
    ", [Role(0), Role(200)])], optional_signing_agents: [(" + dbg(kAgent2) +
    ", [])], minimum_optional_signing_agents: 1, enzymatic: true, session_times: " + kTimesDebug +
    ", action_base: Create(CreateBase { entry_type: " + dbg(kCreate.entry_type) +
    " }), preflight_bytes: PreflightBytes([1, 2]) }";

// Every byte is 0x5a, so SIG is a bin8 header for 64 bytes followed by 64 repeats of 5a, and the
// debug text is the same repeats without a header.
const quillmesh::Signature kSig = [] {
  quillmesh::Signature out;
  out.bytes.fill(0x5a);
  return out;
}();
const std::string SIG = "c440" + rep("5a", 64);

const CounterSigningAgentState kState{2, hash<ActionHash>(kActionP, "f8"), 7};
const std::string kStateHex =
    "83" + s("agent_index") + "02" + s("chain_top") + bin(kActionP, "f8") + s("action_seq") + "07";
const std::string kStateDebug =
    "CounterSigningAgentState { agent_index: 2, chain_top: " + dbg(kState.chain_top) + ", action_seq: 7 }";

// One required response and no optional ones, so optional_responses is written as an empty array
// "90" and prints as [].
const CounterSigningSessionData kSession{kPreflight, {{kState, kSig}}, {}};
const std::string kSessionHex = "83" + s("preflight_request") + kPreflightHex + s("responses") + "91" "92" +
                                       kStateHex + SIG + s("optional_responses") + "90";
const std::string kSessionDebug = "CounterSigningSessionData { preflight_request: " + kPreflightDebug +
                                         ", responses: [(" + kStateDebug + ", " + rep("5a", 64) +
                                         ")], optional_responses: [] }";

// ----- entries -----

const AppEntryBytes kAppBytes{sb::SerializedBytes{{0x01, 0xab, 0xff}}};
inline std::string entry_hex(std::string_view variant, const std::string& payload) {
  return "82" + s("entry_type") + s(variant) + s("entry") + payload;
}
// Each call wraps a fresh copy of kSession in its own shared_ptr, so two calls give entries with
// distinct pointers but equal contents.
inline Entry counter_sign() {
  entry::CounterSign c;
  c.session_data = std::make_shared<CounterSigningSessionData>(kSession);
  c.bytes = kAppBytes;
  return c;
}

// One entry plus what is needed to check it: the tag name, the payload hex that goes under the
// "entry" key and the expected debug text.
struct EntrySample {
  Entry entry;
  std::string variant;
  std::string payload;  // hex of the value of "entry"
  std::string debug;
};
// Built on first call into a function-local static, so every caller gets the same vector; the
// samples follow the order of the names in entry_test's unknown-variant message.
inline const std::vector<EntrySample>& entry_samples() {
  static const std::vector<EntrySample> all = {
      {entry::Agent{kAuthor}, "Agent", A, "Agent(" + dbg(kAuthor) + ")"},
      {entry::App{kAppBytes}, "App", "c40301abff", "App(AppEntryBytes(0x01abff))"},
      {counter_sign(), "CounterSign", "92" + kSessionHex + "c40301abff",
       "CounterSign(" + kSessionDebug + ", AppEntryBytes(0x01abff))"},
      {entry::CapClaim{kClaim}, "CapClaim", kClaimHex, "CapClaim(" + kClaimDebug + ")"},
      {entry::CapGrant{kGrant}, "CapGrant", kGrantHex, "CapGrant(" + kGrantDebug + ")"},
  };
  return all;
}

}  // namespace
}  // namespace fx
