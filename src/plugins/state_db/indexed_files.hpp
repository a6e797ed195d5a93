// Statements on `indexed_files`: one row per (source file, plugin), recording
// where the file's extracted outputs are, what state its indexing is in, its
// last failure and when an automatic retry is due.
//
// Status words (file_status.hpp) and who writes them:
//   "queued"      upsert_indexed_file_queued, update_indexed_file_entry,
//                 record_queued_files
//   "processing"  set_indexed_file_status_for_run (a worker starts the job)
//   "ready"       upsert_indexed_file_ready (also clears errors and retry_after)
//   "failed", "missing", "skipped"
//                 record_indexed_file_failure; only "failed" is ever retried
//   "ignored"     set_indexed_file_status, set_issue_type_status, and
//                 record_indexed_file_failure when the kind is auto-ignored
//   "stale"       record_indexed_file_failure with "stale_source"; in no count
//                 and no issue list
// An issue is a row in failed/missing/skipped/ignored; its kind is
// COALESCE(error_code, status). A row is blocked at attempts >= 4.
//
// Every function opens its own connection, binds its parameters by number and
// takes one "now" per call; `indexed_files_of` and `record_queued_files` run
// several statements on their one connection, the latter in one transaction.
// Arguments come in structs so that the several texts of a call (path, plugin
// id, version, mtime) cannot be passed in the wrong order.
#pragma once

#include "common/error.hpp"
#include "plugins/state_db/file_status.hpp"
#include "plugins/state_db/state_db.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tp {

// ---- rows ----

struct IndexedFileRow {
  std::string source_path;
  std::string plugin_id;
  int64_t source_size = 0;
  std::string source_mtime;
  std::optional<std::string> cache_text_path;
  std::optional<std::string> cache_meta_path;
  std::string status;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> error_hint;
  int64_t attempts = 0;
  std::optional<std::string> retry_after;
  std::string plugin_version;
  std::optional<std::string> indexed_at;
  std::string checked_at;
  std::string updated_at;
};

struct PendingFile {
  std::string source_path;
  std::string plugin_id;
  int64_t attempts = 0;
};

struct IssueRow {
  std::string source_path;
  std::string plugin_id;
  std::string status;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> error_hint;
  int64_t attempts = 0;
  std::optional<std::string> retry_after;
  std::string updated_at;
};

struct IssueCountRow {
  std::string status;
  std::string error_code;  // the issue kind, COALESCE(error_code, status)
  int64_t count = 0;
};

struct PluginIndexCounts {
  int64_t indexed_count = 0;     // ready
  int64_t attention_count = 0;   // failed, missing, skipped
  int64_t ignored_count = 0;     // ignored
  int64_t queued_count = 0;      // queued
  int64_t processing_count = 0;  // processing
  int64_t blocked_count = 0;     // failed, missing, skipped with attempts >= 4

  friend bool operator==(const PluginIndexCounts&, const PluginIndexCounts&) = default;
};

// A row's stored `attempts` as a job's count: 0 below zero, the largest
// uint32_t above it.
uint32_t clamp_attempts(int64_t attempts);

// ---- arguments ----

struct FileKey {
  std::filesystem::path source_path;
  std::string plugin_id;
};

// What is known of a source file when its row is written as ready or queued.
struct FileFacts {
  std::filesystem::path source_path;
  std::string plugin_id;
  int64_t source_size = 0;
  std::string source_mtime;  // RFC 3339, as `format_mtime` writes it
  uint32_t attempts = 0;
  std::string plugin_version;
};

// The facts refreshed on an ignored row; its attempts are left alone.
struct IgnoredFileRefresh {
  std::filesystem::path source_path;
  std::string plugin_id;
  int64_t source_size = 0;
  std::string source_mtime;
  std::string plugin_version;
};

struct FileFailure {
  std::filesystem::path source_path;
  std::string plugin_id;
  FileStatus status = FileStatus::Failed;  // Failed, Missing, Skipped or Stale
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> error_hint;
  uint32_t attempts = 0;
  std::optional<std::string> retry_after;
};

// A "stale" row ("stale_source" with `message`, no hint, no retry time): its
// outputs no longer stand and the file is extracted again.
FileFailure stale_source_failure(const FileKey& key, std::string message, uint32_t attempts);

// A plugin and an issue kind (an error code, or the status of a row without one).
struct IssueKind {
  std::string plugin_id;
  std::string kind;
};

struct IssueFilter {
  std::string plugin_id;
  std::optional<std::string> status;  // none: any issue status
  std::optional<std::string> kind;    // none: any kind
  int64_t limit = 25;
};

