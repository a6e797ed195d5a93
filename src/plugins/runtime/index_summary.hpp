// The plugin index summary: the one record the page draws its plugin views from.
// Every installed plugin version with its enabled and active state, two words for
// what the runtime is doing, four activity flags, per-plugin file counts from the
// state database, the auto-ignored issue kinds and the failed validation checks.
//
// It is built afresh on every request, in two steps that keep disk and database
// work away from the runtime lock:
//
//     SummarySources read = read_summary_sources(db, load_registry);  // no lock held
//     ... take the runtime lock, copy its flags into a RuntimeActivity ...
//     PluginIndexSummary s = assemble_summary(read, activity);        // pure
//
// Building it never fails: a source that cannot be read contributes nothing
// (disabled ids unreadable: every plugin enabled; registry unreadable: no plugins;
// a count failing: every count 0; auto-ignore list unreadable: empty).
//
// The page polls it every half second while indexing runs, so the reads are a
// fixed number of indexed statements (one per installed plugin id) and one walk of
// the plugin roots; no table is read row by row here.
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"
#include "plugins/discovery.hpp"
#include "plugins/manifest.hpp"
#include "plugins/runtime/runtime_state.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"
#include "plugins/state_db/state_db.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

// One installed plugin version as the page sees it.
struct InstalledPluginStatus {
  std::string id;
  std::string name;
  std::string version;
  bool is_active = false;  // the version the registry chose for an enabled plugin
  bool enabled = true;     // false when the id is stored as disabled
  std::vector<std::string> handles;
  std::string root_path;   // display text of the folder holding plugin.toml
  PluginCapabilities capabilities;

  bool operator==(const InstalledPluginStatus&) const = default;
};

// The file counts of one plugin (one entry per installed version).
struct PluginSummary {
  std::string plugin_id;
  PluginIndexCounts counts;

  bool operator==(const PluginSummary&) const = default;
};

struct PluginIndexSummary {
  std::vector<std::string> enabled_plugins;  // ids of enabled entries, once per version
  std::vector<InstalledPluginStatus> installed_plugins;
  std::string indexing_state;  // "paused", "running", "queued" or "idle"
  std::string plugin_state;    // "working" or "idle"
  bool paused = false;
  bool search_active = false;
  bool scanner_running = false;
  bool worker_running = false;
  std::vector<PluginSummary> plugin_summaries;  // parallel to installed_plugins
  std::vector<AutoIgnoredIssueType> auto_ignored_issue_types;
  std::vector<PluginValidationError> plugin_validation_errors;  // by plugin id, then version

  bool operator==(const PluginIndexSummary&) const = default;
};

// What the summary reads of the runtime's state, copied under the runtime lock.
struct RuntimeActivity {
  bool paused = false;
  bool scanner_running = false;
  uint64_t active_jobs = 0;
  uint64_t active_searches = 0;
  // Any job in a tier, any root waiting for a scan, any refresh request. A root
  // being scanned right now is not queued work (the scanner flag covers it).
  bool queued_work = false;
  std::vector<PluginValidationError> validation_errors;
};

// Everything the summary reads from disk and the database, before the lock.
struct SummarySources {
  std::vector<InstalledPluginStatus> installed;  // sorted for the page
  std::map<std::string, PluginIndexCounts> counts;  // by plugin id; empty after a failure
  std::vector<AutoIgnoredIssueType> auto_ignored;
};

// A fresh discovery of the installed plugins with the stored preferences applied.
using RegistryLoader = std::function<Result<PluginDiscovery>()>;

// Reads the four sources in the summary's order: disabled ids, the registry,
// the counts of every listed id on one connection, the auto-ignore list.
// `db` none (no database) reads as if every statement failed.
SummarySources read_summary_sources(const StateDb* db, const RegistryLoader& load_registry);

// The installed list of a registry: one entry per version, sorted by name (bytes),
// then active first, then newest version first.
std::vector<InstalledPluginStatus> installed_plugin_statuses(const PluginDiscovery& registry,
                                                             const std::vector<std::string>& disabled_ids);

// The two state words, tested in order: paused; a job running or the scanner
// walking; queued work; otherwise idle.
struct IndexingWords {
  std::string_view indexing_state;
  std::string_view plugin_state;
};
IndexingWords indexing_words(const RuntimeActivity& activity);

// The summary from what was read and the runtime's flags. Pure.
PluginIndexSummary assemble_summary(const SummarySources& sources, const RuntimeActivity& activity);

// The page's form: keys in declaration order, every key present.
Json to_json(const PluginIndexSummary& summary);

}  // namespace tp
