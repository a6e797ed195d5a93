// Opening the state database: the file's place beside the index root, its
// private folder, the schema batch and the one migration, the refusal of a file
// a newer version changed, and the connection every statement opens.
#include "plugins/state_db/state_db.hpp"
#include "plugins/context_messages.hpp"

#include "common/paths.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/state_db/schema.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tp {
namespace fs = std::filesystem;
namespace {

// The folder that holds `root`, where the database file goes; none for a root
// without one ("/", or a bare relative name).
std::optional<fs::path> folder_holding(fs::path root) {
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();  // "a/b/" -> "a/b"
  if (!root.has_relative_path()) return std::nullopt;
  fs::path parent = root.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The one integer a query answers.
Result<int64_t> read_count(sqlite::Connection& conn, const char* sql) {
  auto st = TP_TRY(conn.prepare(sql));
  if (!TP_TRY(st.step())) return Error("no row");
  return st.integer(0);
}

// Whether the counts table and its triggers are all there and the table is
// filled. Only reads: an up-to-date file is opened without the write lock, so
// another connection holding it cannot stop start-up.
Result<bool> counts_up_to_date(sqlite::Connection& conn) {
  if (TP_TRY(read_count(conn, schema::kCountCountsObjects)) != 4) return false;
  return TP_TRY(read_count(conn, schema::kCountsNeedFilling)) == 0;
}

// The columns of `table` as the connection's file has them, in their order;
// none when the file has no table of that name (a view of it is none either).
Result<std::vector<std::string>> column_names(sqlite::Connection& conn, const std::string& table) {
  auto st = TP_TRY(conn.prepare("SELECT name FROM pragma_table_info(?1) WHERE EXISTS "
                                "(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)"));
  TP_TRY(st.bind({{1, table}}));
  std::vector<std::string> names;
  while (TP_TRY(st.step())) names.push_back(TP_TRY(st.text(0)));
  return names;
}

// Whether every table of this version's schema that the file has holds every
// column this version's statements use, as the schema texts make them in an
// empty database; the one column the set-up adds to older files
// (`schema::kAddedColumn`) may be missing. A file whose schema a newer version
// changed still opens, and this version's own set-up (an index or trigger on a
// column it dropped) or later statements would fail with SQLite's words ("no
// such column: ..."); the opening fails first instead, saying why. Only reads
// the file, and runs before the set-up writes anything; tables the file lacks
// the set-up makes whole, so afterwards it holds every table and column.
Status check_columns(sqlite::Connection& conn) {
  auto fresh =
      TP_TRY(sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kStateDbBusyTimeout));
  for (const char* sql : schema::kBatch) TP_TRY(fresh.exec(sql));
  TP_TRY(fresh.exec(schema::kCreatePluginStatusCounts));
  auto tables = TP_TRY(fresh.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
  while (TP_TRY(tables.step())) {
    const std::string table = TP_TRY(tables.text(0));
    const std::vector<std::string> present = TP_TRY(column_names(conn, table));
    if (present.empty()) continue;  // no such table yet: the set-up makes it whole
    for (const std::string& column : TP_TRY(column_names(fresh, table))) {
      if (table == schema::kAddedColumnTable && column == schema::kAddedColumn) continue;
      if (std::find(present.begin(), present.end(), column) == present.end())
        return err("table {} has no column {}", table, column)
            .context("the state database is from a newer version of Trawlpelican");
    }
  }
  return {};
}

}  // namespace

Result<std::string> path_text(const fs::path& path) {
  if (!path_is_utf8(path)) return err("path is not valid UTF-8: {}", path_display(path));
  return path.native();
}

Result<sqlite::Connection> open_connection(const StateDb& db) {
  const std::string failed = msg::opening_sqlite_database(db.sqlite_path);
  auto conn = sqlite::Connection::open(db.sqlite_path.native(),
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                           SQLITE_OPEN_NOMUTEX,
                                       kStateDbBusyTimeout);
  if (!conn) return std::move(conn).error().context(failed);
  // SQLite opens lazily: a file that is not a database (or cannot be read)
  // only shows it at the first read, so read the header here.
  if (auto probe = conn->exec("PRAGMA schema_version;"); !probe) return std::move(probe).error().context(failed);
  return conn;
}

Result<StateDbKeepAlive> StateDbKeepAlive::open(const StateDb& db) {
  return StateDbKeepAlive(TP_TRY(open_connection(db)));
}

Result<StateDb> open_state_db(const std::vector<fs::path>& index_roots) {
  if (index_roots.empty()) return Error("no plugin index root configured");
  StateDb db;
  db.index_root = index_roots.front();
  const auto folder = folder_holding(db.index_root);
  db.sqlite_path = folder ? *folder / kStateDbFileName : db.index_root / kStateDbFileName;

  if (const fs::path dir = db.sqlite_path.parent_path(); !dir.empty()) {
    // 0700: the database and the cache beside it hold text from the user's documents.
    if (auto made = create_private_dirs(dir); !made)
      return std::move(made).error().context(msg::creating_sqlite_directory(dir));
  }

  auto conn = TP_TRY(open_connection(db));
  if (auto usable = check_columns(conn); !usable)
    return std::move(usable).error().context(msg::opening_sqlite_database(db.sqlite_path));
  for (const char* sql : schema::kBatch) TP_TRY(conn.exec(sql));
  if (!TP_TRY(counts_up_to_date(conn))) TP_TRY(conn.exec(schema::kCreatePluginStatusCounts));

  // Only "the column is already there" is expected here. Any other failure
  // (a lock held past the timeout, a full disk) would leave a file on which
  // every later statement that reads `enabled` fails, so it fails the opening.
  if (auto added = conn.exec(schema::kAddEnabledColumn); !added) {
    if (!starts_with(added.error().message(), "duplicate column name")) return std::move(added).error();
  }
  return db;
}

}  // namespace tp
