// DNA definitions as the admin interface returns them, on both reading paths.
#include "quillmesh_zome_types/dna_def.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_zome_types;
namespace sbt = quillmesh_serialized_bytes::testing;
using sbt::hex;
using sbt::rep;
using sbt::s;

namespace {

// A MessagePack binary of 39 (0x27) bytes holding a raw Wasm hash, used as every zome's
// `wasm_hash`.
const std::string WASM = "c427842a24" + rep("7e", 36);
// The expected debug form comes from reading the same 39 bytes through `WasmHash`, so the test
// does not spell it out.
const std::string kWasmDebug =
    sb::to_debug(quill_hash::WasmHash::from_raw_39(hex("842a24" + rep("7e", 36))).value());

const std::string kName = s("name") + s("dna");
// A four-entry map; as `kModsDebug` expects, properties (a one-byte binary) prints as null,
// `origin_time` 5 prints as 5 microseconds past 1970, and `quantum_time` of 60 seconds and 0 nanos
// prints as 60s.
const std::string kModsValue = "84" + s("network_seed") + s("seed") + s("properties") + "c401c0" + s("origin_time") +
                               "05" + s("quantum_time") + "82" + s("secs") + "3c" + s("nanos") + "00";
const std::string kMods = s("modifiers") + kModsValue;
// A zome pair: its name, then a definition whose dependencies are `deps` (an array).
std::string pair(std::string_view name, const std::string& deps = "90") {
  // A two-element array of the name and a two-entry definition map; `preserialized_path` is left
  // out and reads as None through its default.
  return "92" + s(name) + "82" + s("wasm_hash") + WASM + s("dependencies") + deps;
}
// Two integrity zomes share the name a, which is allowed; only the second has a dependency, b.
const std::string kIntegrity = s("integrity_zomes") + "92" + pair("a") + pair("a", "91" + s("b"));
// One coordinator zome, c, with no dependencies.
const std::string kCoordinator = s("coordinator_zomes") + "91" + pair("c");

// The expected debug text of one pair, where `kind` is the wrapper type's name.
std::string def(std::string_view kind, std::string_view name, std::string_view deps = "[]") {
  return "(ZomeName(\"" + std::string(name) + "\"), " + std::string(kind) + "(Wasm(WasmZome { wasm_hash: " +
         kWasmDebug + ", dependencies: " + std::string(deps) + ", preserialized_path: None })))";
}
const std::string kModsDebug =
    "DnaModifiers { network_seed: \"seed\", properties: null, origin_time: Timestamp(1970-01-01T00:00:00.000005Z), "
    "quantum_time: 60s }";
// The expected text for the full input: both integrity pairs in input order, then the one
// coordinator pair.
const std::string kFull = "DnaDef { name: \"dna\", modifiers: " + kModsDebug + ", integrity_zomes: [" +
                          def("IntegrityZomeDef", "a") + ", " +
                          def("IntegrityZomeDef", "a", "[ZomeName(\"b\")]") + "], coordinator_zomes: [" +
                          def("CoordinatorZomeDef", "c") + "] }";
const std::string kEmptyZomes =
    "DnaDef { name: \"dna\", modifiers: " + kModsDebug + ", integrity_zomes: [], coordinator_zomes: [] }";

// `direct` and `buffered` are the expected results of the two reading paths, with an ERR prefix
// marking an error; an empty `buffered` means the same as `direct`.
struct Case {
  std::string what, in, direct, buffered = {};
};

}  // namespace

