// The application on GTK 3 and WebKitGTK: builder, event loop, windows with
// their web views, the app URL scheme, menus and the page command bridge.

#include <glib-unix.h>
#include <sys/random.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <qm_shell/commands.hpp>
#include <qm_shell/paths.hpp>
#include <qm_shell/process.hpp>

#include "gtk_internal.hpp"
#include "internal.hpp"

namespace qm::shell {
namespace fs = std::filesystem;

namespace {

// The scheme name is registered on each web context as the handler for app: URLs, and it is marked
// secure and CORS-enabled there.
constexpr const char* kScheme = "app";
constexpr std::string_view kAppOrigin = "app://localhost/";
// This name must match both `handlers.qm_ipc` in the bridge script and the detail of the signal
// connected in create_window. Otherwise pages find no port and the handler never fires.
constexpr const char* kBridgeHandler = "qm_ipc";

// Defines window.__QM_INVOKE__(cmd, args) on every page before its own
// scripts. Arguments travel as JSON text and answers come back as JSON text,
// so both keep their key order; a rejection carries the handler's plain text.
// Frames can reach the message handler too but are never given this script:
// the window's token, kept in this closure, tells the top page's calls apart.
constexpr const char* kBridgeScript = R"JS((function (token) {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.qm_ipc;
  if (!port) return;
  var post = port.postMessage.bind(port);
  function invoke(cmd, args) {
    var payload;
    try {
      payload = { cmd: String(cmd), args: JSON.stringify(args === undefined ? {} : args), token: token };
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    return post(payload).then(function (text) {
      return JSON.parse(text);
    }, function (err) {
      throw (err && err.message !== undefined) ? err.message : String(err);
    });
  }
  Object.defineProperty(window, '__QM_INVOKE__', { value: invoke, writable: false, configurable: false });
})(')JS";

// Unpredictable per window, so no frame can guess it.
std::string bridge_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked, or be interrupted, so the loop runs until all 16
  // bytes are filled. EINTR retries, and any other failure aborts.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // the kernel's random source is always there on Linux
    got += static_cast<std::size_t>(n);
  }
  // Each byte becomes two lowercase hex digits, high nibble first (0xa7 gives "a7"), so the token
  // is 32 characters. Hex digits cannot end the quoted string literal the token is spliced into.
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0xf];
  }
  return out;
}

// This is set by AppBuilder::build. Until then it holds a default id that matches no thread, so
// on_main_thread is false everywhere.
std::thread::id g_main_thread;

// User data for a window's load-changed and destroy handlers. The weak core makes a signal that
// fires after Core is gone do nothing, and the label is looked up again on each event.
struct LabelData {
  std::weak_ptr<detail::Core> core;
  std::string label;
};

// Per-window user data for the bridge handler. The token is compared with the one each message
// carries.
struct BridgeData {
  std::weak_ptr<detail::Core> core;
  std::string label;
  std::string token;
};

// User data of the scheme handler, freed by the web context through the destroy notify given at
// registration.
struct CoreRef {
  std::weak_ptr<detail::Core> core;
};

// Has the GClosureNotify signature that g_signal_connect_data wants, so the user data is freed
// when the handler is disconnected or the object is finalised.
template <class T>
void delete_data(gpointer p, GClosure*) {
  delete static_cast<T*>(p);
}

// Takes ownership of a g_malloc string and frees it. A null pointer gives "".
std::string to_string_and_free(char* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

// ---- menus ----

void on_item_activate(GtkMenuItem*, gpointer data) {
  // The data is an ItemData owned by the menu widget itself, so it lives exactly as long as the
  // signal connection on that widget.
  auto* item = static_cast<detail::ItemData*>(data);
  auto core = item->core.lock();
  if (!core) return;
  // Tray items go only to on_tray, whatever their role.
  if (item->tray) {
    if (core->on_tray) core->on_tray(core->handle(), TrayEvent{TrayEvent::Kind::MenuItemClick, item->id});
    return;
  }
  // The window is looked up by label on each activation, so a stray activation after its window
  // closed is ignored.
  detail::WindowRec* rec = core->find(item->window_label);
  if (rec == nullptr) return;
  // Editing commands act on whatever is focused inside this window's web view.
  auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(rec->view, command); };
  switch (item->role) {
    case MenuRole::Custom:
      // Only Custom items reach on_menu; the other roles are carried out here and the app callback
      // never sees them.
      if (core->on_menu) core->on_menu(core->handle(), core->window(item->window_label), item->id);
      break;
    case MenuRole::CloseWindow: gtk_window_close(GTK_WINDOW(rec->window)); break;
    case MenuRole::Minimize: gtk_window_iconify(GTK_WINDOW(rec->window)); break;
    case MenuRole::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuRole::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuRole::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuRole::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuRole::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuRole::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
  }
}

