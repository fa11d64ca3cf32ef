/*
 * Checks the bundle container end to end. It covers reading documents in many shapes through both
 * the streaming reader (direct) and a captured value (buffered), deterministic writing, the
 * nesting budget, gzip failures and the decompression cap. It also covers location identifiers and
 * text, resource debug text, and each error's display, debug and source text. Documents are given
 * as MessagePack hex, and most cases compare a whole string, so any change of text shows up here.
 */
#include "qm_bundle/bundle.hpp"

#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"
#include "qm_bundle/error.hpp"
#include "qm_bundle/location.hpp"
#include "qm_bundle/resource.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace qm_bundle;

namespace demo {
// A manifest stand-in: the container does not look inside its manifest.
struct Manifest {
  std::string name;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
// Registers Manifest as a one-field record named "Manifest" for the codec.
QM_DESCRIBE(Manifest, record("Manifest", field("name", &Manifest::name)))
}  // namespace demo

using DemoBundle = Bundle<demo::Manifest>;

namespace {

// A one-entry map (81) holding name: "x".
const std::string kManifest = "81" + s("name") + s("x");
// One resource: path "a" mapped to a bin (c4) of length 2 holding 01 02.
const std::string kResources = "81" + s("a") + "c4020102";
// The debug text of the bundle that kManifest and kResources decode to.
const std::string kRead =
    "Bundle { manifest: Manifest { name: \"x\" }, resources: {\"a\": qm_bundle::ResourceBytes(0x0102)}, root_dir: None }";

sb::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Goes through the full decode path, gunzip included. On failure it returns both the debug and the
// display text, so each case checks both.
std::string decoded(const sb::Bytes& gz) {
  auto r = DemoBundle::decode(gz);
  return r ? sb::to_debug(*r) : "ERR " + r.error().debug() + " / " + r.error().display();
}

}  // namespace

// Each document is read by the streaming reader and from a captured value. One bundle reads the
// same from a map (82) with str keys in either order, with bin keys (c4 08 then "manifest"), with
// index keys 0 and 1, or from a two-element array (92). Missing, duplicate and nil keys and wrong
// lengths fail with the reader's message.
TEST(Bundle, ReadTable) {
  // buffered is given only where reading from the captured value gives a different text.
  const struct {
    std::string hex;
    std::string direct;
    std::string buffered;  // empty: as direct
  } cases[] = {
      {"82" + s("manifest") + kManifest + s("resources") + kResources, kRead, ""},
      // Keys in the other order, as bins, as positions, and the positional form.
      {"82" + s("resources") + kResources + s("manifest") + kManifest, kRead, ""},
      {"82c408" + to_hex(bytes_of("manifest")) + kManifest + "c409" + to_hex(bytes_of("resources")) + kResources, kRead, ""},
      {"8200" + kManifest + "01" + kResources, kRead, ""},
      {"92" + kManifest + kResources, kRead, ""},
      // Unknown keys are skipped whatever they hold; root_dir stays absent.
      {"84" + s("root_dir") + s("/x") + "02" + "81a1799101" + s("manifest") + kManifest + s("resources") + kResources,
       kRead, ""},
      {"81" + s("manifest") + kManifest, "ERR missing field `resources`", ""},
      {"83" + s("manifest") + kManifest + s("manifest") + kManifest + s("resources") + kResources,
       "ERR duplicate field `manifest`", ""},
      {"91" + kManifest, "ERR invalid length 1, expected struct Bundle with 2 elements", ""},
      {s("bundle"), "ERR invalid type: string \"bundle\", expected struct Bundle", ""},
      {"82c0" + kManifest + s("resources") + kResources, "ERR invalid type: unit value, expected field identifier", ""},
      // Resources: a map of path strings to byte contents (bin, str or an array of bytes).
      {"92" + kManifest + "90", "ERR invalid type: sequence, expected a map", ""},
      {"92" + kManifest + "82" + s("b") + s("hi") + s("a") + "920102",
       "Bundle { manifest: Manifest { name: \"x\" }, resources: {\"a\": qm_bundle::ResourceBytes(0x0102), "
       "\"b\": qm_bundle::ResourceBytes(0x6869)}, root_dir: None }",
       ""},
      {"92" + kManifest + "81c40161c40101", "Bundle { manifest: Manifest { name: \"x\" }, resources: {\"a\": "
                                          "qm_bundle::ResourceBytes(0x01)}, root_dir: None }",
       ""},
      {"92" + kManifest + "81c401ffc40101", "ERR invalid value: byte array, expected path string", ""},
      {"92" + kManifest + "8101c40101", "ERR invalid type: integer `1`, expected path string", ""},
      {"92" + kManifest + "81" + s("a") + "c3", "ERR invalid type: boolean `true`, expected byte array", ""},
      // Equal paths (component by component) leave one entry holding the later value.
      {"92" + kManifest + "82" + s("d/a") + "c40101" + s("d//a") + "c40102",
       "Bundle { manifest: Manifest { name: \"x\" }, resources: {\"d/a\": qm_bundle::ResourceBytes(0x02)}, "
       "root_dir: None }",
       ""},
      // Surplus positional elements: stepped over on the stream, refused from buffered content.
      {"93" + kManifest + kResources + "c0", kRead, "ERR invalid length 3, expected 2 elements in sequence"},
  };
  // Both readers must give the direct text unless a buffered text is set.
  for (const auto& c : cases) {
    EXPECT_EQ(direct<DemoBundle>(hex(c.hex)), c.direct) << c.hex;
    EXPECT_EQ(buffered<DemoBundle>(hex(c.hex)), c.buffered.empty() ? c.direct : c.buffered) << c.hex;
  }
}

// Resources are inserted out of path order and root_dir is set. The encoding must list "a", "b",
// "b/c" and leave root_dir out, and re-encoding the decoded bundle must repeat the same bytes.
TEST(Bundle, WritesResourcesInPathOrder) {
  DemoBundle b;
  b.manifest.name = "x";
  b.resources["b/c"] = ResourceBytes{{3}};
  b.resources["a"] = ResourceBytes{{1}};
  b.resources["b"] = ResourceBytes{{2}};
  b.root_dir = "/never/written";
  const auto expected = "82" + s("manifest") + kManifest + s("resources") + "83" + s("a") + "c40101" + s("b") +
                        "c40102" + s("b/c") + "c40103";
  EXPECT_EQ(to_hex(enc(b)), expected);
  // Written again after reading, the bytes repeat.
  auto back = sb::decode<DemoBundle>(enc(b));
  ASSERT_TRUE(back);
  EXPECT_EQ(enc(*back), enc(b));
  // root_dir is never read, so it stays empty after decoding.
  EXPECT_FALSE(back->root_dir);

  // A path holding 0xff cannot be written: write_path throws, and encode reports it as a Serialize
  // error.
  b.resources[std::filesystem::path(std::string("\xff"))] = ResourceBytes{};
  auto bad = sb::encode(b);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Serialize(\"path contains invalid UTF-8 characters\")");
}

// Nests one-element arrays (91) under an unknown key "deep", ending in nil (c0). 1022 arrays fit
// the 1024-level budget and 1023 do not. This holds both when reading directly and through gzip
// and decode, where the failure becomes MsgpackDecodeError(DepthLimitExceeded).
TEST(Bundle, NestingBudget) {
  // The bundle map is one level; an unknown key's value nests the rest.
  auto doc = [](int arrays) {
    // Three entries: the two fields and the unknown "deep" key.
    std::string h = "83" + s("manifest") + kManifest + s("resources") + kResources + s("deep");
    for (int i = 0; i < arrays; ++i) h += "91";
    return hex(h + "c0");
  };
  EXPECT_EQ(direct<DemoBundle>(doc(1022)), kRead);
  EXPECT_EQ(direct<DemoBundle>(doc(1023)), "ERR depth limit exceeded");
  EXPECT_EQ(decoded(gzip(doc(1022))), kRead);
  EXPECT_EQ(decoded(gzip(doc(1023))),
            "ERR MsgpackDecodeError(DepthLimitExceeded) / depth limit exceeded");
}

// Each corrupt or truncated stream must come back as a StdIoError with one of gunzip's fixed
// texts.
TEST(Bundle, DecodeGzipFailures) {
  const auto doc = hex("92" + kManifest + kResources);
  const auto gz = gzip(doc);
  // 1f 8b are the gzip magic bytes.
  ASSERT_EQ(gz[0], 0x1f);
  ASSERT_EQ(gz[1], 0x8b);
  EXPECT_EQ(decoded(gz), kRead);

  // A second member, or anything else after the first, is not read.
  auto twice = gz;
  twice.insert(twice.end(), gz.begin(), gz.end());
  twice.push_back(0x00);
  EXPECT_EQ(decoded(twice), kRead);

  auto wrong_crc = gz;
  // The gzip trailer is a CRC-32 followed by the input length, four bytes each. So size - 8 is the
  // CRC's first byte and size - 1 is the length's last byte.
  wrong_crc[wrong_crc.size() - 8] ^= 0x01;
  auto wrong_len = gz;
  wrong_len[wrong_len.size() - 1] ^= 0x01;
  auto bad_method = gz;
  // Byte 2 is the compression method, and only 8, deflate, is defined.
  bad_method[2] = 0x07;
  auto bad_block = gz;
  bad_block[10] = 0xff;  // the first block header: type 3 does not exist

  const struct {
    sb::Bytes input;
    std::string text;
  } cases[] = {
      {{}, "unexpected end of file"},
      {bytes_of("hello, bundle"), "invalid gzip header"},
      {doc, "invalid gzip header"},
      {bad_method, "invalid gzip header"},
      {sb::Bytes(gz.begin(), gz.begin() + 5), "unexpected end of file"},
      {sb::Bytes(gz.begin(), gz.end() - 4), "unexpected end of file"},
      {wrong_crc, "corrupt gzip stream does not have a matching checksum"},
      {wrong_len, "corrupt gzip stream does not have a matching checksum"},
      {bad_block, "corrupt deflate stream"},
  };
  // Empty input and streams cut after 5 bytes or before the last 4 trailer bytes end as
  // UnexpectedEof. Plain text and an unwrapped MessagePack document fail the header check.
  for (const auto& c : cases) {
    auto r = DemoBundle::decode(c.input);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), QmBundleError::Kind::StdIoError) << c.text;
    EXPECT_EQ(r.error().display(), c.text);
  }

  // A valid gzip stream of MessagePack that is not a bundle.
  auto not_bundle = DemoBundle::decode(gzip(hex(s("bundle"))));
  ASSERT_FALSE(not_bundle);
  EXPECT_EQ(not_bundle.error().kind(), QmBundleError::Kind::MsgpackDecodeError);
  EXPECT_EQ(not_bundle.error().display(), "invalid type: string \"bundle\", expected struct Bundle");
  EXPECT_EQ(not_bundle.error().debug(),
            "MsgpackDecodeError(Syntax(\"invalid type: string \\\"bundle\\\", expected struct Bundle\"))");
  // An empty document inflates fine; the reader then runs out at the first marker, which gives a
  // marker read error.
  EXPECT_EQ(decoded(gzip({})),
            "ERR MsgpackDecodeError(InvalidMarkerRead(\"failed to fill whole buffer\")) / IO error while reading "
            "marker: failed to fill whole buffer");
}

