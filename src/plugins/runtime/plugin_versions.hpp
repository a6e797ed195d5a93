// The pieces of installing, uninstalling and choosing plugin versions that
// need no runtime state: finding a version in a registry, the refusal of an
// install that discovery does not list, the confined removal of one version's
// folder, what the preferences keep after an uninstall, and the plugins folder.
//
// Uninstalling deletes a folder recursively, so the folder must be exactly one
// version's own: `<plugins root>/<id>/<version>`, a real folder, with no other
// plugin inside it. A manifest placed by hand at the top of the plugins root,
// or nested in another plugin, would otherwise turn "uninstall" into "delete
// every plugin".
//
//     const InstalledPlugin& v = TP_TRY(installed_version(registry, id, version));
//     TP_TRY(remove_plugin_version_folder(plugin_roots, registry, v));
//     TP_TRY(store_preferences_after_uninstall(db, load_again(), id));
#pragma once

#include "common/error.hpp"
#include "plugins/discovery.hpp"
#include "plugins/state_db/state_db.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tp {

// Versions are matched byte-exact against the manifest text: " 1.0 " is not "1.0".
// "plugin {} is not installed" when the registry has no version of the id at all,
// "plugin {} version {} is not installed" when it lacks that one. The first
// matching entry wins (two folders may hold one id and version).
Result<InstalledPlugin> installed_version(const PluginDiscovery& registry, const std::string& plugin_id,
                                          const std::string& version);

// The refusal of a package installed into `install_dir` that the registry does not
// list: "plugin installed but could not be registered: {issue}" with the discovery
// issue of its plugin.toml, else "... : installed plugin was not discovered".
Error unregistered_install_error(const PluginDiscovery& registry, const std::filesystem::path& install_dir);

// Removes `plugin.root_dir` with everything in it, only when it is
// `<one of plugin_roots>/<plugin.id>/<plugin.version>`, is a folder and not a
// link, and holds no other folder of the registry's plugins. Otherwise nothing is
// removed: "plugin {} version {} is not in a folder of its own; remove {} by hand".
// The removal goes relative to the id's folder opened without following a link,
// and never follows one inside (`platform::remove_tree_at`): an id folder that is
// a link by then is refused the same way. Failures: "failed removing {}: {}".
Status remove_plugin_version_folder(const std::vector<std::filesystem::path>& plugin_roots,
                                    const PluginDiscovery& registry, const InstalledPlugin& plugin);

// What the stored preferences keep once a version of `plugin_id` is gone, from
// the registry read afterwards:
//   - an enabled plugin with a version left: its active version is stored;
//   - a disabled plugin with a version left: its row stays disabled, and when the
//     stored version is no longer installed the newest remaining one is stored;
//   - no version left: the preference row and every row of the plugin are deleted.
Status store_preferences_after_uninstall(const StateDb& db, const PluginDiscovery& after,
                                         const std::string& plugin_id);

// The display text of the first plugin root, created (mode 0700) when missing so
// that the desktop can open it; "Could not resolve the plugin folder." without one.
Result<std::string> plugin_folder_path(const std::vector<std::filesystem::path>& plugin_roots);

}  // namespace tp
