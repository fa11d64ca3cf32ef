// Capability secrets, claims and grants: written forms and both reading paths.
#include <gtest/gtest.h>

#include "entry_fixtures.hpp"
#include "quillmesh_integrity_types/capability_claim.hpp"
#include "quillmesh_integrity_types/capability_grant.hpp"

using namespace fx;
using sbt::enc;
using sbt::to_hex;

namespace {

// Reads `in` on both paths and writes each result back: both must give `written` (hex). This
// is how values holding a secret are compared, since their printed forms hide it.
template <class T>
void reads_as(const std::string& in, const std::string& written, const std::string& what) {
  // The direct reader runs first. ASSERT_TRUE returns from this helper on a failed read, so `*d`
  // is never dereferenced on an error result, and the error text is printed with the case name.
  auto d = sb::decode<T>(hex(in));
  ASSERT_TRUE(d) << what << ": " << d.error().text;
  EXPECT_EQ(to_hex(enc(*d)), written) << "direct: " << what;
  // The buffered reader gets the same bytes. Both results must write back to the same hex, so any
  // normalisation a case relies on, such as a non-UTF-8 string becoming binary, has to happen on
  // both paths.
  auto b = sb::decode_buffered<T>(hex(in));
  ASSERT_TRUE(b) << what << ": " << b.error().text;
  EXPECT_EQ(to_hex(enc(*b)), written) << "buffered: " << what;
}

// Builds a msgpack array holding each byte as an integer. Under 16 elements it uses a fixarray
// header; otherwise it uses array16 ("dc") with the high length byte fixed at 00, so it serves
// counts from 16 to 255. For example, 63 bytes give the header "dc003f".
std::string int_array(const std::string& raw_hex) {
  const auto bytes = hex(raw_hex);
  std::string out = bytes.size() < 16 ? fixarray(static_cast<int>(bytes.size())) : "dc00" + to_hex({static_cast<std::uint8_t>(bytes.size())});
  // A byte below 0x80 fits a positive fixint and is written as itself. Any larger byte takes the
  // uint8 prefix cc, so 0x90 becomes "cc90".
  for (auto b : bytes) out += to_hex(b < 0x80 ? sb::Bytes{b} : sb::Bytes{0xcc, b});
  return out;
}

// This is the expected-variants text that CapAccess readers append to an unknown-variant error, in
// declaration order.
const std::string kGrantVariants = "one of `Unrestricted`, `Transferable`, `Assigned`";

}  // namespace

// ----- secrets -----

TEST(CapSecret, ReadsWritesAndHidesItsBytes) {
  // The golden form of the fixture secret is plain binary; the reading cases below are compared
  // against it.
  EXPECT_EQ(to_hex(enc(kSecret)), SECRET);
  reads_as<CapSecret>(SECRET, SECRET, "binary");
  // An array of 64 integers reads as the same 64 bytes but writes back as binary, so the written
  // form does not remember which input shape was used.
  reads_as<CapSecret>(int_array(secret_raw(0x40)), SECRET, "array of integers");
  // A string whose bytes are not UTF-8 counts as bytes.
  reads_as<CapSecret>("d940" + secret_raw(0x90), "c440" + secret_raw(0x90), "non-UTF-8 string");

  // This prefix is the wrong-length error; the actual count and "bytes" are appended per case.
  const std::string bad_len = "ERR invalid value: byte array, expected 64 bytes, got ";
  // This suffix is shared by every wrong-type error; each case puts the offending value's
  // description in front of it.
  const std::string bad_type = ", expected a byte array of length 64";
  // A correct secret prints only the redaction marker. Lengths 0, 63 and 65 fail on the count.
  // "9201cd0100" is a two-element array whose second element is 256, so it fails as a u8 before
  // the length is ever compared with 64. A valid UTF-8 string is refused outright, unlike the
  // non-UTF-8 one accepted above.
  run<CapSecret>({
      {"binary 64", SECRET, kRedacted},
      {"binary 0", "c400", bad_len + "0 bytes"},
      {"binary 63", "c43f" + rep("00", 63), bad_len + "63 bytes"},
      {"binary 65", "c441" + rep("00", 65), bad_len + "65 bytes"},
      {"array of 63", int_array(rep("01", 63)), bad_len + "63 bytes"},
      {"256 in the array, before any length check", "9201cd0100", "ERR invalid value: integer `256`, expected u8"},
      {"UTF-8 string of 64", "d940" + rep("61", 64), "ERR invalid type: string \"" + std::string(64, 'a') + "\"" + bad_type},
      {"nil", "c0", "ERR invalid type: unit value" + bad_type},
      {"integer", "05", "ERR invalid type: integer `5`" + bad_type},
      {"map", "80", "ERR invalid type: map" + bad_type},
  });
  // The debug form of the secret alone is also only the redaction marker.
  EXPECT_EQ(dbg(kSecret), kRedacted);
}

