// The window's menu bar, rendered from the menu model of src/app/menu.hpp.
//
// Own items use plain labels (no mnemonics, so "My_Tool" keeps its underscore) and
// no accelerators; activating one calls `on_item` with its id. The editing items
// act on the web view; Quit closes the window, which ends the event loop. Only
// Quit has a key (Ctrl+Q): editing keys stay with the page, which handles them.
#pragma once

#include "app/menu.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace tp::shell {

GtkWidget* create_menu_bar(const std::vector<Menu>& menus, GtkWindow* window, GtkWidget* web_view,
                           std::function<void(const std::string& id)> on_item);

}  // namespace tp::shell
