// GTK rendering of the menu model.
#include "shell/menu_bar.hpp"

#include <webkit2/webkit2.h>

namespace tp::shell {
namespace {

// Shared by the handlers of every item in one bar; allocated once per bar and never freed, so the
// pointer given to the signals stays valid.
struct BarState {
  GtkWindow* window;
  GtkWidget* web_view;
  std::function<void(const std::string&)> on_item;
};

// The empty string is reached only for a value outside the listed enumerators.
const char* predefined_label(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::Undo: return "Undo";
    case PredefinedItem::Redo: return "Redo";
    case PredefinedItem::Cut: return "Cut";
    case PredefinedItem::Copy: return "Copy";
    case PredefinedItem::Paste: return "Paste";
    case PredefinedItem::SelectAll: return "Select All";
    case PredefinedItem::Quit: return "Quit";
  }
  return "";
}

// Quit has no editing command because on_predefined_item closes the window for it instead.
const char* editing_command(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedItem::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedItem::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedItem::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedItem::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedItem::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case PredefinedItem::Quit: return nullptr;
  }
  return nullptr;
}

// Reads the id that create_menu_bar copied onto the widget; with no id or no callback the
// activation does nothing.
void on_own_item(GtkMenuItem* item, gpointer data) {
  auto* state = static_cast<BarState*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tp-menu-id"));
  if (id && state->on_item) state->on_item(id);
}

// The enumerator was stored on the widget as a pointer-sized integer and is converted back here.
// Quit closes the window; the others run their editing command on the web view, and do nothing
// when the bar was built without one.
void on_predefined_item(GtkMenuItem* item, gpointer data) {
  auto* state = static_cast<BarState*>(data);
  const auto which = static_cast<PredefinedItem>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tp-predefined")));
  if (which == PredefinedItem::Quit) {
    gtk_window_close(state->window);
    return;
  }
  if (state->web_view) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(state->web_view), editing_command(which));
}

}  // namespace

// Builds one labelled top item and submenu per menu, in model order. A single accelerator group,
// attached to the window, serves every submenu, so Ctrl+Q works while the menu is closed.
GtkWidget* create_menu_bar(const std::vector<Menu>& menus, GtkWindow* window, GtkWidget* web_view,
                           std::function<void(const std::string& id)> on_item) {
  // Lives as long as the window: the menu is built once and never rebuilt.
  auto* state = new BarState{window, web_view, std::move(on_item)};
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accels);

  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& menu : menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accels);
    for (const auto& item : menu.items) {
      GtkWidget* widget = nullptr;
      switch (item.kind) {
        // Separators get no data or handler.
        case MenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
        case MenuItem::Kind::Own:
          widget = gtk_menu_item_new_with_label(item.label.c_str());
          // The id is copied onto the widget and freed with it, so the model may go away after the
          // bar is built.
          g_object_set_data_full(G_OBJECT(widget), "tp-menu-id", g_strdup(item.id.c_str()), g_free);
          g_signal_connect(widget, "activate", G_CALLBACK(on_own_item), state);
          break;
        case MenuItem::Kind::Predefined:
          widget = gtk_menu_item_new_with_label(predefined_label(item.predefined));
          // Only the enumerator is stored; its label and command are looked up again on each
          // activation.
          g_object_set_data(G_OBJECT(widget), "tp-predefined", GINT_TO_POINTER(static_cast<int>(item.predefined)));
          g_signal_connect(widget, "activate", G_CALLBACK(on_predefined_item), state);
          // Quit is the only item that gets a key.
          if (item.predefined == PredefinedItem::Quit)
            gtk_widget_add_accelerator(widget, "activate", accels, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
          break;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // New widgets start hidden, so the bar and all items are shown before it is returned.
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace tp::shell
