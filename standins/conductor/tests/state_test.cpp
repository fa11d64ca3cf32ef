/*
 * Tests StateStore, which keeps the conductor's state file and its DNA files in one folder.
 * Opening a fresh folder creates it and yields a default ConductorState. A save followed by an
 * open gives back an equal state. Any state file the store did not write is reported as
 * NotADatabase, with the file's path in the text. save_dna stores bytes unchanged under a dna
 * subfolder.
 */
#include "quillmesh_conductor_standin/state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quillmesh_conductor_standin/testing.hpp"

namespace quillmesh_conductor_standin {
namespace {

using testing::TempFolder;

// Binary mode with truncation, so the file holds these bytes and nothing left over from before.
void write(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets nested fields down to the DNA modifiers, so the round-trip equality below covers their
// encoding too. The agent key and the DNA hash share one 32-byte core.
capi::AppInfo sample_app() {
  std::array<std::uint8_t, 32> core{};
  core.fill(3);
  capi::AppInfo app;
  app.installed_app_id = "vintor";
  app.agent_pub_key = quill_hash::AgentPubKey::from_core(core);
  app.manifest = testing::vintor_bundle().bundle.manifest;
  app.status = capi::AppInfoStatus{capi::StatusRunning{}};
  capi::DnaModifiers mods;
  mods.network_seed = "seed";
  mods.properties = sb::SerializedBytes{{0xc0}};
  mods.origin_time = quillmesh::Timestamp{1678833011691831};
  app.cell_info["vintor"].push_back(capi::CellInfo{capi::CellProvisioned{capi::ProvisionedCell{
      quillmesh::CellId{quill_hash::DnaHash::from_core(core), app.agent_pub_key}, mods, "vintor"}}});
  return app;
}

TEST(State, AFreshFolderHasAnEmptyState) {
  TempFolder tmp;
  StateStore store(tmp.path() / "conductor");
  auto s = store.open();
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s.value(), ConductorState{});
  EXPECT_TRUE(fs::is_directory(tmp.path() / "conductor"));
  // Only the group bits are masked, so the test requires that open leaves the group no access to
  // the folder.
  EXPECT_EQ(fs::status(tmp.path() / "conductor").permissions() & fs::perms::group_all, fs::perms::none);
}

TEST(State, WhatIsSavedIsWhatOpens) {
  TempFolder tmp;
  StateStore store(tmp.path());
  ConductorState state;
  state.app_interfaces = {40001, 40002};
  state.agent_keys = {sample_app().agent_pub_key};
  state.apps = {sample_app()};
  // open runs before save; as the first test shows, it also creates the folder.
  ASSERT_TRUE(store.open());
  ASSERT_TRUE(store.save(state));
  auto again = store.open();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again.value(), state);
  // The write went through a temporary file that is gone.
  for (const auto& entry : fs::directory_iterator(tmp.path())) EXPECT_NE(entry.path().extension(), ".tmp");
}

TEST(State, AFileThatIsNotTheConductorsIsNotADatabase) {
  struct Case {
    const char* what;
    std::string content;
  };
  // The content is foreign, empty, only the header, or the header with a cut-off body. Each must
  // give NotADatabase rather than another kind or a partial state.
  const Case cases[] = {
      {"foreign bytes", "SQLite format 3\0 and more"},
      {"empty", ""},
      {"header only, no state", std::string(kStateMagic)},
      {"header and a broken state", std::string(kStateMagic) + "\x83\xa1"},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    StateStore store(tmp.path());
    write(store.state_file(), c.content);
    auto s = store.open();
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().kind, StateError::Kind::NotADatabase) << c.what;
    EXPECT_NE(s.error().text.find(store.state_file().string()), std::string::npos) << s.error().text;
  }
  TempFolder tmp;
  StateStore store(tmp.path());
  // A directory standing where the state file belongs is also reported as NotADatabase.
  fs::create_directories(store.state_file());
  auto s = store.open();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, StateError::Kind::NotADatabase);
}

TEST(State, DnaFilesAreKeptAsTheyCame) {
  TempFolder tmp;
  StateStore store(tmp.path());
  ASSERT_TRUE(store.open());
  // The brace form sets only the first byte to 7; the other 31 stay zero.
  const auto hash = quill_hash::DnaHash::from_core(std::array<std::uint8_t, 32>{7});
  const std::vector<std::uint8_t> bytes{0x1f, 0x8b, 0, 1, 2};
  // The bytes are not unpacked or re-encoded, so reading the file back gives them exactly.
  ASSERT_TRUE(store.save_dna(hash, bytes));
  std::ifstream in(store.dna_file(hash), std::ios::binary);
  const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(store.dna_file(hash).parent_path(), tmp.path() / "dna");
}

}  // namespace
}  // namespace quillmesh_conductor_standin
