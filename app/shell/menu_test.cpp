#include "shell/menu.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace tarvik::shell {
namespace {

TEST(Accelerators, ParseTheShellSyntax) {
  const unsigned ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK;
  struct Case {
    const char* text;
    std::optional<Accelerator> want;
  };
  const Case cases[] = {
      {"CmdOrCtrl+S", Accelerator{GDK_KEY_s, ctrl}},
      {"CmdOrCtrl+Shift+O", Accelerator{GDK_KEY_o, ctrl | shift}},
      {"cmdorctrl+shift+g", Accelerator{GDK_KEY_g, ctrl | shift}},
      {"CmdOrCtrl+,", Accelerator{GDK_KEY_comma, ctrl}},
      {"CmdOrCtrl+=", Accelerator{GDK_KEY_equal, ctrl}},
      {"CmdOrCtrl+-", Accelerator{GDK_KEY_minus, ctrl}},
      {"CmdOrCtrl+0", Accelerator{GDK_KEY_0, ctrl}},
      {"CmdOrCtrl+Shift+1", Accelerator{GDK_KEY_1, ctrl | shift}},
      {"CmdOrCtrl+\\", Accelerator{GDK_KEY_backslash, ctrl}},
      {"Ctrl++", Accelerator{GDK_KEY_plus, ctrl}},
      {"CommandOrControl+Plus", Accelerator{GDK_KEY_plus, ctrl}},
      {"Alt+F4", Accelerator{GDK_KEY_F4, GDK_MOD1_MASK}},
      {"F11", Accelerator{GDK_KEY_F11, 0}},
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+Shift", std::nullopt},
      {"Hyper+S", std::nullopt},
      {"S+CmdOrCtrl", std::nullopt},
      {"CmdOrCtrl+SS", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+\xC3\xA9", std::nullopt},
      {"CmdOrCtrl+ ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.want) << c.text;
}

TEST(StandardItems, OnlyTheClipboardItemsAreEnabledAndShowTheirKeys) {
  for (StandardItem s : {StandardItem::Cut, StandardItem::Copy, StandardItem::Paste, StandardItem::SelectAll}) {
    EXPECT_TRUE(standard_enabled(s));
    ASSERT_TRUE(standard_accelerator(s).has_value());
    EXPECT_EQ(standard_accelerator(s)->modifiers, static_cast<unsigned>(GDK_CONTROL_MASK));
  }
  EXPECT_EQ(standard_accelerator(StandardItem::SelectAll)->key, static_cast<unsigned>(GDK_KEY_a));
  for (StandardItem s : {StandardItem::Services, StandardItem::Hide, StandardItem::HideOthers, StandardItem::ShowAll,
                         StandardItem::Quit, StandardItem::Undo, StandardItem::Redo, StandardItem::ToggleFullScreen,
                         StandardItem::Minimize, StandardItem::Maximize, StandardItem::CloseWindow}) {
    EXPECT_FALSE(standard_enabled(s)) << standard_label(s);
    EXPECT_FALSE(standard_accelerator(s).has_value()) << standard_label(s);
  }
}

}  // namespace
}  // namespace tarvik::shell
