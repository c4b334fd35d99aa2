/*
 * Checks the tree that app_menu returns: the order and size of its submenus, chosen entries by
 * position, and the shortcuts of its actions. Two recursive helpers walk the tree, collect_ids to
 * list the ids of the actions and find to fetch one action by id. Both tests build their own tree,
 * and the second looks up again with find the ids it gathered with collect_ids.
 */
#include "main/menu.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvik::app {
namespace {

using shell::MenuItem;
using Kind = MenuItem::Kind;

// Appends to out in menu order, depth first, without clearing it. Separators and standard items
// are skipped, and a submenu adds its children's ids but not its own.
void collect_ids(const std::vector<MenuItem>& items, std::vector<std::string>& out) {
  for (const MenuItem& m : items) {
    if (m.kind == Kind::Action) out.push_back(m.id);
    if (m.kind == Kind::Submenu) collect_ids(m.items, out);
  }
}

// The pointer leads into the given tree, so it is valid only while that vector lives unchanged.
// With a repeated id the first in menu order wins; null means no action has it.
const MenuItem* find(const std::vector<MenuItem>& items, const std::string& id) {
  for (const MenuItem& m : items) {
    if (m.kind == Kind::Action && m.id == id) return &m;
    if (m.kind == Kind::Submenu)
      if (const MenuItem* f = find(m.items, id)) return f;
  }
  return nullptr;
}

TEST(AppMenu, SubmenusAndTheirEntries) {
  auto bar = app_menu();
  std::vector<std::string> labels;
  for (const auto& m : bar) {
    EXPECT_EQ(m.kind, Kind::Submenu);
    labels.push_back(m.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Tarvik", "File", "Edit", "View", "Window", "Help"}));
  std::vector<size_t> sizes;
  for (const auto& m : bar) sizes.push_back(m.items.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{13, 16, 16, 27, 4, 4}));

  const auto& view = bar[3].items;
  size_t actions = 0, separators = 0, standard = 0;
  for (const auto& m : view) {
    // Each comparison adds 1 or 0, and 21 + 5 + 1 makes up the 27 entries expected for View above.
    actions += m.kind == Kind::Action;
    separators += m.kind == Kind::Separator;
    standard += m.kind == Kind::Standard;
  }
  EXPECT_EQ(actions, 21u);
  EXPECT_EQ(separators, 5u);
  EXPECT_EQ(standard, 1u);
  EXPECT_EQ(view.back().standard, shell::StandardItem::ToggleFullScreen);

  const auto& tarvik = bar[0].items;
  EXPECT_EQ(tarvik[0].kind, Kind::Action);
  EXPECT_EQ(tarvik[0].id, "about");
  EXPECT_EQ(tarvik[0].label, "About Tarvik");
  EXPECT_EQ(tarvik[1].id, "updates");
  EXPECT_EQ(tarvik[1].label, "Check for updates\u2026");
  EXPECT_EQ(tarvik[8].label, "Hide Tarvik");
  EXPECT_EQ(tarvik[12].standard, shell::StandardItem::Quit);
  EXPECT_EQ(tarvik[12].label, "Quit Tarvik");
  EXPECT_FALSE(shell::standard_enabled(tarvik[12].standard));

  // The page saves in place over the original: the item says "Save", not that it makes a copy.
  const MenuItem& save = bar[1].items[7];
  EXPECT_EQ(save.id, "save");
  EXPECT_EQ(save.label, "Save");
  EXPECT_EQ(save.accelerator, "CmdOrCtrl+S");

  const MenuItem& exports = bar[1].items[9];
  // An entry of another kind ends the test here, before its children are read.
  ASSERT_EQ(exports.kind, Kind::Submenu);
  EXPECT_EQ(exports.label, "Export");
  std::vector<std::string> export_ids;
  collect_ids(exports.items, export_ids);
  EXPECT_EQ(export_ids, (std::vector<std::string>{"export:pdf", "export:docx", "export:txt", "export:md"}));
  EXPECT_EQ(exports.items[1].label, "Word (.docx)");

  std::vector<std::string> ids;
  collect_ids(bar, ids);
  EXPECT_EQ(ids.size(), 53u);
  // A set drops repeats, so equal sizes mean that no two actions share an id.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(AppMenu, EveryAcceleratorParses) {
  auto bar = app_menu();
  const std::pair<const char*, const char*> keys[] = {
      {"settings", "CmdOrCtrl+,"},      {"open", "CmdOrCtrl+O"},          {"url", "CmdOrCtrl+Shift+O"},
      {"close", "CmdOrCtrl+W"},         {"reopenTab", "CmdOrCtrl+Shift+T"}, {"save", "CmdOrCtrl+S"},
      {"print", "CmdOrCtrl+P"},         {"info", "CmdOrCtrl+D"},          {"find", "CmdOrCtrl+F"},
      {"findNext", "CmdOrCtrl+G"},      {"findPrevious", "CmdOrCtrl+Shift+G"}, {"zoomIn", "CmdOrCtrl+="},
      {"zoomOut", "CmdOrCtrl+-"},       {"actual", "CmdOrCtrl+0"},        {"leftBar", "CmdOrCtrl+Shift+1"},
      {"rightBar", "CmdOrCtrl+Shift+2"}, {"panel", "CmdOrCtrl+\\"},       {"readAloud", "CmdOrCtrl+Shift+U"},
      {"present", "CmdOrCtrl+Shift+L"},
  };
  std::set<std::string> with_keys;
  for (const auto& [id, accelerator] : keys) {
    const MenuItem* item = find(bar, id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_EQ(item->accelerator, accelerator) << id;
    EXPECT_TRUE(shell::parse_accelerator(item->accelerator).has_value()) << id;
    with_keys.insert(id);
  }
  std::vector<std::string> ids;
  collect_ids(bar, ids);
  for (const auto& id : ids)
    if (!with_keys.count(id)) {
      // The 19 ids listed above leave 34 of the 53 actions, which must have no shortcut. The id
      // came from this same tree, so find cannot return null.
      EXPECT_EQ(find(bar, id)->accelerator, "") << id;
    }
}

}  // namespace
}  // namespace tarvik::app