// ----- claims -----

TEST(CapClaim, WrittenForm) {
  // The claim's written form is compared with a golden hex, and its debug form with a golden text.
  EXPECT_EQ(to_hex(enc(kClaim)), kClaimHex);
  EXPECT_EQ(dbg(kClaim), kClaimDebug);
  // The printed form holds the secret in no encoding.
  const std::string text = dbg(kClaim);
  // The first 16 hex digits are the secret's first 8 bytes as hex. The next two lookups cover the
  // same bytes as ASCII text and as a decimal byte list, 64, 65, 66 being 0x40, 0x41, 0x42.
  EXPECT_EQ(text.find(secret_raw(0x40).substr(0, 16)), std::string::npos);
  EXPECT_EQ(text.find("@ABC"), std::string::npos);  // the bytes 40 41 42 43 as text
  EXPECT_EQ(text.find("64, 65, 66"), std::string::npos);
}

TEST(CapClaim, Readers) {
  // The map has keys in the order secret, grantor, tag. Writing it back gives the canonical order,
  // so a written claim does not keep its input key order.
  const std::string reordered = "83" + s("secret") + SECRET + s("grantor") + A + s("tag") + s("t");
  reads_as<CapClaim>(reordered, kClaimHex, "any key order");
  // The positional form takes fields in the order tag, grantor, secret, with no keys.
  reads_as<CapClaim>("93" + s("t") + A + SECRET, kClaimHex, "array");
  // Integer keys 0, 1 and 2 name tag, grantor and secret by their index.
  reads_as<CapClaim>("83" "00" + s("t") + "01" + A + "02" + SECRET, kClaimHex, "keys by index");
  // The map of four adds an "extra" key whose value is a nested map holding an array holding an
  // empty array. The whole nested value must be skipped for the remaining keys to read.
  reads_as<CapClaim>("84" + kClaimEntries + s("extra") + "81a1789190", kClaimHex, "unknown key skipped");
  // A field given twice is refused rather than overwritten. A four-element array and a u16 key
  // each carry two expected texts: one reading path accepts them and the other refuses. A
  // signed-integer key is refused on both paths.
  run<CapClaim>({
      {"written form", kClaimHex, kClaimDebug},
      {"no secret", "82" + s("tag") + s("t") + s("grantor") + A, "ERR missing field `secret`"},
      {"short secret", "83" + s("tag") + s("t") + s("grantor") + A + s("secret") + "c43f" + rep("00", 63),
       "ERR invalid value: byte array, expected 64 bytes, got 63 bytes"},
      {"tag twice", "84" + s("tag") + s("t") + kClaimEntries, "ERR duplicate field `tag`"},
      {"array of 2", "92" + s("t") + A, "ERR invalid length 2, expected struct CapClaim with 3 elements"},
      {"empty array", "90", "ERR invalid length 0, expected struct CapClaim with 3 elements"},
      {"array of 4", "94" + s("t") + A + SECRET + "c0", kClaimDebug, "ERR invalid length 4, expected 3 elements in sequence"},
      {"string", s("x"), "ERR invalid type: string \"x\", expected struct CapClaim"},
      {"key as u16", "83" "cd0000" + s("t") + "01" + A + "02" + SECRET, kClaimDebug,
       "ERR invalid type: integer `0`, expected field identifier"},
      {"key as a signed integer", "83" "d000" + s("t") + "01" + A + "02" + SECRET,
       "ERR invalid type: integer `0`, expected field identifier"},
  });
}

// ----- grants -----

