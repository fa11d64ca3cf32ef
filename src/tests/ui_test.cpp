// The placeholder UI as the main window will show it, on the real shell under a virtual
// display: the values injected by the environment script, command answers and refusals
// through the shell's bridge, and its MessagePack codec.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qm_assets/launcher_assets.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/commands.hpp>
#include <qm_shell/testing.hpp>
#include <vintor/testing/scoped.hpp>

namespace quillmesh_marjoram {
namespace {
using nlohmann::json;
namespace shell = qm::shell;

// The environment script exactly as the main window injects it.
constexpr const char* kEnvironmentScript =
    "window.__QM_LAUNCHER_ENV__ = { 'APP_INTERFACE_PORT': 55000, 'ADMIN_INTERFACE_PORT': 55001, "
    "'INSTALLED_APP_ID': 'vintor' }";

// Each test builds its own app and window. dir_ holds the web data, and calls_ records every
// command the page invokes as "name args".
class PlaceholderUi : public ::testing::Test {
 protected:
  // Opens the UI's entry page in a window, with or without the environment script, and waits
  // until its script has run.
  void open(bool with_environment) {
    shell::AppBuilder builder;
    // Answers get_active_profile with "work" and log with null. Every other command is rejected
    // with "command X not found", the text the refusal checks expect to see shown.
    builder.commands([this](shell::AppHandle, shell::Invocation inv, shell::Responder r) {
      calls_.push_back(inv.command + " " + inv.args.dump());
      if (inv.command == "get_active_profile") return r.resolve("work");
      if (inv.command == "log") return r.resolve(nullptr);
      r.reject("command " + inv.command + " not found");
    });
    auto app = builder.build(shell::AppConfig{"vintor", "0.0.0", "vintor.ui-test", {}},
                             shell::embedded::launcher_assets());
    ASSERT_TRUE(app.has_value()) << app.error().debug();
    app_.emplace(std::move(*app));
    shell::WindowConfig w;
    w.label = "main";
    w.width = 1400;
    w.height = 880;
    // Web data goes into the test's temporary folder, so nothing carries over between tests.
    w.data_directory = dir_.path() / "web";
    if (with_environment) w.initialization_scripts = {kEnvironmentScript};
    auto win = app_->handle().create_window(w);
    ASSERT_TRUE(win.has_value()) << win.error().debug();
    window_.emplace(*win);
    // Waits until the page sets data-ready to "true". eval returns JSON text, hence the quoted
    // "\"true\"". On timeout the page's address is printed.
    ASSERT_TRUE(shell::testing::run_until([&] { return eval("return document.body?.dataset.ready ?? null") == "\"true\""; }))
        << eval("return location.href");
  }

  // The JSON value of `body` run in the page, or "error: <text>".
  std::string eval(const std::string& body) {
    // An error comes back as text with a prefix, so a comparison fails readably instead of
    // throwing.
    auto r = shell::testing::evaluate_script(*window_, body);
    return r ? *r : "error: " + r.error();
  }

  // Clicks (or submits) through `action` and returns what the answer line then says.
  json answer_after(const std::string& action) {
    // Polls every 10 ms while the answer text ends with "…", then returns the text and the class
    // name.
    return json::parse(eval(action + R"JS(;
      const answer = document.getElementById('answer');
      while (answer.textContent.endsWith('…')) await new Promise((done) => setTimeout(done, 10));
      return [answer.textContent, answer.className];)JS"));
  }

  vintor::testing::TempDir dir_;
  std::optional<shell::App> app_;
  std::optional<shell::Window> window_;
  std::vector<std::string> calls_;
};

// Reads the text of the four elements in this order.
constexpr const char* kShownValues = R"JS(
  return ['app-interface-port', 'admin-interface-port', 'installed-app-id', 'env-status']
    .map((id) => document.getElementById(id).textContent))JS";

// Both ports come from the script, and the status names the app port on 127.0.0.1.
TEST_F(PlaceholderUi, ShowsTheInjectedValues) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  EXPECT_EQ(json::parse(eval(kShownValues)),
            json::parse(R"(["55000", "55001", "vintor", "App interface at ws://127.0.0.1:55000"])"));
  EXPECT_EQ(eval("return document.title"), "\"vintor\"");
}

// Without the script each value reads "not given", and the status says so.
TEST_F(PlaceholderUi, SaysSoWithoutAnEnvironment) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  EXPECT_EQ(json::parse(eval(kShownValues)),
            json::parse(R"(["not given", "not given", "not given", "The launcher gave no environment."])"));
}

TEST_F(PlaceholderUi, ButtonsCallCommandsAndShowAnswersAndRefusals) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  // click finds the button by its data-command attribute.
  auto click = [](const char* command) {
    return std::string("document.querySelector('button[data-command=\"") + command + "\"]').click()";
  };
  EXPECT_EQ(answer_after(click("get_active_profile")), json::parse(R"(["get_active_profile answered: \"work\"", ""])"));
  EXPECT_EQ(answer_after(click("log")), json::parse(R"(["log answered: null", ""])"));
  // No command table yet answers these: the refusal text is shown as it came.
  EXPECT_EQ(answer_after(click("get_existing_profiles")),
            json::parse(R"(["get_existing_profiles refused: command get_existing_profiles not found", "refused"])"));

