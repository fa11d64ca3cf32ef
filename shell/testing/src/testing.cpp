// Test-only control of a running application, on the GTK side of the shell.

#include <qm_shell/testing.hpp>

#include <algorithm>
#include <memory>
#include <optional>

#include "gtk_internal.hpp"

namespace qm::shell::testing {

namespace {

// Depth-first search of a menu shell and its submenus for the first Custom item with that id,
// which is activated before the search stops. Items with other roles never match, whatever their
// id.
bool activate_item(GtkWidget* shell, std::string_view id) {
  if (shell == nullptr) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  bool found = false;
  for (GList* l = children; l != nullptr && !found; l = l->next) {
    auto* widget = GTK_WIDGET(l->data);
    if (!GTK_IS_MENU_ITEM(widget)) continue;
    auto* data = static_cast<detail::ItemData*>(g_object_get_data(G_OBJECT(widget), detail::kItemDataKey));
    if (data != nullptr && data->role == MenuRole::Custom && data->id == id) {
      gtk_menu_item_activate(GTK_MENU_ITEM(widget));
      found = true;
    } else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      found = activate_item(sub, id);
    }
  }
  // The returned list is new and must be freed, but the widgets in it are not owned here.
  g_list_free(children);
  return found;
}

// Rebuilds the entries in widget order, following submenus. An item without attached ItemData
// reads back as Custom with an empty id.
std::vector<MenuEntry> read_entries(GtkWidget* shell) {
  std::vector<MenuEntry> entries;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l != nullptr; l = l->next) {
    auto* widget = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      entries.emplace_back(Separator{});
      continue;
    }
    if (!GTK_IS_MENU_ITEM(widget)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    std::string text = label != nullptr ? label : "";
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      entries.emplace_back(Submenu{std::move(text), read_entries(sub)});
      continue;
    }
    MenuItem item{"", std::move(text), MenuRole::Custom};
    if (auto* data = static_cast<detail::ItemData*>(g_object_get_data(G_OBJECT(widget), detail::kItemDataKey))) {
      item.id = data->id;
      item.role = data->role;
    }
    entries.emplace_back(std::move(item));
  }
  g_list_free(children);
  return entries;
}

// False only when the window carries Motif hints that withhold minimizing.
bool minimize_allowed(GdkWindow* window) {
  // gdk_property_get fills these on success, and data must be freed with g_free.
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  const bool got = gdk_property_get(window, gdk_atom_intern_static_string("_MOTIF_WM_HINTS"), GDK_NONE, 0, 5, FALSE,
                                    &type, &format, &length, &data);
  bool allowed = true;
  // Format 32 comes as longs: flags, functions, decorations, input mode, status.
  if (got && data != nullptr && format == 32 && length >= static_cast<gint>(2 * sizeof(long))) {
    const auto* hints = reinterpret_cast<const long*>(data);
    constexpr long kFunctionsGiven = 1, kAll = 1, kMinimize = 8;
    if (hints[0] & kFunctionsGiven) {
      const bool listed = (hints[1] & kMinimize) != 0;
      allowed = (hints[1] & kAll) ? !listed : listed;
    }
  }
  // g_free ignores nullptr, so this one call covers every path.
  g_free(data);
  return allowed;
}

// Shared by the waiting call and the WebKit callback. The callback may run after the wait has
// given up.
struct Evaluation {
  std::optional<Result<std::string, std::string>> result;
  bool replaced = false;  // another page came in: an answer may never arrive
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A commit means a new page is in place, and the script's own page may never answer.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Evaluation*>(data)->replaced = true;
}

void on_evaluated(GObject* source, GAsyncResult* res, gpointer data) {
  // Owns one reference to the shared state, which may have outlived its waiter.
  auto* holder = static_cast<std::shared_ptr<Evaluation>*>(data);
  Evaluation& ev = **holder;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (value == nullptr) {
    // An error without a message still yields an Err.
    ev.result = Err{std::string(error != nullptr ? error->message : "the script failed")};
    if (error != nullptr) g_error_free(error);
  } else {
    // An undefined value and a value that cannot become JSON both give "null".
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
      if (char* text = jsc_value_to_json(value, 0)) {
        json = text;
        g_free(text);
      }
    }
    ev.result = std::move(json);
    g_object_unref(value);
  }
  // Drops the callback's reference, which frees the Evaluation if the waiter is already gone.
  delete holder;
}

}  // namespace

