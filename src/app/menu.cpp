// Menu content, plugin entries and the id-to-event table.
#include "app/menu.hpp"

#include "plugins/discovery.hpp"

#include <algorithm>
#include <utility>

namespace tp {
namespace {

// Builds an Own item, the default kind, whose id menu_action later looks up when the item is
// activated.
MenuItem own(std::string id, std::string label) {
  MenuItem item;
  item.id = std::move(id);
  item.label = std::move(label);
  return item;
}
// Separators and predefined items keep id and label empty; only their kind, and for predefined
// items which one, matters to the shell.
MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::Separator;
  return item;
}
MenuItem predefined(PredefinedItem which) {
  MenuItem item;
  item.kind = MenuItem::Kind::Predefined;
  item.predefined = which;
  return item;
}

// Event names are not derived from ids: several are renamed outright.
struct EventRow {
  std::string_view id;
  std::string_view event;
};
// menu_action scans these rows in order. Every Own id built in app_menu_model has a row here
// except browse-plugins, which is matched before the scan, and plugin entries, which are matched
// by prefix. An id added to the menu without a row here does nothing when chosen.
constexpr EventRow kEvents[] = {
    {"about-trawlpelican", "open-about-trawlpelican"},
    {"file-opening-settings", "open-file-opening-settings"},
    {"manage-plugins", "open-manage-plugins"},
    {"install-plugin", "open-install-plugin"},
    {"pause-background-indexing", "toggle-plugin-indexing"},
    {"rebuild-plugin-cache", "rebuild-plugin-index"},
    {"open-plugin-folder", "open-plugin-folder"},
    {"regex-cheat-sheet", "open-regex-cheat-sheet"},
    {"check-for-updates", "check-for-updates"},
    {"release-notes", "open-release-notes"},
    {"trawlpelican-website", "open-trawlpelican-website"},
    {"report-issue", "open-report-issue"},
    {"improve-trawlpelican", "open-improve-trawlpelican"},
};

}  // namespace

// Keeps the iteration order of active_plugins. The id prefix is what lets menu_action recognise
// the entry and recover the plugin id. The label gets the same trailing ellipsis as the other
// items that open a dialog.
std::vector<PluginMenuEntry> plugin_menu_entries(const PluginDiscovery& discovery) {
  std::vector<PluginMenuEntry> entries;
  for (const auto& [id, plugin] : discovery.active_plugins)
    entries.push_back({std::string(kPluginEntryPrefix) + id, plugin.name + "\xE2\x80\xA6"});
  return entries;
}

// stable_sort keeps discovery order among plugins whose labels, and so names, are equal.
void sort_plugin_menu_entries(std::vector<PluginMenuEntry>& entries) {
  // std::string compares as unsigned char: "Docs Extra…" (0x20) before "Docs…" (0xE2).
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PluginMenuEntry& a, const PluginMenuEntry& b) { return a.label < b.label; });
}

// The four menus always come in this order. Plugin entries sit between the two separators of the
// Plugins menu, after Install Plugin and before the processing items, so with no plugins two
// separators stand next to each other.
std::vector<Menu> app_menu_model(const std::vector<PluginMenuEntry>& plugin_entries) {
  Menu product{"Trawlpelican",
               {own("about-trawlpelican", "About Trawlpelican"), separator(),
                own("file-opening-settings", "Settings\xE2\x80\xA6"), separator(), predefined(PredefinedItem::Quit)}};
  Menu edit{"Edit",
            {predefined(PredefinedItem::Undo), predefined(PredefinedItem::Redo), separator(),
             predefined(PredefinedItem::Cut), predefined(PredefinedItem::Copy), predefined(PredefinedItem::Paste),
             predefined(PredefinedItem::SelectAll)}};
  Menu plugins{"Plugins",
               {own("browse-plugins", "Browse Plugins"), separator(),
                own("manage-plugins", "Manage Plugins\xE2\x80\xA6"),
                own("install-plugin", "Install Plugin\xE2\x80\xA6"), separator()}};
  // Entries are placed exactly as given; this function does no sorting of its own.
  for (const auto& entry : plugin_entries) plugins.items.push_back(own(entry.id, entry.label));
  plugins.items.push_back(separator());
  plugins.items.push_back(own("pause-background-indexing", "Pause Background Processing"));
  plugins.items.push_back(own("rebuild-plugin-cache", "Reset All Processing Cache"));
  plugins.items.push_back(own("open-plugin-folder", "Open Plugins Folder"));
  Menu help{"Help",
            {own("regex-cheat-sheet", "Regex Cheat Sheet"), separator(),
             own("check-for-updates", "Check for Updates..."), separator(), own("release-notes", "Release Notes"),
             own("trawlpelican-website", "Trawlpelican Website"), own("report-issue", "Report an Issue"),
             separator(), own("improve-trawlpelican", "Improve Trawlpelican")}};
  return {std::move(product), std::move(edit), std::move(plugins), std::move(help)};
}

// Checks run in a fixed order: the one URL item first, then the plugin prefix, then the table. Any
// other id, the empty one included, falls through to the default Kind::None.
MenuAction menu_action(std::string_view id) {
  MenuAction action;
  if (id == "browse-plugins") {
    action.kind = MenuAction::Kind::OpenUrl;
    action.url = std::string(kMakerSiteUrl) + "/plugins";
    return action;
  }
  // substr clamps to the id's length, so a shorter id simply fails to match. Example:
  // "plugin-entry:docs" gives event open-manage-plugins with payload "docs". All plugin entries
  // share one event and differ only in payload.
  if (id.substr(0, kPluginEntryPrefix.size()) == kPluginEntryPrefix) {
    action.kind = MenuAction::Kind::Event;
    action.event = "open-manage-plugins";
    action.payload = std::string(id.substr(kPluginEntryPrefix.size()));
    return action;
  }
  for (const auto& row : kEvents) {
    if (row.id == id) {
      action.kind = MenuAction::Kind::Event;
      action.event = std::string(row.event);
      return action;
    }
  }
  return action;
}

void handle_menu_event(std::string_view id, app::EventSink& events,
                       const std::function<void(const std::string& url)>& open_url) {
  // An unknown id yields None and is ignored. An empty open_url callback makes the URL item do
  // nothing as well.
  const MenuAction action = menu_action(id);
  switch (action.kind) {
    case MenuAction::Kind::Event: events.emit(action.event, action.payload); break;
    case MenuAction::Kind::OpenUrl:
      if (open_url) open_url(action.url);
      break;
    case MenuAction::Kind::None: break;
  }
}

}  // namespace tp
