// The writes that record what is known of a source file together with the
// paths of its outputs under the database's index root: ready, queued, a queued
// refresh of an existing row, many files queued at once, and the refresh of an
// ignored row.
#include "plugins/state_db/indexed_files.hpp"

#include "common/paths.hpp"
#include "common/time.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/state_db/statement.hpp"

#include <optional>

namespace tp {
namespace fs = std::filesystem;
using state_db_detail::write;

namespace {

struct OutputPaths {
  std::string text;
  std::string meta;
};

// Where the source's outputs go under the database's index root.
Result<OutputPaths> output_paths(const StateDb& db, const fs::path& source) {
  auto text = cache::text_output_path(db.index_root, source);
  auto meta = cache::meta_output_path(db.index_root, source);
  if (!text || !meta) return err("no cache output path for {}", path_display(source));
  return OutputPaths{TP_TRY(path_text(*text)), TP_TRY(path_text(*meta))};
}

// The ready, queued and entry writes bind the same ten parameters; their SQL
// (prepared in `st`, which may have run before) decides what an existing row
// keeps (indexed_at, or the error columns). Answers the number of rows changed.
Result<int64_t> write_indexed_file(sqlite::Connection& conn, sqlite::Statement& st, const StateDb& db,
                                   const FileFacts& file, FileStatus status, const std::string& now) {
  const std::string path = TP_TRY(path_text(file.source_path));
  const OutputPaths out = TP_TRY(output_paths(db, file.source_path));
  st.reset();
  TP_TRY(st.bind({{1, path}, {2, file.plugin_id}, {3, file.source_size}, {4, file.source_mtime}, {5, out.text},
                  {6, out.meta}, {7, file_status_text(status)}, {8, file.attempts}, {9, file.plugin_version},
                  {10, now}}));
  TP_TRY(st.run());
  return conn.changes();
}

// One of those writes on a connection of its own.
Status upsert_indexed_file(const StateDb& db, const char* sql, const FileFacts& file, FileStatus status) {
  auto conn = TP_TRY(open_connection(db));
  auto st = TP_TRY(conn.prepare(sql));
  TP_TRY(write_indexed_file(conn, st, db, file, status, now_rfc3339()));
  return {};
}

constexpr const char* kUpsertQueued =
    "INSERT INTO indexed_files ( source_path, plugin_id, source_size, source_mtime, cache_text_path, "
    "cache_meta_path, status, error_code, error_message, error_hint, attempts, retry_after, plugin_version, "
    "indexed_at, checked_at, updated_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL, NULL, ?8, NULL, ?9, "
    "NULL, ?10, ?10) ON CONFLICT(source_path, plugin_id) DO UPDATE SET source_size = excluded.source_size, "
    "source_mtime = excluded.source_mtime, cache_text_path = excluded.cache_text_path, cache_meta_path = "
    "excluded.cache_meta_path, status = excluded.status, error_code = NULL, error_message = NULL, error_hint = "
    "NULL, attempts = excluded.attempts, retry_after = NULL, plugin_version = excluded.plugin_version, "
    "checked_at = excluded.checked_at, updated_at = excluded.updated_at";

constexpr const char* kUpdateEntry =
    "UPDATE indexed_files SET source_size = ?3, source_mtime = ?4, cache_text_path = ?5, cache_meta_path = ?6, "
    "status = ?7, attempts = ?8, retry_after = NULL, plugin_version = ?9, checked_at = ?10, updated_at = ?10 "
    "WHERE source_path = ?1 AND plugin_id = ?2";

// Runs `body` on `conn` inside one write transaction: committed when it
// succeeds, rolled back when it fails.
template <typename Body>
Status in_transaction(sqlite::Connection& conn, Body body) {
  TP_TRY(conn.exec("BEGIN IMMEDIATE;"));
  if (Status done = body(); !done) {
    (void)conn.exec("ROLLBACK;");
    return done;
  }
  if (Status committed = conn.exec("COMMIT;"); !committed) {
    (void)conn.exec("ROLLBACK;");
    return committed;
  }
  return {};
}

}  // namespace

Status upsert_indexed_file_ready(const StateDb& db, const FileFacts& file) {
  return upsert_indexed_file(
      db,
      "INSERT INTO indexed_files ( source_path, plugin_id, source_size, source_mtime, cache_text_path, "
      "cache_meta_path, status, error_code, error_message, error_hint, attempts, retry_after, plugin_version, "
      "indexed_at, checked_at, updated_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL, NULL, ?8, NULL, ?9, "
      "?10, ?10, ?10) ON CONFLICT(source_path, plugin_id) DO UPDATE SET source_size = excluded.source_size, "
      "source_mtime = excluded.source_mtime, cache_text_path = excluded.cache_text_path, cache_meta_path = "
      "excluded.cache_meta_path, status = excluded.status, error_code = NULL, error_message = NULL, error_hint = "
      "NULL, attempts = excluded.attempts, retry_after = NULL, plugin_version = excluded.plugin_version, "
      "indexed_at = excluded.indexed_at, checked_at = excluded.checked_at, updated_at = excluded.updated_at",
      file, FileStatus::Ready);
}

Status upsert_indexed_file_queued(const StateDb& db, const FileFacts& file, FileStatus status) {
  return upsert_indexed_file(db, kUpsertQueued, file, status);
}

Status update_indexed_file_entry(const StateDb& db, const FileFacts& file) {
  return upsert_indexed_file(db, kUpdateEntry, file, FileStatus::Queued);
}

Status record_queued_files(const StateDb& db, std::span<const FileFacts> files) {
  if (files.empty()) return {};
  auto conn = TP_TRY(open_connection(db));
  auto update = TP_TRY(conn.prepare(kUpdateEntry));
  std::optional<sqlite::Statement> insert;  // prepared when a file first has no row
  const std::string now = now_rfc3339();
  return in_transaction(conn, [&]() -> Status {
    for (const FileFacts& file : files) {
      if (TP_TRY(write_indexed_file(conn, update, db, file, FileStatus::Queued, now)) > 0) continue;
      if (!insert) insert.emplace(TP_TRY(conn.prepare(kUpsertQueued)));
      TP_TRY(write_indexed_file(conn, *insert, db, file, FileStatus::Queued, now));
    }
    return {};
  });
}

Status refresh_indexed_file_if_status(const StateDb& db, const IgnoredFileRefresh& file) {
  const std::string path = TP_TRY(path_text(file.source_path));
  const OutputPaths out = TP_TRY(output_paths(db, file.source_path));
  const std::string now = now_rfc3339();
  auto conn = TP_TRY(open_connection(db));
  TP_TRY(write(conn,
               "UPDATE indexed_files SET source_size = ?3, source_mtime = ?4, cache_text_path = ?5, "
               "cache_meta_path = ?6, plugin_version = ?7, checked_at = ?8 WHERE source_path = ?1 AND "
               "plugin_id = ?2 AND status = ?9",
               {{1, path},
                {2, file.plugin_id},
                {3, file.source_size},
                {4, file.source_mtime},
                {5, out.text},
                {6, out.meta},
                {7, file.plugin_version},
                {8, now},
                {9, file_status_text(FileStatus::Ignored)}}));
  return {};
}

}  // namespace tp
