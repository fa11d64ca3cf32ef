// A GTK module that lets the end-to-end tests drive the real program from outside, the way a
// user would: it reads the open windows, runs scripts in their pages, activates window-menu
// items and closes windows. Loaded only through GTK_MODULES by the tests, never by the program.
//
// With VINTOR_TEST_DRIVER_SOCKET naming a Unix socket the test listens on, the program's own
// process connects at GTK start-up and says {"hello": <pid>}. Then each line it reads is a
// request {"id": n, "op": ..., ...} and gets one line back, {"id": n, "ok": true, "value": ...}
// or {"id": n, "ok": false, "error": "..."}. Requests are handled on the main thread, once the
// program's event loop runs:
//   {"op": "windows"}                          the windows with a page, and dialogs: title,
//                                              page, dialog text
//   {"op": "eval", "page": P, "script": S}     S run as the body of an async function in the
//                                              window whose page URL ends with P; its value
//   {"op": "menu", "page": P, "label": L}      activates the window-menu item labelled L
//   {"op": "close", "page": P}                 closes that window as its close button does
//   {"op": "inspector", "page": P}             whether its developer tools are open

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr const char* kProgram = "vintor-launcher";

int g_socket = -1;
std::string g_received;

void send_line(const json& message) {
  if (g_socket < 0) return;
  std::string line = message.dump() + "\n";
  std::string_view rest(line);
  while (!rest.empty()) {
    const ssize_t n = ::send(g_socket, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void reply_ok(const json& id, json value) { send_line({{"id", id}, {"ok", true}, {"value", std::move(value)}}); }
void reply_error(const json& id, const std::string& error) { send_line({{"id", id}, {"ok", false}, {"error", error}}); }

template <class T>
T* find_child(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return reinterpret_cast<T*>(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  T* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = find_child<T>(GTK_WIDGET(l->data), type);
  }
  g_list_free(children);
  return found;
}

WebKitWebView* view_of(GtkWindow* window) { return find_child<WebKitWebView>(GTK_WIDGET(window), WEBKIT_TYPE_WEB_VIEW); }

std::string page_of(GtkWindow* window) {
  WebKitWebView* view = view_of(window);
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr ? uri : "";
}

std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    // The program's windows and dialogs, not the toolkit's own helper windows.
    const bool ours = GTK_IS_DIALOG(window) || view_of(window) != nullptr;
    if (ours && gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      out.push_back(window);
    }
  }
  g_list_free(all);
  return out;
}

// The window whose web view shows a page whose URL ends with `page`.
GtkWindow* window_with_page(const std::string& page) {
  for (GtkWindow* window : toplevels()) {
    const std::string uri = page_of(window);
    if (!uri.empty() && uri.size() >= page.size() && uri.compare(uri.size() - page.size(), page.size(), page) == 0) {
      return window;
    }
  }
  return nullptr;
}

json describe(GtkWindow* window) {
  const char* title = gtk_window_get_title(window);
  json out = {{"title", title != nullptr ? title : ""}, {"page", page_of(window)}};
  if (GTK_IS_MESSAGE_DIALOG(window)) {
    gchar* text = nullptr;
    g_object_get(window, "text", &text, nullptr);
    out["dialog_text"] = text != nullptr ? text : "";
    g_free(text);
  }
  return out;
}

GtkMenuItem* item_labelled(GtkWidget* shell, const std::string& label) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    auto* item = GTK_MENU_ITEM(l->data);
    if (GtkWidget* sub = gtk_menu_item_get_submenu(item)) {
      found = item_labelled(sub, label);
      continue;
    }
    const char* text = gtk_menu_item_get_label(item);
    if (text != nullptr && label == text) found = item;
  }
  g_list_free(children);
  return found;
}

struct PendingEval {
  json id;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingEval*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    reply_error(pending->id, error != nullptr ? error->message : "the script failed");
    if (error != nullptr) g_error_free(error);
  } else {
    json out = nullptr;
    if (!jsc_value_is_undefined(value)) {
      if (char* text = jsc_value_to_json(value, 0)) {
        out = json::parse(text, nullptr, false);
        g_free(text);
      }
    }
    reply_ok(pending->id, std::move(out));
    g_object_unref(value);
  }
  delete pending;
}

void handle(const json& request) {
  const json id = request.value("id", json());
  const std::string op = request.value("op", "");
  if (op == "windows") {
    json list = json::array();
    for (GtkWindow* window : toplevels()) list.push_back(describe(window));
    return reply_ok(id, std::move(list));
  }
  const std::string page = request.value("page", "");
  GtkWindow* window = window_with_page(page);
  if (window == nullptr) return reply_error(id, "no window shows a page ending with " + page);
  if (op == "eval") {
    const std::string script = request.value("script", "");
    webkit_web_view_call_async_javascript_function(view_of(window), script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_evaluated,
                                                   new PendingEval{id});
    return;
  }
  if (op == "menu") {
    GtkWidget* bar = find_child<GtkWidget>(GTK_WIDGET(window), GTK_TYPE_MENU_BAR);
    const std::string label = request.value("label", "");
    GtkMenuItem* item = bar != nullptr ? item_labelled(bar, label) : nullptr;
    if (item == nullptr) return reply_error(id, "no menu item " + label);
    // Answered first: the item may end the program.
    reply_ok(id, nullptr);
    gtk_menu_item_activate(item);
    return;
  }
  if (op == "close") {
    gtk_window_close(window);
    return reply_ok(id, nullptr);
  }
  if (op == "inspector") {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_of(window));
    return reply_ok(id, webkit_web_inspector_get_web_view(inspector) != nullptr);
  }
  reply_error(id, "unknown op " + op);
}

gboolean on_readable(gint fd, GIOCondition, gpointer) {
  char buf[65536];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    ::close(fd);
    g_socket = -1;
    return G_SOURCE_REMOVE;
  }
  g_received.append(buf, static_cast<std::size_t>(n));
  for (std::size_t end; (end = g_received.find('\n')) != std::string::npos;) {
    const json request = json::parse(g_received.substr(0, end), nullptr, false);
    g_received.erase(0, end + 1);
    if (request.is_object()) handle(request);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* path = std::getenv("VINTOR_TEST_DRIVER_SOCKET");
  if (path == nullptr) return;
  // GTK loads modules into the web view's helper processes too; only the program is driven.
  std::error_code ec;
  if (std::filesystem::read_symlink("/proc/self/exe", ec).filename() != kProgram) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) return;
  std::strcpy(addr.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  g_socket = fd;
  send_line({{"hello", ::getpid()}});
  g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, nullptr);
}
