// The application menu as data, and what choosing an item does, without any GTK: the
// shell renders `app_menu_model` and passes every activated id to `menu_action`.
//
// The bar holds, in order, the product menu, Edit, Plugins and Help. Own items carry
// ids and become page events; predefined items (Undo ... Select All, Quit) are the
// shell's own and have no id. No item has an accelerator; the menu is built once.
//
//     auto menus = app_menu_model(sorted_plugin_menu_entries(discovery));
//     menu_action("plugin-entry:ocr")  // event open-manage-plugins, payload "ocr"
//     handle_menu_event(id, events, open_url);  // what the shell calls per activation
#pragma once

#include "app/events.hpp"
#include "common/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct PluginDiscovery;

inline constexpr std::string_view kPluginEntryPrefix = "plugin-entry:";

// The maker's web site; "Browse Plugins" opens its /plugins page.
inline constexpr std::string_view kMakerSiteUrl = "https://trawlpelican.app";

// One Plugins-menu entry: id "plugin-entry:<plugin id>", label "<name>…".
struct PluginMenuEntry {
  std::string id;
  std::string label;
  friend bool operator==(const PluginMenuEntry&, const PluginMenuEntry&) = default;
};

// One entry per active plugin, in the discovery's order.
std::vector<PluginMenuEntry> plugin_menu_entries(const PluginDiscovery& discovery);

// Sorts by label, bytes compared unsigned (a prefix first), stable for equal labels.
void sort_plugin_menu_entries(std::vector<PluginMenuEntry>& entries);

// Items the menu facility carries out itself.
enum class PredefinedItem { Undo, Redo, Cut, Copy, Paste, SelectAll, Quit };

struct MenuItem {
  enum class Kind { Own, Separator, Predefined };
  Kind kind = Kind::Own;
  std::string id;                         // Own only
  std::string label;                      // Own only
  PredefinedItem predefined{};            // Predefined only
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// The four menus in bar order, the plugin entries placed as given (already sorted).
std::vector<Menu> app_menu_model(const std::vector<PluginMenuEntry>& plugin_entries);

// What an activated menu id asks for: a page event (payload null unless noted),
// a web page to open in the default browser, or nothing.
struct MenuAction {
  enum class Kind { None, Event, OpenUrl };
  Kind kind = Kind::None;
  std::string event;       // Event
  Json payload = nullptr;  // Event
  std::string url;         // OpenUrl
};

MenuAction menu_action(std::string_view id);

// Carries out an activated menu id: emits its event to every page listening, or
// hands the web page to `open_url` (which must not block). Unknown ids do nothing.
void handle_menu_event(std::string_view id, app::EventSink& events,
                       const std::function<void(const std::string& url)>& open_url);

}  // namespace tp