  // submit fills both form fields and calls requestSubmit, which runs the form's submit handling.
  auto submit = [](const char* name, const char* args) {
    return std::string("document.getElementById('command-name').value = '") + name +
           "'; document.getElementById('command-args').value = '" + args +
           "'; document.getElementById('invoke-form').requestSubmit()";
  };
  // An empty argument field is sent as {}, as calls_ shows.
  EXPECT_EQ(answer_after(submit("foo", "")), json::parse(R"(["foo refused: command foo not found", "refused"])"));
  // The backslashes keep the quotes intact inside the JS string; the markup arrives as plain text
  // in the arguments.
  EXPECT_EQ(answer_after(submit("log", R"({\"log\": \"typed <b>here</b>\"})")),
            json::parse(R"(["log answered: null", ""])"));
  // Text that is not JSON never reaches the shell: calls_ below has no entry for it.
  const json not_json = answer_after(submit("log", "{oops"));
  EXPECT_TRUE(not_json[0].get<std::string>().starts_with("arguments are not JSON: ")) << not_json;

  // The calls in order. The log button sends "hello from the UI", and the "{oops" submission is
  // absent.
  EXPECT_EQ(calls_, (std::vector<std::string>{"get_active_profile {}", R"(log {"log":"hello from the UI"})",
                                              "get_existing_profiles {}", "foo {}",
                                              R"(log {"log":"typed <b>here</b>"})"}));
}

// Encodings checked byte for byte (hex), and every one decoded and encoded again unchanged.
constexpr const char* kCodecCheck = R"JS(
  const { encode, decode, Ext } = await import('./assets/msgpack.js');
  const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  const unhex = (h) => new Uint8Array(h.match(/../g)?.map((x) => parseInt(x, 16)) ?? []);
  const cases = [
    [null, 'c0'], [undefined, 'c0'], [true, 'c3'], [false, 'c2'],
    [0, '00'], [127, '7f'], [128, 'cc80'], [255, 'ccff'], [256, 'cd0100'], [65535, 'cdffff'],
    [65536, 'ce00010000'], [2 ** 32, 'cf0000000100000000'], [1700000000000000, 'cf00060a24181e4000'],
    [2n ** 64n - 1n, 'cfffffffffffffffff'],
    [-1, 'ff'], [-32, 'e0'], [-33, 'd0df'], [-128, 'd080'], [-129, 'd1ff7f'], [-32769, 'd2ffff7fff'],
    [-(2 ** 31) - 1, 'd3ffffffff7fffffff'], [1.5, 'cb3ff8000000000000'],
    ['', 'a0'], ['a', 'a161'], ['\u00fc', 'a2c3bc'], ['x'.repeat(32), 'd920' + '78'.repeat(32)],
    ['y'.repeat(256), 'da0100' + '79'.repeat(256)],
    [new Uint8Array([1, 2, 3]), 'c403010203'], [new Uint8Array(0), 'c400'],
    [[1, [2]], '92019102'], [Array(16).fill(0), 'dc0010' + '00'.repeat(16)],
    [{ a: 1, b: [true] }, '82a16101a16291c3'], [{ zeta: 1, alpha: 2 }, '82a47a65746101a5616c70686102'],
    [new Map([[1, 'x']]), '8101a178'],
    [new Ext(-1, new Uint8Array(4)), 'd6ff00000000'], [new Ext(5, new Uint8Array(3)), 'c70305000000'],
  ];
  const wrong = [];
  for (const [value, want] of cases) {
    const got = hex(encode(value));
    if (got !== want) wrong.push(['encode', want, got]);
    let again;
    try {
      again = hex(encode(decode(unhex(want))));
    } catch (e) {
      again = e.message;
    }
    if (again !== want) wrong.push(['round trip', want, again]);
  }
  const failures = [];
  for (const bad of ['', 'cd01', 'c1', 'c0c0', 'a1ff', '92c0']) {
    try {
      decode(unhex(bad));
      failures.push(bad + ': decoded');
    } catch (e) {
      failures.push(bad + ': ' + e.message);
    }
  }
  const big = decode(unhex('cfffffffffffffffff'));
  const map = decode(unhex('8101a178'));
  return {
    wrong,
    failures,
    big: typeof big + ' ' + big,
    map: map instanceof Map ? 'Map ' + map.get(1) : typeof map,
    keys: Object.keys(decode(unhex('82a47a65746101a5616c70686102'))),
    bytes: decode(unhex('c403010203')) instanceof Uint8Array,
  })JS";

// The script imports the page's msgpack module and returns mismatched encodings and round trips,
// the errors for bad inputs, and how a few values decode.
TEST_F(PlaceholderUi, CarriesAMessagePackCodec) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  const std::string text = eval(kCodecCheck);
  const json result = json::parse(text, nullptr, false);
  ASSERT_FALSE(result.is_discarded()) << text;
  EXPECT_EQ(result["wrong"], json::array()) << result["wrong"].dump(1);
  // Empty and cut-short input, the byte c1, a second value left over, invalid UTF-8, and a
  // two-element array holding only one value.
  EXPECT_EQ(result["failures"], json::parse(R"([
    ": msgpack: unexpected end of data",
    "cd01: msgpack: unexpected end of data",
    "c1: msgpack: unknown format byte 0xc1",
    "c0c0: msgpack: 1 bytes left over",
    "a1ff: msgpack: text is not valid UTF-8",
    "92c0: msgpack: unexpected end of data"])"));
  // 2^64-1 does not fit a JS number, so it decodes as a bigint.
  EXPECT_EQ(result["big"], "bigint 18446744073709551615");
  EXPECT_EQ(result["map"], "Map x");
  // Keys keep the order of the bytes, zeta before alpha, not sorted.
  EXPECT_EQ(result["keys"], json::parse(R"(["zeta", "alpha"])"));
  EXPECT_EQ(result["bytes"], true);
}

}  // namespace
}  // namespace quillmesh_marjoram
