// Discovery of installed plugins over the plugin roots: the walk, manifest
// loading, platform and entry checks, version order and the active choice.
#include "plugins/discovery.hpp"
#include "plugins/context_messages.hpp"

#include "common/paths.hpp"
#include "common/semver.hpp"
#include "common/trace.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/walker.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tp {
namespace {

namespace fs = std::filesystem;

// Each issue goes to the trace output as well as into the result.
void trace_issue(const PluginDiscoveryIssue& issue) {
  trace("trawlpelican plugin discovery issue: {}: {}\n", path_display(issue.path), issue.message);
}

// The entry program: bin/<command>, then bin/<platform>/<command>; an existing
// regular file, links followed. An absolute command stays itself.
Result<fs::path> resolve_entry(const fs::path& folder, const std::string& command, PluginPlatform platform) {
  // Tried in this order, so bin/<command> wins over the platform copy. When command is absolute,
  // operator/ yields command itself, so both candidates are the same path.
  const fs::path in_bin = folder / "bin" / command;
  const fs::path in_platform = folder / "bin" / std::string(plugin_platform_name(platform)) / command;
  for (const auto& candidate : {in_bin, in_platform}) {
    std::error_code ec;
    // An error from is_regular_file counts as not found; the check follows symbolic links.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return err("plugin entry binary is missing at {} or {}", path_display(in_bin), path_display(in_platform));
}

// The plugin folder is the manifest's parent; a manifest path with no parent is used as the folder
// itself.
Result<InstalledPlugin> load_installed_plugin(const fs::path& manifest_path, PluginPlatform platform) {
  const fs::path folder = manifest_path.has_parent_path() ? manifest_path.parent_path() : manifest_path;
  auto manifest = TP_TRY(load_plugin_manifest(manifest_path));
  // A manifest with no platforms list loads on any platform; a list without this platform rejects
  // the plugin.
  if (manifest.platforms &&
      std::find(manifest.platforms->begin(), manifest.platforms->end(), platform) == manifest.platforms->end())
    return err("plugin does not support platform {}", plugin_platform_name(platform));
  auto entry_path = TP_TRY(resolve_entry(folder, manifest.entry.command, platform));

  InstalledPlugin plugin;
  plugin.id = std::move(manifest.id);
  plugin.name = std::move(manifest.name);
  plugin.version = std::move(manifest.version);
  plugin.root_dir = folder;
  plugin.entry_path = std::move(entry_path);
  plugin.args = std::move(manifest.entry.args);
  plugin.handles = std::move(manifest.handles);
  plugin.permissions = std::move(manifest.permissions);
  plugin.check_args = std::move(manifest.entry.check_args);
  // An OCR plugin with no check_args gets {"--check"}; check_args given in the manifest, even an
  // empty list, are kept.
  if (!plugin.check_args && manifest.capabilities.ocr) plugin.check_args = std::vector<std::string>{"--check"};
  // 300 seconds when the manifest gives no timeout.
  plugin.timeout_seconds = manifest.timeout_seconds.value_or(300);
  plugin.text = manifest.capabilities.text;
  plugin.layout = manifest.capabilities.layout;
  plugin.ocr = manifest.capabilities.ocr;
  return plugin;
}

}  // namespace

Result<PluginDiscovery> discover_plugins(const std::vector<fs::path>& roots, PluginPlatform platform,
                                         const DiscoveryPreferences& preferences) {
  PluginDiscovery result;
  auto add_issue = [&](fs::path path, std::string message) {
    result.manifest_issues.push_back({std::move(path), std::move(message)});
    trace_issue(result.manifest_issues.back());
  };

  for (const auto& root : roots) {
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) continue;  // a missing or inaccessible root holds no plugins

    // `.ignore` files above the root are not applied: a user's ~/.ignore for
    // command-line search must not hide installed plugins.
    WalkOptions options;
    options.parent_ignores = false;
    std::vector<fs::path> manifests;
    // Collects every file named plugin.toml anywhere below the root; the walk never stops early,
    // since each call returns Continue.
    walk_tree(root, options, [&](const WalkItem& item) {
      if (item.error) {
        // One unreadable folder is reported and the rest of the roots still count.
        add_issue(item.path, msg::scanning_plugin_directory(item.path));
      } else if (item.type == WalkEntryType::File && item.path.filename() == "plugin.toml") {
        manifests.push_back(item.path);
      }
      return WalkStep::Continue;
    });
    // Sorting makes load order, and so the order of issues and of equal versions, independent of
    // walk order.
    std::sort(manifests.begin(), manifests.end(),
              [](const fs::path& a, const fs::path& b) { return compare_paths(a, b) < 0; });

    for (const auto& manifest_path : manifests) {
      // The folder is recorded before loading, so plugin_dirs also holds folders whose manifest
      // fails.
      result.plugin_dirs.insert(manifest_path.has_parent_path() ? manifest_path.parent_path() : manifest_path);
      auto plugin = load_installed_plugin(manifest_path, platform);
      if (!plugin) {
        // A bad manifest becomes an issue and the remaining manifests still load.
        add_issue(manifest_path, plugin.error().message());
        continue;
      }
      result.plugin_versions[plugin->id].push_back(std::move(*plugin));
    }
  }

