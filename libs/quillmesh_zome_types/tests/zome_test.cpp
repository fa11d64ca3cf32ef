// Zome definitions and the DNA's zome lists, the zome and host-function error texts.
#include "quillmesh_zome_types/zome.hpp"

#include <gtest/gtest.h>

#include <array>

#include "quillmesh_serialized_bytes/testing.hpp"
#include "quillmesh_zome_types/zome_error.hpp"
#include "quillmesh_zome_types/zome_io.hpp"

using namespace quillmesh_zome_types;
namespace sbt = quillmesh_serialized_bytes::testing;
using sbt::hex;
using sbt::rep;
using sbt::s;

namespace {

// Three header bytes plus 36 repeated bytes make the 39 raw bytes that from_raw_39 expects.
const std::string kWasmRaw = "842a24" + rep("7e", 36);
// WASM is the raw hash with a prefix, as the encoded hash appears inside the hex inputs below.
const std::string WASM = "c427" + kWasmRaw;
const quill_hash::WasmHash kWasm = quill_hash::WasmHash::from_raw_39(hex(kWasmRaw)).value();
const std::string W = sb::to_debug(kWasm);
// Every rejected ZomeDef input in these tables yields this one text, whatever part of it failed.
const std::string kNoMatch = "ERR data did not match any variant of untagged enum ZomeDef";

// The expected debug text of a Wasm zome definition; `deps` is already a debug list and `path`
// defaults to an absent path.
std::string wasm_def(const std::string& deps, const std::string& path = "None") {
  return "Wasm(WasmZome { wasm_hash: " + W + ", dependencies: " + deps + ", preserialized_path: " + path + " })";
}

// One input read on both paths; `buffered` empty: the same result as the direct path.
struct Case {
  // `what` labels a failing expectation, `in` is hex input, and `direct` and `buffered` are the
  // expected texts of each reader.
  std::string what, in, direct, buffered = {};
};
// Runs every case through both readers. When `buffered` is empty the buffered result must equal
// `direct`, so only cases where the readers disagree spell it out.
template <class T>
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(sbt::direct<T>(hex(c.in)), c.direct) << "direct: " << c.what;
    EXPECT_EQ(sbt::buffered<T>(hex(c.in)), c.buffered.empty() ? c.direct : c.buffered) << "buffered: " << c.what;
  }
}

// The smallest inline zome, whose own debug text appears inside DynInlineZome(...) below.
struct Sample : InlineZome {
  std::string debug() const override { return "Sample"; }
};

}  // namespace

// Each case is read on both paths. A map is accepted with its keys in either order, with keys
// given as indexes 0 and 1, or with unknown keys skipped. A sequence of two or three elements is
// accepted. A missing or repeated hash, a key of the wrong width, or a non-name dependency each
// give kNoMatch.
TEST(ZomeDef, UntaggedReader) {
  const std::string deps = s("dependencies");
  run<ZomeDef>({
      {"map", "82" + s("wasm_hash") + WASM + deps + "90", wasm_def("[]")},
      {"map in another order", "82" + deps + "91" + s("a") + s("wasm_hash") + WASM, wasm_def("[ZomeName(\"a\")]")},
      {"keys by index", "82" "00" + WASM + "01" "90", wasm_def("[]")},
      {"key as u16", "82" "cd0000" + WASM + "01" "90", kNoMatch},
      {"with a path", "83" + s("wasm_hash") + WASM + deps + "90" + s("preserialized_path") + s("/tmp/z.so"),
       wasm_def("[]", "Some(\"/tmp/z.so\")")},
      {"path nil", "83" + s("wasm_hash") + WASM + deps + "90" + s("preserialized_path") + "c0", wasm_def("[]")},
      {"unknown key", "83" + s("wasm_hash") + WASM + s("x") + "81a17990" + deps + "90", wasm_def("[]")},
      {"hash text with wrong location bytes", "82" + s("wasm_hash") + s(kWasm.to_text()) + deps + "90", kNoMatch},
      {"sequence of two", "92" + WASM + "91" + s("coordinator"), wasm_def("[ZomeName(\"coordinator\")]")},
      {"sequence of three", "93" + WASM + "90" + s("p"), wasm_def("[]", "Some(\"p\")")},
      {"sequence of four", "94" + WASM + "90c0c0", kNoMatch},
      {"sequence of one", "91" + WASM, kNoMatch},
      {"DNA hash", "82" + s("wasm_hash") + "c427842d24" + rep("7e", 36) + deps + "90", kNoMatch},
      {"no dependencies", "81" + s("wasm_hash") + WASM, kNoMatch},
      {"dependency not a name", "82" + s("wasm_hash") + WASM + deps + "9101", kNoMatch},
      {"hash twice", "83" + s("wasm_hash") + WASM + s("wasm_hash") + WASM + deps + "90", kNoMatch},
      {"a string", s("x"), kNoMatch},
      {"malformed input", "92" + WASM, "ERR IO error while reading marker: failed to fill whole buffer"},
  });
  // The text form of the hash is accepted when it is a valid one (location bytes included).
  std::array<std::uint8_t, 32> core{};
  // Unlike kWasm, whose text form is rejected above, a hash built by from_core has location bytes
  // that make its text form valid.
  core.fill(0x7e);
  const auto located = quill_hash::WasmHash::from_core(core);
  const std::string in = "82" + s("wasm_hash") + s(located.to_text()) + s("dependencies") + "90";
  EXPECT_EQ(sbt::direct<ZomeDef>(hex(in)), "Wasm(WasmZome { wasm_hash: " + sb::to_debug(located) +
                                               ", dependencies: [], preserialized_path: None })");
  // The buffered reader must agree with the direct one here too.
  EXPECT_EQ(sbt::buffered<ZomeDef>(hex(in)), sbt::direct<ZomeDef>(hex(in)));
}

