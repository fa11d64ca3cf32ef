// Entries of every kind: the written form, the tag and payload in either order, both paths.
#include <gtest/gtest.h>

#include <optional>

#include "entry_fixtures.hpp"
#include "quillmesh_integrity_types/entry.hpp"

using namespace fx;
using sbt::enc;
using sbt::to_hex;

namespace {

// The five Entry variant names in index order; index 1 is App, which the tag-by-index cases rely
// on.
const std::string kVariants = "one of `Agent`, `App`, `CounterSign`, `CapClaim`, `CapGrant`";
// Tail of the error for input that is neither a map nor an array of the right length.
const std::string kNotEntry = ", expected adjacently tagged enum Entry";
// The App payload: a bin8 of three bytes, the written form of kAppBytes.
const std::string APP = "c40301abff";
const std::string kAppDebug = "App(AppEntryBytes(0x01abff))";

// Same two keys as entry_hex but with the payload key first, so the reader meets the payload
// before it knows which variant it belongs to.
std::string payload_first(std::string_view variant, const std::string& payload) {
  return "82" + s("entry") + payload + s("entry_type") + s(variant);
}

}  // namespace

// Checks each sample's written form and debug text, then reads three inputs (tag first, payload
// first and the positional [tag, payload] array) on both paths. Each read must give the same
// entry, and the direct result must write back tag first.
TEST(Entry, EveryKindWrittenAndReadBack) {
  for (const auto& e : entry_samples()) {
    const std::string written = entry_hex(e.variant, e.payload);
    EXPECT_EQ(to_hex(enc(e.entry)), written) << e.variant;
    EXPECT_EQ(dbg(e.entry), e.debug) << e.variant;
    // Tag first or payload first, direct or buffered: the same entry, written back tag first.
    for (const auto& in : {written, payload_first(e.variant, e.payload), "92" + s(e.variant) + e.payload}) {
      auto d = sb::decode<Entry>(hex(in));
      // ASSERT returns from the test on a failed read, so *d is never used while empty.
      ASSERT_TRUE(d) << e.variant << ": " << d.error().text;
      EXPECT_EQ(*d, e.entry) << e.variant;
      EXPECT_EQ(to_hex(enc(*d)), written) << e.variant;
      auto b = sb::decode_buffered<Entry>(hex(in));
      ASSERT_TRUE(b) << e.variant << ": " << b.error().text;
      EXPECT_EQ(*b, e.entry) << e.variant;
    }
  }
  // Copies share the session data but compare by its contents.
  const Entry a = counter_sign(), b = counter_sign();
  EXPECT_EQ(a, b);
}

