#pragma once
// Menus as plain data: window menu bars and the tray menu are built from these.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::shell {

// What an item does. Custom items report their id to the menu handler; the
// others act on the window whose menu holds them and report nothing.
enum class MenuRole { Custom, CloseWindow, Minimize, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuItem {
  std::string id;
  std::string label;  // shown as is (no mnemonics)
  MenuRole role = MenuRole::Custom;
};

struct Separator {};

struct MenuEntry;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

struct MenuEntry : std::variant<MenuItem, Separator, Submenu> {
  using variant::variant;
};

// A window's menu bar: its submenus from left to right.
struct Menu {
  std::vector<Submenu> submenus;
};

// The standard application menu for a program named `app_name`: a submenu
// titled with the name (Minimize, Close Window) and an Edit submenu.
Menu default_app_menu(std::string_view app_name);

}  // namespace qm::shell
