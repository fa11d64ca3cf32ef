/*
 * Tests app bundle decoding against a built bundle file and against hand-written MessagePack. It
 * covers reading, re-encoding to the usual bytes from other key orders and layouts, error texts,
 * and the source entry used in requests. Expected bytes are built as hex text, with s() supplying
 * a string's encoded hex.
 */
#include "quillmesh_types/app_bundle.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh_types;

namespace {

const std::string kDnaPath = "../dnas/vintor/workdir/vintor.dna";
const sb::Bytes kEmptyWasm{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};

sb::Bytes read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A four-entry map (84) with every modifier nil (c0).
const std::string kNoModifiers =
    "84" + s("network_seed") + "c0" + s("properties") + "c0" + s("origin_time") + "c0" + s("quantum_time") + "c0";
// The embedded app's manifest (keys in wire order) and a small stand-in resource.
const std::string kManifest =
    "84" + s("manifest_version") + s("1") + s("name") + s("vintor") + s("description") + "c0" + s("roles") + "91" +
    "83" + s("name") + s("vintor") + s("provisioning") + "82" + s("strategy") + s("create") + s("deferred") + "c2" +
    s("dna") + "84" + s("bundled") + s(kDnaPath) + s("modifiers") + kNoModifiers + s("installed_hash") + "c0" +
    s("clone_limit") + "00";
// One resource, keyed by the manifest's bundled path, holding a three-byte bin (c4 03).
const std::string kResources = "81" + s(kDnaPath) + "c4031f8b08";

}  // namespace

TEST(AppBundle, TheBuiltBundle) {
  // QM_VINTOR_BUNDLE names the built bundle file on disk.
  const sb::Bytes file = read_file(QM_VINTOR_BUNDLE);
  ASSERT_GT(file.size(), 18u);
  auto app = AppBundle::decode(file);
  ASSERT_TRUE(app) << app.error().display();

  const auto& m = app->bundle.manifest.v1();
  EXPECT_EQ(m.name, "vintor");
  EXPECT_FALSE(m.description);
  ASSERT_EQ(m.roles.size(), 1u);
  const auto& role = m.roles[0];
  EXPECT_EQ(role.name, "vintor");
  EXPECT_EQ(sb::to_debug(role.provisioning), "Some(Create { deferred: false })");
  EXPECT_EQ(role.dna.location, Location::bundled(kDnaPath));
  EXPECT_EQ(role.dna.modifiers, (quillmesh_integrity_types::DnaModifiersOpt<YamlProperties>{}));
  EXPECT_FALSE(role.dna.installed_hash);
  EXPECT_EQ(role.dna.clone_limit, 0u);
  EXPECT_FALSE(app->bundle.root_dir);

  ASSERT_EQ(app->bundle.resources.size(), 1u);
  const auto& [path, dna] = *app->bundle.resources.begin();
  EXPECT_EQ(path, kDnaPath);
  ASSERT_GE(dna.bytes.size(), 2u);
  EXPECT_EQ(dna.bytes[0], 0x1f);
  EXPECT_EQ(dna.bytes[1], 0x8b);

  // The bundle map, written again, is the document the file holds, byte for byte.
  const auto doc = qm_bundle::gunzip(file).value();
  // enc writes the bundle map uncompressed, so it is compared with the gunzipped document, not
  // with the file.
  EXPECT_EQ(enc(*app), doc);
  // Ten bytes: 82 opens a two-entry map and s("manifest") takes 1 + 8, so "manifest" is the first
  // key.
  EXPECT_EQ(to_hex(sb::Bytes(doc.begin(), doc.begin() + 1 + 9)), "82" + s("manifest"));
  // And it reads the same on the buffered path.
  EXPECT_EQ(sb::decode_buffered<AppBundle>(doc).value(), *app);

  // The resource is a DNA bundle with four placeholder zomes.
  const auto dna_doc = qm_bundle::gunzip(dna.bytes).value();
  const auto j = nlohmann::json::from_msgpack(dna_doc);
  EXPECT_EQ(j["manifest"]["manifest_version"], "1");
  EXPECT_EQ(j["manifest"]["name"], "vintor");
  // origin_time travels as RFC 3339 text with the trailing Z, which is how HumanTimestampCodec
  // writes a UTC time.
  EXPECT_EQ(j["manifest"]["integrity"]["origin_time"], "2023-03-14T22:30:11.691831Z");
  EXPECT_EQ(j["manifest"]["integrity"]["zomes"].size(), 2u);
  EXPECT_EQ(j["manifest"]["coordinator"]["zomes"].size(), 2u);
  ASSERT_EQ(j["resources"].size(), 4u);
  // Each resource is a MessagePack bin, read with get_binary.
  for (const auto& [name, content] : j["resources"].items()) {
    const std::vector<std::uint8_t>& bytes = content.get_binary();
    EXPECT_EQ(bytes, kEmptyWasm) << name;
  }
}

