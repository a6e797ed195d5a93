// Reading the summary's sources, sorting the installed list, the state words and
// the page's JSON form of the summary.
#include "plugins/runtime/index_summary.hpp"

#include "common/paths.hpp"
#include "common/semver.hpp"

#include <algorithm>
#include <set>

namespace tp {

// One entry per version in each id's list. Disabled is tested by id, so every version of a
// disabled id shows as not enabled. Active means the version text equals that of the registry's
// active record.
std::vector<InstalledPluginStatus> installed_plugin_statuses(const PluginDiscovery& registry,
                                                             const std::vector<std::string>& disabled_ids) {
  // A set, so a repeated disabled id costs nothing and lookups are by whole id.
  const std::set<std::string> disabled(disabled_ids.begin(), disabled_ids.end());
  std::vector<InstalledPluginStatus> out;
  for (const auto& [id, versions] : registry.plugin_versions) {
    const auto active = registry.active_plugins.find(id);
    for (const auto& plugin : versions) {
      out.push_back({
          .id = plugin.id,
          .name = plugin.name,
          .version = plugin.version,
          // Byte equality of the version texts: "1.0" and "1.0.0" are two versions.
          .is_active = active != registry.active_plugins.end() && active->second.version == plugin.version,
          .enabled = disabled.count(id) == 0,
          .handles = plugin.handles,
          .root_path = path_display(plugin.root_dir),
          .capabilities = plugin.capabilities(),
      });
    }
  }
  // std::string compares as unsigned bytes: "B" before "a", "Excel" before "PDF".
  std::stable_sort(out.begin(), out.end(), [](const InstalledPluginStatus& a, const InstalledPluginStatus& b) {
    // A stable sort on name, then active first, then newest. For "Docs" with active 1.0.0 and
    // inactive 2.0.0, 1.0.0 comes first. Entries equal on all three keep the registry's order.
    if (a.name != b.name) return a.name < b.name;
    if (a.is_active != b.is_active) return a.is_active;
    return compare_versions(a.version, b.version) > 0;
  });
  return out;
}

// Each source is read independently. A failing one leaves its field at its default, and the rest
// still run.
SummarySources read_summary_sources(const StateDb* db, const RegistryLoader& load_registry) {
  SummarySources sources;
  std::vector<std::string> disabled;
  if (db) {
    // An unreadable list leaves `disabled` empty, so every plugin reads as enabled.
    if (auto ids = disabled_plugin_ids(*db)) disabled = std::move(*ids);
  }
  // An unreadable registry leaves `installed` empty. No ids are then collected, and no counts are
  // read.
  if (auto registry = load_registry()) sources.installed = installed_plugin_statuses(*registry, disabled);

  if (db) {
    // One statement per plugin id, not per version: the counts are the plugin's.
    std::vector<std::string> ids;
    // Ids in order of first appearance in the sorted list. The linear search is enough for a
    // handful of installed plugins.
    for (const auto& entry : sources.installed)
      if (std::find(ids.begin(), ids.end(), entry.id) == ids.end()) ids.push_back(entry.id);
    // On failure `counts` stays empty, and every plugin's counts later come out as zeros.
    if (auto counts = plugin_index_counts(*db, ids)) sources.counts = std::move(*counts);
    if (auto auto_ignored = list_auto_ignored_issue_types(*db)) sources.auto_ignored = std::move(*auto_ignored);
  }
  return sources;
}

IndexingWords indexing_words(const RuntimeActivity& activity) {
  // Paused is tested first, so a pause while a job still runs reads "paused" and "idle".
  if (activity.paused) return {"paused", "idle"};
  // A running job or scan outranks queued work: both running and queued give "running".
  if (activity.active_jobs != 0 || activity.scanner_running) return {"running", "working"};
  if (activity.queued_work) return {"queued", "working"};
  return {"idle", "idle"};
}

PluginIndexSummary assemble_summary(const SummarySources& sources, const RuntimeActivity& activity) {
  PluginIndexSummary s;
  const IndexingWords words = indexing_words(activity);
  s.indexing_state = words.indexing_state;
  s.plugin_state = words.plugin_state;
  s.paused = activity.paused;
  s.search_active = activity.active_searches != 0;
  s.scanner_running = activity.scanner_running;
  s.worker_running = activity.active_jobs != 0;
  // One summary and one enabled id per entry. An id with two installed versions appears twice in
  // each, with the same counts.
  for (const auto& entry : sources.installed) {
    if (entry.enabled) s.enabled_plugins.push_back(entry.id);
    const auto counts = sources.counts.find(entry.id);
    s.plugin_summaries.push_back(
        {entry.id, counts == sources.counts.end() ? PluginIndexCounts{} : counts->second});
  }
  s.installed_plugins = sources.installed;
  s.auto_ignored_issue_types = sources.auto_ignored;
  // The runtime keeps these in a hash map; a fixed order keeps the page steady.
  s.plugin_validation_errors = activity.validation_errors;
  // Lexicographic order by plugin id, then by version text as bytes.
  std::sort(s.plugin_validation_errors.begin(), s.plugin_validation_errors.end(),
            [](const PluginValidationError& a, const PluginValidationError& b) {
              return std::tie(a.plugin_id, a.version) < std::tie(b.plugin_id, b.version);
            });
  return s;
}

namespace {

// Negative counts from the database read as 0 rather than wrapping to a huge unsigned value.
uint64_t count_of(int64_t n) { return n < 0 ? 0 : static_cast<uint64_t>(n); }

Json to_json(const InstalledPluginStatus& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["version"] = p.version;
  j["is_active"] = p.is_active;
  j["enabled"] = p.enabled;
  j["handles"] = p.handles;
  j["root_path"] = p.root_path;
  j["capabilities"] = to_json(p.capabilities);
  return j;
}

Json to_json(const PluginSummary& p) {
  Json j = Json::object();
  j["plugin_id"] = p.plugin_id;
  j["indexed_count"] = count_of(p.counts.indexed_count);
  j["attention_count"] = count_of(p.counts.attention_count);
  j["ignored_count"] = count_of(p.counts.ignored_count);
  j["queued_count"] = count_of(p.counts.queued_count);
  j["processing_count"] = count_of(p.counts.processing_count);
  j["blocked_count"] = count_of(p.counts.blocked_count);
  return j;
}

template <typename T, typename F>
Json list_json(const std::vector<T>& items, F one) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(one(item));
  return list;
}

}  // namespace

