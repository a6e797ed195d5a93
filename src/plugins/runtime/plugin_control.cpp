// The plugin commands' runtime operations.
#include "plugins/runtime/plugin_control.hpp"

#include "common/env.hpp"
#include "common/text.hpp"
#include "plugins/runtime/cache_reset.hpp"
#include "plugins/runtime/plugin_versions.hpp"
#include "plugins/runtime/validation_check.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tp {
namespace fs = std::filesystem;
namespace {

// True when something can be found at `path` (a root may have vanished since it was stored).
bool reachable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// The version enabling checks: the stored active one when still installed, else the newest.
InstalledPlugin version_to_check(const PluginIndexRuntime& runtime, const std::vector<InstalledPlugin>& versions,
                                 const std::string& plugin_id) {
  if (auto stored = plugin_active_versions(runtime.state_db())) {
    if (auto it = stored->find(plugin_id); it != stored->end()) {
      for (const InstalledPlugin& p : versions)
        if (p.version == it->second) return p;
    }
  }
  return versions.front();
}

}  // namespace

Result<std::string> required_plugin_id(std::string_view plugin_id) {
  std::string id(trim_unicode(plugin_id));
  if (id.empty()) return err("plugin id is required");
  return id;
}

Status queue_plugin_scan(PluginIndexRuntime& runtime, std::string_view path) {
  const fs::path expanded = TP_TRY(expand_tilde_path(trim_unicode(path)));
  if (expanded.empty()) return {};
  // One look at the path, whose facts a file's job carries.
  struct stat status;
  if (::stat(expanded.c_str(), &status) != 0) return {};
  if (S_ISREG(status.st_mode)) return runtime.queue_path(expanded, &status);
  return runtime.add_scan_root(expanded, QueuePriority::UserRequested);
}

Status set_plugin_enabled(PluginIndexRuntime& runtime, std::string_view plugin_id, bool enabled) {
  const std::string id = TP_TRY(required_plugin_id(plugin_id));
  const PluginDiscovery registry = TP_TRY(runtime.load_plugin_registry());
  auto versions = registry.plugin_versions.find(id);
  if (versions == registry.plugin_versions.end() || versions->second.empty())
    return err("plugin {} is not installed", id);
  if (enabled) TP_TRY(run_validation_check(runtime, version_to_check(runtime, versions->second, id), true));

  TP_TRY(set_plugin_enabled_preference(runtime.state_db(), id, enabled));
  if (!enabled) {
    runtime.cancel_plugin_jobs(id);
    return reset_plugin_cache(runtime, id);
  }
  // Stored roots, so a walk under way (which found the plugin disabled) must not
  // stand for the scan they need now.
  for (const fs::path& root : TP_TRY(scan_root_paths(runtime.state_db()))) {
    if (reachable(root)) runtime.rescan_root(root);
  }
  return {};
}

void set_plugin_index_paused(PluginIndexRuntime& runtime, bool paused) {
  auto guard = runtime.lock_state();
  guard.state().paused = paused;
  guard.notify_all();
}

Status refresh_plugin_supported_files(PluginIndexRuntime& runtime, std::string_view plugin_id) {
  const std::string id = TP_TRY(required_plugin_id(plugin_id));
  for (const fs::path& root : TP_TRY(scan_root_paths(runtime.state_db()))) {
    if (!reachable(root)) continue;
    auto guard = runtime.lock_state();
    guard.state().board.request_refresh({root, id});
  }
  runtime.wake_all();
  return {};
}

void rebuild_plugin_index(PluginIndexRuntime& runtime) {
  auto guard = runtime.lock_state();
  guard.state().board.rebuild();
  // Under the lock, so no scan or job sees the queues empty and the rows still there.
  (void)clear_state_db(runtime.state_db());
  guard.notify_all();
}

Status reset_plugin_cache(PluginIndexRuntime& runtime, std::string_view plugin_id) {
  const std::string id = TP_TRY(required_plugin_id(plugin_id));
  const std::vector<IndexedFileRow> rows = TP_TRY(indexed_files_for_plugin(runtime.state_db(), id));
  {
    auto guard = runtime.lock_state();
    guard.state().board.reset_plugin(id);
    guard.notify_all();
  }
  // The rows go even when an output stays, so the plugin starts afresh either
  // way; what could not be removed is the answer.
  Status removed = remove_plugin_outputs(runtime.held_index_roots(), id, rows);
  TP_TRY(delete_plugin_rows(runtime.state_db(), id));
  runtime.wake_all();
  return removed;
}

Result<InstalledPackage> install_plugin_package(PluginIndexRuntime& runtime, const fs::path& package) {
  if (runtime.plugin_roots().empty()) return err("Could not resolve the plugin folder.");
  InstalledPackage installed = TP_TRY(install_plugin_archive(package, runtime.plugin_roots().front()));
  const PluginDiscovery registry = TP_TRY(runtime.load_plugin_registry());
  auto found = installed_version(registry, installed.plugin_id, installed.version);
  if (!found) return unregistered_install_error(registry, installed.install_dir);

  TP_TRY(set_plugin_active_version(runtime.state_db(), {installed.plugin_id, installed.version}));
  // A failed check has stored the plugin disabled and cancelled its jobs.
  TP_TRY(run_validation_check(runtime, *found, true));
  TP_TRY(runtime.rescan_after_plugin_change());
  return installed;
}

Status uninstall_plugin_version(PluginIndexRuntime& runtime, std::string_view plugin_id, std::string_view version) {
  const std::string id(trim_unicode(plugin_id));
  const PluginDiscovery registry = TP_TRY(runtime.load_plugin_registry());
  const InstalledPlugin plugin = TP_TRY(installed_version(registry, id, std::string(trim_unicode(version))));
  TP_TRY(remove_plugin_version_folder(runtime.plugin_roots(), registry, plugin));
  runtime.cancel_plugin_jobs(id);
  const PluginDiscovery after = TP_TRY(runtime.load_plugin_registry());
  if (auto left = after.plugin_versions.find(id); left == after.plugin_versions.end() || left->second.empty())
    forget_validation_error(runtime, id);
  return store_preferences_after_uninstall(runtime.state_db(), after, id);
}

Status set_active_plugin_version(PluginIndexRuntime& runtime, std::string_view plugin_id, std::string_view version) {
  const std::string id(trim_unicode(plugin_id));
  const PluginDiscovery registry = TP_TRY(runtime.load_plugin_registry());
  const InstalledPlugin plugin = TP_TRY(installed_version(registry, id, std::string(trim_unicode(version))));
  TP_TRY(run_validation_check(runtime, plugin, true));
  TP_TRY(set_plugin_active_version(runtime.state_db(), {id, plugin.version}));
  return runtime.rescan_after_plugin_change();
}

}  // namespace tp