TEST(DnaDef, Readers) {
  // The four field values with no keys, shared by the positional case and the five-element case.
  const std::string fields = s("dna") + kModsValue + "92" + pair("a") + pair("a", "91" + s("b")) + "91" + pair("c");
  const std::string positional = "94" + fields;
  // Map cases read the same in any key order, with keys given as texts, binaries or field indexes,
  // and unknown keys and their nested values are skipped. Three cases differ by path: an index
  // written as a 16-bit integer, a fifth array element and a three-item pair are accepted directly
  // but rejected when buffered.
  const Case cases[] = {
      {"declared order", "84" + kName + kMods + kIntegrity + kCoordinator, kFull},
      {"reverse order", "84" + kCoordinator + kIntegrity + kMods + kName, kFull},
      {"positional", positional, kFull},
      {"keys by index", "84" "00" + s("dna") + "01" + kModsValue + "02" "92" + pair("a") + pair("a", "91" + s("b")) +
                            "03" "91" + pair("c"),
       kFull},
      {"name as bytes", "84" "c4046e616d65" + s("dna") + kMods + kIntegrity + kCoordinator, kFull},
      {"key 4 and a nested extra skipped",
       "86" + kName + "04" "93c0c0c0" + kMods + s("extra") + "81" + s("x") + "81a17990" + kIntegrity + kCoordinator,
       kFull},
      {"empty zome lists", "84" + kName + kMods + s("integrity_zomes") + "90" + s("coordinator_zomes") + "90",
       kEmptyZomes},
      {"no coordinator zomes", "83" + kName + kMods + kIntegrity, "ERR missing field `coordinator_zomes`"},
      {"only a name", "81" + kName, "ERR missing field `modifiers`"},
      {"name twice", "83" + kName + kName + kMods, "ERR duplicate field `name`"},
      {"signed key", "81ff" + s("dna"), "ERR invalid type: integer `-1`, expected field identifier"},
      {"nil key", "81c0" + s("dna"), "ERR invalid type: unit value, expected field identifier"},
      {"index as u16", "84" "cd0000" + s("dna") + kMods + kIntegrity + kCoordinator, kFull,
       "ERR invalid type: integer `0`, expected field identifier"},
      {"three elements", "93" + s("dna") + kModsValue + "90", "ERR invalid length 3, expected struct DnaDef with 4 elements"},
      {"empty array", "90", "ERR invalid length 0, expected struct DnaDef with 4 elements"},
      {"five elements", "95" + fields + "c0", kFull, "ERR invalid length 5, expected 4 elements in sequence"},
      {"nil", "c0", "ERR invalid type: unit value, expected struct DnaDef"},
      {"text", s("dna"), "ERR invalid type: string \"dna\", expected struct DnaDef"},
      {"zome list as a map", "84" + kName + kMods + s("integrity_zomes") + "80" + kCoordinator,
       "ERR invalid type: map, expected a sequence"},
      {"pair of one item", "84" + kName + kMods + s("integrity_zomes") + "91" "91" + s("a") + kCoordinator,
       "ERR invalid length 1, expected a tuple of size 2"},
      {"pair of no item", "84" + kName + kMods + s("integrity_zomes") + "91" "90" + kCoordinator,
       "ERR invalid length 0, expected a tuple of size 2"},
      {"pair not an array", "84" + kName + kMods + s("integrity_zomes") + "91" + s("a") + kCoordinator,
       "ERR invalid type: string \"a\", expected a tuple of size 2"},
      {"pair of three items", "84" + kName + kMods + s("integrity_zomes") + "91" "93" + pair("a").substr(2) + "c0" +
                                  s("coordinator_zomes") + "90",
       "DnaDef { name: \"dna\", modifiers: " + kModsDebug + ", integrity_zomes: [" + def("IntegrityZomeDef", "a") +
           "], coordinator_zomes: [] }",
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"zome name not a text", "84" + kName + kMods + s("integrity_zomes") + "91" "9205" + pair("a").substr(2 + 4) + kCoordinator,
       "ERR invalid type: integer `5`, expected a string"},
      {"definition unreadable", "84" + kName + kMods + s("integrity_zomes") + "91" "92" + s("a") + "80" + kCoordinator,
       "ERR data did not match any variant of untagged enum ZomeDef"},
      {"modifiers unreadable", "84" + kName + s("modifiers") + "90" + kIntegrity + kCoordinator,
       "ERR invalid length 0, expected struct DnaModifiers with 4 elements"},
      {"name not a text", "84" + s("name") + "05" + kMods + kIntegrity + kCoordinator,
       "ERR invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sbt::direct<DnaDef>(hex(c.in)), c.direct) << "direct: " << c.what;
    EXPECT_EQ(sbt::buffered<DnaDef>(hex(c.in)), c.buffered.empty() ? c.direct : c.buffered) << "buffered: " << c.what;
  }
}

// Finds where the reader's depth limit falls for a value nested under an unknown key inside a zome
// definition.
TEST(DnaDef, NestingBudget) {
  // The record, a zome list and a pair each take one level; the definition map another.
  auto deep = [](int n) {
    // `n` one-element arrays wrap a nil under the unknown `extra` key of a three-entry definition
    // map; the reader skips that value but still counts its levels.
    return "84" + kName + kMods + s("integrity_zomes") + "91" "92" + s("a") + "83" + s("wasm_hash") + WASM +
           s("extra") + rep("91", n) + "c0" + s("dependencies") + "90" + s("coordinator_zomes") + "90";
  };
  // 1024 levels: the record (1), the list (2), the pair (3), the definition (4) and 1019 arrays.
  EXPECT_EQ(sbt::direct<DnaDef>(hex(deep(1019))).rfind("DnaDef {", 0), 0u);
  // One more array makes 1025 levels, over the limit, so reading fails instead of skipping.
  EXPECT_EQ(sbt::direct<DnaDef>(hex(deep(1020))), "ERR depth limit exceeded");
}

// Reads a full map, writes it back, and checks that the output is again a map that reads to the
// same text.
TEST(DnaDef, WrittenAsItIsRead) {
  const auto read = sb::decode<DnaDef>(hex("84" + kName + kMods + kIntegrity + kCoordinator));
  ASSERT_TRUE(read);
  const auto bytes = sbt::enc(*read);
  // 0x84 is a four-entry map, so records are written by key, not by position.
  EXPECT_EQ(sbt::to_hex(bytes).substr(0, 2), "84");
  EXPECT_EQ(sbt::direct<DnaDef>(bytes), kFull);
  // An inline zome has no wire form.
  DnaDef d = *read;
  // Replacing one coordinator definition with an inline zome makes the whole encode fail with
  // `wire_write`'s error.
  d.coordinator_zomes[0].second.def = zome_def::Inline{};
  EXPECT_EQ(sb::encode(d).error().text, "an inline zome has no wire form");
}