bool activate_menu_item(const Window& window, std::string_view id) {
  auto core = detail::Core::of(window);
  detail::WindowRec* rec = core->find(window.label());
  return rec != nullptr && activate_item(rec->menubar, id);
}

bool activate_tray_item(const AppHandle& app, std::string_view id) {
  return activate_item(detail::Core::of(app)->tray_menu, id);
}

std::vector<std::string> window_labels(const AppHandle& app) {
  std::vector<std::string> labels;
  // Sorted so the result does not depend on the order of the windows container.
  for (const auto& [label, rec] : detail::Core::of(app)->windows) labels.push_back(label);
  std::sort(labels.begin(), labels.end());
  return labels;
}

// Only submenus are kept. Top-level items and separators on the bar are dropped, since Menu holds
// only submenus.
std::optional<Menu> menu_bar(const Window& window) {
  detail::WindowRec* rec = detail::Core::of(window)->find(window.label());
  if (rec == nullptr || rec->menubar == nullptr) return std::nullopt;
  Menu menu;
  for (MenuEntry& entry : read_entries(rec->menubar)) {
    if (auto* sub = std::get_if<Submenu>(&entry)) menu.submenus.push_back(std::move(*sub));
  }
  return menu;
}

std::optional<WindowFacts> window_facts(const Window& window) {
  detail::WindowRec* rec = detail::Core::of(window)->find(window.label());
  if (rec == nullptr) return std::nullopt;
  GtkWindow* win = GTK_WINDOW(rec->window);
  WindowFacts facts;
  const char* title = gtk_window_get_title(win);
  facts.title = title != nullptr ? title : "";
  facts.resizable = gtk_window_get_resizable(win) != FALSE;
  // A resizable window reports its default size, and a fixed one reports its child's size request.
  if (facts.resizable) {
    gtk_window_get_default_size(win, &facts.width, &facts.height);
  } else if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(win))) {
    gtk_widget_get_size_request(child, &facts.width, &facts.height);
  }
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  g_object_get(win, "window-position", &position, nullptr);
  facts.centered = position == GTK_WIN_POS_CENTER;
  GdkWindow* gdk = gtk_widget_get_window(rec->window);
  // A window not yet realized has no GdkWindow. It counts as minimizable, and its state is taken
  // as WITHDRAWN, so shown is false.
  facts.minimizable = gdk == nullptr || minimize_allowed(gdk);
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GDK_WINDOW_STATE_WITHDRAWN;
  facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  facts.shown = gtk_widget_get_mapped(rec->window) &&
                (state & (GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED)) == 0;
  facts.active = gtk_window_is_active(win) != FALSE;
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(rec->view));
  if (const char* dir = webkit_website_data_manager_get_base_data_directory(data)) facts.data_directory = dir;
  return facts;
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // A tick keeps the blocking iteration from sleeping past the bound when nothing happens.
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // done() is asked once more, so a condition met on the last iteration still counts.
  return done();
}

Result<std::string, std::string> evaluate_script(const Window& window, std::string_view body,
                                                 std::chrono::milliseconds bound) {
  auto core = detail::Core::of(window);
  detail::WindowRec* rec = core->find(window.label());
  if (rec == nullptr) return Err{"no window labelled " + window.label()};
  auto ev = std::make_shared<Evaluation>();
  const std::string source(body);
  // The extra reference keeps the view alive through the nested loop even if its window closes.
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(rec->view));
  // Gets a raw pointer to ev. It is disconnected after the wait, while ev still lives.
  const gulong watch = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), ev.get());
  webkit_web_view_call_async_javascript_function(view, source.c_str(), static_cast<gssize>(source.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_evaluated,
                                                 new std::shared_ptr<Evaluation>(ev));
  // The wait ends on an answer, on a new page being committed, or at the bound.
  run_until([&] { return ev->result.has_value() || ev->replaced; }, bound);
  g_signal_handler_disconnect(view, watch);
  g_object_unref(view);
  if (ev->result) return std::move(*ev->result);
  // With no result, the message tells a replaced page apart from a plain timeout.
  return Err{std::string(ev->replaced ? "the page was replaced before the script settled" : "the script did not settle")};
}

}  // namespace qm::shell::testing
