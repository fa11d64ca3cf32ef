/*
 * Unit tests for the shell's embedded assets, error texts, default menu, typed state registry,
 * command arguments and answers, and folder lookup. Each test builds its values directly, with no
 * window or event loop. The asset tests compare the embedded test set with the test-assets folder
 * on disk. The folder test rewrites environment variables under guards that restore them when it
 * ends.
 */
#include <qm_shell/assets.hpp>
#include <qm_shell/commands.hpp>
#include <qm_shell/error.hpp>
#include <qm_shell/menu.hpp>
#include <qm_shell/paths.hpp>
#include <qm_shell/state.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <qm_assets/test_assets.hpp>

namespace qm::shell {
namespace {
namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- embedded assets ----

TEST(ShellAssets, EveryFileOfTheFolderIsEmbeddedAndReadsBackByteForByte) {
  const fs::path dir = QM_TEST_ASSETS_DIR;
  const AssetSet set = embedded::test_assets();
  std::set<std::string> on_disk;
  // Relative generic paths use '/', so they compare directly with the embedded paths.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) on_disk.insert(fs::relative(e.path(), dir).generic_string());
  }
  std::set<std::string> embedded_paths;
  for (const Asset& a : set.entries()) {
    embedded_paths.insert(std::string(a.path));
    const std::string want = read_file(dir / a.path);
    auto bytes = a.contents();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().debug();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), want) << a.path;
    // size() is the unpacked size, even for a compressed entry.
    EXPECT_EQ(a.size(), want.size()) << a.path;
    // Kept as it is exactly when not compressed, and then readable in place.
    EXPECT_EQ(a.stored().has_value(), !a.compressed()) << a.path;
    if (auto in_place = a.stored()) {
      EXPECT_EQ(std::string(in_place->begin(), in_place->end()), want) << a.path;
    }
  }
  // Set equality catches both files left out and embedded paths with no file.
  EXPECT_EQ(embedded_paths, on_disk);
}

TEST(ShellAssets, CompressedOnlyWhenThatMakesTheFileSmaller) {
  const AssetSet set = embedded::test_assets();
  const Asset* text = set.find("sub/repeat.txt");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->compressed());
  // The packed form must be under a quarter of the text: for a size of 4000, fewer than 1000
  // packed bytes.
  EXPECT_LT(text->packed.size() * 4, text->size());
  // 256 different bytes and an empty file gain nothing.
  for (const char* path : {"blob.bin", "empty.txt"}) {
    ASSERT_NE(set.find(path), nullptr) << path;
    EXPECT_FALSE(set.find(path)->compressed()) << path;
  }
  // contents() of an empty file succeeds with no bytes.
  EXPECT_TRUE(set.find("empty.txt")->contents()->empty());
}

TEST(ShellAssets, DamagedPackedFormsAreRefused) {
  const Asset* text = embedded::test_assets().find("sub/repeat.txt");
  ASSERT_NE(text, nullptr);
  // Each case alters its own copy of these good packed bytes.
  const std::vector<unsigned char> good(text->packed.begin(), text->packed.end());
  auto with = [&](auto change) {
    std::vector<unsigned char> v = good;
    change(v);
    return v;
  };
  const std::vector<std::pair<const char*, std::vector<unsigned char>>> cases = {
      {"empty", {}},
      {"short header", {0, 1, 0, 0}},
      {"unknown method", with([](auto& v) { v[0] = 7; })},
      {"stored with the wrong size", {0, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}},
      {"size one too large", with([](auto& v) { v[1] += 1; })},
      {"size one too small", with([](auto& v) { v[1] -= 1; })},
      {"huge size", with([](auto& v) { v[8] = 0xff; })},
      {"cut short", with([](auto& v) { v.resize(v.size() - 10); })},
      {"bad checksum", with([](auto& v) { v.back() ^= 1; })},
  };
  // Every damaged form must fail as InvalidData, with the asset's quoted path leading the message.
  for (const auto& [name, packed] : cases) {
    const Asset a{"damaged.txt", packed};
    auto r = a.contents();
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind, Error::Kind::InvalidData) << name;
    EXPECT_TRUE(r.error().message.starts_with("embedded file \"damaged.txt\" is damaged: ")) << r.error().message;
  }
  const std::vector<unsigned char> still_good = good;
  // The untouched bytes still decode, so each failure above comes from its damage and not from
  // building an Asset from a vector.
  EXPECT_TRUE((Asset{"ok.txt", still_good}.contents().has_value()));
}

