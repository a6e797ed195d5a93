// The schema of the state database: the nine SQL texts run as one batch on
// every opening, and the one ALTER TABLE that brings older files up to date.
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

inline constexpr const char* kIndexPluginStatus =
    "CREATE INDEX IF NOT EXISTS idx_indexed_files_plugin_status ON indexed_files(plugin_id, status);";

inline constexpr const char* kIndexRootPath =
    "CREATE INDEX IF NOT EXISTS idx_indexed_files_root_path ON indexed_files(source_path);";

inline constexpr const char* kIndexRunsPlugin =
    "CREATE INDEX IF NOT EXISTS idx_plugin_runs_plugin ON plugin_runs(plugin_id, started_at);";

// The batch, in the order it runs.
inline constexpr std::array<const char*, 9> kBatch = {
    kJournalMode,          kCreateIndexedFiles, kCreateScanRoots,
    kCreatePluginRuns,     kCreatePluginPreferences, kCreatePluginIssuePreferences,
    kIndexPluginStatus,    kIndexRootPath,      kIndexRunsPlugin,
};

// Adds `enabled` to files made before it existed; on every other file it fails
// with "duplicate column name: enabled", the one failure the opening ignores.
inline constexpr const char* kAddEnabledColumn =
    "ALTER TABLE plugin_preferences ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1";

}  // namespace tp::schema
