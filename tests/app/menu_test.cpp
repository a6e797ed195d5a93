// The menu model (content, order, plugin entries and their sort) and the table from
// menu id to page event.
#include "app/menu.hpp"

#include "plugins/discovery.hpp"
#include "support/recording_events.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// One line per item: "id|label", "---" for a separator, "*N" for predefined item N.
std::vector<std::string> lines(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) {
    switch (item.kind) {
      case MenuItem::Kind::Own: out.push_back(item.id + "|" + item.label); break;
      case MenuItem::Kind::Separator: out.push_back("---"); break;
      // Predefined items print as the integer value of their enum. Expectations such as "*6"
      // therefore change if that enum is reordered.
      case MenuItem::Kind::Predefined: out.push_back("*" + std::to_string(static_cast<int>(item.predefined))); break;
    }
  }
  return out;
}

// Only active plugins are filled in, keyed by id, with just id and name set. That is all
// plugin_menu_entries is shown to need here.
PluginDiscovery discovery_of(std::vector<std::pair<std::string, std::string>> id_names) {
  PluginDiscovery d;
  for (auto& [id, name] : id_names) {
    InstalledPlugin p;
    p.id = id;
    p.name = name;
    d.active_plugins[id] = p;
  }
  return d;
}

TEST(AppMenuModel, HasTheFourMenusInBarOrder) {
  // With no plugin entries, this checks only the app, Edit and Help menus. The Plugins menu at
  // index 2 is checked with plugins in the next test.
  const auto menus = app_menu_model({});
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_EQ(menus[0].title, "Trawlpelican");
  EXPECT_EQ(lines(menus[0]), (std::vector<std::string>{"about-trawlpelican|About Trawlpelican", "---",
                                                        "file-opening-settings|Settings" + kEllipsis, "---", "*6"}));
  EXPECT_EQ(menus[1].title, "Edit");
  EXPECT_EQ(lines(menus[1]), (std::vector<std::string>{"*0", "*1", "---", "*2", "*3", "*4", "*5"}));
  EXPECT_EQ(menus[3].title, "Help");
  // "Check for Updates..." is the one label here ending in three ASCII dots. Every other trailing
  // mark in these menus is kEllipsis.
  EXPECT_EQ(lines(menus[3]),
            (std::vector<std::string>{"regex-cheat-sheet|Regex Cheat Sheet", "---",
                                      "check-for-updates|Check for Updates...", "---", "release-notes|Release Notes",
                                      "trawlpelican-website|Trawlpelican Website", "report-issue|Report an Issue",
                                      "---", "improve-trawlpelican|Improve Trawlpelican"}));
}

TEST(AppMenuModel, PluginsMenuWithZeroOneAndSeveralPlugins) {
  const std::vector<std::string> head = {"browse-plugins|Browse Plugins", "---",
                                         "manage-plugins|Manage Plugins" + kEllipsis,
                                         "install-plugin|Install Plugin" + kEllipsis, "---"};
  const std::vector<std::string> tail = {"---", "pause-background-indexing|Pause Background Processing",
                                         "rebuild-plugin-cache|Reset All Processing Cache",
                                         "open-plugin-folder|Open Plugins Folder"};
  struct Row { std::vector<std::pair<std::string, std::string>> plugins; std::vector<std::string> entries; };
  // Rows cover zero, one and six plugins. In the six-plugin row, the expected order matches a
  // byte-wise comparison of the full shown labels with kEllipsis included. At the fifth byte, the
  // space in "Docs Extra" is below kEllipsis's first byte, so it precedes "Docs". The label
  // starting with byte 0xC3 sorts after every ASCII label.
  const Row rows[] = {
      {{}, {}},  // the two separators stay adjacent
      {{{"ocr", "OCR"}}, {"plugin-entry:ocr|OCR" + kEllipsis}},
      {{{"a", "Docs"}, {"b", "Docs Extra"}, {"c", "Alpha"}, {"d", "\xC3\x89tude"}, {"e", "zeta"}, {"f", "My_Tool"}},
       {"plugin-entry:c|Alpha" + kEllipsis, "plugin-entry:b|Docs Extra" + kEllipsis, "plugin-entry:a|Docs" + kEllipsis,
        "plugin-entry:f|My_Tool" + kEllipsis, "plugin-entry:e|zeta" + kEllipsis,
        "plugin-entry:d|\xC3\x89tude" + kEllipsis}},
  };
  for (const auto& row : rows) {
    // Sorting is a separate call made before the model is built. The expected lists assume it has
    // already run.
    auto entries = plugin_menu_entries(discovery_of(row.plugins));
    sort_plugin_menu_entries(entries);
    // The Plugins menu is the head, then the entries, then the tail. With no plugins, the head's
    // last separator and the tail's first separator end up next to each other.
    std::vector<std::string> expect = head;
    expect.insert(expect.end(), row.entries.begin(), row.entries.end());
    expect.insert(expect.end(), tail.begin(), tail.end());
    const auto menus = app_menu_model(entries);
    EXPECT_EQ(menus[2].title, "Plugins");
    EXPECT_EQ(lines(menus[2]), expect) << row.plugins.size() << " plugins";
  }
}