  for (auto& [id, versions] : result.plugin_versions) {
    // Arguments are swapped so the newest version comes first; stable_sort keeps sorted-path order
    // among versions that compare equal.
    std::stable_sort(versions.begin(), versions.end(), [](const InstalledPlugin& x, const InstalledPlugin& y) {
      return compare_versions(y.version, x.version) < 0;
    });
  }
  return with_preferences(std::move(result), preferences);
}

// Rebuilds both derived maps from plugin_versions, so it can be applied again with new
// preferences.
PluginDiscovery with_preferences(PluginDiscovery found, const DiscoveryPreferences& preferences) {
  found.active_plugins.clear();
  found.extension_plugins.clear();
  for (const auto& [id, versions] : found.plugin_versions) {
    // A disabled id gets no active entry and so claims no handles.
    if (versions.empty() || preferences.disabled.count(id)) continue;
    // The newest version is the default; a preferred version replaces it only on an exact string
    // match, otherwise the newest stays.
    const InstalledPlugin* active = &versions.front();
    if (auto preferred = preferences.preferred_versions.find(id); preferred != preferences.preferred_versions.end()) {
      for (const auto& v : versions) {
        if (v.version == preferred->second) {
          active = &v;
          break;
        }
      }
    }
    // Stores a clone, leaving plugin_versions as it was.
    found.active_plugins.emplace(id, active->clone());
  }

  // Ids under one handle come in id order, since active_plugins is ordered.
  for (const auto& [id, plugin] : found.active_plugins)
    for (const auto& handle : plugin.handles) found.extension_plugins[handle].push_back(id);

  return found;
}

Result<PluginDiscovery> discover_plugins_in_roots(const std::vector<fs::path>& roots) {
  // Uses the built-in current platform and empty preferences.
  return discover_plugins(roots, kCurrentPluginPlatform, {});
}

Result<PluginDiscovery> discover_installed_plugins() { return discover_plugins_in_roots(plugin_roots()); }

Json to_json(const InstalledPlugin& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["version"] = p.version;
  j["root_dir"] = path_display(p.root_dir);
  j["entry_path"] = path_display(p.entry_path);
  j["args"] = p.args;
  j["handles"] = p.handles;
  Json perms = Json::array();
  for (auto perm : p.permissions) perms.push_back(plugin_permission_name(perm));
  j["permissions"] = perms;
  // null when there are no check args, so absent stays distinct from an empty list.
  j["check_args"] = p.check_args ? Json(*p.check_args) : Json(nullptr);
  j["timeout_seconds"] = p.timeout_seconds;
  j["text"] = p.text;
  j["layout"] = p.layout;
  j["ocr"] = p.ocr;
  return j;
}

Json to_json(const PluginDiscovery& d) {
  Json j = Json::object();
  Json issues = Json::array();
  for (const auto& i : d.manifest_issues) issues.push_back(Json{{"path", path_display(i.path)}, {"message", i.message}});
  j["manifest_issues"] = issues;
  Json active = Json::object();
  for (const auto& [id, p] : d.active_plugins) active[id] = to_json(p);
  j["active_plugins"] = active;
  Json versions = Json::object();
  for (const auto& [id, list] : d.plugin_versions) {
    Json arr = Json::array();
    for (const auto& p : list) arr.push_back(to_json(p));
    versions[id] = arr;
  }
  j["plugin_versions"] = versions;
  Json ext = Json::object();
  // Each handle maps to the ids of the active plugins claiming it, in id order.
  for (const auto& [h, ids] : d.extension_plugins) ext[h] = ids;
  j["extension_plugins"] = ext;
  Json dirs = Json::array();
  for (const auto& dir : d.plugin_dirs) dirs.push_back(path_display(dir));
  j["plugin_dirs"] = dirs;
  return j;
}

}  // namespace tp
