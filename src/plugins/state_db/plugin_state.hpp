// Statements on the four smaller tables of the state database: the folders the
// indexing scans (`scan_roots`), one row per plugin job (`plugin_runs`), the
// user's choices per plugin (`plugin_preferences`) and per kind of failure
// (`plugin_issue_preferences`); and the two bulk deletes.
//
// Preferences: a `plugin_preferences` row exists once a plugin was enabled,
// disabled, or given a version. Storing only the flag creates the row with
// active_version ""; storing only a version creates it enabled. A
// `plugin_issue_preferences` row exists only while its kind is auto-ignored.
//
// Run ids: "plugin-run-{n}". Rows of `plugin_runs` outlive the program, so the
// numbering of a new start continues after the highest number stored
// (`first_free_plugin_run_number`) instead of restarting at 1, where it would
// collide with the runs of earlier sessions and `finish_plugin_run` would
// overwrite them.
#pragma once

#include "common/error.hpp"
#include "plugins/state_db/file_status.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/state_db.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tp {

// ---- scan roots ----

// Every stored root, in byte order of the texts ("/B" before "/a").
Result<std::vector<std::filesystem::path>> scan_root_paths(const StateDb& db);
// Adds the root with no scan times and a count of 0; an existing row is untouched
// (and, being found by a read, costs no write).
Status insert_scan_root(const StateDb& db, const std::filesystem::path& root);
// Stamps the start of a scan; a new root is created, an existing one keeps the
// completion time and count of the scan before.
Status mark_scan_root_started(const StateDb& db, const std::filesystem::path& root);
// Stamps the end of a scan with the number of files seen; creates no row.
Status mark_scan_root_completed(const StateDb& db, const std::filesystem::path& root, int64_t file_count);

// ---- plugin runs ----

struct PluginRun {
  std::string id;  // plugin_run_id(n)
  std::string plugin_id;
  std::filesystem::path source_path;
  std::string started_at;
  std::optional<std::string> finished_at;
  FileStatus status = FileStatus::Processing;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
};

struct RunOutcome {
  std::string run_id;
  FileStatus status = FileStatus::Ready;  // Ready, Failed or Skipped
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
};

// "plugin-run-{n}".
std::string plugin_run_id(uint64_t number);
// The first run number no stored run uses: one past the highest "plugin-run-{n}"
// in `plugin_runs`, or 1 when there is none. A runtime starts its counter here.
Result<uint64_t> first_free_plugin_run_number(const StateDb& db);
// Fails on the primary key when the id already has a row.
Status insert_plugin_run(const StateDb& db, const PluginRun& run);
// Sets finished_at = now, status, code and message of the run's row.
Status finish_plugin_run(const StateDb& db, const RunOutcome& outcome);
// Finishes every row still "processing" as "failed" (code "plugin_failed", message
// `kInterruptedRunMessage`), finished now. Only for a start that knows no other
// process runs for this database: then every such row is a run the end of its
// program cut short. Reads first, and takes the write lock only when there is
// such a row.
Status finish_interrupted_plugin_runs(const StateDb& db);
inline constexpr const char* kInterruptedRunMessage = "the program ended before the run finished";

// ---- plugin preferences ----

struct ActiveVersion {
  std::string plugin_id;
  std::string version;
};

Status set_plugin_enabled_preference(const StateDb& db, const std::string& plugin_id, bool enabled);
// Plugin ids stored as disabled, in no defined order.
Result<std::vector<std::string>> disabled_plugin_ids(const StateDb& db);
// Every stored active version by plugin id, the empty text included.
Result<std::map<std::string, std::string>> plugin_active_versions(const StateDb& db);
// A new row is enabled; an existing row keeps its flag.
Status set_plugin_active_version(const StateDb& db, const ActiveVersion& active);
Status delete_plugin_preference(const StateDb& db, const std::string& plugin_id);

// ---- issue preferences ----

struct AutoIgnoredIssueType {
  std::string plugin_id;
  std::string error_code;  // the issue kind

  friend bool operator==(const AutoIgnoredIssueType&, const AutoIgnoredIssueType&) = default;
};

// On: stores the kind as auto-ignored; off: removes it (nothing stored is fine).
Status set_issue_type_auto_ignore(const StateDb& db, const IssueKind& issue, bool on);
// Ordered by plugin id, then kind.
Result<std::vector<AutoIgnoredIssueType>> list_auto_ignored_issue_types(const StateDb& db);

// ---- deleting state ----

// Deletes the plugin's rows of indexed_files, plugin_runs and
// plugin_issue_preferences, in that order, each on its own; its preference row stays.
Status delete_plugin_rows(const StateDb& db, const std::string& plugin_id);
// Empties indexed_files, plugin_runs, plugin_issue_preferences and scan_roots,
// in that order, each on its own; plugin_preferences survives.
Status clear_state_db(const StateDb& db);

}  // namespace tp
