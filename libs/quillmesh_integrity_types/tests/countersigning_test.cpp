// Countersigning: action bases, preflight requests, session data and the error texts.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "entry_fixtures.hpp"
#include "quillmesh_integrity_types/countersigning.hpp"
#include "quillmesh_integrity_types/countersigning_error.hpp"

using namespace fx;
using sbt::enc;
using sbt::to_hex;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;  // key hex, value hex

// This writes a fixmap header with the entry count and then each key and value hex in the given
// order. The fixmap header limits it to the small field lists used here.
std::string map_of(const Fields& fields) {
  std::string out = fixmap(static_cast<int>(fields.size()));
  for (const auto& [k, v] : fields) out += k + v;
  return out;
}
// The keys are dropped and only the values are written in order under a fixarray header, giving
// the positional form of the same record.
std::string array_of(const Fields& fields) {
  std::string out = fixarray(static_cast<int>(fields.size()));
  for (const auto& f : fields) out += f.second;
  return out;
}
// fields is taken by value, so the shared constant stays intact. Calls can be nested to change
// several values, as the all-defaults request below does.
Fields with(Fields fields, std::size_t i, std::string value) {
  fields[i].second = std::move(value);
  return fields;
}

// The value must write the given hex, and both readers must rebuild a value equal to the original
// from that hex.
template <class T>
void round_trips(const T& value, const std::string& written) {
  EXPECT_EQ(to_hex(enc(value)), written);
  EXPECT_EQ(sb::decode<T>(hex(written)).value(), value);
  EXPECT_EQ(sb::decode_buffered<T>(hex(written)).value(), value);
}

// The sample request's fields in declaration order.
const Fields kRequest = {
    {s("app_entry_hash"), bin(kEntryP, "d4")},
    {s("signing_agents"), "91" "92" + A + "9200ccc8"},
    {s("optional_signing_agents"), "91" "92" + A2 + "90"},
    {s("minimum_optional_signing_agents"), "01"},
    {s("enzymatic"), "c3"},
    {s("session_times"), "82" + s("start") + TS + s("end") + TS2},
    {s("action_base"), kCreateBaseHex},
    {s("preflight_bytes"), "c4020102"},
};

// These are the session data fields in declaration order. responses holds one pair of agent state
// and signature; optional_responses is empty.
const Fields kSessionFields = {
    {s("preflight_request"), kPreflightHex},
    {s("responses"), "91" "92" + kStateHex + SIG},
    {s("optional_responses"), "90"},
};

// This Update base has a CapGrant entry type, which writes as a unit variant map with nil.
const UpdateBase kUpdateBase{hash<ActionHash>(kActionP, "f8"), hash<EntryHash>(kEntryP, "d5"), entry_type::CapGrant{}};
const Fields kUpdateFields = {
    {s("original_action_address"), bin(kActionP, "f8")},
    {s("original_entry_address"), bin(kEntryP, "d5")},
    {s("entry_type"), "81" + s("CapGrant") + "c0"},
};
// The expected text is built from the hashes' own debug output, so it does not spell out hash
// formatting here.
const std::string kUpdateDebug = "Update(UpdateBase { original_action_address: " + dbg(kUpdateBase.original_action_address) +
                                 ", original_entry_address: " + dbg(kUpdateBase.original_entry_address) +
                                 ", entry_type: CapGrant })";

}  // namespace

// ----- action bases -----

TEST(ActionBase, WrittenForms) {
  // A Create base wraps only the fixture Create's entry type.
  round_trips(ActionBase{action_base::Create{CreateBase{kCreate.entry_type}}}, kCreateBaseHex);
  // The prefix is map of one, "Create", a one-key map, and a fixstr header aa for the 10-letter
  // key "entry_type".
  EXPECT_EQ(kCreateBaseHex.substr(0, 20), "81a643726561746581aa");
  const std::string update = "81" + s("Update") + map_of(kUpdateFields);
  round_trips(ActionBase{action_base::Update{kUpdateBase}}, update);
  // The prefix is map of one, "Update", map of three, and b7, a fixstr of 23 for
  // "original_action_address", the first field.
  EXPECT_EQ(update.substr(0, 20), "81a655706461746583b7");
  EXPECT_EQ(dbg(ActionBase{action_base::Update{kUpdateBase}}), kUpdateDebug);
  // An AgentPubKey entry type prints as a bare unit name inside CreateBase.
  EXPECT_EQ(dbg(ActionBase{action_base::Create{CreateBase{entry_type::AgentPubKey{}}}}),
            "Create(CreateBase { entry_type: AgentPubKey })");
}