TEST(ZomeCallCapGrant, GoldenBytesOfEveryAccessAndFunctionSet) {
  // This is the smallest grant: a one-letter tag, the unit access variant and the unit function
  // set.
  const ZomeCallCapGrant plain{"t", cap_access::Unrestricted{}, granted_functions::All{}};
  EXPECT_EQ(to_hex(enc(plain)),
            "83a3746167a174a6616363657373" "81ac556e726573747269637465" "64c0a966756e6374696f6e7381a3416c6cc0");
  // The 45 bytes are 14 for the map header, tag and "access" key, 13 for the Unrestricted map and
  // name, and 18 for the nil value, the "functions" key and the All map with its nil.
  EXPECT_EQ(enc(plain).size(), 45u);
  // The two literals join to "...9192a17aa166". Listed holds one array (91) of one two-element
  // pair (92) of strings "z" and "f".
  EXPECT_EQ(to_hex(enc(listed({{"z", "f"}}))), "81a64c6973746564919" "2a17aa166");

  // Each access variant is paired with its expected hex. Unit variants are written as a one-key
  // map with a nil value. Assigned with no assignees still writes an empty array (90).
  const struct {
    CapAccess access;
    std::string hex;
  } accesses[] = {
      {cap_access::Unrestricted{}, "81" + s("Unrestricted") + "c0"},
      {cap_access::Transferable{kSecret}, "81" + s("Transferable") + "81" + s("secret") + SECRET},
      {cap_access::Assigned{kSecret, {kAgent2, kAuthor}}, kAssignedHex},
      {cap_access::Assigned{kSecret, {}}, "81" + s("Assigned") + "82" + s("secret") + SECRET + s("assignees") + "90"},
  };
  // Listed with no entries writes an empty array and stays distinct from All. The last entry is
  // given unsorted and with mixed lengths to pin down the byte-wise sort order.
  const struct {
    GrantedFunctions functions;
    std::string hex;
  } sets[] = {
      {granted_functions::All{}, "81" + s("All") + "c0"},
      {listed({}), "81" + s("Listed") + "90"},
      {listed({{"z", "f"}}), kListedZF},
      // Ascending by zome, then function, as unsigned bytes: "é" (c3 a9) after "z", a prefix first.
      {listed({{"\xc3\xa9", "a"}, {"z", "b"}, {"a", "ab"}, {"a", "a"}, {"ab", "a"}}),
       "81" + s("Listed") + "95" "92" + s("a") + s("a") + "92" + s("a") + s("ab") + "92" + s("ab") + s("a") + "92" +
           s("z") + s("b") + "92" + s("\xc3\xa9") + s("a")},
  };
  // Every access is crossed with every function set, giving 16 grants. The tag contains quotes to
  // show they go into the binary string unescaped.
  for (const auto& a : accesses) {
    EXPECT_EQ(to_hex(enc(a.access)), a.hex);
    for (const auto& f : sets) {
      const ZomeCallCapGrant g{"tag \"1\"", a.access, f.functions};
      // The grant is a three-key map in the order tag, access, functions, with each part's hex
      // placed in unchanged.
      const std::string written = "83" + s("tag") + s("tag \"1\"") + s("access") + a.hex + s("functions") + f.hex;
      EXPECT_EQ(to_hex(enc(g)), written);
      reads_as<ZomeCallCapGrant>(written, written, "round trip");
      // reads_as compares only written bytes. These two checks also compare decoded values with
      // operator==, so both paths must rebuild an equal grant, secret included.
      EXPECT_EQ(sb::decode<ZomeCallCapGrant>(hex(written)).value(), g);
      EXPECT_EQ(sb::decode_buffered<ZomeCallCapGrant>(hex(written)).value(), g);
    }
  }
  EXPECT_EQ(to_hex(enc(kGrant)), kGrantHex);
}

TEST(ZomeCallCapGrant, DebugTexts) {
  // The fixture grant's debug text is compared with its golden form.
  EXPECT_EQ(dbg(kGrant), kGrantDebug);
  // An empty tag still prints as a quoted empty string, and unit variants print as bare names.
  EXPECT_EQ(dbg(ZomeCallCapGrant{"", cap_access::Unrestricted{}, granted_functions::All{}}),
            "ZomeCallCapGrant { tag: \"\", access: Unrestricted, functions: All }");
  // Inside a Transferable access the secret prints only as the redaction marker.
  EXPECT_EQ(dbg(CapAccess{cap_access::Transferable{kSecret}}), "Transferable { secret: " + kRedacted + " }");
  // An empty Listed set prints with braces, the same set notation used for a filled one.
  EXPECT_EQ(dbg(listed({})), "Listed({})");
}

