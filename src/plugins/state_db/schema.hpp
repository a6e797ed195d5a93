// The schema of the state database: the eleven SQL texts run as one batch on
// every opening, the counts table with its triggers (created and filled only
// where they are missing or empty), and the one ALTER TABLE that brings older
// files up to date. On an up-to-date file none of them writes, so an opening
// never waits for another connection's write lock.
//
// There is no stored schema version: the IF NOT EXISTS clauses and the ALTER
// TABLE are the whole migration. WAL is a property of the file, so the PRAGMA
// only needs to succeed once; every later connection works in WAL mode.
// The texts are kept one per line, exactly as they run, so tests can build
// fixtures from them.
#pragma once

#include <array>

namespace tp::schema {

inline constexpr const char* kJournalMode = "PRAGMA journal_mode = WAL;";

inline constexpr const char* kCreateIndexedFiles =
    "CREATE TABLE IF NOT EXISTS indexed_files ( source_path TEXT NOT NULL, plugin_id TEXT NOT NULL, "
    "source_size INTEGER NOT NULL, source_mtime TEXT NOT NULL, cache_text_path TEXT, cache_meta_path TEXT, "
    "status TEXT NOT NULL, error_code TEXT, error_message TEXT, error_hint TEXT, "
    "attempts INTEGER NOT NULL DEFAULT 0, retry_after TEXT, plugin_version TEXT NOT NULL, indexed_at TEXT, "
    "checked_at TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY (source_path, plugin_id) );";

inline constexpr const char* kCreateScanRoots =
    "CREATE TABLE IF NOT EXISTS scan_roots ( root_path TEXT PRIMARY KEY, last_scan_started_at TEXT, "
    "last_scan_completed_at TEXT, last_seen_file_count INTEGER DEFAULT 0 );";

inline constexpr const char* kCreatePluginRuns =
    "CREATE TABLE IF NOT EXISTS plugin_runs ( id TEXT PRIMARY KEY, plugin_id TEXT NOT NULL, "
    "source_path TEXT NOT NULL, started_at TEXT NOT NULL, finished_at TEXT, status TEXT NOT NULL, "
    "error_code TEXT, error_message TEXT );";

inline constexpr const char* kCreatePluginPreferences =
    "CREATE TABLE IF NOT EXISTS plugin_preferences ( plugin_id TEXT PRIMARY KEY, "
    "active_version TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1 );";

inline constexpr const char* kCreatePluginIssuePreferences =
    "CREATE TABLE IF NOT EXISTS plugin_issue_preferences ( plugin_id TEXT NOT NULL, error_code TEXT NOT NULL, "
    "auto_ignore INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (plugin_id, error_code) );";

// The issue counts by kind (error_code) and the bulk changes of one kind read
// this index alone, never the table.
inline constexpr const char* kIndexPluginCounts =
    "CREATE INDEX IF NOT EXISTS idx_indexed_files_plugin_counts ON indexed_files(plugin_id, status, error_code, "
    "attempts);";

// The issue rows only, in the order the issue list pages through them, with the
// two filter columns: a page of issues reads its rows and no others. The issue
// statements repeat this WHERE term word for word, which is what lets SQLite use
// a partial index.
inline constexpr const char* kIndexPluginIssues =
    "CREATE INDEX IF NOT EXISTS idx_indexed_files_plugin_issues ON indexed_files(plugin_id, updated_at, "
    "source_path, status, error_code) WHERE status IN ('failed', 'missing', 'skipped', 'ignored');";

// Files made before the counts index carry its narrower predecessor.
inline constexpr const char* kDropPluginStatusIndex = "DROP INDEX IF EXISTS idx_indexed_files_plugin_status;";

// The number of `indexed_files` rows per plugin, status and blocked flag
// (attempts >= 4), kept by triggers in the same transaction as every change of a
// row, so the summary the page polls every half second reads a handful of rows
// instead of counting every file. A file made before the table existed is
// counted once, when the table is created (the fill runs only while the table is
// empty, and it is empty exactly when `indexed_files` was empty before the
// triggers existed: every later row is counted by them). The triggers add a
// missing count row with a plain INSERT guarded by NOT EXISTS: a conflict clause
// inside a trigger would give way to the upsert clause of the statement that
// fired it.
inline constexpr const char* kCreatePluginStatusCounts =
    "BEGIN IMMEDIATE; "
    "CREATE TABLE IF NOT EXISTS plugin_status_counts ( plugin_id TEXT NOT NULL, status TEXT NOT NULL, "
    "blocked INTEGER NOT NULL, row_count INTEGER NOT NULL, PRIMARY KEY (plugin_id, status, blocked) ); "
    "CREATE TRIGGER IF NOT EXISTS indexed_files_counted_insert AFTER INSERT ON indexed_files BEGIN "
    "INSERT INTO plugin_status_counts SELECT NEW.plugin_id, NEW.status, NEW.attempts >= 4, 0 WHERE NOT EXISTS "
    "(SELECT 1 FROM plugin_status_counts WHERE plugin_id = NEW.plugin_id AND status = NEW.status AND "
    "blocked = (NEW.attempts >= 4)); "
    "UPDATE plugin_status_counts SET row_count = row_count + 1 WHERE plugin_id = NEW.plugin_id AND "
    "status = NEW.status AND blocked = (NEW.attempts >= 4); END; "
    "CREATE TRIGGER IF NOT EXISTS indexed_files_counted_delete AFTER DELETE ON indexed_files BEGIN "
    "UPDATE plugin_status_counts SET row_count = row_count - 1 WHERE plugin_id = OLD.plugin_id AND "
    "status = OLD.status AND blocked = (OLD.attempts >= 4); END; "
    "CREATE TRIGGER IF NOT EXISTS indexed_files_counted_update AFTER UPDATE OF plugin_id, status, attempts ON "
    "indexed_files WHEN OLD.plugin_id IS NOT NEW.plugin_id OR OLD.status IS NOT NEW.status OR "
    "(OLD.attempts >= 4) IS NOT (NEW.attempts >= 4) BEGIN "
    "UPDATE plugin_status_counts SET row_count = row_count - 1 WHERE plugin_id = OLD.plugin_id AND "
    "status = OLD.status AND blocked = (OLD.attempts >= 4); "
    "INSERT INTO plugin_status_counts SELECT NEW.plugin_id, NEW.status, NEW.attempts >= 4, 0 WHERE NOT EXISTS "
    "(SELECT 1 FROM plugin_status_counts WHERE plugin_id = NEW.plugin_id AND status = NEW.status AND "
    "blocked = (NEW.attempts >= 4)); "
    "UPDATE plugin_status_counts SET row_count = row_count + 1 WHERE plugin_id = NEW.plugin_id AND "
    "status = NEW.status AND blocked = (NEW.attempts >= 4); END; "
    "INSERT INTO plugin_status_counts SELECT plugin_id, status, attempts >= 4, COUNT(*) FROM indexed_files "
    "WHERE NOT EXISTS (SELECT 1 FROM plugin_status_counts) GROUP BY 1, 2, 3; "
    "COMMIT;";

inline constexpr const char* kIndexRootPath =
    "CREATE INDEX IF NOT EXISTS idx_indexed_files_root_path ON indexed_files(source_path);";

inline constexpr const char* kIndexRunsPlugin =
    "CREATE INDEX IF NOT EXISTS idx_plugin_runs_plugin ON plugin_runs(plugin_id, started_at);";

// The batch, in the order it runs.
inline constexpr std::array<const char*, 11> kBatch = {
    kJournalMode,       kCreateIndexedFiles,      kCreateScanRoots,       kCreatePluginRuns,
    kCreatePluginPreferences, kCreatePluginIssuePreferences, kIndexPluginCounts, kIndexPluginIssues,
    kDropPluginStatusIndex,   kIndexRootPath,           kIndexRunsPlugin,
};

// How many of the counts table and its three triggers the file holds: all four
// are there exactly when this answers 4. Read-only, like the fill check below.
inline constexpr const char* kCountCountsObjects =
    "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'plugin_status_counts') OR "
    "(type = 'trigger' AND name IN ('indexed_files_counted_insert', 'indexed_files_counted_delete', "
    "'indexed_files_counted_update'));";

// 1 when the counts table still has to be filled: it is empty while files have
// rows (rows only go from it through a fresh fill, never by the triggers).
inline constexpr const char* kCountsNeedFilling =
    "SELECT NOT EXISTS (SELECT 1 FROM plugin_status_counts) AND EXISTS (SELECT 1 FROM indexed_files);";

// Adds `enabled` to files made before it existed; on every other file it fails
// with "duplicate column name: enabled", the one failure the opening ignores.
// Its table and column by name, which the check for a newer file lets be missing.
inline constexpr const char* kAddEnabledColumn =
    "ALTER TABLE plugin_preferences ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1";
inline constexpr const char* kAddedColumnTable = "plugin_preferences";
inline constexpr const char* kAddedColumn = "enabled";

}  // namespace tp::schema