TEST(ShellAssets, LookUpByRelativePath) {
  const AssetSet set = embedded::test_assets();
  ASSERT_NE(set.find("sub/data.json"), nullptr);
  ASSERT_NE(set.find("blob.bin"), nullptr);
  const auto blob = set.find("blob.bin")->contents();
  ASSERT_TRUE(blob.has_value());
  ASSERT_EQ(blob->size(), 256u);
  EXPECT_EQ((*blob)[0], 0);
  EXPECT_EQ((*blob)[255], 255);
  ASSERT_NE(set.find("empty.txt"), nullptr);
  EXPECT_EQ(set.find("empty.txt")->size(), 0u);
  // Lookup is exact and case-sensitive. A leading slash, a folder name with or without a slash,
  // and the empty path all miss.
  for (const char* missing : {"missing.txt", "/index.html", "sub", "sub/", "SUB/data.json", ""}) {
    EXPECT_EQ(set.find(missing), nullptr) << missing;
  }
  // A default-built set is empty.
  EXPECT_EQ(AssetSet().find("index.html"), nullptr);
}

TEST(ShellAssets, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"assets/index-1a2b.js", "text/javascript"},
      {"assets/style.CSS", "text/css"},
      {"global.css", "text/css"},
      {"assets/vintor-background-d70d4112.jpg", "image/jpeg"},
      {"logo.svg", "image/svg+xml"},
      {"icons/32x32.png", "image/png"},
      {"data.json", "application/json"},
      {"app.wasm", "application/wasm"},
      {"font.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {"archive.tar.unknown", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  // These cases show that the type follows the extension of the last path segment, ignoring case.
  // A dot inside a folder name, a trailing dot, no extension or an unknown one all give
  // application/octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// ---- errors ----

TEST(ShellErrors, DisplayAndDebugForms) {
  const Error e{Error::Kind::NotFound, "companion \"x\" missing\n"};
  EXPECT_EQ(e.display(), "companion \"x\" missing\n");
  // The debug form is the kind's name with the message quoted, with quotes and newlines escaped.
  EXPECT_EQ(e.debug(), "NotFound(\"companion \\\"x\\\" missing\\n\")");
  const Error os = Error::os(ENOENT, "cannot start x");
  EXPECT_EQ(os.kind, Error::Kind::Io);
  // os() yields kind Io, with the system's text and the errno number appended to the context.
  // Without context, only that text remains.
  EXPECT_EQ(os.display(), "cannot start x: No such file or directory (os error 2)");
  EXPECT_EQ(Error::os(EACCES).display(), "Permission denied (os error 13)");
  EXPECT_EQ((Error{Error::Kind::Setup, "Fatal"}.debug()), "Setup(\"Fatal\")");
  EXPECT_EQ(debug_quote(std::string("a\\b\x01", 4)), "\"a\\\\b\\u{1}\"");
}

// ---- menus ----

TEST(ShellMenus, DefaultApplicationMenu) {
  // The default menu has exactly two submenus, the application's own title and Edit, and holds
  // only built-in roles.
  Menu m = default_app_menu("vintor");
  ASSERT_EQ(m.submenus.size(), 2u);
  EXPECT_EQ(m.submenus[0].title, "vintor");
  EXPECT_EQ(m.submenus[1].title, "Edit");
  for (const Submenu& s : m.submenus) {
    for (const MenuEntry& e : s.entries) {
      if (const auto* item = std::get_if<MenuItem>(&e)) {
        EXPECT_NE(item->role, MenuRole::Custom) << item->label;
      }
    }
  }
}

// ---- shared state ----

TEST(ShellState, OneValuePerTypeAndTheFirstStays) {
  StateRegistry r;
  EXPECT_EQ(r.try_get<int>(), nullptr);
  EXPECT_TRUE(r.manage(5));
  // A second manage of the same type fails and keeps the first value.
  EXPECT_FALSE(r.manage(6));
  ASSERT_NE(r.try_get<int>(), nullptr);
  EXPECT_EQ(*r.try_get<int>(), 5);
  struct Ports {
    unsigned short app, admin;
  };
  EXPECT_TRUE(r.manage(Ports{1, 2}));
  EXPECT_EQ(r.try_get<Ports>()->admin, 2);
  // Types that cannot move are built in place.
  EXPECT_TRUE(r.emplace<std::mutex>());
  EXPECT_NE(r.try_get<std::mutex>(), nullptr);
}

// ---- command arguments and answers ----

TEST(ShellInvocation, ArgumentsByNameWithShellErrorTexts) {
  Invocation inv{"set_profile_network_seed", {{"profile", "work"}, {"networkSeed", nullptr}, {"n", 5}}, "main", ""};
  EXPECT_EQ(*inv.arg<std::string>("profile"), "work");
  // A null value reads as absent, the same as a missing key.
  EXPECT_EQ(*inv.optional_arg<std::string>("networkSeed"), std::nullopt);
  EXPECT_EQ(*inv.optional_arg<std::string>("absent"), std::nullopt);
  EXPECT_EQ(*inv.optional_arg<std::string>("profile"), "work");

  auto missing = inv.arg<std::string>("log");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `log` for command `set_profile_network_seed`: "
            "command set_profile_network_seed missing required key log");
  // A number asked for as a string fails with the command and key named before the parser's own
  // text.
  auto mistyped = inv.arg<std::string>("n");
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_TRUE(mistyped.error().starts_with("invalid args `n` for command `set_profile_network_seed`: "))
      << mistyped.error();
  EXPECT_NE(mistyped.error().find("type must be string"), std::string::npos) << mistyped.error();
  // A value of the wrong type is an error even through optional_arg, not nullopt.
  EXPECT_FALSE(inv.optional_arg<std::string>("n").has_value());

  Invocation not_object{"log", nlohmann::json::array(), "main", ""};
  // Arguments that are not an object make every lookup fail.
  EXPECT_FALSE(not_object.arg<std::string>("log").has_value());
}

