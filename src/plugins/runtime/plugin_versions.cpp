// Version lookup, confined removal and the preferences after an uninstall.
#include "plugins/runtime/plugin_versions.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "platform/data_dirs.hpp"
#include "platform/folder_below.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include <algorithm>
#include <cerrno>

namespace tp {
namespace fs = std::filesystem;

Result<InstalledPlugin> installed_version(const PluginDiscovery& registry, const std::string& plugin_id,
                                          const std::string& version) {
  auto versions = registry.plugin_versions.find(plugin_id);
  // An id listed with an empty version list gets the same "not installed" message as an unknown
  // id.
  if (versions == registry.plugin_versions.end() || versions->second.empty())
    return err("plugin {} is not installed", plugin_id);
  for (const InstalledPlugin& p : versions->second) {
    if (p.version == version) return p;
  }
  return err("plugin {} version {} is not installed", plugin_id, version);
}

Error unregistered_install_error(const PluginDiscovery& registry, const fs::path& install_dir) {
  const fs::path manifest = install_dir / "plugin.toml";
  // The first discovery issue whose path equals install_dir/plugin.toml component by component
  // supplies the message.
  for (const PluginDiscoveryIssue& issue : registry.manifest_issues) {
    if (same_components(issue.path, manifest))
      return err("plugin installed but could not be registered: {}", issue.message);
  }
  return err("plugin installed but could not be registered: installed plugin was not discovered");
}

Status remove_plugin_version_folder(const std::vector<fs::path>& plugin_roots, const PluginDiscovery& registry,
                                    const InstalledPlugin& plugin) {
  const fs::path dir = normalize_lexically(plugin.root_dir);
  // Empty roots are skipped, so a relative "<id>/<version>" never counts as a match; the first
  // root whose "<root>/<id>/<version>" equals dir wins.
  const auto own_root = std::find_if(plugin_roots.begin(), plugin_roots.end(), [&](const fs::path& root) {
    return !root.empty() && same_components(dir, normalize_lexically(root / plugin.id / plugin.version));
  });
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is not a directory here and is
  // refused.
  const auto status = fs::symlink_status(dir, ec);
  // Only strictly nested folders count: with dir "/p/a/1", a registered "/p/a/1/x" refuses the
  // removal, while "/p/a/1" itself does not.
  const bool holds_other = std::any_of(registry.plugin_dirs.begin(), registry.plugin_dirs.end(),
                                       [&](const fs::path& other) {
                                         return path_starts_with(other, dir) && !same_components(other, dir);
                                       });
  const auto not_its_own = [&] {
    return err("plugin {} version {} is not in a folder of its own; remove {} by hand", plugin.id, plugin.version,
               path_display(plugin.root_dir));
  };
  // Any of four conditions refuses before anything is deleted: no matching root, a status error,
  // not a real folder, or a nested plugin.
  if (own_root == plugin_roots.end() || ec || !fs::is_directory(status) || holds_other) return not_its_own();
  // Removed relative to the id's folder, opened without following a link: an id
  // folder swapped for a link since it was looked at leads the removal nowhere.
  const platform::FolderBelow id_folder = platform::open_folder_below(*own_root, plugin.id);
  if (id_folder.link) return not_its_own();
  // When the id folder could not be opened, its error becomes the removal result.
  int e = id_folder.fd ? platform::remove_tree_at(id_folder.fd.get(), plugin.version) : id_folder.error;
  // ENOENT from opening or removing counts as success, since nothing is left to remove.
  if (e == ENOENT) e = 0;
  if (e != 0) return err("failed removing {}: {}", path_display(dir), os_error_message(e));
  return {};
}

Status store_preferences_after_uninstall(const StateDb& db, const PluginDiscovery& after,
                                         const std::string& plugin_id) {
  if (auto active = after.active_plugins.find(plugin_id); active != after.active_plugins.end()) {
    // A plugin that is active after the uninstall has its active version written, whatever was
    // stored before.
    return set_plugin_active_version(db, {plugin_id, active->second.version});
  }
  auto left = after.plugin_versions.find(plugin_id);
  if (left != after.plugin_versions.end() && !left->second.empty()) {
    // Disabled, with versions left: the row (and its disabled flag) stays. It only
    // needs a version that still exists.
    const auto stored = TP_TRY(plugin_active_versions(db));
    auto it = stored.find(plugin_id);
    const bool still_installed =
        it != stored.end() && std::any_of(left->second.begin(), left->second.end(),
                                          [&](const InstalledPlugin& p) { return p.version == it->second; });
    if (still_installed) return {};
    // front() is the first version the registry lists for the id.
    return set_plugin_active_version(db, {plugin_id, left->second.front().version});
  }
  // The preference is deleted first; if that delete fails, the plugin's rows are left in place.
  TP_TRY(delete_plugin_preference(db, plugin_id));
  return delete_plugin_rows(db, plugin_id);
}

Result<std::string> plugin_folder_path(const std::vector<fs::path>& plugin_roots) {
  if (plugin_roots.empty()) return err("Could not resolve the plugin folder.");
  // Only the first root is created and returned; the others are not touched.
  TP_TRY(create_private_dirs(plugin_roots.front()));
  return path_display(plugin_roots.front());
}

}  // namespace tp