// Declared ahead because submenu_item and append_entries call each other, one level per nested
// Submenu.
void append_entries(detail::Core& core, GtkWidget* shell, const std::vector<MenuEntry>& entries,
                    const std::string& window_label, bool tray);

// Builds a labelled item whose submenu holds the entries, passing the same window label and tray
// flag down.
GtkWidget* submenu_item(detail::Core& core, const Submenu& sub, const std::string& window_label, bool tray) {
  GtkWidget* item = gtk_menu_item_new_with_label(sub.title.c_str());
  GtkWidget* menu = gtk_menu_new();
  append_entries(core, menu, sub.entries, window_label, tray);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  return item;
}

void append_entries(detail::Core& core, GtkWidget* shell, const std::vector<MenuEntry>& entries,
                    const std::string& window_label, bool tray) {
  for (const MenuEntry& entry : entries) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      widget = gtk_menu_item_new_with_label(item->label.c_str());
      // The ItemData records a weak core, the window label, id, role and tray flag. set_data_full
      // ties its lifetime to the widget, and the same pointer goes to the activate handler.
      auto* data = new detail::ItemData{core.weak_from_this(), window_label, item->id, item->role, tray};
      g_object_set_data_full(G_OBJECT(widget), detail::kItemDataKey, data,
                             [](gpointer p) { delete static_cast<detail::ItemData*>(p); });
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), data);
    } else if (std::holds_alternative<Separator>(entry)) {
      widget = gtk_separator_menu_item_new();
    } else {
      // Any entry that is neither a MenuItem nor a Separator is handled as a Submenu.
      widget = submenu_item(core, std::get<Submenu>(entry), window_label, tray);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

// ---- the app URL scheme ----

void finish_not_found(WebKitURISchemeRequest* request, const std::string& path) {
  // The error carries the decoded, slash-stripped path, for example "asset not found: css/x.css".
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // If the Core is gone, asset stays null below and the request ends as not found.
  auto core = static_cast<CoreRef*>(data)->core.lock();
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // g_uri_unescape_string returns NULL for a malformed escape such as "%zz" or an escaped NUL. The
  // path then becomes "", but decodable is false, so nothing is served instead of index.html.
  char* decoded = g_uri_unescape_string(raw_path != nullptr ? raw_path : "", nullptr);
  std::string path = decoded != nullptr ? decoded : "";
  const bool decodable = decoded != nullptr;
  g_free(decoded);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const Asset* asset = nullptr;
  const bool our_origin = uri.starts_with(kAppOrigin) || uri == kAppOrigin.substr(0, kAppOrigin.size() - 1);
  if (core && decodable && our_origin) {
    asset = core->assets.find(path);
  }
  if (asset == nullptr) {
    finish_not_found(request, path);
    return;
  }
  // Files kept as they are go out in place; compressed ones are unpacked for this one answer.
  GBytes* body = nullptr;
  // The embedded payload is referenced without a copy. This needs the packed bytes to stay valid
  // for as long as WebKit holds the stream.
  if (auto in_place = asset->stored()) {
    body = g_bytes_new_static(in_place->data(), in_place->size());
  } else {
    auto bytes = asset->contents();
    if (!bytes) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, bytes.error().message.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The unpacked vector moves to the heap and is freed by GBytes's free function when the last
    // reference drops, after the stream is read.
    auto* owned = new std::vector<unsigned char>(std::move(*bytes));
    body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, owned);
  }
  // The size is read before our reference is dropped. The stream takes its own reference, so
  // unref'ing body next leaves the data alive.
  const auto size = static_cast<gint64>(g_bytes_get_size(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // Text assets are UTF-8; saying so spares pages a <meta charset>.
  std::string type(content_type_for(path));
  // For example, "index.html" gives "text/html; charset=utf-8", "app.wasm" stays
  // "application/wasm", and an unknown extension stays "application/octet-stream".
  if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Pages see the type in fetch() headers too (streaming WebAssembly needs it).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // After finish_with_response, the request holds what it needs, so both local references are
  // released.
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the command bridge ----

// Sends one answer back to the page, always on the main thread.
class PageReply final : public detail::ReplySink {
 public:
  // The reply and context get their own references because the answer may come long after the
  // signal handler returns, possibly from another thread.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // If the sink is dropped unanswered, the page's promise still settles, as a rejection with "no
  // answer".
  ~PageReply() override {
    if (reply_ != nullptr) answer(false, "no answer");
  }
  void answer(bool ok, std::string text) override {
    // The exchange makes the first answer the only one: a later call finds null and returns.
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;
    // The WebKit objects are touched only on the main thread. post_to_main runs this inline when
    // the answer already comes from there.
    detail::post_to_main([reply, context, ok, text = std::move(text)] {
      if (ok) {
        // A success returns the JSON text as a JS string, which the bridge script passes to
        // JSON.parse.
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      // These release the references taken in the constructor.
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Returns "" when the property is missing or not a string. For example, JSON.stringify of a
// function yields undefined, so "args" comes out empty and is later treated as {}.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr) {
    if (jsc_value_is_string(v)) out = to_string_and_free(jsc_value_to_string(v));
    g_object_unref(v);
  }
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* where = static_cast<BridgeData*>(data);
  std::string command, args_text, token;
  // A non-object message leaves all three empty. An empty token never equals a 32-character window
  // token, so such calls are refused.
  if (jsc_value_is_object(value)) {
    command = string_property(value, "cmd");
    args_text = string_property(value, "args");
    token = string_property(value, "token");
  }
  // The Responder exists before any check, so every path below answers exactly once. If the
  // handler drops it unanswered, Shared's destructor rejects with "gave no answer".
  Responder responder(std::make_shared<PageReply>(reply, jsc_value_get_context(value)), command);
  auto core = where->core.lock();
  if (!core) {
    responder.reject("the application has ended");
    return TRUE;
  }
  Invocation invocation;
  invocation.command = command;
  invocation.window_label = where->label;
  std::string committed;
  // A window already erased leaves both URLs empty, which fails the app-URL check.
  if (detail::WindowRec* rec = core->find(where->label)) {
    const char* uri = webkit_web_view_get_uri(rec->view);
    invocation.url = uri != nullptr ? uri : "";
    committed = rec->committed_url;
  }
  // Commands are for the app's own pages: a window that shows, or is leaving for,
  // anything else gets a refusal and the handler never sees the call.
  if (token != where->token || !AppHandle::is_app_url(invocation.url) || !AppHandle::is_app_url(committed)) {
    responder.reject("command " + command + " refused: only the app's own pages may call commands");
    return TRUE;
  }
  // Parsing runs without exceptions: "" becomes {}, and malformed text such as "{" becomes a
  // discarded value.
  invocation.args = args_text.empty() ? nlohmann::json::object() : nlohmann::json::parse(args_text, nullptr, false);
  if (invocation.args.is_discarded()) {
    responder.reject("invalid args for command `" + command + "`: not JSON");
    return TRUE;
  }
  // No commands handler was given to the builder.
  if (!core->commands) {
    responder.reject("command " + command + " not found");
    return TRUE;
  }
  // The handler may answer now, or keep a copy of the responder and answer later from any thread.
  // A rejection from a throw after it already answered is dropped by the done flag.
  try {
    core->commands(core->handle(), std::move(invocation), responder);
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("command " + command + " failed");
  }
  // TRUE tells WebKit that this handler takes charge of the reply, which the PageReply holds.
  return TRUE;
}

// ---- windows ----

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* where = static_cast<LabelData*>(data);
  auto core = where->core.lock();
  if (!core) return;
  // The record is erased first, so the label can be reused and find fails for anything that runs
  // during the callbacks.
  core->windows.erase(where->label);
  RunEvent closed(RunEvent::Kind::WindowClosed, where->label);
  core->deliver(closed);
  // running is false before App::run and after it returns, so windows closed during setup or
  // teardown do not start an exit. If the run callback does not prevent the ExitRequested event,
  // the loop quits with code 0.
  if (core->windows.empty() && core->running) {
    RunEvent request(RunEvent::Kind::ExitRequested, {}, 0);
    core->deliver(request);
    if (!request.exit_prevented()) core->quit(0);
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only the commit updates committed_url, so it always names the document actually being shown,
  // not one still loading.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* where = static_cast<LabelData*>(data);
  auto core = where->core.lock();
  if (!core) return;
  if (detail::WindowRec* rec = core->find(where->label)) {
    const char* uri = webkit_web_view_get_uri(view);
    rec->committed_url = uri != nullptr ? uri : "";
  }
}

void on_realize_not_minimizable(GtkWidget* widget, gpointer) {
  // The GdkWindow exists only once the widget is realized, which is why this runs from the realize
  // signal.
  if (GdkWindow* w = gtk_widget_get_window(widget)) {
    // With GDK_FUNC_ALL set, the other bits name what to remove.
    gdk_window_set_functions(w, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MINIMIZE));
  }
}

// Every Window method goes through this. Off the main thread it gives a Window error, and an
// unknown label gives NotFound, for example `no window labelled "main"`.
Result<detail::WindowRec*, Error> find_window(const std::shared_ptr<detail::Core>& core, const std::string& label) {
  if (!detail::on_main_thread()) {
    return Err{Error{Error::Kind::Window, "windows are used from the main thread only"}};
  }
  detail::WindowRec* rec = core->find(label);
  if (rec == nullptr) return Err{Error{Error::Kind::NotFound, "no window labelled " + debug_quote(label)}};
  return rec;
}

GdkPixbuf* pixbuf_from_png(std::span<const unsigned char> png) {
  // An empty span gives null without creating a loader.
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns this pixbuf, so it is referenced before the loader is freed. The caller gets
    // a new reference or null.
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    // The loader is closed on failure too, so it is finished before its last unref.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

struct SignalData {
  std::weak_ptr<detail::Core> core;
  int signum;
};

gboolean on_unix_signal(gpointer data) {
  auto* d = static_cast<SignalData*>(data);
  // The exit code follows the shell convention of 128 plus the signal: SIGINT (2) gives 130 and
  // SIGTERM (15) gives 143.
  if (auto core = d->core.lock()) core->quit(128 + d->signum);
  // The source stays installed until App::run removes it after the loop ends.
  return G_SOURCE_CONTINUE;
}

}  // namespace

namespace detail {

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// The work runs inline on the main thread. Otherwise it is queued on the default main context,
// which is the one App::run's loop iterates, so queued work runs only while that loop runs.
void post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        // Exceptions are swallowed so they cannot unwind into GLib's dispatch, and G_SOURCE_REMOVE
        // makes each posted function run once.
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Returns a new GtkMenu holding the entries; the caller attaches or shows it.
GtkWidget* build_menu(Core& core, const std::vector<MenuEntry>& entries, const std::string& window_label, bool tray) {
  GtkWidget* menu = gtk_menu_new();
  append_entries(core, menu, entries, window_label, tray);
  return menu;
}

// A menu bar holds only submenus, and its items are window items (tray is false) bound to this
// label.
GtkWidget* build_menu_bar(Core& core, const Menu& menu, const std::string& window_label) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& sub : menu.submenus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), submenu_item(core, sub, window_label, false));
  }
  return bar;
}

Core::~Core() {
  // Widgets are collected and the map cleared afterwards. A weak reference to a Core being
  // destroyed no longer locks, so the destroy handlers return without erasing or delivering
  // WindowClosed.
  std::vector<GtkWidget*> open;
  for (auto& [label, rec] : windows) open.push_back(rec->window);
  for (GtkWidget* w : open) gtk_widget_destroy(w);
  windows.clear();
  destroy_tray(*this);
  // The contexts are released after the windows whose views use them.
  for (auto& [key, ctx] : contexts) g_object_unref(ctx);
  if (loop != nullptr) g_main_loop_unref(loop);
}

void Core::deliver(RunEvent& event) {
  // Exceptions from the run callback are swallowed so they cannot unwind through GTK signal
  // handlers.
  if (!run_callback) return;
  try {
    run_callback(handle(), event);
  } catch (...) {
  }
}

void Core::quit(int code) {
  // Only the last quit before run returns counts. A quit before App::run is overwritten when run
  // resets the code to 0.
  exit_code = code;
  if (loop != nullptr) g_main_loop_quit(loop);
}

Result<WebKitWebContext*, Error> Core::context_for(const std::optional<fs::path>& dir) {
  // Folders are keyed by their normalized absolute path, so "./data" and "data/../data" share one
  // context. No folder uses the empty key and WebKit's default storage.
  const std::string key = dir ? fs::absolute(*dir).lexically_normal().string() : std::string();
  if (auto it = contexts.find(key); it != contexts.end()) return it->second;
  WebKitWebContext* ctx = nullptr;
  if (dir) {
    std::error_code ec;
    // A failure to create the folder becomes an Io error with the errno text and the folder path.
    fs::create_directories(key, ec);
    if (ec) return Err{Error::os(ec.value(), "cannot create the web view data folder " + key)};
    const std::string cache = (fs::path(key) / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", key.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    ctx = webkit_web_context_new_with_website_data_manager(data);
    // The context keeps its own reference to the data manager.
    g_object_unref(data);
  } else {
    ctx = webkit_web_context_new();
  }
  // Pages run in a confined web process.
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  // Each context gets the scheme handler once, since a context is made only on the first use of
  // its key.
  webkit_web_context_register_uri_scheme(ctx, kScheme, on_scheme_request, new CoreRef{weak_from_this()},
                                         [](gpointer p) { delete static_cast<CoreRef*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Registering app: as secure and CORS-enabled lets WebKit treat its pages as a secure origin and
  // allow CORS requests to app: URLs.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  contexts.emplace(key, ctx);
  return ctx;
}

Result<Window, Error> Core::create_window(WindowConfig cfg) {
  // The checks run before anything is created, so a refused call leaves no partial window behind.
  if (!on_main_thread()) return Err{Error{Error::Kind::Window, "windows are created on the main thread only"}};
  if (cfg.label.empty()) return Err{Error{Error::Kind::InvalidInput, "a window needs a label"}};
  if (find(cfg.label) != nullptr) {
    return Err{Error{Error::Kind::InvalidInput, "a window labelled " + debug_quote(cfg.label) + " already exists"}};
  }
  if (cfg.width <= 0 || cfg.height <= 0) return Err{Error{Error::Kind::InvalidInput, "window size must be positive"}};
  auto ctx = context_for(cfg.data_directory);
  if (!ctx) return Err{ctx.error()};

  // Each window gets its own token, so a token seen by one window's page is useless in another.
  const std::string token = bridge_token();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A null world name registers the handler in the default script world, where page scripts also
  // run.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
  // The detailed signal name limits delivery to this handler's messages. The BridgeData is freed
  // when the content manager drops the handler.
  g_signal_connect_data(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                        G_CALLBACK(on_script_message), new BridgeData{weak_from_this(), cfg.label, token},
                        delete_data<BridgeData>, GConnectFlags(0));
  auto add_script = [&](const std::string& source) {
    // Scripts run only in the top frame and before any page script, so frames never get the bridge
    // and a page cannot redefine __QM_INVOKE__ first.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  // kBridgeScript ends inside an opening quote, so appending the token and "');" completes the
  // call, for example `})('3fa1…');`.
  add_script(std::string(kBridgeScript) + token + "');");
  // App scripts come after the bridge, so they can already call __QM_INVOKE__.
  for (const std::string& s : cfg.initialization_scripts) add_script(s);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *ctx, "user-content-manager", content, nullptr));
  // The view now holds the content manager.
  g_object_unref(content);
  // Developer extras must be on for open_devtools to show the inspector.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new LabelData{weak_from_this(), cfg.label},
                        delete_data<LabelData>, GConnectFlags(0));

  auto rec = std::make_unique<WindowRec>();
  rec->label = cfg.label;
  rec->view = view;
  rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(rec->window);
  // An empty title falls back to the product name from the app config.
  gtk_window_set_title(win, (cfg.title.empty() ? config.product_name : cfg.title).c_str());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (cfg.menu) {
    rec->menubar = build_menu_bar(*this, *cfg.menu, cfg.label);
    gtk_box_pack_start(GTK_BOX(box), rec->menubar, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  // A resizable window only gets a default size. A fixed one pins the content box, so the menu
  // bar, if any, adds to the height.
  if (cfg.resizable) {
    gtk_window_set_default_size(win, cfg.width, cfg.height);
  } else {
    gtk_widget_set_size_request(box, cfg.width, cfg.height);
    gtk_window_set_resizable(win, FALSE);
  }
  if (cfg.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (!cfg.minimizable) g_signal_connect(rec->window, "realize", G_CALLBACK(on_realize_not_minimizable), nullptr);
  g_signal_connect_data(rec->window, "destroy", G_CALLBACK(on_window_destroy),
                        new LabelData{weak_from_this(), cfg.label}, delete_data<LabelData>, GConnectFlags(0));

  std::string page = cfg.url;
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  const std::string url = std::string(kAppOrigin) + page;
  // The record is inserted before loading starts, so the commit handler and bridge messages can
  // find it. It was moved, so it is found again by label.
  windows.emplace(cfg.label, std::move(rec));
  webkit_web_view_load_uri(view, url.c_str());
  GtkWidget* shown = find(cfg.label)->window;
  gtk_widget_show_all(shown);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return window(cfg.label);
}

}  // namespace detail

// ---- Window ----

Result<std::string, Error> Window::url() const {
  auto rec = find_window(core_, label_);
  if (!rec) return Err{rec.error()};
  // This can be a URL still loading, not yet committed.
  const char* uri = webkit_web_view_get_uri((*rec)->view);
  return std::string(uri != nullptr ? uri : "");
}

Result<Unit, Error> Window::show() const {
  auto rec = find_window(core_, label_);
  if (!rec) return Err{rec.error()};
  gtk_widget_show((*rec)->window);
  return Unit{};
}

Result<Unit, Error> Window::unminimize() const {
  auto rec = find_window(core_, label_);
  if (!rec) return Err{rec.error()};
  gtk_window_deiconify(GTK_WINDOW((*rec)->window));
  return Unit{};
}

Result<Unit, Error> Window::set_focus() const {
  auto rec = find_window(core_, label_);
  if (!rec) return Err{rec.error()};
  // Present raises, unminimizes where the window manager allows, and focuses.
  gtk_window_present(GTK_WINDOW((*rec)->window));
  return Unit{};
}

Result<Unit, Error> Window::open_devtools() const {
  auto rec = find_window(core_, label_);
  if (!rec) return Err{rec.error()};
  webkit_web_inspector_show(webkit_web_view_get_inspector((*rec)->view));
  return Unit{};
}

Result<Unit, Error> Window::close() const {
  auto rec = find_window(core_, label_);
  if (!rec) return Err{rec.error()};
  // Deferred by GTK to the event loop, so a command may close its own window.
  gtk_window_close(GTK_WINDOW((*rec)->window));
  return Unit{};
}

Result<Unit, Error> Window::message_dialog(const std::string& title, const std::string& text) const {
  auto rec = find_window(core_, label_);
  if (!rec) return Err{rec.error()};
  // Passing the text through "%s" keeps any % in it from being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW((*rec)->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Any response, including closing the dialog, destroys it. DESTROY_WITH_PARENT also removes it
  // with its window.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
  return Unit{};
}

// ---- AppHandle ----

const AppConfig& AppHandle::config() const { return core_->config; }
const AssetSet& AppHandle::assets() const { return core_->assets; }
StateRegistry& AppHandle::state() const { return core_->state; }

std::string AppHandle::app_url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAppOrigin) + std::string(path);
}

// This is a plain prefix test, usable without an app handle.
bool AppHandle::is_app_url(std::string_view url) { return url.starts_with(kAppOrigin); }

Result<Window, Error> AppHandle::create_window(WindowConfig config) const {
  return core_->create_window(std::move(config));
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // Returns nullopt both off the main thread and for an unknown label.
  if (!detail::on_main_thread() || core_->find(label) == nullptr) return std::nullopt;
  return core_->window(std::string(label));
}

Result<Unit, Error> AppHandle::register_single_instance(SecondInstanceHandler handler) const {
  // A second call keeps the first guard and its handler, and ignores the new handler.
  if (core_->guard) return Unit{};
  auto dir = app_runtime_dir(core_->config.identifier);
  if (!dir) return Err{dir.error()};
  std::weak_ptr<detail::Core> weak = core_;
  // The launch callback may run on another thread, so it posts to the main thread and locks a weak
  // core, so nothing runs once the app is gone.
  auto guard = SingleInstance::acquire(*dir, "single-instance", command_line(),
                                       [weak, handler = std::move(handler)](SecondLaunch launch) {
                                         detail::post_to_main([weak, handler, launch = std::move(launch)] {
                                           auto core = weak.lock();
                                           if (core && handler) handler(core->handle(), launch.args, launch.cwd);
                                         });
                                       });
  if (!guard) return Err{guard.error()};
  // An empty guard means another instance holds it.
  if (!*guard) {
    // Another instance runs and has been told about this launch.
    std::fflush(nullptr);
    std::exit(0);
  }
  // The guard lives in Core, so it stays held for the app's lifetime unless restart or exit
  // release it.
  core_->guard = std::move(*guard);
  return Unit{};
}

void AppHandle::run_on_main_thread(std::function<void()> fn) const { detail::post_to_main(std::move(fn)); }

void AppHandle::restart() const {
  core_->guard.reset();  // the new instance must find the guard free
  (void)detail::spawn_self_detached();
  std::exit(0);
}

// std::exit does not destroy objects with automatic storage, so the guard is released here before
// the process ends.
void AppHandle::exit(int status) const {
  core_->guard.reset();
  std::exit(status);
}

// ---- App and builder ----

int App::run(RunCallback callback) {
  // The loop is made once on the default main context, the same one post_to_main and the signal
  // sources use.
  core_->run_callback = std::move(callback);
  if (core_->loop == nullptr) core_->loop = g_main_loop_new(nullptr, FALSE);
  std::vector<guint> sources;
  // These signals become loop sources that quit with 128 plus the signal instead of ending the
  // process at once. Each SignalData holds a weak core.
  for (int signum : {SIGINT, SIGTERM, SIGHUP}) {
    sources.push_back(g_unix_signal_add_full(G_PRIORITY_DEFAULT, signum, on_unix_signal,
                                             new SignalData{core_, signum},
                                             [](gpointer p) { delete static_cast<SignalData*>(p); }));
  }
  // The exit code is reset so a quit from before this run does not leak into its result.
  core_->exit_code = 0;
  // While running is true, closing the last window requests an exit.
  core_->running = true;
  g_main_loop_run(core_->loop);
  core_->running = false;
  // Removing the sources frees their SignalData through the destroy notify.
  for (guint id : sources) g_source_remove(id);
  // The Exit event carries the final code, and the same code is returned.
  RunEvent exit_event(RunEvent::Kind::Exit, {}, core_->exit_code);
  core_->deliver(exit_event);
  return core_->exit_code;
}

// Each setter stores its argument for build and returns the builder so calls chain; a second call
// replaces the first.
AppBuilder& AppBuilder::on_menu_event(MenuEventHandler handler) {
  on_menu_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::tray(TrayConfig tray) {
  tray_ = std::move(tray);
  return *this;
}
AppBuilder& AppBuilder::on_tray_event(TrayEventHandler handler) {
  on_tray_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::commands(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<App, Error> AppBuilder::build(AppConfig config, AssetSet assets) {
  // The thread that calls build becomes the only thread on_main_thread accepts.
  g_main_thread = std::this_thread::get_id();
  // The static runs GTK init once per process. A later build reuses the result, and only the first
  // config's identifier becomes the program name.
  static bool display_ok = [&] {
    if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  if (!display_ok) return Err{Error{Error::Kind::Display, "cannot open the display"}};

  auto core = std::make_shared<detail::Core>();
  core->config = std::move(config);
  core->assets = assets;
  core->on_menu = std::move(on_menu_);
  core->on_tray = std::move(on_tray_);
  core->commands = std::move(commands_);
  // The icon becomes GTK's default for every window. GTK keeps its own reference, so ours is
  // dropped.
  if (GdkPixbuf* icon = pixbuf_from_png(core->config.icon_png)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  // The tray exists before setup runs, so the setup hook sees a complete app.
  if (tray_) detail::create_tray(*core, *tray_);
  if (setup_) {
    auto ok = setup_(core->handle());
    // A setup failure is reported as a Setup error carrying the hook's message.
    if (!ok) return Err{Error{Error::Kind::Setup, std::move(ok.error())}};
  }
  return App(std::move(core));
}

}  // namespace qm::shell