TEST(ZomeCallCapGrant, SetsAreOrderedAndWithoutDuplicates) {
  // Assignees given twice and in descending order read back once each, ascending.
  const std::string access_in = "81" + s("Assigned") + "82" + s("secret") + SECRET + s("assignees") + "93" + A2 + A + A2;
  // The assignees A2, A, A2 read back as the same two-agent set that Assigned{kSecret, {kAgent2,
  // kAuthor}} writes.
  reads_as<CapAccess>(access_in, kAssignedHex, "assignees");
  const std::string fns_in = "81" + s("Listed") + "93" "92" + s("z") + s("f") + "92" + s("a") + s("b") + "92" + s("z") + s("f");
  // Three pairs with the (z, f) pair given twice are written back as two pairs, (a, b) first.
  reads_as<GrantedFunctions>(fns_in, "81" + s("Listed") + "92" "92" + s("a") + s("b") + "92" + s("z") + s("f"), "functions");
  // An empty list stays `Listed`.
  EXPECT_EQ(sb::decode<GrantedFunctions>(hex("81" + s("Listed") + "90")).value(), listed({}));
  // The buffered path must also keep an empty Listed rather than turning it into another variant.
  EXPECT_EQ(sb::decode_buffered<GrantedFunctions>(hex("81" + s("Listed") + "90")).value(), listed({}));
}

