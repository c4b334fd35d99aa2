/*
 * Describes the menu bar as plain data and hands it to the shell, which builds the widgets.
 * Entries are either actions, known by an id string, or standard items, chosen from an enum. No
 * state is kept here: each call to app_menu makes a new list, and changing that list later does
 * not alter a bar already built.
 */
#include "main/menu.h"

#include "main/startup.h"

namespace tarvik::app {

using shell::MenuItem;
using shell::StandardItem;

std::vector<MenuItem> app_menu() {
  // A std::string is needed because labels such as "About " + product are joined with +.
  const std::string product(kProductName);
  // Short names for the three factories keep the tables readable. An action takes its id, its
  // label and its accelerator, in that order.
  auto act = MenuItem::action;
  auto sep = MenuItem::separator;
  auto std_item = MenuItem::standard_item;
  std::vector<MenuItem> bar;
  bar.push_back(MenuItem::submenu(product, {
      act("about", "About " + product, ""),
      act("updates", "Check for updates\u2026", ""),
      sep(),
      act("settings", "Settings\u2026", "CmdOrCtrl+,"),
      act("account", "My account\u2026", ""),
      sep(),
      std_item(StandardItem::Services, ""),
      sep(),
      std_item(StandardItem::Hide, "Hide " + product),
      std_item(StandardItem::HideOthers, ""),
      std_item(StandardItem::ShowAll, ""),
      sep(),
      std_item(StandardItem::Quit, "Quit " + product),
  }));
  // "close" closes a tab and is an action; closing the window is a standard item in the Window
  // submenu. The Export ids share the prefix "export:" followed by the format, and that submenu is
  // nested as an ordinary entry.
  bar.push_back(MenuItem::submenu("File", {
      act("open", "Open\u2026", "CmdOrCtrl+O"),
      act("url", "Open from URL\u2026", "CmdOrCtrl+Shift+O"),
      act("zoteroOpen", "Open from Zotero\u2026", ""),
      sep(),
      act("close", "Close Tab", "CmdOrCtrl+W"),
      act("reopenTab", "Reopen Closed Tab", "CmdOrCtrl+Shift+T"),
      act("library", "Save to Library", ""),
      act("save", "Save", "CmdOrCtrl+S"),
      act("zoteroSave", "Save to Zotero", ""),
      MenuItem::submenu("Export", {
          act("export:pdf", "PDF", ""),
          act("export:docx", "Word (.docx)", ""),
          act("export:txt", "Plain Text (.txt)", ""),
          act("export:md", "Markdown (.md)", ""),
      }),
      act("compress", "Compress PDF\u2026", ""),
      act("protect", "Protect with Password\u2026", ""),
      act("share", "Share PDF\u2026", ""),
      sep(),
      act("print", "Print\u2026", "CmdOrCtrl+P"),
      act("info", "Document Properties\u2026", "CmdOrCtrl+D"),
  }));
  // Undo, the clipboard entries and Select All are standard items, while searching and PDF editing
  // are actions with ids of their own.
  bar.push_back(MenuItem::submenu("Edit", {
      std_item(StandardItem::Undo, ""),
      std_item(StandardItem::Redo, ""),
      sep(),
      std_item(StandardItem::Cut, ""),
      std_item(StandardItem::Copy, ""),
      std_item(StandardItem::Paste, ""),
      std_item(StandardItem::SelectAll, ""),
      sep(),
      act("find", "Find\u2026", "CmdOrCtrl+F"),
      act("findNext", "Find Next", "CmdOrCtrl+G"),
      act("findPrevious", "Find Previous", "CmdOrCtrl+Shift+G"),
      sep(),
      act("editText", "Edit PDF Text\u2026", ""),
      act("addText", "Add Text", ""),
      act("redact", "Redact\u2026", ""),
      act("snapshot", "Take a Snapshot", ""),
  }));
  // "CmdOrCtrl+\\" is a single backslash key once C++ has read the escape. No accelerator or
  // action id occurs twice in the whole bar, so check a new one against every submenu, not just
  // its own.
  bar.push_back(MenuItem::submenu("View", {
      act("zoomIn", "Zoom In", "CmdOrCtrl+="),
      act("zoomOut", "Zoom Out", "CmdOrCtrl+-"),
      act("actual", "Actual Size", "CmdOrCtrl+0"),
      act("fitWidth", "Fit Width", ""),
      act("fitPage", "Fit Page", ""),
      sep(),
      act("single", "Single Page", ""),
      act("spread", "Two-Page View", ""),
      act("rotateRight", "Rotate Clockwise", ""),
      act("rotateLeft", "Rotate Counterclockwise", ""),
      sep(),
      act("leftBar", "Toggle Left Bar", "CmdOrCtrl+Shift+1"),
      act("rightBar", "Toggle Right Bar", "CmdOrCtrl+Shift+2"),
      act("panel", "Toggle Left Panel", "CmdOrCtrl+\\"),
      act("ai", "Ask AI", ""),
      act("comments", "Comments", ""),
      act("pages", "Organize Pages", ""),
      sep(),
      act("focus", "Focus Mode", ""),
      act("readAloud", "Read Aloud", "CmdOrCtrl+Shift+U"),
      act("present", "Present", "CmdOrCtrl+Shift+L"),
      sep(),
      act("splitSide", "Split Side by Side", ""),
      act("splitStack", "Split Above and Below", ""),
      act("closeSplit", "Close Split View", ""),
      sep(),
      std_item(StandardItem::ToggleFullScreen, ""),
  }));
  bar.push_back(MenuItem::submenu("Window", {
      std_item(StandardItem::Minimize, ""),
      std_item(StandardItem::Maximize, ""),
      sep(),
      std_item(StandardItem::CloseWindow, ""),
  }));
  bar.push_back(MenuItem::submenu("Help", {
      act("help", product + " Help", ""),
      act("whatsnew", "What's New", ""),
      act("shortcuts", "Keyboard Shortcuts", ""),
      act("licences", "Licences and Notices", ""),
  }));
  return bar;
}

// An error from the shell's builder goes back to the caller unchanged.
Result<GtkWidget*> build_app_menu(shell::App& app, shell::Window& window) {
  return shell::build_menu_bar(app, window, app_menu());
}

}  // namespace tarvik::app