TEST(ActionBase, Readers) {
  const std::string create = dbg(ActionBase{action_base::Create{CreateBase{kCreate.entry_type}}});
  const std::string update_map = map_of(kUpdateFields);
  // This holds the inner part of "`Create` or `Update`"; each case wraps it in its outer
  // backticks.
  const std::string two = "Create` or `Update";
  // Index 1 is Update and 2 is out of range. A binary "Create" key still names the variant, and
  // the unknown key "more" inside CreateBase is skipped. A lower-case or unknown name is refused.
  // A bare name and a u16 index split the two paths. Duplicate or missing UpdateBase fields and
  // short arrays are refused by both.
  run<ActionBase>({
      {"Create", kCreateBaseHex, create},
      {"Update positional", "81" + s("Update") + array_of(kUpdateFields), kUpdateDebug},
      {"Update fields reordered", "81" + s("Update") + "83" + kUpdateFields[2].first + kUpdateFields[2].second +
                                      kUpdateFields[0].first + kUpdateFields[0].second + kUpdateFields[1].first +
                                      kUpdateFields[1].second,
       kUpdateDebug},
      {"Create with a further key", "81" + s("Create") + "82" + s("entry_type") + kAppEntryType + s("more") + "91c0", create},
      {"index 1", "8101" + update_map, kUpdateDebug},
      {"index 2", "8102" + update_map, "ERR invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"binary key", "81c406437265617465" "81" + s("entry_type") + kAppEntryType, create},
      {"lower case", "81" + s("create") + "80", "ERR unknown variant `create`, expected `" + two + "`"},
      {"negative key", "81ff80", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"two entries", "82" + s("Create") + "80" + s("Update") + "80", "ERR array had incorrect length, expected 2",
       "ERR invalid value: map, expected map with a single key"},
      {"no entry", "80", "ERR array had incorrect length, expected 0",
       "ERR invalid value: map, expected map with a single key"},
      {"bare name", s("Create"), "ERR wrong msgpack marker FixStr(6)",
       "ERR invalid type: unit variant, expected newtype variant"},
      {"bare unknown name", s("Delete"), "ERR wrong msgpack marker FixStr(6)",
       "ERR unknown variant `Delete`, expected `" + two + "`"},
      {"u16 index", "81cd0001" + update_map, kUpdateDebug, "ERR invalid type: integer `1`, expected variant identifier"},
      {"UpdateBase without original_entry_address",
       "81" + s("Update") + "82" + kUpdateFields[0].first + kUpdateFields[0].second + kUpdateFields[2].first +
           kUpdateFields[2].second,
       "ERR missing field `original_entry_address`"},
      {"UpdateBase entry_type twice", "81" + s("Update") + "84" + kUpdateFields[2].first + kUpdateFields[2].second + update_map.substr(2),
       "ERR duplicate field `entry_type`"},
      {"UpdateBase of two elements", "81" + s("Update") + "92" + kUpdateFields[0].second + kUpdateFields[1].second,
       "ERR invalid length 2, expected struct UpdateBase with 3 elements"},
      {"UpdateBase of four elements", "81" + s("Update") + "94" + kUpdateFields[0].second + kUpdateFields[1].second +
                                          kUpdateFields[2].second + "c0",
       kUpdateDebug, "ERR invalid length 4, expected 3 elements in sequence"},
      {"CreateBase empty", "81" + s("Create") + "90", "ERR invalid length 0, expected struct CreateBase with 1 element"},
      {"CreateBase as a string", "81" + s("Create") + s("x"), "ERR invalid type: string \"x\", expected struct CreateBase"},
      {"CreateBase key as u16", "81" + s("Create") + "81cd0000" + kAppEntryType, create,
       "ERR invalid type: integer `0`, expected field identifier"},
  });
}

// ----- preflight requests -----

TEST(PreflightRequest, WrittenForm) {
  // The fixture hex must equal the map built from kRequest, so the field list and the golden bytes
  // cannot drift apart.
  EXPECT_EQ(kPreflightHex, map_of(kRequest));
  round_trips(kPreflight, kPreflightHex);
  EXPECT_EQ(dbg(kPreflight), kPreflightDebug);

  // Empty lists, minimum 0, not enzymatic, no bytes: 90, 90, 00, c2, c4 00.
  PreflightRequest bare = kPreflight;
  // With empty agent lists (90, 90), a minimum of 0 (00), false (c2) and zero bytes (c400), the
  // write must change only fields 1, 2, 3, 4 and 7.
  bare.signing_agents = {};
  bare.optional_signing_agents = {};
  bare.minimum_optional_signing_agents = 0;
  bare.enzymatic = false;
  bare.preflight_bytes = {};
  round_trips(bare, map_of(with(with(with(with(with(kRequest, 1, "90"), 2, "90"), 3, "00"), 4, "c2"), 7, "c400")));

  // A signing agent with roles 0 and 200; many roles and agents take the longer headers.
  EXPECT_EQ(to_hex(enc(SigningAgent{kAuthor, {Role{0}, Role{200}}})), "92" + A + "9200ccc8");
  SigningAgent many{kAuthor, std::vector<Role>(16, Role{1})};
  // Sixteen roles exceed fixarray's limit of 15, so the array16 header dc0010 is used.
  EXPECT_EQ(to_hex(enc(many)), "92" + A + "dc0010" + rep("01", 16));
  // The session window is carried as given, end before start included.
  bare.session_times = {kTs2, kTs};
  // start is kTs2 and end is kTs, reversed; the round trip neither checks nor swaps them.
  round_trips(bare.session_times, "82" + s("start") + TS2 + s("end") + TS);
  // A Role prints as a tuple-struct wrapper around its number.
  EXPECT_EQ(dbg(Role{3}), "Role(3)");
  // PreflightBytes prints as a decimal byte list.
  EXPECT_EQ(dbg(PreflightBytes{{1, 2}}), "PreflightBytes([1, 2])");
}

TEST(PreflightRequest, Readers) {
  Fields reversed(kRequest.rbegin(), kRequest.rend());
  Fields by_index;
  // The keys are single-byte positive fixints, so the hex of i names field i, for 7 down to 0.
  for (int i = 7; i >= 0; --i) by_index.push_back({to_hex({static_cast<std::uint8_t>(i)}), kRequest[static_cast<std::size_t>(i)].second});
  Fields u16_key = kRequest;
  // Field 4, enzymatic, is keyed by its index as a u16 (cd0004).
  u16_key[4].first = "cd0004";
  Fields extra = kRequest;
  // An unknown string key is inserted at position 2 with a nested value, and an integer key 8 is
  // added past the last index 0 to 7.
  extra.insert(extra.begin() + 2, {s("extra"), "81" + s("k") + "92c0c0"});
  extra.push_back({"08", "80"});
  Fields wrong_case = kRequest;
  wrong_case[4].first = s("Enzymatic");
  Fields twice = kRequest;
  twice.push_back({s("enzymatic"), "c3"});
  Fields seven(kRequest.begin(), kRequest.end() - 1);
  Fields nine = kRequest;
  // The empty key is never written because array_of uses values only; the nil makes a ninth
  // positional element.
  nine.push_back({"", "c0"});

  const std::string& ok = kPreflightDebug;
  // The minimum is a u8: 255 reads and 256 fails, as does a float. enzymatic must be a real
  // boolean. Signing agents are (agent, roles) pairs, and roles are u8 values. The times accept a
  // two-element array. preflight_bytes accepts a string or an integer array but not nil. Cases
  // with two texts split the paths.
  run<PreflightRequest>({
      {"written form", map_of(kRequest), ok},
      {"keys reversed", map_of(reversed), ok},
      {"keys 7 down to 0", map_of(by_index), ok},
      {"index as u16", map_of(u16_key), ok, "ERR invalid type: integer `4`, expected field identifier"},
      {"unknown keys skipped", "8a" + map_of(extra).substr(2), ok},
      {"key differs in case", map_of(wrong_case), "ERR missing field `enzymatic`"},
      {"empty map", "80", "ERR missing field `app_entry_hash`"},
      {"enzymatic twice", map_of(twice), "ERR duplicate field `enzymatic`"},
      {"positional", array_of(kRequest), ok},
      {"positional, seven", array_of(seven), "ERR invalid length 7, expected struct PreflightRequest with 8 elements"},
      {"positional, nine", array_of(nine), ok, "ERR invalid length 9, expected 8 elements in sequence"},
      {"string", s("x"), "ERR invalid type: string \"x\", expected struct PreflightRequest"},
      {"minimum 255", map_of(with(kRequest, 3, "ccff")),
       dbg([] { auto p = kPreflight; p.minimum_optional_signing_agents = 255; return p; }())},
      {"minimum 256", map_of(with(kRequest, 3, "cd0100")), "ERR invalid value: integer `256`, expected u8"},
      {"minimum as a float", map_of(with(kRequest, 3, "cb3ff0000000000000")),
       "ERR invalid type: floating point `1.0`, expected u8"},
      {"enzymatic as 1", map_of(with(kRequest, 4, "01")), "ERR invalid type: integer `1`, expected a boolean"},
      {"agent of one element", map_of(with(kRequest, 1, "91" "91" + A)), "ERR invalid length 1, expected a tuple of size 2"},
      {"agent as a map", map_of(with(kRequest, 1, "91" "81" + A + "90")), "ERR invalid type: map, expected a tuple of size 2"},
      {"agent of three", map_of(with(kRequest, 1, "91" "93" + A + "9200ccc8" "c0")), ok,
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"agent list nil", map_of(with(kRequest, 2, "c0")), "ERR invalid type: unit value, expected a sequence"},
      {"roles nil", map_of(with(kRequest, 1, "91" "92" + A + "c0")), "ERR invalid type: unit value, expected a sequence"},
      {"role 256", map_of(with(kRequest, 1, "91" "92" + A + "91cd0100")), "ERR invalid value: integer `256`, expected u8"},
      {"role -1", map_of(with(kRequest, 1, "91" "92" + A + "91ff")), "ERR invalid value: integer `-1`, expected u8"},
      {"times of one element", map_of(with(kRequest, 5, "91" + TS)),
       "ERR invalid length 1, expected struct CounterSigningSessionTimes with 2 elements"},
      {"times positional", map_of(with(kRequest, 5, "92" + TS + TS2)), ok},
      {"times of three", map_of(with(kRequest, 5, "93" + TS + TS2 + "00")), ok,
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"times empty map", map_of(with(kRequest, 5, "80")), "ERR missing field `start`"},
      {"times as nil", map_of(with(kRequest, 5, "c0")),
       "ERR invalid type: unit value, expected struct CounterSigningSessionTimes"},
      {"bytes as a string", map_of(with(kRequest, 7, "a20102")), ok},
      {"bytes as integers", map_of(with(kRequest, 7, "920102")), ok},
      {"bytes as nil", map_of(with(kRequest, 7, "c0")), "ERR invalid type: unit value, expected byte array"},
      {"hash of another kind", map_of(with(kRequest, 0, bin(kActionP, "d4"))),
       "ERR QuillHash error: BadPrefix(\"EntryHash\", [132, 41, 36])"},
  });
}

// ----- session data -----

TEST(CounterSigningSessionData, WrittenForm) {
  // The session fixture hex must equal the map built from its field list.
  EXPECT_EQ(kSessionHex, map_of(kSessionFields));
  // b1 is a fixstr of 17, the length of "preflight_request", the first key.
  EXPECT_EQ(kSessionHex.substr(0, 4), "83b1");
  round_trips(kSession, kSessionHex);
  EXPECT_EQ(dbg(kSession), kSessionDebug);
  // With both response lists empty, the written form has two empty arrays (90).
  const CounterSigningSessionData empty{kPreflight, {}, {}};
  // a9 and b2 rebuild the same fixstr headers, of 9 and 18, that s() gives "responses" and
  // "optional_responses".
  round_trips(empty, "83" + s("preflight_request") + kPreflightHex + "a9" + s("responses").substr(2) + "90" + "b2" +
                         s("optional_responses").substr(2) + "90");
  // A response pair: agent index 2, action_seq 7.
  EXPECT_EQ(to_hex(enc(CounterSigningResponse{kState, kSig})),
            "9283ab6167656e745f696e64657802a9636861696e5f746f70" + bin(kActionP, "f8") + "aa616374696f6e5f73657107" + SIG);
  // Unlike a capability secret, the signature prints as plain hex, here the 64 bytes 5a.
  EXPECT_EQ(dbg(PreflightResponse{kPreflight, kState, kSig}),
            "PreflightResponse { request: " + kPreflightDebug + ", agent_state: " + kStateDebug +
                ", signature: " + rep("5a", 64) + " }");
}

TEST(CounterSigningSessionData, Readers) {
  const std::string& ok = kSessionDebug;
  Fields reversed(kSessionFields.rbegin(), kSessionFields.rend());
  // Index keys arrive in the order 2, 1, 0 and must still match the right fields.
  const Fields by_index = {{"02", "90"}, {"01", kSessionFields[1].second}, {"00", kPreflightHex}};
  Fields u16_key = kSessionFields;
  // The responses field is keyed by its index as a u16 (cd0001).
  u16_key[1].first = "cd0001";
  Fields extra = kSessionFields;
  extra.push_back({s("extra"), "81" + s("k") + "80"});
  // The unknown string key and index 3, one past the last field index 2, are both skipped.
  extra.push_back({"03", "c0"});
  Fields four = kSessionFields;
  // The empty key is never written; array_of uses the nil as a fourth positional element.
  four.push_back({"", "c0"});
  // This is the agent state in positional form: agent_index 2, the chain top hash, and action_seq
  // 7.
  const std::string state_fields = "02" + bin(kActionP, "f8") + "07";

  // agent_index is a u8, so 255 reads and 256 fails; action_seq is a u32, so -1 fails. A signature
  // must be 64 bytes. Keys must be strings or unsigned integers, so -1 and 1.0 fail. Responses are
  // two-element pairs, and a three-element pair or u16 key splits the two paths.
  run<CounterSigningSessionData>({
      {"written form", kSessionHex, ok},
      {"keys reversed", map_of(reversed), ok},
      {"keys 2, 1, 0", map_of(by_index), ok},
      {"index as u16", map_of(u16_key), ok, "ERR invalid type: integer `1`, expected field identifier"},
      {"unknown keys skipped", map_of(extra), ok},
      {"no optional_responses", map_of({kSessionFields[0], kSessionFields[1]}), "ERR missing field `optional_responses`"},
      {"optional_responses nil", map_of(with(kSessionFields, 2, "c0")), "ERR invalid type: unit value, expected a sequence"},
      {"responses twice", map_of({kSessionFields[0], kSessionFields[1], kSessionFields[1], kSessionFields[2]}),
       "ERR duplicate field `responses`"},
      {"positional", array_of(kSessionFields), ok},
      {"positional, two", array_of({kSessionFields[0], kSessionFields[1]}),
       "ERR invalid length 2, expected struct CounterSigningSessionData with 3 elements"},
      {"positional, four", array_of(four), ok, "ERR invalid length 4, expected 3 elements in sequence"},
      {"empty array", "90", "ERR invalid length 0, expected struct CounterSigningSessionData with 3 elements"},
      {"empty map", "80", "ERR missing field `preflight_request`"},
      {"key -1", "81ff90", "ERR invalid type: integer `-1`, expected field identifier"},
      {"key 1.0", "81cb3ff000000000000090", "ERR invalid type: floating point `1.0`, expected field identifier"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct CounterSigningSessionData"},
      {"pair as a map", map_of(with(kSessionFields, 1, "91" "81" + kStateHex + SIG)),
       "ERR invalid type: map, expected a tuple of size 2"},
      {"pair of one", map_of(with(kSessionFields, 1, "91" "91" + kStateHex)), "ERR invalid length 1, expected a tuple of size 2"},
      {"pair of three", map_of(with(kSessionFields, 1, "91" "93" + kStateHex + SIG + "c0")), ok,
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"state positional", map_of(with(kSessionFields, 1, "91" "92" "93" + state_fields + SIG)), ok},
      {"state of two", map_of(with(kSessionFields, 1, "91" "92" "92" "00" + bin(kActionP, "f8") + SIG)),
       "ERR invalid length 2, expected struct CounterSigningAgentState with 3 elements"},
      {"agent_index 255", map_of(with(kSessionFields, 1, "91" "92" "93" "ccff" + bin(kActionP, "f8") + "07" + SIG)),
       dbg([] { auto d = kSession; d.responses[0].first.agent_index = 255; return d; }())},
      {"agent_index 256", map_of(with(kSessionFields, 1, "91" "92" "93" "cd0100" + bin(kActionP, "f8") + "07" + SIG)),
       "ERR invalid value: integer `256`, expected u8"},
      {"action_seq negative", map_of(with(kSessionFields, 1, "91" "92" "93" "02" + bin(kActionP, "f8") + "ff" + SIG)),
       "ERR invalid value: integer `-1`, expected u32"},
      {"short signature", map_of(with(kSessionFields, 1, "91" "92" + kStateHex + "c401" "00")),
       "ERR invalid value: byte array, expected 64 bytes, got 1 bytes"},
      {"state as a string", map_of(with(kSessionFields, 1, "91" "92" + s("x") + SIG)),
       "ERR invalid type: string \"x\", expected struct CounterSigningAgentState"},
  });
}

// ----- errors -----

TEST(CounterSigningError, DisplayAndDebugTexts) {
  namespace e = countersigning_error;
  // This agent with one role makes the Some payload of EnzymeMismatch; agent_dbg is its expected
  // tuple print.
  const SigningAgent agent{kAuthor, {Role{1}}};
  const std::string agent_dbg = "(" + dbg(kAuthor) + ", [Role(1)])";
  // Each error variant is paired with its user-facing display text and its debug text, with field
  // values placed in both.
  const struct {
    CounterSigningError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {e::AgentIndexOutOfBounds{}, "Agent index is out of bounds for the signing session.", "AgentIndexOutOfBounds"},
      {e::MissingResponse{}, "Attempted to build CounterSigningSessionData with an empty response vector.",
       "MissingResponse"},
      {e::CounterSigningSessionResponsesLength{3, 2},
       "The countersigning session responses (3) did not match the number of signing agents (2)",
       "CounterSigningSessionResponsesLength(3, 2)"},
      {e::CounterSigningSessionResponsesOrder{4, 1},
       "The countersigning session response with agent index 4 was found in index position 1",
       "CounterSigningSessionResponsesOrder(4, 1)"},
      {e::EnzymeMismatch{}, "The enzyme is mismatche for required signer None and optional signer None",
       "EnzymeMismatch(None, None)"},
      {e::EnzymeMismatch{agent, std::nullopt},
       "The enzyme is mismatche for required signer Some(" + agent_dbg + ") and optional signer None",
       "EnzymeMismatch(Some(" + agent_dbg + "), None)"},
      {e::NonEnzymaticOptionalSigners{}, "There are optional signers without an enzyme.", "NonEnzymaticOptionalSigners"},
      {e::AgentsLength{0}, "The signing agents list is too long or short 0", "AgentsLength(0)"},
      {e::OptionalAgentsLength{3, 1},
       "The optional signing agents list length is 1 which is less than the minimum 3 required to sign",
       "OptionalAgentsLength(3, 1)"},
      {e::MinOptionalAgents{255, 18446744073709551615u},
       "The minimum optional agents 255 is not a majority of 18446744073709551615",
       "MinOptionalAgents(255, 18446744073709551615)"},
      {e::AgentsDupes{}, "The signing agents list contains duplicates []", "AgentsDupes([])"},
      {e::AgentsDupes{{kAuthor, kAuthor}},
       "The signing agents list contains duplicates [" + dbg(kAuthor) + ", " + dbg(kAuthor) + "]",
       "AgentsDupes([" + dbg(kAuthor) + ", " + dbg(kAuthor) + "])"},
      {e::CounterSigningSessionTimes{{kTs2, kTs}},
       "The countersigning session times were not valid " + dbg(CounterSigningSessionTimes{kTs2, kTs}),
       "CounterSigningSessionTimes(" + dbg(CounterSigningSessionTimes{kTs2, kTs}) + ")"},
  };
  // Both debug() and the fixture dbg helper must give the same debug text. The display texts are
  // compared word for word, including "mismatche".
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(dbg(c.error), c.debug);
  }
}