// 1 MiB of zeros compresses to under 4 KiB. Inflating it with a limit of exactly 1048576 succeeds,
// and with 1048575 it fails as InvalidData, so a small stream cannot grow past the cap.
TEST(Bundle, DecompressionIsBounded) {
  const sb::Bytes big(1 << 20, 0x00);
  const auto gz = gzip(big);
  ASSERT_LT(gz.size(), 4096u);
  auto all = gunzip(gz, big.size());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), big.size());
  auto capped = gunzip(gz, big.size() - 1);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().display(), "decompressed bundle exceeds the limit of 1048575 bytes");
  EXPECT_EQ(capped.error().debug(),
            "StdIoError(Custom { kind: InvalidData, error: \"decompressed bundle exceeds the limit of 1048575 bytes\" })");
}

// Identifiers are read both from the stream and from a captured value: the names as str or bin, or
// the indices 0 to 2. Index 3, the capitalised "Bundled", a non-UTF-8 bin (shown with U+FFFD) and
// nil are refused.
TEST(Location, VariantIdentifiers) {
  auto kind = [](const std::string& h, bool buffered_path) -> std::string {
    try {
      const auto bytes = hex(h);
      sb::Reader r(bytes);
      // true takes the Value overload through sb::capture; false reads from the stream.
      const auto k = buffered_path ? read_location_kind(sb::capture(r)) : read_location_kind(r);
      return std::to_string(static_cast<int>(k));
    } catch (const sb::DecodeError& e) {
      return "ERR " + e.message();
    }
  };
  const struct {
    std::string hex;
    std::string want;
  } cases[] = {
      {s("bundled"), "0"},
      {s("path"), "1"},
      {s("url"), "2"},
      {"c403" + to_hex(bytes_of("url")), "2"},
      {"00", "0"},
      {"01", "1"},
      {"02", "2"},
      {"03", "ERR invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {s("Bundled"), "ERR unknown variant `Bundled`, expected one of `bundled`, `path`, `url`"},
      {"c401ff", "ERR unknown variant `\xef\xbf\xbd`, expected one of `bundled`, `path`, `url`"},
      {"c0", "ERR invalid type: unit value, expected variant identifier"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind(c.hex, false), c.want) << c.hex;
    EXPECT_EQ(kind(c.hex, true), c.want) << c.hex;
  }
}

// An entry is the wire name followed by the value as a str; the debug text wraps the quoted value
// in the variant's name.
TEST(Location, EntryAndText) {
  const struct {
    Location loc;
    std::string hex;
    std::string text;
  } cases[] = {
      {Location::bundled("../dnas/a.dna"), s("bundled") + s("../dnas/a.dna"), "Bundled(\"../dnas/a.dna\")"},
      {Location::local("/tmp/a.dna"), s("path") + s("/tmp/a.dna"), "Path(\"/tmp/a.dna\")"},
      {Location::at_url("https://x/a"), s("url") + s("https://x/a"), "Url(\"https://x/a\")"},
  };
  for (const auto& c : cases) {
    sb::Writer w;
    write_location_entry(w, c.loc);
    EXPECT_EQ(to_hex(w.bytes()), c.hex);
    EXPECT_EQ(sb::to_debug(c.loc), c.text);
  }
  // A non-UTF-8 path still prints, with its 0xff byte replaced by U+FFFD.
  EXPECT_EQ(sb::to_debug(Location::bundled(std::string("a\xff"))), "Bundled(\"a\xef\xbf\xbd\")");
}

// Short contents print as full hex; 40 bytes print as the first eight and last eight bytes, with
// the length.
TEST(ResourceBytes, Text) {
  EXPECT_EQ(sb::to_debug(ResourceBytes{{0x1f, 0x8b}}), "qm_bundle::ResourceBytes(0x1f8b)");
  sb::Bytes long_bytes(40);
  for (std::size_t i = 0; i < long_bytes.size(); ++i) long_bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(sb::to_debug(ResourceBytes{long_bytes}),
            "qm_bundle::ResourceBytes([0x0001020304050607..2021222324252627; len=40])");
}

// One case for each QmBundleError variant and each UnpackingFault alternative, checking display,
// debug and source. Only the filesystem IoError, bare or inside an UnpackingFault, and the
// data-read decode error have a source.
TEST(QmBundleError, Texts) {
  using quillmesh_util::ffs::IoError;
  // Its own display and debug texts are taken from the object rather than written out.
  const IoError ffs{std::make_error_code(std::errc::no_such_file_or_directory), std::string("/b/a.dna"), ""};
  const StdIoError io{"NotFound", "gone"};
  const struct {
    QmBundleError error;
    std::string display;
    std::string debug;
    std::optional<std::string> source;
  } cases[] = {
      {QmBundleError(io), "gone", "StdIoError(Custom { kind: NotFound, error: \"gone\" })", std::nullopt},
      {QmBundleError(BundleFault{BundleFault::Kind::BundledPathNotInManifest, "x.dna"}),
       "The bundled resource path 'x.dna' is not mentioned in the manifest.\n        Make sure that "
       "Manifest::location returns this path as a Location::Bundled.",
       "BundleError(BundledPathNotInManifest(\"x.dna\"))", std::nullopt},
      {QmBundleError(BundleFault{BundleFault::Kind::BundledResourceMissing, "x.dna"}),
       "Attempted to resolve a bundled resource not present in this bundle: x.dna",
       "BundleError(BundledResourceMissing(\"x.dna\"))", std::nullopt},
      {QmBundleError(BundleFault{BundleFault::Kind::RelativeLocalPath, "x.dna"}),
       "Cannot use relative paths for local locations. The following local path is relative: x.dna",
       "BundleError(RelativeLocalPath(\"x.dna\"))", std::nullopt},
      {QmBundleError(UnpackingFault{io}), "gone",
       "UnpackingError(StdIoError(Custom { kind: NotFound, error: \"gone\" }))", std::nullopt},
      {QmBundleError(UnpackingFault{ffs}), "IO error: " + ffs.display(), "UnpackingError(IoError(" + ffs.debug() + "))",
       ffs.display()},
      {QmBundleError(UnpackingFault{YamlError{"bad yaml"}}), "bad yaml", "UnpackingError(YamlError(\"bad yaml\"))",
       std::nullopt},
      {QmBundleError(UnpackingFault{ParentlessPath{"/"}}), "The supplied path '/' has no parent directory.",
       "UnpackingError(ParentlessPath(\"/\"))", std::nullopt},
      {QmBundleError(UnpackingFault{DirectoryExists{"/w"}}), "The target directory '/w' already exists.",
       "UnpackingError(DirectoryExists(\"/w\"))", std::nullopt},
      {QmBundleError(UnpackingFault{ManifestPathSuffixMismatch{"/w/a.yaml", "b.yaml"}}),
       "When imploding a bundle directory, the absolute manifest path specified did not match the relative path "
       "expected by the manifest.\n    Absolute path: '/w/a.yaml'. Relative path: 'b.yaml'.",
       "UnpackingError(ManifestPathSuffixMismatch(\"/w/a.yaml\", \"b.yaml\"))", std::nullopt},
      {QmBundleError(BadManifestPath{"m.yaml", io}),
       "Must supply the path to the manifest file inside a bundle directory to pack. You supplied: m.yaml. Original "
       "error: gone",
       "PackingError(BadManifestPath(\"m.yaml\", Custom { kind: NotFound, error: \"gone\" }))", std::nullopt},
      {QmBundleError(ffs), "IO error: " + ffs.display(), "IoError(" + ffs.debug() + ")", ffs.display()},
      {QmBundleError(HttpError{"timed out"}), "timed out", "HttpError(\"timed out\")", std::nullopt},
      {QmBundleError(MsgpackEncodeError{"no room"}), "no room", "MsgpackEncodeError(\"no room\")", std::nullopt},
      {QmBundleError(MsgpackDecodeError{"wrong msgpack marker Str8"}), "wrong msgpack marker Str8",
       "MsgpackDecodeError(TypeMismatch(Str8))", std::nullopt},
      {QmBundleError(MsgpackDecodeError{"array had incorrect length, expected 2"}),
       "array had incorrect length, expected 2", "MsgpackDecodeError(LengthMismatch(2))", std::nullopt},
      {QmBundleError(MsgpackDecodeError{"IO error while reading data: failed to fill whole buffer"}),
       "IO error while reading data: failed to fill whole buffer",
       "MsgpackDecodeError(InvalidDataRead(\"failed to fill whole buffer\"))", "failed to fill whole buffer"},
      {QmBundleError(BundleValidationError{"two roles named a"}),
       "This bundle failed to validate because: two roles named a", "BundleValidationError(\"two roles named a\")",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.source(), c.source) << c.debug;
  }
}
