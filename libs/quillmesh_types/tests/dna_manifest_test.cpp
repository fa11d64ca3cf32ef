/*
 * Checks that DNA manifest types write exact msgpack bytes and print exact debug texts. Expected
 * bytes are built from helpers rather than spelled out, so `kBareZome` is reused wherever a zome
 * sits inside a larger manifest or bundle. ZomeEntries covers optional zome fields left out,
 * filled in, and failing on a non-UTF-8 path. OriginTimes checks the human-timestamp codec on
 * calendar and integer forms. Bundles checks how a manifest nests, that resources come out
 * ordered, and the three kinds of `DnaSource` entry.
 */
#include "quillmesh_types/dna_manifest.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh_types;

namespace {

// Gives a deterministic 32-byte hash core: byte i is seed*3+i kept to 8 bits, so seed 4 gives
// bytes 12 through 43 and seed 1 gives 3 through 34. Different seeds in the tests thus give
// different hashes.
std::array<std::uint8_t, 32> core(std::uint8_t seed) {
  std::array<std::uint8_t, 32> c;
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return c;
}

ZomeManifest zome(std::string name, std::string path) {
  ZomeManifest z;
  z.name = ZomeName{std::move(name)};
  // A bundled location writes under the key "bundled", as `kBareZome` shows, while a local one
  // writes under "path".
  z.location = Location::bundled(std::move(path));
  return z;
}

// A five-entry map in which the absent hash, dependencies and dylib each write nil (c0) instead of
// being left out, so the key count stays five whatever is set.
const std::string kBareZome =
    "85" + s("name") + s("z") + s("hash") + "c0" + s("bundled") + s("z.wasm") + s("dependencies") + "c0" + s("dylib") + "c0";

}  // namespace

TEST(DnaManifest, ZomeEntries) {
  EXPECT_EQ(to_hex(enc(zome("z", "z.wasm"))), kBareZome);

  auto full = zome("z", "");
  full.location = Location::local("/w/z.wasm");
  // The wasm hash is written as its text form, not as raw bytes, as the expectation below shows.
  full.hash = quill_hash::WasmHash::from_core(core(4));
  // Each dependency writes as a one-entry map holding only its name, so two dependencies give a
  // two-element array (92) of 81 maps.
  full.dependencies = std::vector<ZomeDependency>{{ZomeName{"a"}}, {ZomeName{"b"}}};
  full.dylib = "/w/z.so";
  EXPECT_EQ(to_hex(enc(full)), "85" + s("name") + s("z") + s("hash") + s(full.hash->to_text()) + s("path") +
                                   s("/w/z.wasm") + s("dependencies") + "92" + "81" + s("name") + s("a") + "81" +
                                   s("name") + s("b") + s("dylib") + s("/w/z.so"));
  EXPECT_EQ(sb::to_debug(full), "ZomeManifest { name: ZomeName(\"z\"), hash: Some(" + full.hash->debug() +
                                    "), location: Path(\"/w/z.wasm\"), dependencies: Some([ZomeDependency { name: "
                                    "ZomeName(\"a\") }, ZomeDependency { name: ZomeName(\"b\") }]), dylib: "
                                    "Some(\"/w/z.so\") }");

  // Byte 0xfe never occurs in UTF-8, so encoding must fail rather than write the dylib path.
  full.dylib = std::string("/w/\xfe.so");
  auto bad = sb::encode(full);
  // ASSERT stops the test here, so `bad.error()` is never read from a successful result.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "path contains invalid UTF-8 characters");
}

TEST(DnaManifest, OriginTimes) {
  const std::int64_t at = 1678833011;  // 2023-03-14T22:30:11Z
  // Fractional seconds are trimmed to 3, 6 or 9 digits, so 691831000 ns gives .691831, 500000000
  // gives .500, 1 gives .000000001 and 0 gives none. 1500000000 ns shows second 60, and years past
  // four digits or before year 0 carry a sign. A plain `Timestamp` writes its microseconds as a
  // u64 (cf) instead of text.
  const struct {
    HumanTimestamp time;
    std::string hex;
  } cases[] = {
      {{quillmesh::DateTimeUtc{at, 691831000}}, s("2023-03-14T22:30:11.691831Z")},
      {{quillmesh::DateTimeUtc{at, 0}}, s("2023-03-14T22:30:11Z")},
      {{quillmesh::DateTimeUtc{at, 500000000}}, s("2023-03-14T22:30:11.500Z")},
      {{quillmesh::DateTimeUtc{at, 1}}, s("2023-03-14T22:30:11.000000001Z")},
      {{quillmesh::DateTimeUtc{at, 1500000000}}, s("2023-03-14T22:30:60.500Z")},  // a leap second
      {{quillmesh::DateTimeUtc{253402300800, 0}}, s("+10000-01-01T00:00:00Z")},
      {{quillmesh::DateTimeUtc{-62167219201, 0}}, s("-0001-12-31T23:59:59Z")},
      {{quillmesh::Timestamp{at * 1000000 + 691831}}, "cf0005f6e3c54c9137"},
  };
  for (const auto& c : cases) {
    // A fresh writer per case keeps each case's bytes apart; on a mismatch the case's debug form
    // is printed.
    sb::Writer w;
    HumanTimestampCodec::write(w, c.time);
    EXPECT_EQ(to_hex(w.bytes()), c.hex) << c.time.debug();
  }
}

