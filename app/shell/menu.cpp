#include "shell/menu.h"

#include <gtk/gtk.h>

#include <cctype>
#include <utility>

namespace tarvik::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<unsigned> modifier_bit(const std::string& word) {
  if (word == "cmdorctrl" || word == "commandorcontrol" || word == "ctrl" || word == "control")
    return GDK_CONTROL_MASK;
  if (word == "shift") return GDK_SHIFT_MASK;
  if (word == "alt" || word == "option" || word == "altgr") return GDK_MOD1_MASK;
  if (word == "cmd" || word == "command" || word == "super" || word == "meta") return GDK_SUPER_MASK;
  return std::nullopt;
}

std::optional<unsigned> key_value(std::string_view word) {
  if (word.size() == 1) {
    unsigned char c = static_cast<unsigned char>(word[0]);
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    guint key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(c)));
    if (key == 0 || (key & 0x01000000u)) return std::nullopt;
    return key;
  }
  struct Named {
    std::string_view name;
    unsigned key;
  };
  static const Named kNamed[] = {
      {"plus", GDK_KEY_plus},       {"space", GDK_KEY_space},         {"tab", GDK_KEY_Tab},
      {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete}, {"insert", GDK_KEY_Insert},
      {"return", GDK_KEY_Return},   {"enter", GDK_KEY_Return},        {"up", GDK_KEY_Up},
      {"down", GDK_KEY_Down},       {"left", GDK_KEY_Left},           {"right", GDK_KEY_Right},
      {"home", GDK_KEY_Home},       {"end", GDK_KEY_End},             {"pageup", GDK_KEY_Page_Up},
      {"pagedown", GDK_KEY_Page_Down}, {"escape", GDK_KEY_Escape},    {"esc", GDK_KEY_Escape},
  };
  std::string w = lower(word);
  for (const auto& n : kNamed)
    if (n.name == w) return n.key;
  if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < w.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(w[i]))) return std::nullopt;
      n = n * 10 + (w[i] - '0');
    }
    if (n >= 1 && n <= 24) return GDK_KEY_F1 + static_cast<unsigned>(n - 1);
  }
  return std::nullopt;
}

constexpr unsigned kModifierMask = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;

struct Binding {
  Accelerator accelerator;
  std::string id;
};

struct KeyTable {
  App* app;
  std::vector<Binding> bindings;
};

void free_key_table(gpointer data, GClosure*) { delete static_cast<KeyTable*>(data); }

// A binding matches the key as typed with the modifiers it did not consume (Ctrl and "="
// typed with Shift on some layouts), or the key's unshifted value with every modifier
// held (Ctrl+Shift+1 arrives as "exclam").
bool matches(const Accelerator& a, const GdkEventKey* event) {
  unsigned state = event->state & kModifierMask;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  guint typed = 0;
  GdkModifierType consumed = static_cast<GdkModifierType>(0);
  if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, static_cast<GdkModifierType>(event->state),
                                          event->group, &typed, nullptr, nullptr, &consumed)) {
    // Shift that only makes a letter capital still counts: Ctrl+Shift+G is not Ctrl+G.
    unsigned used = consumed;
    if (gdk_keyval_to_lower(typed) != gdk_keyval_to_upper(typed)) used &= ~static_cast<unsigned>(GDK_SHIFT_MASK);
    if (gdk_keyval_to_lower(typed) == a.key && (state & ~used) == a.modifiers) return true;
  }
  guint base = 0;
  if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, static_cast<GdkModifierType>(0),
                                          event->group, &base, nullptr, nullptr, nullptr)) {
    if (gdk_keyval_to_lower(base) == a.key && state == a.modifiers) return true;
  }
  return gdk_keyval_to_lower(event->keyval) == a.key && state == a.modifiers;
}

// Runs before the window's own key handling, so an accelerator wins over the page; every
// other key goes on to the focused element of the page.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* table = static_cast<KeyTable*>(data);
  if ((event->state & kModifierMask) == 0 && !(event->keyval >= GDK_KEY_F1 && event->keyval <= GDK_KEY_F35))
    return FALSE;
  for (const Binding& b : table->bindings) {
    if (matches(b.accelerator, event)) {
      table->app->menu_event(b.id);
      return TRUE;
    }
  }
  return FALSE;
}

struct ActivateData {
  App* app;
  std::string id;
};

void free_activate_data(gpointer data, GClosure*) { delete static_cast<ActivateData*>(data); }

void on_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ActivateData*>(data);
  d->app->menu_event(d->id);
}

void show_accelerator(GtkWidget* item, const Accelerator& a) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (child && GTK_IS_ACCEL_LABEL(child))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), a.key, static_cast<GdkModifierType>(a.modifiers));
}

