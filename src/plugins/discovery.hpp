// Discovery of installed plugins: walks the plugin roots for `plugin.toml`
// files, keeps the usable versions for the running platform, picks each enabled
// plugin's active version and maps handles to plugin ids.
//
// Every call walks the roots afresh; nothing is cached. A manifest that cannot
// be used, and a folder under a root that cannot be read, become issues beside
// the usable plugins instead of failing the pass, so one broken folder never
// hides every other plugin. `.ignore` files above a root are not applied there.
//
//     auto found = TP_TRY(tp::discover_installed_plugins());
//     for (const auto& [id, plugin] : found.active_plugins) ...
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"
#include "plugins/manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tp {

// One usable plugin version, as discovery found it.
struct InstalledPlugin {
  std::string id;
  std::string name;
  std::string version;                  // as written, not trimmed
  std::filesystem::path root_dir;       // the folder holding plugin.toml
  std::filesystem::path entry_path;     // the resolved entry program
  std::vector<std::string> args;
  std::vector<std::string> handles;     // manifest order, duplicates kept
  std::vector<PluginPermission> permissions;
  std::optional<std::vector<std::string>> check_args;  // ["--check"] for OCR plugins without one
  uint64_t timeout_seconds = 300;
  bool text = false;
  bool layout = false;
  bool ocr = false;

  // An independent copy with every field; nothing is shared between copies.
  InstalledPlugin clone() const { return *this; }
  PluginCapabilities capabilities() const { return {text, layout, ocr}; }

  bool operator==(const InstalledPlugin&) const = default;
};

// A plugin.toml that could not be used, or a folder that could not be read.
struct PluginDiscoveryIssue {
  std::filesystem::path path;
  std::string message;  // the outermost message only

  bool operator==(const PluginDiscoveryIssue&) const = default;
};

// The result of one pass. Ordered containers, so every consumer sees one order.
struct PluginDiscovery {
  std::vector<PluginDiscoveryIssue> manifest_issues;            // in examination order
  std::map<std::string, InstalledPlugin> active_plugins;        // enabled plugins only
  std::map<std::string, std::vector<InstalledPlugin>> plugin_versions;  // newest first
  std::map<std::string, std::vector<std::string>> extension_plugins;    // handle -> ids, sorted by id
  std::set<std::filesystem::path> plugin_dirs;                  // every folder holding a plugin.toml
};

// The platform this program runs as.
inline constexpr PluginPlatform kCurrentPluginPlatform = PluginPlatform::LinuxX64;

struct DiscoveryPreferences {
  std::map<std::string, std::string> preferred_versions;  // id -> version text chosen by the user
  std::set<std::string> disabled;                         // ids the user switched off
};

// One pass over `roots`, searched in order. The error is kept in the signature
// for callers that must tell a failed pass from an empty one.
Result<PluginDiscovery> discover_plugins(const std::vector<std::filesystem::path>& roots,
                                         PluginPlatform platform,
                                         const DiscoveryPreferences& preferences);

// The pass `discover_plugins` gives with `preferences`, made from one it gave
// with others (`plugin_versions` and `plugin_dirs` as found): each enabled
// plugin's active version chosen and the handles mapped again, without a walk.
PluginDiscovery with_preferences(PluginDiscovery found, const DiscoveryPreferences& preferences);

// `discover_plugins` for the running platform with no preferences: every plugin
// enabled, the newest version of each active.
Result<PluginDiscovery> discover_plugins_in_roots(const std::vector<std::filesystem::path>& roots);

// `discover_plugins_in_roots` over the user's plugin roots, read from the
// environment now: for tools. The program itself takes the runtime's plugin
// roots, read once at start-up.
Result<PluginDiscovery> discover_installed_plugins();

// JSON forms for tools and traces.
Json to_json(const InstalledPlugin& plugin);
Json to_json(const PluginDiscovery& discovery);

}  // namespace tp