TEST(DnaManifest, Bundles) {
  DnaManifestV1 m;
  m.name = "d";
  // A `Timestamp` of 5 microseconds writes as the bare integer 05, and its debug form is
  // `Micros(...)`.
  m.integrity.origin_time = HumanTimestamp{quillmesh::Timestamp{5}};
  m.integrity.zomes = {zome("z", "z.wasm")};
  DnaBundle dna;
  // Wrapping in the current manifest version is what writes manifest_version "1"; the untouched
  // coordinator writes an empty zome array (90).
  dna.bundle.manifest = ValidatedDnaManifest{DnaManifest{DnaManifestCurrent{m}}};
  // Resources come out in path order whatever the order they went in.
  dna.bundle.resources["z.wasm"] = qm_bundle::ResourceBytes{{0x00, 0x61}};
  dna.bundle.resources["a.wasm"] = qm_bundle::ResourceBytes{{0x01}};
  // Resource bytes write as msgpack bin (c4, a length byte, the bytes), so a.wasm's single byte
  // gives c40101 and z.wasm's two bytes give c4020061.
  EXPECT_EQ(to_hex(enc(dna)),
            "82" + s("manifest") + "84" + s("manifest_version") + s("1") + s("name") + s("d") + s("integrity") + "84" +
                s("network_seed") + "c0" + s("properties") + "c0" + s("origin_time") + "05" + s("zomes") + "91" +
                kBareZome + s("coordinator") + "81" + s("zomes") + "90" + s("resources") + "82" + s("a.wasm") +
                "c40101" + s("z.wasm") + "c4020061");
  EXPECT_EQ(sb::to_debug(dna.bundle.manifest),
            "ValidatedDnaManifest(V1(DnaManifestV1 { name: \"d\", integrity: IntegrityManifest { network_seed: None, "
            "properties: None, origin_time: Micros(Timestamp(1970-01-01T00:00:00.000005Z)), zomes: [ZomeManifest { "
            "name: ZomeName(\"z\"), hash: None, location: Bundled(\"z.wasm\"), dependencies: None, dylib: None }] }, "
            "coordinator: CoordinatorManifest { zomes: [] } }))");

  CoordinatorBundle coordinator;
  coordinator.bundle.manifest.zomes = {zome("z", "z.wasm")};
  // A coordinator bundle with no resources writes them as an empty map (80).
  EXPECT_EQ(to_hex(enc(coordinator)), "82" + s("manifest") + "81" + s("zomes") + "91" + kBareZome + s("resources") + "80");
  EXPECT_TRUE(sb::to_debug(coordinator).starts_with("CoordinatorBundle(Bundle { manifest: CoordinatorManifest {"));

  // One writer takes all three entries because `write_source_entry` writes a key and its value
  // with no enclosing map, so the outputs simply follow one another.
  sb::Writer w;
  write_source_entry(w, DnaSource{quill_hash::DnaHash::from_core(core(1))});
  write_source_entry(w, DnaSource{std::filesystem::path("/w/d.dna")});
  write_source_entry(w, DnaSource{dna});
  const auto hash = quill_hash::DnaHash::from_core(core(1));
  // The DNA hash writes its raw bytes as bin (c4 and a 39-byte length), unlike the zome's wasm
  // hash above, which is written as text.
  EXPECT_EQ(to_hex(w.bytes()), s("hash") + "c427" + to_hex({hash.raw().begin(), hash.raw().end()}) + s("path") +
                                   s("/w/d.dna") + s("bundle") + to_hex(enc(dna)));
  // Each source's debug form names its variant around the inner value's debug form.
  EXPECT_EQ(sb::to_debug(DnaSource{hash}), "Hash(" + hash.debug() + ")");
  EXPECT_EQ(sb::to_debug(DnaSource{std::filesystem::path("/w/d.dna")}), "Path(\"/w/d.dna\")");
  EXPECT_TRUE(sb::to_debug(DnaSource{dna}).starts_with("Bundle(DnaBundle(Bundle { manifest: ValidatedDnaManifest("));
}