Json to_json(const PluginIndexSummary& s) {
  Json j = Json::object();
  j["enabled_plugins"] = s.enabled_plugins;
  // The generic lambda picks the `to_json` overload for the element type.
  j["installed_plugins"] = list_json(s.installed_plugins, [](const auto& p) { return to_json(p); });
  j["indexing_state"] = s.indexing_state;
  j["plugin_state"] = s.plugin_state;
  j["paused"] = s.paused;
  j["search_active"] = s.search_active;
  j["scanner_running"] = s.scanner_running;
  j["worker_running"] = s.worker_running;
  j["plugin_summaries"] = list_json(s.plugin_summaries, [](const auto& p) { return to_json(p); });
  j["auto_ignored_issue_types"] = list_json(s.auto_ignored_issue_types, [](const AutoIgnoredIssueType& a) {
    Json t = Json::object();
    t["plugin_id"] = a.plugin_id;
    t["error_code"] = a.error_code;
    return t;
  });
  j["plugin_validation_errors"] = list_json(s.plugin_validation_errors, [](const PluginValidationError& e) {
    Json t = Json::object();
    t["plugin_id"] = e.plugin_id;
    t["plugin_name"] = e.plugin_name;
    t["version"] = e.version;
    t["message"] = e.message;
    return t;
  });
  return j;
}

}  // namespace tp
