// The statements on scan roots, plugin runs, plugin preferences and issue
// preferences, and the bulk deletes; each on its own connection.
#include "plugins/state_db/plugin_state.hpp"

#include "common/time.hpp"
#include "plugins/state_db/statement.hpp"

#include <fmt/format.h>

#include <limits>

namespace tp {
namespace fs = std::filesystem;
using state_db_detail::query;
using state_db_detail::write;

namespace {

// Row reader shared by the one-column text queries: answers column 0 of the current row as text,
// and a failing read fails the whole query.
Result<std::string> read_text(const sqlite::Statement& st) { return st.text(0); }

// Runs several SQL texts in order on one connection, each in its own implicit
// transaction; the first failure stops, and the texts before it stay applied.
Status write_each(const StateDb& db, std::initializer_list<const char*> sqls, const std::string* plugin_id) {
  auto conn = TP_TRY(open_connection(db));
  for (const char* sql : sqls) {
    // A null `plugin_id` means the texts take no parameter (clear_state_db); otherwise every text
    // binds the same id as ?1, as the three deletes of delete_plugin_rows do.
    if (plugin_id) {
      TP_TRY(write(conn, sql, {{1, *plugin_id}}));
    } else {
      TP_TRY(write(conn, sql, {}));
    }
  }
  return {};
}

}  // namespace

// ---- scan roots ----

Result<std::vector<fs::path>> scan_root_paths(const StateDb& db) {
  auto conn = TP_TRY(open_connection(db));
  auto texts = TP_TRY(query(conn, "SELECT root_path FROM scan_roots ORDER BY root_path ASC", {}, read_text));
  // The order of the query is kept; each stored text becomes a path as it is.
  return std::vector<fs::path>(texts.begin(), texts.end());
}

Status insert_scan_root(const StateDb& db, const fs::path& root) {
  // A path that path_text cannot turn into text fails here, before any connection is opened.
  const std::string text = TP_TRY(path_text(root));
  auto conn = TP_TRY(open_connection(db));
  // Every search registers its folder, and most folders are stored already. A
  // read never waits for a writer (WAL), while the insert would queue for the
  // write lock behind the workers' commits even when it changes nothing.
  const auto stored =
      TP_TRY(query(conn, "SELECT root_path FROM scan_roots WHERE root_path = ?1", {{1, text}}, read_text));
  // Found: returning here means the call takes no write lock at all.
  if (!stored.empty()) return {};
  // The conflict clause still covers a row another connection inserted between the read above and
  // this write.
  TP_TRY(write(conn,
               "INSERT INTO scan_roots (root_path, last_scan_started_at, last_scan_completed_at, "
               "last_seen_file_count) VALUES (?1, NULL, NULL, 0) ON CONFLICT(root_path) DO NOTHING",
               {{1, text}}));
  return {};
}

Status mark_scan_root_started(const StateDb& db, const fs::path& root) {
  const std::string text = TP_TRY(path_text(root));
  // One timestamp per call, taken before the connection opens.
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  // On conflict only last_scan_started_at changes, so an existing row keeps its completion time
  // and count; a new row gets NULL and 0.
  TP_TRY(write(conn,
               "INSERT INTO scan_roots (root_path, last_scan_started_at, last_scan_completed_at, "
               "last_seen_file_count) VALUES (?1, ?2, NULL, 0) ON CONFLICT(root_path) DO UPDATE SET "
               "last_scan_started_at = excluded.last_scan_started_at",
               {{1, text}, {2, now}}));
  return {};
}

Status mark_scan_root_completed(const StateDb& db, const fs::path& root, int64_t file_count) {
  const std::string text = TP_TRY(path_text(root));
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  // A root without a row matches nothing here, and the call still succeeds.
  TP_TRY(write(conn,
               "UPDATE scan_roots SET last_scan_completed_at = ?2, last_seen_file_count = ?3 WHERE root_path = ?1",
               {{1, text}, {2, now}, {3, file_count}}));
  return {};
}

// ---- plugin runs ----

std::string plugin_run_id(uint64_t number) { return fmt::format("plugin-run-{}", number); }

Result<uint64_t> first_free_plugin_run_number(const StateDb& db) {
  auto conn = TP_TRY(open_connection(db));
  // substr from position 12 skips the 11 characters of "plugin-run-", and GLOB requires a digit
  // right after them. The CAST makes the comparison numeric: with plugin-run-7 and plugin-run-12
  // stored, MAX is 12, where a text comparison would pick "7".
  auto rows = TP_TRY(query(conn,
                           "SELECT MAX(CAST(substr(id, 12) AS INTEGER)) FROM plugin_runs WHERE id GLOB "
                           "'plugin-run-[0-9]*'",
                           {}, [](const sqlite::Statement& st) { return st.optional_integer(0); }));
  // MAX over no matching rows still yields one row holding NULL, which value_or turns into 0.
  const int64_t highest = rows.empty() ? 0 : rows.front().value_or(0);
  // One past the largest int64_t could not be read back by this query as the highest number, so
  // the call fails instead.
  if (highest == std::numeric_limits<int64_t>::max()) return Error("plugin run numbers are exhausted");
  // The clamp keeps the cast to unsigned defined for any negative value. Highest 12 answers 13; no
  // runs answers 1.
  return static_cast<uint64_t>(std::max<int64_t>(highest, 0)) + 1;
}

Status insert_plugin_run(const StateDb& db, const PluginRun& run) {
  const std::string path = TP_TRY(path_text(run.source_path));
  auto conn = TP_TRY(open_connection(db));
  // A plain INSERT, so an id already stored fails on the primary key instead of replacing the run.
  TP_TRY(write(conn,
               "INSERT INTO plugin_runs (id, plugin_id, source_path, started_at, finished_at, status, error_code, "
               "error_message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
               {{1, run.id},
                {2, run.plugin_id},
                {3, path},
                {4, run.started_at},
                {5, run.finished_at},
                {6, file_status_text(run.status)},
                {7, run.error_code},
                {8, run.error_message}}));
  return {};
}

Status finish_plugin_run(const StateDb& db, const RunOutcome& outcome) {
  // finished_at is the time of this call; RunOutcome carries no time.
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  // An unknown run id matches no row and still answers success.
  TP_TRY(write(conn,
               "UPDATE plugin_runs SET finished_at = ?2, status = ?3, error_code = ?4, error_message = ?5 WHERE "
               "id = ?1",
               {{1, outcome.run_id}, {2, now}, {3, file_status_text(outcome.status)}, {4, outcome.error_code},
                {5, outcome.error_message}}));
  return {};
}

Status finish_interrupted_plugin_runs(const StateDb& db) {
  auto conn = TP_TRY(open_connection(db));
  // Most starts find nothing to finish. A read never waits for a writer (WAL),
  // while the update would wait out the busy timeout behind another
  // connection's write even when it changes nothing.
  const auto interrupted = TP_TRY(
      query(conn, "SELECT id FROM plugin_runs WHERE status = 'processing' LIMIT 1", {}, read_text));
  // No run is left processing: return without taking the write lock.
  if (interrupted.empty()) return {};
  // The update matches on status, not on the id read above, so every processing row is finished,
  // not only the one LIMIT 1 found.
  TP_TRY(write(conn,
               "UPDATE plugin_runs SET finished_at = ?1, status = 'failed', error_code = 'plugin_failed', "
               "error_message = ?2 WHERE status = 'processing'",
               {{1, now_rfc3339()}, {2, std::string(kInterruptedRunMessage)}}));
  return {};
}

// ---- plugin preferences ----

Status set_plugin_enabled_preference(const StateDb& db, const std::string& plugin_id, bool enabled) {
  auto conn = TP_TRY(open_connection(db));
  // active_version is NOT NULL, so a new row takes the stored version or "" from the COALESCE; on
  // conflict only enabled changes, and the subselect's value is dropped.
  TP_TRY(write(conn,
               "INSERT INTO plugin_preferences (plugin_id, active_version, enabled) VALUES (?1, COALESCE((SELECT "
               "active_version FROM plugin_preferences WHERE plugin_id = ?1), ''), ?2) ON CONFLICT(plugin_id) DO "
               "UPDATE SET enabled = excluded.enabled",
               {{1, plugin_id}, {2, int64_t{enabled ? 1 : 0}}}));
  return {};
}

Result<std::vector<std::string>> disabled_plugin_ids(const StateDb& db) {
  auto conn = TP_TRY(open_connection(db));
  return query(conn, "SELECT plugin_id FROM plugin_preferences WHERE enabled = 0", {}, read_text);
}

Result<std::map<std::string, std::string>> plugin_active_versions(const StateDb& db) {
  auto conn = TP_TRY(open_connection(db));
  auto rows = TP_TRY(query(conn, "SELECT plugin_id, active_version FROM plugin_preferences", {},
                           [](const sqlite::Statement& st) -> Result<std::pair<std::string, std::string>> {
                             // A failing read of either column fails the whole query.
                             return std::pair(TP_TRY(st.text(0)), TP_TRY(st.text(1)));
                           }));
  // plugin_id is the primary key, so no pair is lost when the map is built.
  return std::map<std::string, std::string>(rows.begin(), rows.end());
}

Status set_plugin_active_version(const StateDb& db, const ActiveVersion& active) {
  auto conn = TP_TRY(open_connection(db));
  // A new row is created enabled; on conflict only active_version changes.
  TP_TRY(write(conn,
               "INSERT INTO plugin_preferences (plugin_id, active_version, enabled) VALUES (?1, ?2, 1) ON "
               "CONFLICT(plugin_id) DO UPDATE SET active_version = excluded.active_version",
               {{1, active.plugin_id}, {2, active.version}}));
  return {};
}

Status delete_plugin_preference(const StateDb& db, const std::string& plugin_id) {
  auto conn = TP_TRY(open_connection(db));
  TP_TRY(write(conn, "DELETE FROM plugin_preferences WHERE plugin_id = ?1", {{1, plugin_id}}));
  return {};
}

// ---- issue preferences ----

Status set_issue_type_auto_ignore(const StateDb& db, const IssueKind& issue, bool on) {
  auto conn = TP_TRY(open_connection(db));
  // On: an existing row with auto_ignore 0 is set back to 1 as well. Off: a delete, which succeeds
  // when nothing is stored.
  const char* sql = on ? "INSERT INTO plugin_issue_preferences (plugin_id, error_code, auto_ignore) VALUES (?1, "
                         "?2, 1) ON CONFLICT(plugin_id, error_code) DO UPDATE SET auto_ignore = 1"
                       : "DELETE FROM plugin_issue_preferences WHERE plugin_id = ?1 AND error_code = ?2";
  // Both texts bind the same two parameters, plugin id as ?1 and kind as ?2.
  TP_TRY(write(conn, sql, {{1, issue.plugin_id}, {2, issue.kind}}));
  return {};
}

Result<std::vector<AutoIgnoredIssueType>> list_auto_ignored_issue_types(const StateDb& db) {
  auto conn = TP_TRY(open_connection(db));
  // Only rows with auto_ignore = 1 are listed; a row stored with 0 by other means stays out.
  return query(conn,
               "SELECT plugin_id, error_code FROM plugin_issue_preferences WHERE auto_ignore = 1 ORDER BY "
               "plugin_id ASC, error_code ASC",
               {}, [](const sqlite::Statement& st) -> Result<AutoIgnoredIssueType> {
                 return AutoIgnoredIssueType{TP_TRY(st.text(0)), TP_TRY(st.text(1))};
               });
}

// ---- deleting state ----

Status delete_plugin_rows(const StateDb& db, const std::string& plugin_id) {
  // indexed_files goes first; should a later delete fail, the deletes before it stay applied.
  return write_each(db,
                    {"DELETE FROM indexed_files WHERE plugin_id = ?1", "DELETE FROM plugin_runs WHERE plugin_id = ?1",
                     "DELETE FROM plugin_issue_preferences WHERE plugin_id = ?1"},
                    &plugin_id);
}

Status clear_state_db(const StateDb& db) {
  // No text binds a parameter, hence nullptr; plugin_preferences is left out, so enabled flags and
  // active versions survive.
  return write_each(db,
                    {"DELETE FROM indexed_files", "DELETE FROM plugin_runs", "DELETE FROM plugin_issue_preferences",
                     "DELETE FROM scan_roots"},
                    nullptr);
}

}  // namespace tp
