// The main window's menu bar: every command is an action id that the page carries out.
#pragma once

#include <vector>

#include "lib/result.h"
#include "shell/menu.h"

namespace tarvik::app {

// The bar's submenus, in order: Tarvik, File, Edit, View, Window, Help.
std::vector<shell::MenuItem> app_menu();

// Builds the bar once for the window when the application is built.
Result<GtkWidget*> build_app_menu(shell::App& app, shell::Window& window);

}  // namespace tarvik::app