TEST(PluginMenuEntries, SortIsStableForEqualLabels) {
  // Both "Same" entries keep their input order, z before a, after sorting. Ties are therefore not
  // broken by id.
  std::vector<PluginMenuEntry> entries = {{"plugin-entry:z", "Same"}, {"plugin-entry:a", "Same"}, {"plugin-entry:m", "A"}};
  sort_plugin_menu_entries(entries);
  EXPECT_EQ(entries, (std::vector<PluginMenuEntry>{
                         {"plugin-entry:m", "A"}, {"plugin-entry:z", "Same"}, {"plugin-entry:a", "Same"}}));
}

TEST(MenuAction, MapsEveryIdToItsEvent) {
  struct Row { const char* id; const char* event; Json payload; };
  // A nullptr payload is JSON null. A plugin entry carries everything after "plugin-entry:" as its
  // payload, even an empty string or text with more colons. Every plugin entry opens the
  // manage-plugins event.
  const Row rows[] = {
      {"about-trawlpelican", "open-about-trawlpelican", nullptr},
      {"file-opening-settings", "open-file-opening-settings", nullptr},
      {"manage-plugins", "open-manage-plugins", nullptr},
      {"install-plugin", "open-install-plugin", nullptr},
      {"pause-background-indexing", "toggle-plugin-indexing", nullptr},
      {"rebuild-plugin-cache", "rebuild-plugin-index", nullptr},
      {"open-plugin-folder", "open-plugin-folder", nullptr},
      {"regex-cheat-sheet", "open-regex-cheat-sheet", nullptr},
      {"check-for-updates", "check-for-updates", nullptr},
      {"release-notes", "open-release-notes", nullptr},
      {"trawlpelican-website", "open-trawlpelican-website", nullptr},
      {"report-issue", "open-report-issue", nullptr},
      {"improve-trawlpelican", "open-improve-trawlpelican", nullptr},
      {"plugin-entry:ocr", "open-manage-plugins", "ocr"},
      {"plugin-entry:", "open-manage-plugins", ""},
      {"plugin-entry:a:b", "open-manage-plugins", "a:b"},
  };
  for (const auto& row : rows) {
    const auto action = menu_action(row.id);
    EXPECT_EQ(action.kind, MenuAction::Kind::Event) << row.id;
    EXPECT_EQ(action.event, row.event) << row.id;
    EXPECT_EQ(action.payload, row.payload) << row.id;
  }
}

TEST(MenuAction, BrowsePluginsOpensThePageAndOthersDoNothing) {
  // Browse Plugins is the only id that becomes a URL: the maker site plus "/plugins".
  const auto browse = menu_action("browse-plugins");
  EXPECT_EQ(browse.kind, MenuAction::Kind::OpenUrl);
  EXPECT_EQ(browse.url, std::string(kMakerSiteUrl) + "/plugins");
  // Ids that differ only in case, predefined items, the prefix without its colon, and an event
  // name used as an id all map to no action.
  for (const char* id : {"", "About-Trawlpelican", "quit", "undo", "plugin-entry", "open-manage-plugins"})
    EXPECT_EQ(menu_action(id).kind, MenuAction::Kind::None) << id;
}

TEST(HandleMenuEvent, EmitsEventsAndOpensOnlyTheBrowsePage) {
  testing::RecordingEvents events;
  std::vector<std::string> opened;
  // The opener only records URLs, so the test can check what would be opened without opening
  // anything.
  const auto open = [&](const std::string& url) { opened.push_back(url); };
  // "bogus" adds neither an event nor a URL. Browse Plugins adds only a URL.
  for (const char* id : {"manage-plugins", "plugin-entry:ocr", "browse-plugins", "bogus", "rebuild-plugin-cache"})
    handle_menu_event(id, events, open);
  // Events are recorded as "name payload", with the payload as JSON. Items without a payload show
  // null.
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"open-manage-plugins null", "open-manage-plugins \"ocr\"",
                                                      "rebuild-plugin-index null"}));
  EXPECT_EQ(opened, (std::vector<std::string>{std::string(kMakerSiteUrl) + "/plugins"}));
}

}  // namespace
}  // namespace tp