TEST(AppBundle, ReadsAndWrites) {
  const std::string text = sb::to_debug(sb::decode<AppBundle>(hex("82" + s("manifest") + kManifest + s("resources") +
                                                                      kResources)).value());
  EXPECT_TRUE(text.starts_with("AppBundle(Bundle { manifest: V1(AppManifestV1 { name: \"vintor\""));
  EXPECT_TRUE(text.ends_with("resources: {\"" + kDnaPath + "\": qm_bundle::ResourceBytes(0x1f8b08)}, root_dir: None })"));

  const auto usual = hex("82" + s("manifest") + kManifest + s("resources") + kResources);
  // Four inputs: the usual map, the keys reversed, a two-element array in field order, and a map
  // keyed by field positions 1 and 0. Each decodes and writes back as the usual form.
  for (const auto& form : {usual, hex("82" + s("resources") + kResources + s("manifest") + kManifest),
                           hex("92" + kManifest + kResources), hex("8201" + kResources + "00" + kManifest)}) {
    auto app = AppBundle::decode(qm_bundle::gzip(form));
    ASSERT_TRUE(app) << app.error().display();
    EXPECT_EQ(enc(*app), usual);
  }
}

TEST(AppBundle, DecodeErrors) {
  const struct {
    sb::Bytes input;
    std::string display;
    std::string debug;
  } cases[] = {
      {hex(s("not a bundle at all")), "invalid gzip header",
       "QmBundleError(StdIoError(Custom { kind: InvalidInput, error: \"invalid gzip header\" }))"},
      {qm_bundle::gzip(hex("81" + s("manifest") + kManifest)), "missing field `resources`",
       "QmBundleError(MsgpackDecodeError(Syntax(\"missing field `resources`\")))"},
      {qm_bundle::gzip(hex("92" + kManifest.substr(0, 30))), "IO error while reading data: unexpected end of file",
       "QmBundleError(MsgpackDecodeError(InvalidDataRead(\"unexpected end of file\")))"},
  };
  // Covers a bad gzip header, a missing field and a document cut off after 30 hex characters, each
  // with its display and debug text.
  for (const auto& c : cases) {
    auto r = AppBundle::decode(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(r.error().debug(), c.debug);
  }
}

TEST(AppBundleSource, EntryAndText) {
  // An array of the manifest and 80, an empty resources map.
  const auto app = sb::decode<AppBundle>(hex("92" + kManifest + "80")).value();
  const AppBundleSource bundle{app};
  const AppBundleSource path{std::filesystem::path("/tmp/vintor.qmapp")};
  sb::Writer w;
  write_source_entry(w, bundle);
  write_source_entry(w, path);
  // write_source_entry writes a key and its value but no map header, so the two entries follow
  // each other bare.
  EXPECT_EQ(to_hex(w.bytes()), s("bundle") + to_hex(enc(app)) + s("path") + s("/tmp/vintor.qmapp"));
  EXPECT_EQ(sb::to_debug(path), "Path(\"/tmp/vintor.qmapp\")");
  EXPECT_EQ(sb::to_debug(bundle), "Bundle(" + sb::to_debug(app) + ")");

  // Read back: the bundle map under "bundle", a path string under "path", nothing under other keys.
  const auto bytes = w.take();
  sb::Reader r(bytes);
  // Skips the "bundle" key so that the reader sits on its value.
  r.read_item();
  const auto b = read_source_entry("bundle", r);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<AppBundle>(b->value), app);
  r.read_item();
  // The path value is captured, which selects the Value overload.
  const auto p = read_source_entry("path", sb::capture(r));
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<std::filesystem::path>(p->value), "/tmp/vintor.qmapp");
  // An unknown key yields nothing, whatever the value.
  EXPECT_FALSE(read_source_entry("agent_key", sb::Value{}));
}