struct RecordingSink : detail::ReplySink {
  // Each answer is recorded in arrival order, with its success flag and text.
  std::vector<std::pair<bool, std::string>> answers;
  void answer(bool ok, std::string text) override { answers.emplace_back(ok, std::move(text)); }
};

TEST(ShellResponder, AnswersOnceAndKeepsKeyOrder) {
  auto sink = std::make_shared<RecordingSink>();
  {
    Responder r(sink, "sign_zome_call");
    nlohmann::ordered_json j;
    j["zeta"] = 1;
    j["alpha"] = {1, 2};
    // The ordered form keeps insertion order, zeta before alpha. The later reject adds nothing, so
    // only one answer is recorded.
    r.resolve_ordered(j);
    r.reject("too late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(sink->answers.size(), 1u);
  EXPECT_EQ(sink->answers[0], std::make_pair(true, std::string(R"({"zeta":1,"alpha":[1,2]})")));
}

TEST(ShellResponder, DroppedWithoutAnswerRejects) {
  auto sink = std::make_shared<RecordingSink>();
  { Responder r(sink, "restart"); }
  ASSERT_EQ(sink->answers.size(), 1u);
  EXPECT_EQ(sink->answers[0], std::make_pair(false, std::string("command restart gave no answer")));
}

TEST(ShellResponder, TextAnswersMustBeJson) {
  auto sink = std::make_shared<RecordingSink>();
  // Valid JSON text is passed on as given, with b still before a.
  Responder(sink, "a").resolve_text(R"({"b":1,"a":2})");
  Responder(sink, "b").resolve_text("{not json");
  // The invalid byte 0xff is replaced by U+FFFD, encoded as EF BF BD, and the answer still
  // succeeds.
  Responder(sink, "c").resolve(nlohmann::json(std::string("bad \xff utf8")));
  // A default json value answers as the text null.
  Responder(sink, "d").resolve(nlohmann::json());
  ASSERT_EQ(sink->answers.size(), 4u);
  EXPECT_EQ(sink->answers[0].second, R"({"b":1,"a":2})");
  EXPECT_EQ(sink->answers[1], std::make_pair(false, std::string("command b answered with invalid JSON")));
  EXPECT_EQ(sink->answers[2], std::make_pair(true, std::string("\"bad \xEF\xBF\xBD utf8\"")));
  EXPECT_EQ(sink->answers[3], std::make_pair(true, std::string("null")));
}

TEST(ShellResponder, AnswersFromAnotherThread) {
  auto sink = std::make_shared<RecordingSink>();
  Responder r(sink, "sign_zome_call");
  // A copy made in the capture answers on another thread, and the sink holds that answer once the
  // thread is joined.
  std::thread([r]() mutable { r.resolve(nlohmann::json(42)); }).join();
  ASSERT_EQ(sink->answers.size(), 1u);
  EXPECT_EQ(sink->answers[0].second, "42");
}

// ---- folders ----

class EnvGuard {
 public:
  // Remembers the variable's value at construction, and the destructor sets it back or unsets it
  // if it was unset.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void set(const char* v) {
    if (v) {
      ::setenv(name_, v, 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ShellPaths, XdgFolders) {
  // The guards put every variable touched here back when the test ends, even after a failed
  // expectation.
  EnvGuard home("HOME"), data("XDG_DATA_HOME"), state("XDG_STATE_HOME"), config("XDG_CONFIG_HOME"),
      run("XDG_RUNTIME_DIR"), tmp("TMPDIR");
  home.set("/home/u");
  struct Case {
    const char* data_home;  // also the value of XDG_STATE_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR
    const char* want_data;
    const char* want_log;
    const char* want_config;
    const char* want_runtime;
  };
  // Rows are unset, absolute, relative and empty. A relative or empty value falls back to the
  // defaults under HOME, and the runtime folder then falls back to the data folder.
  const Case cases[] = {
      {nullptr, "/home/u/.local/share/app.id", "/home/u/.local/state/app.id/logs", "/home/u/.config/app.id",
       "/home/u/.local/share/app.id"},
      {"/x", "/x/app.id", "/x/app.id/logs", "/x/app.id", "/x/app.id"},
      {"relative", "/home/u/.local/share/app.id", "/home/u/.local/state/app.id/logs", "/home/u/.config/app.id",
       "/home/u/.local/share/app.id"},
      {"", "/home/u/.local/share/app.id", "/home/u/.local/state/app.id/logs", "/home/u/.config/app.id",
       "/home/u/.local/share/app.id"},
  };
  for (const Case& c : cases) {
    for (EnvGuard* g : {&data, &state, &config, &run}) g->set(c.data_home);
    EXPECT_EQ(app_data_dir("app.id")->string(), c.want_data);
    EXPECT_EQ(app_log_dir("app.id")->string(), c.want_log);
    EXPECT_EQ(app_config_dir("app.id")->string(), c.want_config);
    EXPECT_EQ(app_runtime_dir("app.id")->string(), c.want_runtime);
  }
  // An empty, dot, dot-dot or slashed identifier yields no folder from any of the four lookups.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(app_data_dir(bad).has_value()) << bad;
    EXPECT_FALSE(app_log_dir(bad).has_value()) << bad;
    EXPECT_FALSE(app_config_dir(bad).has_value()) << bad;
    EXPECT_FALSE(app_runtime_dir(bad).has_value()) << bad;
  }
  tmp.set("/var/tmp");
  // temp_dir follows TMPDIR and gives /tmp when it is unset.
  EXPECT_EQ(temp_dir(), "/var/tmp");
  tmp.set(nullptr);
  EXPECT_EQ(temp_dir(), "/tmp");
}

}  // namespace
}  // namespace qm::shell