// ---- writes ----

// Inserts or overwrites the row as "ready": errors and retry_after cleared,
// indexed_at = checked_at = updated_at = now, cache paths from the index root.
Status upsert_indexed_file_ready(const StateDb& db, const FileFacts& file);
// Inserts or overwrites the row with `status` (the runtime passes "queued");
// errors and retry_after cleared; an existing row keeps its indexed_at.
Status upsert_indexed_file_queued(const StateDb& db, const FileFacts& file, FileStatus status);
// Makes an existing row "queued" with fresh facts; its error columns and
// indexed_at keep their values.
Status update_indexed_file_entry(const StateDb& db, const FileFacts& file);
// Each file's row as a job's queueing records it: an existing row as
// `update_indexed_file_entry` changes it, a missing one inserted as
// `upsert_indexed_file_queued` writes it ("queued"). One connection, one "now"
// and one transaction for all of them, so many files cost one commit; a
// failure leaves every row as it was.
Status record_queued_files(const StateDb& db, std::span<const FileFacts> files);
// Sets "ignored" with the given attempts and no retry time (one issue ignored).
Status set_indexed_file_status(const StateDb& db, const FileKey& key, uint32_t attempts);
// Sets "processing" with the given attempts and no retry time (a job starts).
Status set_indexed_file_status_for_run(const StateDb& db, const FileKey& key, uint32_t attempts);
// Records a failure. A failure status with an error code whose kind the user
// ignores automatically for this plugin is stored as "ignored", with the code,
// message, hint, attempts and retry time as passed. Answers the number of rows
// changed: 0 when the pair has no row, which callers must not take as recorded.
Result<int64_t> record_indexed_file_failure(const StateDb& db, const FileFailure& failure);
// Sets only checked_at.
Status touch_indexed_file_checked(const StateDb& db, const FileKey& key);
// Refreshes size, mtime, cache paths, version and checked_at of an ignored row;
// a row in any other status is left untouched.
Status refresh_indexed_file_if_status(const StateDb& db, const IgnoredFileRefresh& file);
// Marks every failed/missing/skipped row of the plugin with that kind "ignored";
// answers the number of rows changed.
Result<int64_t> set_issue_type_status(const StateDb& db, const IssueKind& issue);

// ---- queries ----

Result<std::optional<IndexedFileRow>> indexed_file(const StateDb& db, const FileKey& key);
// The rows of many pairs on one connection, in the order of `keys` (none where a
// pair has no row); the first failure fails the whole read.
Result<std::vector<std::optional<IndexedFileRow>>> indexed_files_of(const StateDb& db,
                                                                    std::span<const FileKey> keys);
// Rows of every plugin for `path` itself and for every file below it, matched by
// text range (byte order, case-sensitive, no wildcards). No defined order.
Result<std::vector<IndexedFileRow>> indexed_files_under_path(const StateDb& db, const std::filesystem::path& path);
Result<std::vector<IndexedFileRow>> indexed_files_for_plugin(const StateDb& db, const std::string& plugin_id);
// Failed rows with attempts < 4 whose retry time is at or before now (as texts),
// oldest retry time first.
Result<std::vector<PendingFile>> retry_due_failures(const StateDb& db, int64_t limit);
// Rows left "queued" or "processing", oldest change first.
Result<std::vector<PendingFile>> pending_indexed_files(const StateDb& db, int64_t limit);
// The six counts of each plugin, on one connection; a plugin without rows has
// six zeros. Fails whole at the first failing plugin.
Result<std::map<std::string, PluginIndexCounts>> plugin_index_counts(const StateDb& db,
                                                                      const std::vector<std::string>& plugin_ids);
// Every issue row of the plugin, oldest change first.
Result<std::vector<IssueRow>> plugin_issues(const StateDb& db, const std::string& plugin_id);
Result<std::vector<IssueRow>> filtered_plugin_issues(const StateDb& db, const IssueFilter& filter);
// Issue rows grouped by status and kind, largest group first, then by kind.
Result<std::vector<IssueCountRow>> plugin_issue_counts(const StateDb& db, const std::string& plugin_id);
// Whether failures of this kind are to be ignored automatically for this plugin.
Result<bool> is_issue_type_auto_ignored(const StateDb& db, const IssueKind& issue);

// ---- delete ----

// Deletes the pair's row, then the pair's runs (two statements, not atomic).
Status delete_indexed_file(const StateDb& db, const FileKey& key);

}  // namespace tp