// The map form is matched by key name: tag and payload may come in any order, the tag by name,
// index or binary, and unknown keys are skipped together with their whole values. Absent or
// repeated keys fail by name, while integer or nil keys fail on type.
TEST(Entry, TagAndPayloadRules) {
  const std::string agent = "Agent(" + dbg(kAuthor) + ")";
  // "payload error comes before a later duplicate": the payload is read when its key is met, so
  // its type error is raised before the second entry key is seen. "too deep": the nested(1100)
  // value under the ignored key x still counts toward the depth limit.
  run<Entry>({
      {"tag first", entry_hex("App", APP), kAppDebug},
      {"payload first", payload_first("App", APP), kAppDebug},
      {"tag by index", "82" + s("entry_type") + "01" + s("entry") + APP, kAppDebug},
      {"tag by index, payload first", "82" + s("entry") + APP + s("entry_type") + "01", kAppDebug},
      {"index 5", "82" + s("entry_type") + "05" + s("entry") + APP,
       "ERR invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"index as u16", "82" + s("entry_type") + "cd0001" + s("entry") + APP, kAppDebug,
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"index as u64", "82" + s("entry_type") + "cf0000000000000001" + s("entry") + APP, kAppDebug},
      {"signed index", "82" + s("entry_type") + "d001" + s("entry") + APP,
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"tag as binary", "82" + s("entry_type") + "c403417070" + s("entry") + APP, kAppDebug},
      {"keys as binary", "82c40a656e7472795f74797065" + s("App") + "c405656e747279" + APP, kAppDebug},
      {"other keys skipped", "85" + s("x") + "01" + s("entry_type") + s("Agent") + s("y") + "90" + s("entry") + A +
                                 s("z") + "c0",
       agent},
      {"other key holding a map", "83" + s("x") + "81a17991c0" + s("entry") + A + s("entry_type") + s("Agent"), agent},
      {"no payload", "81" + s("entry_type") + s("App"), "ERR missing field `entry`"},
      {"no tag", "81" + s("entry") + APP, "ERR missing field `entry_type`"},
      {"empty map", "80", "ERR missing field `entry_type`"},
      {"only other keys", "81" + s("x") + "00", "ERR missing field `entry_type`"},
      {"tag twice", "83" + s("entry_type") + s("App") + s("entry_type") + s("App") + s("entry") + APP,
       "ERR duplicate field `entry_type`"},
      {"payload twice", "83" + s("entry_type") + s("App") + s("entry") + APP + s("entry") + APP,
       "ERR duplicate field `entry`"},
      {"payload twice before the tag", "83" + s("entry") + APP + s("entry") + APP + s("entry_type") + s("App"),
       "ERR duplicate field `entry`"},
      {"tag again after both", "83" + s("entry") + APP + s("entry_type") + s("App") + s("entry_type") + s("App"),
       "ERR duplicate field `entry_type`"},
      {"integer keys", "82" "00" + s("App") + "01" + APP,
       "ERR invalid type: integer `0`, expected \"entry_type\", \"entry\", or other ignored fields"},
      {"nil key", "81c0c0", "ERR invalid type: unit value, expected \"entry_type\", \"entry\", or other ignored fields"},
      {"name of an entry type", "82" + s("entry_type") + s("AgentPubKey") + s("entry") + A,
       "ERR unknown variant `AgentPubKey`, expected " + kVariants},
      {"tag not UTF-8", "82" + s("entry_type") + "a2ff41" + s("entry") + APP,
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xef\xbf\xbd" "A`, expected " + kVariants},
      {"payload error comes before a later duplicate", "83" + s("entry_type") + s("App") + s("entry") + "05" + s("entry") + APP,
       "ERR invalid type: integer `5`, expected byte array"},
      {"bare name", s("App"), "ERR invalid type: string \"App\"" + kNotEntry},
      {"nil", "c0", "ERR invalid type: unit value" + kNotEntry},
      {"reserved marker", "c1", "ERR wrong msgpack marker Reserved"},
      {"reserved marker as payload", "82" + s("entry_type") + s("App") + s("entry") + "c1", "ERR wrong msgpack marker Reserved"},
      {"too deep", "82" + s("x") + nested(1100) + s("entry_type") + s("App"), "ERR depth limit exceeded"},
  });
}

// [tag, payload]: the tag is read first, so a lone tag that names no variant fails on the tag;
// only a lone good tag is a short array.
TEST(Entry, PositionalFormReadsTheTagFirst) {
  const std::string index5 = "ERR invalid value: integer `5`, expected variant index 0 <= i < 5";
  const std::string unknown = "ERR unknown variant `Foo`, expected " + kVariants;
  // Buffered-only error for a three-element array, raised after the tag and payload have been
  // read.
  const std::string three = "ERR invalid length 3, expected 2 elements in sequence";
  // "16-bit index alone" parts the paths: the stream accepts cd0001 as index 1 and then finds only
  // one element, while the buffered reader refuses the 16-bit integer before it counts elements.
  run<Entry>({
      {"claim", "92" + s("CapClaim") + kClaimHex, "CapClaim(" + kClaimDebug + ")"},
      {"tag by index", "92" "01" + APP, kAppDebug},
      {"empty", "90", "ERR invalid length 0" + kNotEntry},
      {"good tag alone", "91" + s("App"), "ERR invalid length 1" + kNotEntry},
      {"good index alone", "9100", "ERR invalid length 1" + kNotEntry},
      {"index 5 alone", "9105", index5},
      {"unknown name alone", "91" + s("Foo"), unknown},
      {"name of an entry type alone", "91" + s("AgentPubKey"),
       "ERR unknown variant `AgentPubKey`, expected " + kVariants},
      {"nil tag alone", "91c0", "ERR invalid type: unit value, expected variant identifier"},
      {"signed index alone", "91d001", "ERR invalid type: integer `1`, expected variant identifier"},
      {"array as tag alone", "9190", "ERR invalid type: sequence, expected variant identifier"},
      {"16-bit index alone", "91cd0001", "ERR invalid length 1" + kNotEntry,
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"tag not UTF-8 alone", "91a2ff41",
       "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0",
       "ERR unknown variant `\xef\xbf\xbd" "A`, expected " + kVariants},
      {"index 5 with payload", "92" "05" + APP, index5},
      {"unknown name with payload", "92" + s("Foo") + APP, unknown},
      {"bad payload", "92" + s("App") + "05", "ERR invalid type: integer `5`, expected byte array"},
      // Surplus elements: stepped over from the stream, refused buffered once the payload is read.
      {"three", "93" + s("App") + APP + "c0", kAppDebug, three},
      {"three, unknown name", "93" + s("Foo") + APP + "c0", unknown},
      {"three, bad payload", "93" + s("App") + "05c0", "ERR invalid type: integer `5`, expected byte array"},
  });
}

// Each variant checks its own payload: App bytes come from a binary, an integer array or a string;
// Agent checks its hash prefix; CounterSign must be a two-element array of session data and app
// bytes.
TEST(Entry, PayloadRules) {
  // The correct CounterSign payload: [session data, app bytes].
  const std::string session = "92" + kSessionHex + APP;
  const std::string cs = "CounterSign(" + kSessionDebug + ", AppEntryBytes(0x01abff))";
  const std::string cs_len = "ERR invalid length 1, expected tuple variant Entry::CounterSign with 2 elements";
  const std::string cs_type = "ERR invalid type: map, expected tuple variant Entry::CounterSign";
  // "app bytes as a string": the fixstr a3616263 is read as its raw bytes 61 62 63. For a grant
  // with bare unit names, tag first the stream refuses the twelve-character Unrestricted string,
  // while payload first the entry reads as buffered does and accepts it.
  run<Entry>({
      {"app bytes as integers", entry_hex("App", "93010203"), "App(AppEntryBytes(0x010203))"},
      {"app bytes as a string", entry_hex("App", "a3616263"), "App(AppEntryBytes(0x616263))"},
      {"app bytes nil", entry_hex("App", "c0"), "ERR invalid type: unit value, expected byte array"},
      {"app bytes as a map", payload_first("App", "80"), "ERR invalid type: map, expected byte array"},
      {"agent of another hash kind", entry_hex("Agent", bin(kEntryP, "d4")),
       "ERR QuillHash error: BadPrefix(\"AgentPubKey\", [132, 33, 36])"},
      {"countersigned", entry_hex("CounterSign", session), cs},
      {"countersigned, one element", entry_hex("CounterSign", "91" + kSessionHex), cs_len},
      {"countersigned, one element, payload first", payload_first("CounterSign", "91" + kSessionHex), cs_len},
      {"countersigned, empty", entry_hex("CounterSign", "90"),
       "ERR invalid length 0, expected tuple variant Entry::CounterSign with 2 elements"},
      {"countersigned as a map", entry_hex("CounterSign", "81" + s("a") + "00"), cs_type},
      {"countersigned as a map, payload first", payload_first("CounterSign", "81" + s("a") + "00"), cs_type},
      {"countersigned, three elements", entry_hex("CounterSign", "93" + kSessionHex + APP + "c0"), cs,
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"countersigned, three elements, payload first", payload_first("CounterSign", "93" + kSessionHex + APP + "c0"),
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"claim without secret", entry_hex("CapClaim", "82" + s("tag") + s("t") + s("grantor") + A),
       "ERR missing field `secret`"},
      {"grant positional", entry_hex("CapGrant", "93" + s("g") + kAssignedHex + kListedZF), "CapGrant(" + kGrantDebug + ")"},
      {"grant with a bare unit variant, payload first",
       payload_first("CapGrant", "83" + s("tag") + s("g") + s("access") + s("Unrestricted") + s("functions") + s("All")),
       "CapGrant(ZomeCallCapGrant { tag: \"g\", access: Unrestricted, functions: All })"},
      {"grant with a bare unit variant, tag first",
       entry_hex("CapGrant", "83" + s("tag") + s("g") + s("access") + s("Unrestricted") + s("functions") + s("All")),
       "ERR wrong msgpack marker FixStr(12)",
       "CapGrant(ZomeCallCapGrant { tag: \"g\", access: Unrestricted, functions: All })"},
  });
}

// For an optional entry, nil reads as None and the tag-first map reads as Some.
TEST(Entry, OptionalEntryAndDigest) {
  run<std::optional<Entry>>({
      {"none", "c0", "None"},
      {"some", entry_hex("App", APP), "Some(" + kAppDebug + ")"},
  });
  // Forty counting bytes: the debug text shows the first and last eight bytes and the length,
  // while the empty payload prints as 0x.
  sb::Bytes forty(40);
  for (std::size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(dbg(AppEntryBytes{sb::SerializedBytes{forty}}), "AppEntryBytes([0x0001020304050607..2021222324252627; len=40])");
  EXPECT_EQ(dbg(AppEntryBytes{}), "AppEntryBytes(0x)");
  // Long payloads take the longer binary headers, unchanged.
  const sb::Bytes big(300, 0x07);
  // 300 bytes exceed bin8's 255-byte limit, so the header becomes "c5" (bin16) with length 012c,
  // which is 300.
  EXPECT_EQ(to_hex(enc(Entry{entry::App{AppEntryBytes{sb::SerializedBytes{big}}}})),
            entry_hex("App", "c5012c" + rep("07", 300)));
}
