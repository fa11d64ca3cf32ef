// The launcher's embedded files: the pages it serves (the packaged UI and, under
// "marjoram_assets/", its own pages) and its icons, as the program itself carries them.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <qm_assets/launcher_assets.hpp>
#include <qm_assets/launcher_icons.hpp>
#include <vintor/testing/files.hpp>

namespace quillmesh_marjoram {
namespace {
namespace fs = std::filesystem;

// Every file of `dir`, relative and "/"-separated.
std::set<std::string> files_of(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).generic_string());
  }
  return out;
}

// `set` holds the files of `dir` and, under each prefix of `mounts`, the files of its folder.
void expect_same_files(const qm::shell::AssetSet& set, const fs::path& dir,
                       const std::vector<std::pair<std::string, fs::path>>& mounts = {}) {
  std::map<std::string, fs::path> sources;
  for (const std::string& rel : files_of(dir)) sources[rel] = dir / rel;
  for (const auto& [prefix, folder] : mounts) {
    for (const std::string& rel : files_of(folder)) sources[prefix + "/" + rel] = folder / rel;
  }
  std::set<std::string> embedded, expected;
  for (const auto& [path, file] : sources) expected.insert(path);
  for (const qm::shell::Asset& a : set.entries()) {
    embedded.insert(std::string(a.path));
    auto bytes = a.contents();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().debug();
    auto source = sources.find(std::string(a.path));
    ASSERT_NE(source, sources.end()) << a.path;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), vintor::testing::read_file(source->second)) << a.path;
  }
  EXPECT_EQ(embedded, expected);
}

TEST(LauncherAssets, TheServedSetIsTheUiFolderAndTheLaunchersPages) {
  const qm::shell::AssetSet set = qm::shell::embedded::launcher_assets();
  expect_same_files(set, LAUNCHER_UI_DIR, {{"marjoram_assets", LAUNCHER_PAGES_DIR}});
  for (const char* path : {"marjoram_assets/profiles.html", "marjoram_assets/profiles.js"}) {
    EXPECT_NE(set.find(path), nullptr) << path;
  }
  // The entry page and what it loads; text is stored compressed.
  for (const char* path : {"index.html", "assets/index.js", "assets/index.css", "assets/msgpack.js"}) {
    const qm::shell::Asset* a = set.find(path);
    ASSERT_NE(a, nullptr) << path;
    EXPECT_TRUE(a->compressed()) << path;
  }
  EXPECT_EQ(qm::shell::content_type_for("assets/index.js"), "text/javascript");
}

TEST(LauncherAssets, IconsAre32And128PixelPngs) {
  const qm::shell::AssetSet set = qm::shell::embedded::launcher_icons();
  expect_same_files(set, LAUNCHER_ICONS_DIR);
  const std::pair<const char*, unsigned> icons[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [path, side] : icons) {
    const qm::shell::Asset* a = set.find(path);
    ASSERT_NE(a, nullptr) << path;
    const auto png = a->contents().value();
    ASSERT_GT(png.size(), 24u) << path;
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n") << path;
    // The IHDR chunk: width and height, big-endian.
    auto be32 = [&](std::size_t at) {
      return (unsigned{png[at]} << 24) | (unsigned{png[at + 1]} << 16) | (unsigned{png[at + 2]} << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), side) << path;
    EXPECT_EQ(be32(20), side) << path;
  }
}

}  // namespace
}  // namespace quillmesh_marjoram