TEST(ZomeCallCapGrant, RecordReaders) {
  // T, AC and F are complete key-value pairs for the tag, access and functions fields of kGrant,
  // so they can be rearranged freely.
  const std::string T = s("tag") + s("g"), AC = s("access") + kAssignedHex, F = s("functions") + kListedZF;
  reads_as<ZomeCallCapGrant>("83" + F + T + AC, kGrantHex, "keys functions, tag, access");
  // The unknown key "other" carries a map of nil and an empty array; the whole map must be
  // skipped.
  reads_as<ZomeCallCapGrant>("84" + T + s("other") + "82a178c0a17990" + AC + F, kGrantHex, "unknown key");
  // Integer key 3 lies past the three field indices 0 to 2, so it and its nil value are skipped,
  // not refused.
  reads_as<ZomeCallCapGrant>("84" + T + "03c0" + AC + F, kGrantHex, "index 3 skipped");
  // The index keys 2, 0, 1 arrive out of order and are matched by number, not position.
  reads_as<ZomeCallCapGrant>("83" "02" + kListedZF + "00" + s("g") + "01" + kAssignedHex, kGrantHex, "keys by index");
  // "c403746167" is the key "tag" as three bytes of binary instead of a string; it still names the
  // field.
  reads_as<ZomeCallCapGrant>("83c403746167" + s("g") + s("access") + kAssignedHex + F, kGrantHex, "key as binary");
  // The positional form takes the three values in declaration order with no keys.
  reads_as<ZomeCallCapGrant>("93" + s("g") + kAssignedHex + kListedZF, kGrantHex, "positional");
  // An empty map reports `tag`, the first field in declaration order. A u32 key and a four-element
  // array split the two paths. A tag given as binary that is valid UTF-8 is accepted as text.
  run<ZomeCallCapGrant>({
      {"written form", kGrantHex, kGrantDebug},
      {"tag twice", "84" + T + T + AC + F, "ERR duplicate field `tag`"},
      {"no access", "82" + T + F, "ERR missing field `access`"},
      {"empty map", "80", "ERR missing field `tag`"},
      {"positional, two fields", "92" + s("g") + kAssignedHex,
       "ERR invalid length 2, expected struct ZomeCallCapGrant with 3 elements"},
      {"positional, four fields", "94" + s("g") + kAssignedHex + kListedZF + "c0", kGrantDebug,
       "ERR invalid length 4, expected 3 elements in sequence"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct ZomeCallCapGrant"},
      {"key as u32", "83" "ce00000000" + s("g") + AC + F, kGrantDebug,
       "ERR invalid type: integer `0`, expected field identifier"},
      {"key as a float", "83" "ca3f800000" + s("g") + AC + F, "ERR invalid type: floating point `1.0`, expected field identifier"},
      {"key nil", "83c0" + s("g") + AC + F, "ERR invalid type: unit value, expected field identifier"},
      {"tag not text", "83" + s("tag") + "07" + AC + F, "ERR invalid type: integer `7`, expected a string"},
      {"tag as binary UTF-8", "83" + s("tag") + "c40167" + AC + F, kGrantDebug},
  });
}

TEST(ZomeCallCapGrant, UnionReaders) {
  // tr_secret holds the Transferable fields as a one-key map; transferable wraps it in the variant
  // map and is the expected written form.
  const std::string tr_secret = "81" + s("secret") + SECRET;
  const std::string transferable = "81" + s("Transferable") + tr_secret;
  // The variant name arrives as binary (c4, length 08) holding the ASCII letters of "Assigned".
  reads_as<CapAccess>("81c408" + to_hex(sb::Bytes{'A', 's', 's', 'i', 'g', 'n', 'e', 'd'}) + "82" + s("secret") + SECRET +
                          s("assignees") + "92" + A + A2,
                      kAssignedHex, "variant name as binary");
  // Variant index 2 selects Assigned, and its two fields come as an array: the secret, then the
  // assignee array.
  reads_as<CapAccess>("8102" "92" + SECRET + "92" + A + A2, kAssignedHex, "index 2, positional fields");
  // A one-element array fills Transferable's only field and is written back in map form.
  reads_as<CapAccess>("81" + s("Transferable") + "91" + SECRET, transferable, "one-element array");
  reads_as<CapAccess>("8101" + tr_secret, transferable, "index 1");
  reads_as<CapAccess>("81" + s("Assigned") + "82" + s("assignees") + "91" + A + s("secret") + SECRET,
                      "81" + s("Assigned") + "82" + s("secret") + SECRET + s("assignees") + "91" + A, "fields reordered");
  // Within Assigned's fields, which have indices 0 and 1, integer key 2 with nil is skipped.
  reads_as<CapAccess>("81" + s("Assigned") + "83" + s("secret") + SECRET + "02c0" + s("assignees") + "91" + A,
                      "81" + s("Assigned") + "82" + s("secret") + SECRET + s("assignees") + "91" + A, "index 2 skipped");

  // Marker errors come from only one path; each case appends the marker name it met.
  const std::string nil_all = "ERR wrong msgpack marker ";
  // Variant names match case-sensitively, and an index must be below 3. An unknown binary name
  // shows ff as the replacement character U+FFFD (ef bf bd). A bare string, or an empty map as a
  // unit value, splits the two paths. With a surplus element whose secret is empty, the secret's
  // length error comes before any count check. An assignee hash carrying another prefix fails with
  // BadPrefix.
  run<CapAccess>({
      {"Unrestricted", "81" + s("Unrestricted") + "c0", "Unrestricted"},
      {"index 0", "8100c0", "Unrestricted"},
      {"index 3", "8103c0", "ERR invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"lower case", "81" + s("assigned") + "c0", "ERR unknown variant `assigned`, expected " + kGrantVariants},
      {"binary unknown, shown lossy", "81c402ff41c0",
       "ERR unknown variant `\xef\xbf\xbd" "A`, expected " + kGrantVariants},
      {"signed index", "81d001c0", "ERR invalid type: integer `1`, expected variant identifier"},
      {"nil key", "81c0c0", "ERR invalid type: unit value, expected variant identifier"},
      {"u16 index", "81cd0000c0", "Unrestricted", "ERR invalid type: integer `0`, expected variant identifier"},
      {"two entries", "82" + s("Unrestricted") + "c0" + s("All") + "c0", "ERR array had incorrect length, expected 2",
       "ERR invalid value: map, expected map with a single key"},
      {"no entry", "80", "ERR array had incorrect length, expected 0",
       "ERR invalid value: map, expected map with a single key"},
      {"bare name", s("Unrestricted"), nil_all + "FixStr(12)", "Unrestricted"},
      {"unit as empty map", "81" + s("Unrestricted") + "80", nil_all + "FixMap(0)", "Unrestricted"},
      {"unit with data", "81" + s("Unrestricted") + "01", nil_all + "FixPos(1)",
       "ERR invalid type: integer `1`, expected unit"},
      {"integer", "07", nil_all + "FixPos(7)", "ERR invalid type: integer `7`, expected string or map"},
      {"Transferable empty array", "81" + s("Transferable") + "90",
       "ERR invalid length 0, expected struct variant CapAccess::Transferable with 1 element",
       "ERR invalid type: unit value, expected struct variant CapAccess::Transferable"},
      {"Transferable surplus element", "81" + s("Transferable") + "92" + SECRET + "c0",
       "Transferable { secret: " + kRedacted + " }", "ERR invalid length 2, expected fewer elements in array"},
      {"Transferable surplus, bad secret first", "81" + s("Transferable") + "92c400c0",
       "ERR invalid value: byte array, expected 64 bytes, got 0 bytes"},
      {"Transferable as a string", "81" + s("Transferable") + s("x"),
       "ERR invalid type: string \"x\", expected struct variant CapAccess::Transferable",
       "ERR invalid type: string \"x\", expected struct variant"},
      {"bare Transferable", s("Transferable"), nil_all + "FixStr(12)",
       "ERR invalid type: unit variant, expected struct variant"},
      {"Transferable without secret", "81" + s("Transferable") + "80", "ERR missing field `secret`"},
      {"Assigned one element", "81" + s("Assigned") + "91" + SECRET,
       "ERR invalid length 1, expected struct variant CapAccess::Assigned with 2 elements"},
      {"Assigned secret twice", "81" + s("Assigned") + "82" + s("secret") + SECRET + s("secret") + SECRET,
       "ERR duplicate field `secret`"},
      {"assignees nil", "81" + s("Assigned") + "82" + s("secret") + SECRET + s("assignees") + "c0",
       "ERR invalid type: unit value, expected a sequence"},
      {"assignee of another kind", "81" + s("Assigned") + "82" + s("secret") + SECRET + s("assignees") + "91" + bin(kDnaP, "c3"),
       "ERR QuillHash error: BadPrefix(\"AgentPubKey\", [132, 45, 36])"},
  });

  // GrantedFunctions takes indices 0 and 1 only, and index 1 is Listed. Each pair must be a
  // two-element array; a three-element pair splits the paths. Names may arrive as binary, but only
  // if the bytes are UTF-8.
  run<GrantedFunctions>({
      {"All", "81" + s("All") + "c0", "All"},
      {"All to an empty array", "81" + s("All") + "90", nil_all + "FixArray(0)",
       "ERR invalid type: sequence, expected unit"},
      {"bare All", s("All"), nil_all + "FixStr(3)", "All"},
      {"All to an empty map", "81" + s("All") + "80", nil_all + "FixMap(0)", "All"},
      {"index 1", "8101" "91" "92" + s("z") + s("f"), "Listed({(ZomeName(\"z\"), FunctionName(\"f\"))})"},
      {"index 2", "8102c0", "ERR invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"unknown", "81" + s("Some") + "c0", "ERR unknown variant `Some`, expected `All` or `Listed`"},
      {"bare Listed", s("Listed"), nil_all + "FixStr(6)", "ERR invalid type: unit variant, expected newtype variant"},
      {"Listed nil", "81" + s("Listed") + "c0", "ERR invalid type: unit value, expected a sequence"},
      {"pair of one", "81" + s("Listed") + "91" "91" + s("z"), "ERR invalid length 1, expected a tuple of size 2"},
      {"pair as a map", "81" + s("Listed") + "91" "81" + s("z") + s("f"),
       "ERR invalid type: map, expected a tuple of size 2"},
      {"pair of three", "81" + s("Listed") + "91" "93" + s("z") + s("f") + "c0",
       "Listed({(ZomeName(\"z\"), FunctionName(\"f\"))})", "ERR invalid length 3, expected 2 elements in sequence"},
      {"name not text", "81" + s("Listed") + "91" "92" "01" + s("f"), "ERR invalid type: integer `1`, expected a string"},
      {"names as binary", "81" + s("Listed") + "91" "92" "c4017a" "c40166", "Listed({(ZomeName(\"z\"), FunctionName(\"f\"))})"},
      {"name binary not UTF-8", "81" + s("Listed") + "91" "92" "c401ff" + s("f"),
       "ERR invalid value: byte array, expected a string"},
  });
}