GtkWidget* build_menu(App& app, const std::vector<MenuItem>& items, KeyTable& keys) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Action: {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ActivateData{&app, item.id},
                              free_activate_data, static_cast<GConnectFlags>(0));
        if (auto a = parse_accelerator(item.accelerator)) {
          show_accelerator(widget, *a);
          keys.bindings.push_back({*a, item.id});
        }
        break;
      }
      case MenuItem::Kind::Standard: {
        std::string label = item.label.empty() ? std::string(standard_label(item.standard)) : item.label;
        widget = gtk_menu_item_new_with_label(label.c_str());
        if (auto a = standard_accelerator(item.standard)) show_accelerator(widget, *a);
        gtk_widget_set_sensitive(widget, standard_enabled(item.standard) ? TRUE : FALSE);
        break;
      }
      case MenuItem::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(app, item.items, keys));
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  return menu;
}

}  // namespace

MenuItem MenuItem::action(std::string id, std::string label, std::string accelerator) {
  MenuItem m;
  m.kind = Kind::Action;
  m.id = std::move(id);
  m.label = std::move(label);
  m.accelerator = std::move(accelerator);
  return m;
}

MenuItem MenuItem::standard_item(StandardItem which, std::string label) {
  MenuItem m;
  m.kind = Kind::Standard;
  m.standard = which;
  m.label = std::move(label);
  return m;
}

MenuItem MenuItem::separator() { return MenuItem{}; }

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> items) {
  MenuItem m;
  m.kind = Kind::Submenu;
  m.label = std::move(label);
  m.items = std::move(items);
  return m;
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Accelerator a;
  size_t i = 0;
  for (;;) {
    size_t plus = text.find('+', i);
    // The last part is the key; a "+" right after the last separator is the key itself.
    if (plus == std::string_view::npos || plus == text.size() - 1 || plus == i) {
      auto key = key_value(text.substr(i));
      if (!key) return std::nullopt;
      a.key = *key;
      return a;
    }
    auto bit = modifier_bit(lower(text.substr(i, plus - i)));
    if (!bit) return std::nullopt;
    a.modifiers |= *bit;
    i = plus + 1;
  }
}

std::string_view standard_label(StandardItem which) {
  switch (which) {
    case StandardItem::Services: return "Services";
    case StandardItem::Hide: return "Hide";
    case StandardItem::HideOthers: return "Hide Others";
    case StandardItem::ShowAll: return "Show All";
    case StandardItem::Quit: return "Quit";
    case StandardItem::Undo: return "Undo";
    case StandardItem::Redo: return "Redo";
    case StandardItem::Cut: return "Cut";
    case StandardItem::Copy: return "Copy";
    case StandardItem::Paste: return "Paste";
    case StandardItem::SelectAll: return "Select All";
    case StandardItem::ToggleFullScreen: return "Toggle Full Screen";
    case StandardItem::Minimize: return "Minimize";
    case StandardItem::Maximize: return "Maximize";
    case StandardItem::CloseWindow: return "Close Window";
  }
  return "";
}

std::optional<Accelerator> standard_accelerator(StandardItem which) {
  switch (which) {
    case StandardItem::Cut: return Accelerator{GDK_KEY_x, GDK_CONTROL_MASK};
    case StandardItem::Copy: return Accelerator{GDK_KEY_c, GDK_CONTROL_MASK};
    case StandardItem::Paste: return Accelerator{GDK_KEY_v, GDK_CONTROL_MASK};
    case StandardItem::SelectAll: return Accelerator{GDK_KEY_a, GDK_CONTROL_MASK};
    default: return std::nullopt;
  }
}

bool standard_enabled(StandardItem which) {
  switch (which) {
    case StandardItem::Cut:
    case StandardItem::Copy:
    case StandardItem::Paste:
    case StandardItem::SelectAll: return true;
    default: return false;
  }
}

Result<GtkWidget*> build_menu_bar(App& app, Window& window, const std::vector<MenuItem>& submenus) {
  GtkWidget* top = window.widget();
  if (!top) return fail("the window has no toolkit widget for its menu bar");
  auto keys = std::make_unique<KeyTable>();
  keys->app = &app;
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuItem& sub : submenus) {
    if (sub.kind != MenuItem::Kind::Submenu) {
      g_object_ref_sink(bar);
      g_object_unref(bar);
      return fail("a menu bar holds only submenus");
    }
    GtkWidget* item = gtk_menu_item_new_with_label(sub.label.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(app, sub.items, *keys));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }
  g_signal_connect_data(top, "key-press-event", G_CALLBACK(on_key_press), keys.release(), free_key_table,
                        static_cast<GConnectFlags>(0));
  return bar;
}

}  // namespace tarvik::shell
