// Windows under a real display (Xvfb when there is none): embedded pages,
// initialization scripts, commands from the page and their refusal for any
// other page, menus, exit handling, and the process-level operations of a
// small application (exit, restart, single instance).

#include <qm_shell/app.hpp>
#include <qm_shell/commands.hpp>
#include <qm_shell/process.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <qm_assets/test_assets.hpp>
#include <qm_shell/testing.hpp>

namespace qm::shell {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file as text. A file that cannot be opened yields an empty string, which the
// restart test relies on while it polls for a marker that may not exist yet.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The directory name carries the pid and the caller's name; for example, pid 1234 and "exit" give
// `qm-gui-1234-exit` under the temp folder. Any leftover from an earlier run with the same pid is
// removed first, so each test starts empty.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("qm-gui-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Ends a stuck test instead of letting it hang; not a speed check.
void watchdog(AppHandle app) {
  // Detached, so it never holds the test up. After 180 seconds it posts onto the main thread,
  // records a failure and exits with 3, which also makes the caller's check of exit code 0 fail.
  std::thread([app] {
    std::this_thread::sleep_for(std::chrono::seconds(180));
    app.run_on_main_thread([app] {
      ADD_FAILURE() << "the window test did not finish";
      app.exit(3);
    });
  }).detach();
}

// One run of the app drives everything. The main window's page (index.html from the test assets)
// calls the commands and finally `report`. That handler works the menus and tray, then closes the
// window. The first exit request is held back while a second window is made and closed, and the
// second exit request goes through.
TEST(ShellWindow, PageCommandsScriptsMenusAndExit) {
  // The main window's data directory; its existence is checked after the run, then it is removed.
  const fs::path data = fs::temp_directory_path() / ("qm-window-test-" + std::to_string(::getpid()));
  json report;
  std::vector<std::string> events;
  // Compared at the end with the thread that answered `async_add`, to show that the answer came
  // from elsewhere.
  std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id async_thread;
  // Counts ExitRequested events, so only the first is prevented.
  int exit_requests = 0;

  Menu menu = default_app_menu("qmtest");
  // The ids `version` and `hello` are the ones activated from the `report` handler below.
  menu.submenus.push_back(Submenu{"Menu", {MenuItem{"version", "Version"}, MenuItem{"hello", "Hello"}}});

  AppBuilder builder;
  // Activating the tray's `quit` item only records an event here; nothing in the tray handler
  // exits.
  builder.tray(TrayConfig{{MenuItem{"open", "Open"}, MenuItem{"restart", "Restart"}, Separator{}, MenuItem{"quit", "Quit"}}, ""});
  builder.on_tray_event([&](AppHandle, const TrayEvent& e) { events.push_back("tray:" + e.id); });
  // Records `menu:<window label>:<id>`. `version` also opens a message dialog, which must succeed.
  builder.on_menu_event([&](AppHandle, Window w, const std::string& id) {
    events.push_back("menu:" + w.label() + ":" + id);
    if (id == "version") {
      EXPECT_TRUE(w.message_dialog("qmtest", "Version 0.0.0").has_value());
    }
  });
  // Each branch is one case the page's script checks; its outcomes come back in `report` and are
  // compared after the run.
  builder.commands([&](AppHandle app, Invocation inv, Responder r) {
    if (inv.command == "echo") {
      json answer;
      answer["label"] = inv.window_label;
      answer["url"] = inv.url;
      answer["args"] = inv.args;
      r.resolve(answer);
    } else if (inv.command == "ordered") {
      // Sent as raw text, so the page sees the keys in this order. A nlohmann object would sort
      // them to alpha, mid, zeta, and `orderedKeys` would then fail.
      r.resolve_text(R"({"zeta":1,"alpha":2,"mid":3})");
    } else if (inv.command == "async_add") {
      // A missing key counts as 0; the page's arguments must sum to 42 for the check on `async`.
      const int a = inv.args.value("a", 0), b = inv.args.value("b", 0);
      // The responder is copied into a thread that outlives this call, so the answer arrives after
      // the handler has returned and off the main thread.
      std::thread([&async_thread, r, a, b]() mutable {
        async_thread = std::this_thread::get_id();
        r.resolve(json(a + b));
      }).detach();
    } else if (inv.command == "fail") {
      r.reject("nope: it failed");
    } else if (inv.command == "needs_arg") {
      // Fails with the "invalid args" text both when the key is missing and when it is not a
      // string; both cases are checked below.
      auto profile = inv.arg<std::string>("profile");
      if (!profile) return r.reject(profile.error());
      r.resolve(json(*profile));
    } else if (inv.command == "silent") {
      // dropped without an answer
    } else if (inv.command == "report") {
      // Stored before the checks below. The window operations then run from inside a command
      // handler, and the final close produces `closed:main`.
      report = inv.args;
      r.resolve(nullptr);
      auto w = app.get_window("main");
      ASSERT_TRUE(w.has_value());
      EXPECT_EQ(*w->url(), "app://localhost/index.html");
      EXPECT_TRUE(testing::activate_menu_item(*w, "hello"));
      EXPECT_TRUE(testing::activate_menu_item(*w, "version"));
      // An unknown item id reports false instead of firing an event.
      EXPECT_FALSE(testing::activate_menu_item(*w, "no-such-item"));
      EXPECT_TRUE(testing::activate_tray_item(app, "quit"));
      EXPECT_TRUE(w->show().has_value());
      EXPECT_TRUE(w->unminimize().has_value());
      EXPECT_TRUE(w->set_focus().has_value());
      EXPECT_TRUE(w->close().has_value());
    } else {
      r.reject("command " + inv.command + " not found");
    }
  });
  // Runs once before the event loop. Creating `main` twice shows that a label already in use is
  // refused while the first window stays listed.
  builder.setup([&](AppHandle app) -> Result<Unit, std::string> {
    WindowConfig w;
    w.label = "main";
    w.title = "Test";
    w.width = 640;
    w.height = 480;
    w.menu = menu;
    w.data_directory = data;
    // The scripts run in list order, so the second one finds `__ORDER__` already set and the page
    // reports ['a','b'].
    w.initialization_scripts = {"window.__ORDER__ = ['a']; window.__TEST_ENV__ = { 'PORT': 55000, 'NAME': 'x' }",
                                "window.__ORDER__.push('b')"};
    auto win = app.create_window(w);
    // A failed window turns setup into an error that carries the window error's debug text.
    if (!win) return Err{win.error().debug()};
    auto again = app.create_window(w);
    EXPECT_FALSE(again.has_value());
    EXPECT_TRUE(app.get_window("main").has_value());
    EXPECT_FALSE(app.get_window("other").has_value());
    // Stored as app state; it is read back with try_state after run has returned.
    EXPECT_TRUE(app.manage(std::string("shared")));
    watchdog(app);
    return Unit{};
  });

  // Name, version and identifier, then the assets the app's pages are served from.
  auto app = builder.build(AppConfig{"qmtest", "0.0.0", "qm.shell.window-test", {}}, embedded::test_assets());
  ASSERT_TRUE(app.has_value()) << app.error().debug();
  // Blocks until the app exits and returns its exit code. Every run event passes through this
  // callback on the way.
  const int code = app->run([&](AppHandle h, RunEvent& e) {
    switch (e.kind()) {
      case RunEvent::Kind::WindowClosed: events.push_back("closed:" + e.window_label()); break;
      case RunEvent::Kind::ExitRequested:
        events.push_back("exit-requested");
        if (++exit_requests == 1) {
          // The window opened below is needed because the test expects a second exit request, and
          // this one is held back.
          e.prevent_exit();
          // Later, from the loop: a new window that closes again, and this time the exit goes on.
          std::thread([h] {
            // The closure is handed over from another thread, and that thread is joined at once.
            // The expected events show that `again` is made and closed only after this handler
            // returns.
            h.run_on_main_thread([h] {
              WindowConfig w;
              w.label = "again";
              // A plain asset; the window just has to exist and close.
              w.url = "empty.txt";
              auto win = h.create_window(w);
              ASSERT_TRUE(win.has_value());
              EXPECT_TRUE(win->close().has_value());
            });
          }).join();
        }
        break;
      // Recorded with its code, so a watchdog exit would show up as `exit:3`.
      case RunEvent::Kind::Exit: events.push_back("exit:" + std::to_string(e.exit_code())); break;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(*app->handle().try_state<std::string>(), "shared");
  // Tray and menu events come from the `report` handler in the order it fired them. Each close of
  // the last window is followed by an exit request.
  EXPECT_EQ(events, (std::vector<std::string>{"menu:main:hello", "menu:main:version", "tray:quit", "closed:main",
                                              "exit-requested", "closed:again", "exit-requested", "exit:0"}));

  EXPECT_EQ(report["env"], json::parse(R"({"PORT":55000,"NAME":"x"})"));
  EXPECT_EQ(report["order"], json::parse(R"(["a","b"])"));
  EXPECT_EQ(report["invokeType"], "function");
  EXPECT_EQ(report["charset"], "UTF-8");
  EXPECT_EQ(report["title"], "Grüße");
  // Shows that the invocation carries the caller's label and page URL and that non-ASCII argument
  // text survives the round trip.
  EXPECT_EQ(report["echo"]["ok"],
            json::parse(R"({"label":"main","url":"app://localhost/index.html","args":{"z":1,"a":[1,2],"s":"ü"}})"));
  // The order in which the page saw the keys of the raw text answer.
  EXPECT_EQ(report["orderedKeys"], json::parse(R"(["zeta","alpha","mid"])"));
  EXPECT_EQ(report["async"]["ok"], 42);
  EXPECT_NE(async_thread, main_thread);
  // A rejection reaches the page as a plain string, not an Error object.
  EXPECT_EQ(report["fail"], json::parse(R"({"err":"nope: it failed","type":"string"})"));
  // The page called a command named `nope`, which falls to the handler's last branch.
  EXPECT_EQ(report["unknown"]["err"], "command nope not found");
  EXPECT_EQ(report["missingArg"]["err"],
            "invalid args `profile` for command `needs_arg`: command needs_arg missing required key profile");
  EXPECT_TRUE(report["wrongArg"]["err"].is_string() &&
              report["wrongArg"]["err"].get<std::string>().starts_with("invalid args `profile` for command `needs_arg`: "))
      << report["wrongArg"];
  // A responder dropped without an answer still settles the page's call, with this rejection.
  EXPECT_EQ(report["silent"]["err"], "command silent gave no answer");
  EXPECT_TRUE(report["jsonType"].is_string() && report["jsonType"].get<std::string>().starts_with("application/json"))
      << report["jsonType"];
  EXPECT_EQ(report["json"], json::parse(R"({"b":1,"a":[true,null]})"));
  EXPECT_EQ(report["missing"], "error");
  const std::string assets_dir = QM_TEST_ASSETS_DIR;
  // Compared with the asset's source file, so the served bytes match what is on disk.
  EXPECT_EQ(report["repeat"], read_file(assets_dir + "/sub/repeat.txt"));
  json blob = json::array();
  // The page reports the 256 byte values 0 to 255 in order.
  for (int i = 0; i < 256; ++i) blob.push_back(i);
  EXPECT_EQ(report["blob"], blob);
  // The window created its data directory on disk.
  EXPECT_TRUE(fs::exists(data));
  fs::remove_all(data);
}

// ---- pages of other origins ----

// A small HTTP server on loopback for pages that are not the app's own: it
// serves fixed pages and keeps the bodies that pages post to /report.
class PageServer {
 public:
  // Binds loopback with port 0, so the kernel picks a free port; getsockname then reads it back.
  // If any step fails, port_ stays 0 and no thread starts, so the destructor only closes
  // descriptors.
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe(wake_) != 0) {
      ADD_FAILURE() << "cannot start the page server";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Writing to the pipe wakes the poll in serve(), which then returns. The thread must be joined
  // before the descriptors it polls are closed.
  ~PageServer() {
    if (thread_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Pages are fetched by this URL, which the page's origin comes from.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under the lock, because the serving thread appends while the test reads.
  std::vector<std::string> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  // Handles one connection at a time, to the end, on the serving thread. The loop ends when the
  // wake pipe becomes readable or poll fails.
  void serve() {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) >= 0 && p[1].revents == 0) {
      if (p[0].revents == 0) continue;
      // A failed accept is skipped and the loop polls again.
      const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      answer(conn);
      ::close(conn);
    }
  }
  void answer(int conn) {
    // Bounds each recv at 30 seconds, so a client that stalls cannot block the server forever.
    timeval tv{30, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buf[4096];
    std::size_t header_end = std::string::npos;
    std::size_t body_len = 0;
    // Reads until the headers end plus Content-Length body bytes have arrived. For example, with
    // headers ending at offset 40 and a length of 10, it needs 54 bytes. A closed or failed read
    // drops the connection with no answer.
    while (header_end == std::string::npos || data.size() < header_end + 4 + body_len) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
      if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
        std::string head = data.substr(0, header_end);
        // The header names are lowercased, so `Content-Length` matches in any case. 17 is the
        // length of "\r\ncontent-length:".
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
          body_len = std::stoul(head.substr(at + 17));
        }
      }
    }
    const std::string request_line = data.substr(0, data.find("\r\n"));
    // The path is the text between the first and last spaces: "GET /frame.html HTTP/1.1" gives
    // "/frame.html". A query string is not removed.
    const std::string path = request_line.substr(request_line.find(' ') + 1,
                                                 request_line.rfind(' ') - request_line.find(' ') - 1);
    std::string status = "200 OK", body;
    // A request to /report, with any method, stores its body and gets an empty 200.
    if (path == "/report") {
      std::lock_guard lock(mutex_);
      reports_.push_back(data.substr(header_end + 4, body_len));
    } else if (auto it = pages_.find(path); it != pages_.end()) {
      body = it->second;
    } else {
      status = "404 Not Found";
    }
    // Every response closes the connection, so the client never waits on this single-threaded
    // server.
    const std::string response = "HTTP/1.1 " + status +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::send(conn, response.data(), response.size(), MSG_NOSIGNAL);
  }

  // Maps request paths to the HTML bodies served for them.
  std::map<std::string, std::string> pages_;
  int listen_fd_ = -1;
  // The pipe's read end is polled beside the listener; the destructor writes to its write end.
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  // Guards reports_, which the serving thread fills and the test reads.
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

// The value of `body` run in the window's page, or {"script error": text}.
json eval(const Window& w, std::string_view body) {
  // The result is parsed as JSON. A script error becomes an object, so it shows in a failed
  // equality check instead of aborting the test.
  auto r = testing::evaluate_script(w, body);
  if (!r) return json{{"script error", r.error()}};
  return json::parse(*r);
}

// Sends the page elsewhere, as its own script would; the script's answer comes
// back before the page goes.
void navigate(const Window& w, const std::string& url) {
  (void)testing::evaluate_script(w, "setTimeout(() => { location.href = '" + url + "'; }, 0)");
}

// Waits until the window shows `url` and the page has loaded.
bool wait_for_page(const Window& w, const std::string& url) {
  // Both the address and a readyState of "complete" must match, so a page still loading does not
  // count.
  const json want = {url, "complete"};
  return testing::run_until([&] {
    auto seen = testing::evaluate_script(w, "return [location.href, document.readyState]");
    // Parsed without exceptions. Text that does not parse gives a discarded value that never
    // equals `want`, so the wait goes on.
    return seen.has_value() && json::parse(*seen, nullptr, false) == want;
  });
}

// What a page sees when it calls `command` through the bridge.
constexpr const char* kTryEcho = R"JS(
  try {
    return { answer: await window.__QM_INVOKE__('echo', { n: 1 }) };
  } catch (e) {
    return { refusal: e };
  })JS";

// Frames are not given the bridge; one of another origin that finds the handler
// anyway and posts to it directly is refused all the same.
constexpr const char* kForeignFrame = R"HTML(<!DOCTYPE html><title>frame</title><script>
(async () => {
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm_ipc;
  let outcome = 'invoke:' + typeof window.__QM_INVOKE__ + ' ';
  if (!port) {
    outcome += 'no handler';
  } else {
    try {
      outcome += 'answered ' + await port.postMessage({ cmd: 'echo', args: '{}' });
    } catch (e) {
      outcome += 'refused ' + (e && e.message !== undefined ? e.message : e);
    }
  }
  await fetch('/report', { method: 'POST', body: outcome });
})();
</script>)HTML";

// The same window is checked on its own page, with a foreign frame inside, on a foreign page, and
// back home. The handler answers with the caller's URL, so an answer shows which page reached it.
TEST(ShellWindow, CommandsAnswerOnlyTheAppsOwnPages) {
  const fs::path data = scratch("origin");
  PageServer server({{"/foreign.html", "<!DOCTYPE html><title>foreign</title><p>elsewhere</p>"},
                     {"/frame.html", kForeignFrame}});
  // Refused calls must never get here; only the two own-page calls should be recorded.
  std::vector<std::string> reached;  // the page URL of every call that reached the handler
  AppBuilder builder;
  builder.commands([&](AppHandle, Invocation inv, Responder r) {
    reached.push_back(inv.url);
    r.resolve(json{{"url", inv.url}});
  });
  auto app = builder.build(AppConfig{"qmtest", "0.0.0", "qm.shell.origin-test", {}}, embedded::test_assets());
  ASSERT_TRUE(app.has_value()) << app.error().debug();
  WindowConfig config;
  config.label = "main";
  config.url = "plain.html";
  config.data_directory = data;
  auto win = app->handle().create_window(config);
  ASSERT_TRUE(win.has_value()) << win.error().debug();
  const std::string own_page = "app://localhost/plain.html";
  // The text the page's bridge rejects with when the page is not the app's own.
  const json refusal = {{"refusal", "command echo refused: only the app's own pages may call commands"}};

  // The app's own page is answered.
  ASSERT_TRUE(wait_for_page(*win, own_page));
  // The own page is answered with its own URL as the handler saw it.
  EXPECT_EQ(eval(*win, kTryEcho), (json{{"answer", {{"url", own_page}}}}));

  // A frame of another origin inside it is not.
  auto framed = testing::evaluate_script(*win, "const f = document.createElement('iframe'); f.src = '" +
                                                   server.url("/frame.html") + "'; document.body.append(f);");
  ASSERT_TRUE(framed.has_value()) << framed.error();
  // The frame reports by posting to the server, so the test waits for that body instead of reading
  // the frame.
  ASSERT_TRUE(testing::run_until([&] { return !server.reports().empty(); }));
  EXPECT_EQ(server.reports()[0],
            "invoke:undefined refused command echo refused: only the app's own pages may call commands");

  // Neither is the window once it has gone elsewhere, with the bridge or without it.
  navigate(*win, server.url("/foreign.html"));
  ASSERT_TRUE(wait_for_page(*win, server.url("/foreign.html")));
  EXPECT_EQ(*win->url(), server.url("/foreign.html"));
  EXPECT_EQ(eval(*win, kTryEcho), refusal);
  // Posting straight to the handler, without the bridge, is refused with the same text.
  EXPECT_EQ(eval(*win, R"JS(
    try {
      return { answer: await window.webkit.messageHandlers.qm_ipc.postMessage({ cmd: 'echo', args: '{}' }) };
    } catch (e) {
      return { refusal: e.message };
    })JS"), refusal);

  // Back on an own page, commands are answered again.
  navigate(*win, own_page);
  ASSERT_TRUE(wait_for_page(*win, own_page));
  EXPECT_EQ(eval(*win, kTryEcho), (json{{"answer", {{"url", own_page}}}}));

  // Only the two own-page calls arrived; every refusal was given without calling the handler.
  EXPECT_EQ(reached, (std::vector<std::string>{own_page, own_page}));
  fs::remove_all(data);
}

// Windows are created as `second` then `main` but listed as `main`, `second`. Closing one removes
// its label only once the close has taken effect.
TEST(ShellWindow, ListedByLabelUntilClosed) {
  auto app = AppBuilder().build(AppConfig{"qmtest", "0.0.0", "qm.shell.list-test", {}}, embedded::test_assets());
  ASSERT_TRUE(app.has_value()) << app.error().debug();
  const AppHandle h = app->handle();
  EXPECT_EQ(testing::window_labels(h), std::vector<std::string>{});
  for (const char* label : {"second", "main"}) {
    WindowConfig w;
    w.label = label;
    w.url = "plain.html";
    ASSERT_TRUE(h.create_window(w).has_value()) << label;
  }
  EXPECT_EQ(testing::window_labels(h), (std::vector<std::string>{"main", "second"}));
  ASSERT_TRUE(wait_for_page(*h.get_window("second"), "app://localhost/plain.html"));
  EXPECT_EQ(eval(*h.get_window("second"), "return document.title"), "plain");
  // A thrown error comes back as its string form instead of a result.
  EXPECT_EQ(testing::evaluate_script(*h.get_window("second"), "throw new Error('thrown on purpose')").error(),
            "Error: thrown on purpose");
  ASSERT_TRUE(h.get_window("second")->close().has_value());
  // The close takes effect later, so the test waits for the list to change instead of checking it
  // at once.
  EXPECT_TRUE(testing::run_until([&] { return testing::window_labels(h) == std::vector<std::string>{"main"}; }));
  EXPECT_FALSE(h.get_window("second").has_value());
}

// The test-only read-back of a window: its menu bar as built, and what was asked of the window
// system for it.
TEST(ShellWindow, MenuBarAndFactsReadBack) {
  // The facts are what the window was built with, read back through testing:: helpers. A second,
  // plain window shows the defaults.
  auto app = AppBuilder().build(AppConfig{"qmtest", "0.0.0", "qm.shell.facts-test", {}}, embedded::test_assets());
  ASSERT_TRUE(app.has_value()) << app.error().debug();
  const AppHandle h = app->handle();
  const fs::path data = scratch("facts");

  WindowConfig w;
  w.label = "menus";
  w.url = "plain.html";
  w.title = "With menus";
  w.width = 500;
  w.height = 300;
  w.centered = true;
  w.minimizable = false;
  w.data_directory = data;
  w.menu = default_app_menu("qmtest");
  w.menu->submenus.push_back(
      Submenu{"Menu", {MenuItem{"a", "First"}, Separator{}, Submenu{"More", {MenuItem{"b", "Second"}}}}});
  auto menus = h.create_window(w);
  ASSERT_TRUE(menus.has_value()) << menus.error().debug();

  WindowConfig plain;
  plain.label = "plain";
  plain.url = "plain.html";
  plain.width = 320;
  plain.height = 240;
  plain.resizable = false;
  auto bare = h.create_window(plain);
  ASSERT_TRUE(bare.has_value()) << bare.error().debug();
  // The facts are read only after both windows have been shown.
  ASSERT_TRUE(testing::run_until([&] {
    return testing::window_facts(*menus)->shown && testing::window_facts(*bare)->shown;
  }));

  // Each entry as one line: submenu titles, then "id|label|role" items and "---" separators, indented.
  std::vector<std::string> lines;
  // Held in a std::function so the lambda can call itself for nested submenus.
  std::function<void(const std::vector<MenuEntry>&, std::string)> walk = [&](const auto& entries, std::string indent) {
    for (const MenuEntry& e : entries) {
      if (const auto* item = std::get_if<MenuItem>(&e)) {
        // The role is printed as its number: the default menu's items carry roles 1 to 8, and the
        // custom items carry 0.
        lines.push_back(indent + item->id + "|" + item->label + "|" + std::to_string(static_cast<int>(item->role)));
      } else if (std::holds_alternative<Separator>(e)) {
        lines.push_back(indent + "---");
      } else {
        const auto& sub = std::get<Submenu>(e);
        lines.push_back(indent + sub.title);
        walk(sub.entries, indent + "  ");
      }
    }
  };
  auto bar = testing::menu_bar(*menus);
  ASSERT_TRUE(bar.has_value());
  // Each top-level submenu is wrapped as an entry, so its title is printed at the outer level too.
  for (const Submenu& sub : bar->submenus) walk({MenuEntry{sub}}, "");
  // The default app menu adds the `qmtest` and Edit submenus before the custom one; their items
  // have empty ids.
  EXPECT_EQ(lines, (std::vector<std::string>{"qmtest", "  |Minimize|2", "  |Close Window|1", "Edit", "  |Undo|3",
                                             "  |Redo|4", "  ---", "  |Cut|5", "  |Copy|6", "  |Paste|7", "  ---",
                                             "  |Select All|8", "Menu", "  a|First|0", "  ---", "  More",
                                             "    b|Second|0"}));
  // A window created without a menu has no menu bar to read.
  EXPECT_FALSE(testing::menu_bar(*bare).has_value());

  const auto facts = testing::window_facts(*menus);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->title, "With menus");
  EXPECT_EQ(std::pair(facts->width, facts->height), std::pair(500, 300));
  // Resizable when left unset, and minimizable was turned off for this window.
  EXPECT_TRUE(facts->resizable);
  EXPECT_TRUE(facts->centered);
  EXPECT_FALSE(facts->minimizable);
  EXPECT_FALSE(facts->minimized);
  // The directory is kept as an absolute, normalized path.
  EXPECT_EQ(fs::path(facts->data_directory), fs::absolute(data).lexically_normal());

  const auto other = testing::window_facts(*bare);
  ASSERT_TRUE(other.has_value());
  // An unset title falls back to the app's name.
  EXPECT_EQ(other->title, "qmtest");
  EXPECT_EQ(std::pair(other->width, other->height), std::pair(320, 240));
  EXPECT_FALSE(other->resizable);
  EXPECT_FALSE(other->centered);
  EXPECT_TRUE(other->minimizable);

  // Without a window manager the focus goes where it is asked to go.
  ASSERT_TRUE(bare->set_focus().has_value());
  ASSERT_TRUE(testing::run_until([&] { return testing::window_facts(*bare)->active; }));
  ASSERT_TRUE(menus->set_focus().has_value());
  ASSERT_TRUE(testing::run_until([&] { return testing::window_facts(*menus)->active; }));
  // Focusing one window makes the other inactive.
  EXPECT_FALSE(testing::window_facts(*bare)->active);

  ASSERT_TRUE(menus->close().has_value());
  ASSERT_TRUE(testing::run_until([&] { return !h.get_window("menus").has_value(); }));
  // After the close, the closed window's handle reports neither facts nor a menu bar.
  EXPECT_FALSE(testing::window_facts(*menus).has_value());
  EXPECT_FALSE(testing::menu_bar(*menus).has_value());
  fs::remove_all(data);
}

// ---- a process of its own ----

Command gui_child(std::vector<std::string> args) {
  // Starts the helper program shipped beside the tests with the given arguments.
  auto cmd = Command::sidecar("qm_shell_gui_child");
  EXPECT_TRUE(cmd.has_value());
  return std::move(*cmd).args(std::move(args));
}

// The child exits with the status it was given; it is checked as Terminated{7, nullopt}.
TEST(ShellAppProcess, ExitEndsWithTheGivenStatus) {
  const fs::path dir = scratch("exit");
  // The child's data folder is pointed at scratch, so nothing lands in the user's own data.
  auto out = gui_child({"exit", "7"}).env("XDG_DATA_HOME", dir.string()).output();
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->status, (Terminated{7, std::nullopt})) << out->stderr_text;
  fs::remove_all(dir);
}

// The first instance writes "first" and restarts. The second writes "second " and its own argv
// joined with '|'. The argument "a b" must come through as one.
TEST(ShellAppProcess, RestartStartsTheSameCommandLineAgain) {
  const fs::path dir = scratch("restart");
  const fs::path marker = dir / "marker";
  // The space in "a b" shows that each argument is passed again as a whole, not split.
  auto cmd = gui_child({"restart", marker.string(), "--profile", "a b"}).env("XDG_DATA_HOME", dir.string());
  auto out = cmd.output();
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->status, (Terminated{0, std::nullopt})) << out->stderr_text;
  // The new instance is detached from us; wait (bounded) for its line.
  const std::string want = "first\nsecond " + cmd.program().string() + "|restart|" + marker.string() + "|--profile|a b|\n";
  // Polls for up to 1200 × 50 ms, which is 60 seconds.
  for (int i = 0; i < 1200 && read_file(marker) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(marker), want);
  fs::remove_all(dir);
}

// With a runtime folder, and without one: the guard then lies in the data
// folder, whose path with a long identifier is too long for a socket address.
TEST(ShellAppProcess, SecondInstanceHandsItsCommandLineToTheFirst) {
  const fs::path dir = scratch("single");
  struct Case {
    std::string runtime_dir;
    std::string data_dir;
  };
  // The second case empties the runtime folder and nests the data folder under an 80-character
  // name.
  const Case cases[] = {
      {dir.string(), dir.string()},
      {"", (dir / std::string(80, 'd')).string()},
  };
  const std::string program = Command::sidecar("qm_shell_gui_child")->program().string();
  for (const Case& c : cases) {
    // SCOPED_TRACE labels any failure with the case's runtime folder.
    SCOPED_TRACE("runtime folder " + debug_quote(c.runtime_dir));
    const fs::path marker = dir / "marker";
    fs::remove(marker);
    std::mutex m;
    std::condition_variable cv;
    std::vector<CommandEvent> first_events;
    // The callback runs on another thread, so each event is stored under the mutex and waiters are
    // woken.
    auto first = gui_child({"single", marker.string()})
                     .env("XDG_RUNTIME_DIR", c.runtime_dir)
                     .env("XDG_DATA_HOME", c.data_dir)
                     .spawn([&](CommandEvent e) {
                       std::lock_guard lock(m);
                       first_events.push_back(std::move(e));
                       cv.notify_all();
                     });
    ASSERT_TRUE(first.has_value());
    // Waits up to 60 seconds for any recorded event that matches `pred`.
    auto seen = [&](auto pred) {
      std::unique_lock lock(m);
      return cv.wait_for(lock, std::chrono::seconds(60), [&] {
        for (const auto& e : first_events) {
          if (pred(e)) return true;
        }
        return false;
      });
    };
    // The second instance starts only after the first prints `listening`; before that, there may
    // be no guard for it to find.
    ASSERT_TRUE(seen([](const CommandEvent& e) {
      const auto* l = std::get_if<StdoutLine>(&e);
      return l != nullptr && l->line == "listening";
    }));
    // This instance finds the guard, hands its command line to the first one and exits without
    // running.
    auto second = gui_child({"single", "other-marker", "--extra"})
                      .env("XDG_RUNTIME_DIR", c.runtime_dir)
                      .env("XDG_DATA_HOME", c.data_dir)
                      .output();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, (Terminated{0, std::nullopt})) << second->stderr_text;
    EXPECT_EQ(second->stdout_text, "");  // it never became the running instance
    // The first instance ends once it has received the second's command line.
    ASSERT_TRUE(seen([](const CommandEvent& e) { return std::holds_alternative<Terminated>(e); }));
    {
      std::lock_guard lock(m);
      EXPECT_EQ(std::get<Terminated>(first_events.back()), (Terminated{0, std::nullopt}));
    }
    // The first instance wrote the second's argv joined with '|' and ending in '|'.
    EXPECT_EQ(read_file(marker), program + "|single|other-marker|--extra|\n");
  }
  // Over 107 characters, which does not fit a Unix socket address (sun_path holds 108 bytes
  // including the terminating NUL). So the second case guards with a path too long for a socket
  // address.
  EXPECT_GT((dir / std::string(80, 'd') / "qm.shell.gui-child/single-instance.sock").string().size(), 107u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qm::shell
