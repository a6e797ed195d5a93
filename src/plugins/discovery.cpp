// Discovery of installed plugins over the plugin roots.
#include "plugins/discovery.hpp"

namespace tp {

Result<PluginDiscovery> discover_plugins(const std::vector<std::filesystem::path>& roots,
                                         PluginPlatform platform,
                                         const DiscoveryPreferences& preferences) {
  return Error("plugin discovery is not available yet");
}

Result<PluginDiscovery> discover_plugins_in_roots(const std::vector<std::filesystem::path>& roots) {
  return discover_plugins(roots, kCurrentPluginPlatform, {});
}

Result<PluginDiscovery> discover_installed_plugins() {
  return Error("plugin discovery is not available yet");
}

Json to_json(const InstalledPlugin& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["version"] = p.version;
  j["root_dir"] = p.root_dir.string();
  j["entry_path"] = p.entry_path.string();
  j["args"] = p.args;
  j["handles"] = p.handles;
  Json perms = Json::array();
  for (auto perm : p.permissions) perms.push_back(plugin_permission_name(perm));
  j["permissions"] = perms;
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
  for (const auto& i : d.manifest_issues) issues.push_back(Json{{"path", i.path.string()}, {"message", i.message}});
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
  for (const auto& [h, ids] : d.extension_plugins) ext[h] = ids;
  j["extension_plugins"] = ext;
  Json dirs = Json::array();
  for (const auto& dir : d.plugin_dirs) dirs.push_back(dir.string());
  j["plugin_dirs"] = dirs;
  return j;
}

}  // namespace tp