// Zome lists are sequences of (name, definition) pairs. A repeated name is kept, not merged. For
// "pair of three" the direct reader drops the extra element, but the buffered reader rejects it.
TEST(ZomeDef, Lists) {
  const std::string def = "82" + s("wasm_hash") + WASM + s("dependencies") + "90";
  run<IntegrityZomes>({
      {"two zomes", "92" "92" + s("a") + def + "92" + s("a") + def,
       "[(ZomeName(\"a\"), IntegrityZomeDef(" + wasm_def("[]") + ")), (ZomeName(\"a\"), IntegrityZomeDef(" +
           wasm_def("[]") + "))]"},
      {"empty", "90", "[]"},
      {"pair of one", "91" "91" + s("a"), "ERR invalid length 1, expected a tuple of size 2"},
      {"pair of three", "91" "93" + s("a") + def + "c0", "[(ZomeName(\"a\"), IntegrityZomeDef(" + wasm_def("[]") + "))]",
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"pair as a map", "91" "81" + s("a") + def, "ERR invalid type: map, expected a tuple of size 2"},
      {"a map", "80", "ERR invalid type: map, expected a sequence"},
      {"bad definition", "91" "92" + s("a") + "80", kNoMatch},
      {"name not text", "91" "92" "05" + def, "ERR invalid type: integer `5`, expected a string"},
  });
  // Coordinator lists read the same layout and wrap each definition in CoordinatorZomeDef.
  EXPECT_EQ(sbt::direct<CoordinatorZomes>(hex("91" "92" + s("c") + def)),
            "[(ZomeName(\"c\"), CoordinatorZomeDef(" + wasm_def("[]") + "))]");
}

TEST(ZomeDef, InlineDebugText) {
  // Inline definitions are built directly rather than read, so only their debug text is checked.
  const ZomeDef d{zome_def::Inline{DynInlineZome{std::make_shared<Sample>()}, {ZomeName{"x"}}}};
  EXPECT_EQ(sb::to_debug(d), "Inline { inline_zome: DynInlineZome(Sample), dependencies: [ZomeName(\"x\")] }");
}

// For the serialization variant, the display text is the inner error's debug form, and the debug
// text wraps it once more.
TEST(ZomeErrors, Texts) {
  const struct {
    ZomeError e;
    std::string display, debug;
  } cases[] = {
      {{ZomeError::ZomeNotFound{"coordinator"}}, "Zome not found: coordinator", "ZomeNotFound(\"coordinator\")"},
      {{ZomeError::NonWasmZome{ZomeName{"inline"}}},
       "Accessed a zome expecting to find a WasmZome, but found other type. Zome name: inline",
       "NonWasmZome(ZomeName(\"inline\"))"},
      {{sb::SerializedBytesError::deserialize("missing field `x`")}, "Deserialize(\"missing field `x`\")",
       "SerializedBytesError(Deserialize(\"missing field `x`\"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  // The first text feeds display and the second feeds debug, wrapped in RibosomeError(...).
  const HostFnApiError h{{"boom", "Boom(1)"}};
  EXPECT_EQ(h.display(), "Error from within host function implementation: boom");
  EXPECT_EQ(h.debug(), "RibosomeError(Boom(1))");
}
