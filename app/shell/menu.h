// Native menu bars: a description of submenus and items, their accelerators in the
// shell's syntax ("CmdOrCtrl+Shift+O"), and the GTK bar built from them. Choosing an
// action item, or pressing its accelerator, hands its id to the menu-event handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "shell/shell.h"

namespace tarvik::shell {

// The toolkit's predefined items. On this desktop the clipboard items only show their
// keys (the keys themselves reach the page); the others are shown disabled.
enum class StandardItem {
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullScreen,
  Minimize,
  Maximize,
  CloseWindow,
};

struct MenuItem {
  enum class Kind { Action, Standard, Separator, Submenu };
  Kind kind = Kind::Separator;
  std::string id;           // Action
  std::string label;        // Action, Submenu; Standard: "" for the toolkit's label
  std::string accelerator;  // Action; "" for none
  StandardItem standard = StandardItem::Services;
  std::vector<MenuItem> items;  // Submenu

  static MenuItem action(std::string id, std::string label, std::string accelerator = "");
  static MenuItem standard_item(StandardItem which, std::string label = "");
  static MenuItem separator();
  static MenuItem submenu(std::string label, std::vector<MenuItem> items);
};

// A key (a GDK key value, lower case for letters) and its modifiers (GDK modifier bits).
struct Accelerator {
  unsigned key = 0;
  unsigned modifiers = 0;
  bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl" is the Control key here. Nothing when the text does not parse.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The toolkit's label of a standard item.
std::string_view standard_label(StandardItem which);
// The key a standard item shows beside its label (Ctrl+X for cut, ...), if any.
std::optional<Accelerator> standard_accelerator(StandardItem which);
bool standard_enabled(StandardItem which);

// Builds the bar of the submenus for the window and takes the window's key presses for
// the accelerators of its action items.
Result<GtkWidget*> build_menu_bar(App& app, Window& window, const std::vector<MenuItem>& submenus);

}  // namespace tarvik::shell
