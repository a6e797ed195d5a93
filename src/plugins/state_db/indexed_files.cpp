// The statements on `indexed_files`, each on its own connection with its
// parameters bound by number, and the automatic ignoring rule of failures.
#include "plugins/state_db/indexed_files.hpp"

#include "common/time.hpp"
#include "plugins/state_db/statement.hpp"

#include <algorithm>
#include <limits>

namespace tp {
namespace fs = std::filesystem;
using state_db_detail::query;
using state_db_detail::write;

namespace {

// Sixteen columns in the order read_indexed_file_row reads them by position; the trailing space
// lets callers append a WHERE clause directly.
constexpr const char* kSelectRow =
    "SELECT source_path, plugin_id, source_size, source_mtime, cache_text_path, cache_meta_path, status, "
    "error_code, error_message, error_hint, attempts, retry_after, plugin_version, indexed_at, checked_at, "
    "updated_at FROM indexed_files ";

// Nine columns matching the positions read_issue_row reads, a narrower projection for the issue
// listings.
constexpr const char* kSelectIssue =
    "SELECT source_path, plugin_id, status, error_code, error_message, error_hint, attempts, retry_after, "
    "updated_at FROM indexed_files ";

// Columns are read by position, so any change to kSelectRow must move these indices too; the
// nullable columns use optional_text, and any failed read fails the whole row through TP_TRY.
Result<IndexedFileRow> read_indexed_file_row(const sqlite::Statement& st) {
  IndexedFileRow r;
  r.source_path = TP_TRY(st.text(0));
  r.plugin_id = TP_TRY(st.text(1));
  r.source_size = TP_TRY(st.integer(2));
  r.source_mtime = TP_TRY(st.text(3));
  r.cache_text_path = TP_TRY(st.optional_text(4));
  r.cache_meta_path = TP_TRY(st.optional_text(5));
  r.status = TP_TRY(st.text(6));
  r.error_code = TP_TRY(st.optional_text(7));
  r.error_message = TP_TRY(st.optional_text(8));
  r.error_hint = TP_TRY(st.optional_text(9));
  r.attempts = TP_TRY(st.integer(10));
  r.retry_after = TP_TRY(st.optional_text(11));
  r.plugin_version = TP_TRY(st.text(12));
  r.indexed_at = TP_TRY(st.optional_text(13));
  r.checked_at = TP_TRY(st.text(14));
  r.updated_at = TP_TRY(st.text(15));
  return r;
}

// Fits the three-column SELECT shared by retry_due_failures and pending_indexed_files.
Result<PendingFile> read_pending_file(const sqlite::Statement& st) {
  PendingFile r;
  r.source_path = TP_TRY(st.text(0));
  r.plugin_id = TP_TRY(st.text(1));
  r.attempts = TP_TRY(st.integer(2));
  return r;
}

Result<IssueRow> read_issue_row(const sqlite::Statement& st) {
  IssueRow r;
  r.source_path = TP_TRY(st.text(0));
  r.plugin_id = TP_TRY(st.text(1));
  r.status = TP_TRY(st.text(2));
  r.error_code = TP_TRY(st.optional_text(3));
  r.error_message = TP_TRY(st.optional_text(4));
  r.error_hint = TP_TRY(st.optional_text(5));
  r.attempts = TP_TRY(st.integer(6));
  r.retry_after = TP_TRY(st.optional_text(7));
  r.updated_at = TP_TRY(st.text(8));
  return r;
}

// The second column is COALESCE(error_code, status), which is never NULL, so it is read as plain
// text.
Result<IssueCountRow> read_issue_count(const sqlite::Statement& st) {
  IssueCountRow r;
  r.status = TP_TRY(st.text(0));
  r.error_code = TP_TRY(st.text(1));
  r.count = TP_TRY(st.integer(2));
  return r;
}

// Clears retry_after and stamps checked_at and updated_at with one time, but leaves the error
// columns as they are; the answer of `write` is dropped, so a pair without a row is not reported
// as an error.
Status set_status(const StateDb& db, const FileKey& key, FileStatus status, uint32_t attempts) {
  const std::string path = TP_TRY(path_text(key.source_path));
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  TP_TRY(write(conn,
               "UPDATE indexed_files SET status = ?3, attempts = ?4, retry_after = NULL, checked_at = ?5, "
               "updated_at = ?5 WHERE source_path = ?1 AND plugin_id = ?2",
               {{1, path}, {2, key.plugin_id}, {3, file_status_text(status)}, {4, attempts}, {5, now}}));
  return {};
}

// Failed, Missing and Skipped are the statuses that need attention; Stale, Ignored and an unparsed
// text (none) are not.
bool is_failure_status(std::optional<FileStatus> status) {
  return status == FileStatus::Failed || status == FileStatus::Missing || status == FileStatus::Skipped;
}

}  // namespace

// Out-of-range stored counts are pinned to the uint32_t range: -3 becomes 0 and 5000000000 becomes
// 4294967295.
uint32_t clamp_attempts(int64_t attempts) {
  return static_cast<uint32_t>(std::clamp<int64_t>(attempts, 0, std::numeric_limits<uint32_t>::max()));
}

// Stale is not a failure status here, so record_indexed_file_failure never turns this into
// Ignored, and with no retry_after retry_due_failures never picks it up.
FileFailure stale_source_failure(const FileKey& key, std::string message, uint32_t attempts) {
  return FileFailure{.source_path = key.source_path,
                     .plugin_id = key.plugin_id,
                     .status = FileStatus::Stale,
                     .error_code = "stale_source",
                     .error_message = std::move(message),
                     .error_hint = std::nullopt,
                     .attempts = attempts,
                     .retry_after = std::nullopt};
}

// ---- writes ----

Status set_indexed_file_status(const StateDb& db, const FileKey& key, uint32_t attempts) {
  // Whatever the name suggests, this always writes Ignored, through the same reset of retry_after
  // and timestamps as the run status.
  return set_status(db, key, FileStatus::Ignored, attempts);
}

// Marks the row Processing and clears retry_after, so a row taken for a run is no longer due for
// retry.
Status set_indexed_file_status_for_run(const StateDb& db, const FileKey& key, uint32_t attempts) {
  return set_status(db, key, FileStatus::Processing, attempts);
}

Result<int64_t> record_indexed_file_failure(const StateDb& db, const FileFailure& failure) {
  const std::string path = TP_TRY(path_text(failure.source_path));
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  FileStatus status = failure.status;
  // Only a failure status with an error code is checked; for example Failed with code C becomes
  // Ignored when plugin_issue_preferences holds (plugin, C) with auto_ignore = 1, while the code,
  // message and retry time are still stored below.
  if (is_failure_status(status) && failure.error_code) {
    // The probe runs on a connection of its own while this one stays open; its
    // failure fails the call before anything is written.
    if (TP_TRY(is_issue_type_auto_ignored(db, {failure.plugin_id, *failure.error_code}))) status = FileStatus::Ignored;
  }
  // All three error columns are replaced together, so a failure without a hint stores NULL over
  // any earlier hint; the answer of `write` is passed back to the caller.
  return write(conn,
               "UPDATE indexed_files SET status = ?3, error_code = ?4, error_message = ?5, error_hint = ?6, "
               "attempts = ?7, retry_after = ?8, checked_at = ?9, updated_at = ?9 WHERE source_path = ?1 AND "
               "plugin_id = ?2",
               {{1, path},
                {2, failure.plugin_id},
                {3, file_status_text(status)},
                {4, failure.error_code},
                {5, failure.error_message},
                {6, failure.error_hint},
                {7, failure.attempts},
                {8, failure.retry_after},
                {9, now}});
}

// Only checked_at moves; updated_at stays, so the orderings by updated_at in the pending and issue
// queries are unaffected.
Status touch_indexed_file_checked(const StateDb& db, const FileKey& key) {
  const std::string path = TP_TRY(path_text(key.source_path));
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  TP_TRY(write(conn, "UPDATE indexed_files SET checked_at = ?3 WHERE source_path = ?1 AND plugin_id = ?2",
               {{1, path}, {2, key.plugin_id}, {3, now}}));
  return {};
}

// The kind matches error_code, or the status when the code is NULL: a kind of "missing" hits
// missing rows that have no code. Ignored and ready rows are left as they are.
Result<int64_t> set_issue_type_status(const StateDb& db, const IssueKind& issue) {
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  return write(conn,
               "UPDATE indexed_files SET status = ?3, retry_after = NULL, checked_at = ?4, updated_at = ?4 WHERE "
               "plugin_id = ?1 AND COALESCE(error_code, status) = ?2 AND status IN ('failed', 'missing', "
               "'skipped')",
               {{1, issue.plugin_id}, {2, issue.kind}, {3, file_status_text(FileStatus::Ignored)}, {4, now}});
}

// ---- queries ----

Result<std::optional<IndexedFileRow>> indexed_file(const StateDb& db, const FileKey& key) {
  // indexed_files_of returns one entry per key, so for one key front() always exists, possibly
  // empty.
  auto rows = TP_TRY(indexed_files_of(db, std::span<const FileKey>(&key, 1)));
  return std::move(rows.front());
}

Result<std::vector<std::optional<IndexedFileRow>>> indexed_files_of(const StateDb& db,
                                                                    std::span<const FileKey> keys) {
  // Entries follow the order of the keys, with none where a pair has no row; empty keys return at
  // once without opening a connection.
  std::vector<std::optional<IndexedFileRow>> rows;
  if (keys.empty()) return rows;
  auto conn = TP_TRY(open_connection(db));
  auto st = TP_TRY(conn.prepare(std::string(kSelectRow) + "WHERE source_path = ?1 AND plugin_id = ?2"));
  for (const FileKey& key : keys) {
    const std::string path = TP_TRY(path_text(key.source_path));
    st.reset();
    TP_TRY(st.bind({{1, path}, {2, key.plugin_id}}));
    // Only the first row of a step is read; the statement is reset and rebound for each key rather
    // than prepared again.
    if (TP_TRY(st.step())) {
      rows.emplace_back(TP_TRY(read_indexed_file_row(st)));
    } else {
      rows.emplace_back();
    }
  }
  return rows;
}

Result<std::vector<IndexedFileRow>> indexed_files_under_path(const StateDb& db, const fs::path& path) {
  const std::string text = TP_TRY(path_text(path));
  // The rows below a folder are the texts in [folder + "/", folder + "0"):
  // '0' is the byte after '/'. A range compares bytes, so unlike a LIKE pattern
  // it is case-sensitive, treats '%' and '_' as themselves and can use the index.
  std::string prefix = text;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  auto conn = TP_TRY(open_connection(db));
  return query(conn,
               std::string(kSelectRow) + "WHERE source_path = ?1 OR (source_path >= ?2 AND source_path < ?3)",
               {{1, text}, {2, prefix + "/"}, {3, prefix + "0"}}, read_indexed_file_row);
}

// Every row of the plugin in any status, with no ORDER BY, so the order is whatever SQLite yields.
Result<std::vector<IndexedFileRow>> indexed_files_for_plugin(const StateDb& db, const std::string& plugin_id) {
  auto conn = TP_TRY(open_connection(db));
  return query(conn, std::string(kSelectRow) + "WHERE plugin_id = ?1", {{1, plugin_id}}, read_indexed_file_row);
}

// Only failed rows with a retry time, fewer than 4 attempts and a due time are picked, the
// earliest due first with ties by path; `limit` caps how many one call returns.
Result<std::vector<PendingFile>> retry_due_failures(const StateDb& db, int64_t limit) {
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  return query(conn,
               "SELECT source_path, plugin_id, attempts FROM indexed_files WHERE status = 'failed' AND "
               "retry_after IS NOT NULL AND attempts < 4 AND retry_after <= ?1 ORDER BY retry_after ASC, "
               "source_path ASC LIMIT ?2",
               {{1, now}, {2, limit}}, read_pending_file);
}

// Rows waiting or in flight, least recently updated first, for callers that refill the queues from
// the table.
Result<std::vector<PendingFile>> pending_indexed_files(const StateDb& db, int64_t limit) {
  auto conn = TP_TRY(open_connection(db));
  return query(conn,
               "SELECT source_path, plugin_id, attempts FROM indexed_files WHERE status IN ('queued', "
               "'processing') ORDER BY updated_at ASC, source_path ASC LIMIT ?1",
               {{1, limit}}, read_pending_file);
}

Result<std::map<std::string, PluginIndexCounts>> plugin_index_counts(const StateDb& db,
                                                                      const std::vector<std::string>& plugin_ids) {
  // One connection serves every plugin's query; a duplicate id recomputes the same entry.
  auto conn = TP_TRY(open_connection(db));
  std::map<std::string, PluginIndexCounts> counts;
  for (const auto& id : plugin_ids) {
    // One statement per plugin over the counts the triggers keep (schema.hpp):
    // a row per status and blocked flag, summed into the six counts here. A
    // plugin without rows has none: six zeros.
    struct StatusCount {
      std::string status;
      bool blocked = false;
      int64_t rows = 0;
    };
    auto groups = TP_TRY(query(conn,
                               "SELECT status, blocked, row_count FROM plugin_status_counts WHERE plugin_id = ?1",
                               {{1, id}}, [](const sqlite::Statement& st) -> Result<StatusCount> {
                                 return StatusCount{TP_TRY(st.text(0)), TP_TRY(st.integer(1)) != 0,
                                                    TP_TRY(st.integer(2))};
                               }));
    // Reset before summing, so a repeated id in plugin_ids replaces rather than doubles its
    // counts.
    PluginIndexCounts& c = counts[id];
    c = {};
    for (const auto& g : groups) {
      // Stale rows and texts that parse to no status fall through every branch and are counted
      // nowhere; blocked is counted only among failure statuses.
      const std::optional<FileStatus> status = parse_file_status(g.status);
      if (status == FileStatus::Ready) c.indexed_count += g.rows;
      else if (status == FileStatus::Ignored) c.ignored_count += g.rows;
      else if (status == FileStatus::Queued) c.queued_count += g.rows;
      else if (status == FileStatus::Processing) c.processing_count += g.rows;
      else if (is_failure_status(status)) {
        c.attention_count += g.rows;
        if (g.blocked) c.blocked_count += g.rows;
      }
    }
  }
  return counts;
}

// Includes ignored rows, oldest update first, with no limit.
Result<std::vector<IssueRow>> plugin_issues(const StateDb& db, const std::string& plugin_id) {
  auto conn = TP_TRY(open_connection(db));
  return query(conn,
               std::string(kSelectIssue) +
                   "WHERE plugin_id = ?1 AND status IN ('failed', 'missing', 'skipped', 'ignored') ORDER BY "
                   "updated_at ASC, source_path ASC",
               {{1, plugin_id}}, read_issue_row);
}

// A NULL status or kind turns that condition off; the kind matches as in set_issue_type_status, so
// "skipped" finds skipped rows without a code.
Result<std::vector<IssueRow>> filtered_plugin_issues(const StateDb& db, const IssueFilter& filter) {
  auto conn = TP_TRY(open_connection(db));
  return query(conn,
               std::string(kSelectIssue) +
                   "WHERE plugin_id = ?1 AND status IN ('failed', 'missing', 'skipped', 'ignored') AND (?2 IS "
                   "NULL OR status = ?2) AND (?3 IS NULL OR COALESCE(error_code, status) = ?3) ORDER BY "
                   "updated_at ASC, source_path ASC LIMIT ?4",
               {{1, filter.plugin_id}, {2, filter.status}, {3, filter.kind}, {4, filter.limit}}, read_issue_row);
}

// One row per status and kind pair, largest group first, ties by kind text.
Result<std::vector<IssueCountRow>> plugin_issue_counts(const StateDb& db, const std::string& plugin_id) {
  auto conn = TP_TRY(open_connection(db));
  return query(conn,
               "SELECT status, COALESCE(error_code, status), COUNT(*) FROM indexed_files WHERE plugin_id = ?1 "
               "AND status IN ('failed', 'missing', 'skipped', 'ignored') GROUP BY status, COALESCE(error_code, "
               "status) ORDER BY COUNT(*) DESC, COALESCE(error_code, status) ASC",
               {{1, plugin_id}}, read_issue_count);
}

// True as soon as one matching preference has auto_ignore = 1; LIMIT 1 keeps the probe to a single
// row.
Result<bool> is_issue_type_auto_ignored(const StateDb& db, const IssueKind& issue) {
  auto conn = TP_TRY(open_connection(db));
  auto rows = TP_TRY(query(conn,
                           "SELECT 1 FROM plugin_issue_preferences WHERE plugin_id = ?1 AND error_code = ?2 AND "
                           "auto_ignore = 1 LIMIT 1",
                           {{1, issue.plugin_id}, {2, issue.kind}},
                           [](const sqlite::Statement& st) { return st.integer(0); }));
  return !rows.empty();
}

// ---- delete ----

Status delete_indexed_file(const StateDb& db, const FileKey& key) {
  // The pair's file row and its run rows go in two separate writes without a transaction, so if
  // the second fails the file row stays deleted and the error is returned.
  const std::string path = TP_TRY(path_text(key.source_path));
  auto conn = TP_TRY(open_connection(db));
  TP_TRY(write(conn, "DELETE FROM indexed_files WHERE source_path = ?1 AND plugin_id = ?2",
               {{1, path}, {2, key.plugin_id}}));
  TP_TRY(write(conn, "DELETE FROM plugin_runs WHERE source_path = ?1 AND plugin_id = ?2",
               {{1, path}, {2, key.plugin_id}}));
  return {};
}

}  // namespace tp
