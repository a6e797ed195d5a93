// The state database: where the file lives, how it is created or brought up to
// date, and how every statement reaches it.
//
// `StateDb` holds two paths and nothing else: no connection, no lock. It is set
// once by `open_state_db` and never changes, so any thread may pass it to any
// statement at any time. Every statement function opens its own short-lived
// connection (`open_connection`), runs its SQL and closes it; SQLite in WAL mode
// is the only coordination between threads: readers proceed while one writer
// writes, and a waiting writer gives up after `kStateDbBusyTimeout` with
// "database is locked".
//
// Invariants:
//   1. `sqlite_path` names a file whose schema batch has run at least once and
//      that holds every table and column this version's statements use.
//   2. `index_root` is the first index root given to `open_state_db`; the cache
//      paths stored in rows are computed from it.
//   3. Paths are stored as their text, and only paths whose text is valid UTF-8
//      are stored at all: a path that is not is refused, never made lossy, so no
//      two files ever share a row key.
#pragma once

#include "common/error.hpp"
#include "plugins/state_db/sqlite.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tp {

inline constexpr const char* kStateDbFileName = "trawlpelican.sqlite";
// How long a statement waits for another connection's lock before it fails with
// "database is locked".
inline constexpr std::chrono::milliseconds kStateDbBusyTimeout{5000};

struct StateDb {
  std::filesystem::path sqlite_path;
  std::filesystem::path index_root;
};

// Creates or migrates the database that belongs to `index_roots` and returns its
// handle. The file lies beside the first root (in the folder that holds it), so
// the database always goes with the index it describes; for the data folder's
// own roots that is exactly `state_db_path()` (platform/data_dirs.hpp). A file
// with a table that lacks a column this version uses (a newer version changed
// its schema) fails, before anything is written to it, with "failed opening
// plugin sqlite database {path}" over "the state database is from a newer
// version of Trawlpelican".
Result<StateDb> open_state_db(const std::vector<std::filesystem::path>& index_roots);

// A new connection to the database: read-write-create, URI names, no mutex of
// its own, a busy timeout of `kStateDbBusyTimeout`. A file that cannot be opened
// or is not a database fails here with "failed opening plugin sqlite database
// {path}".
Result<sqlite::Connection> open_connection(const StateDb& db);

// One idle connection held for as long as the program uses the database. When
// the last connection to a WAL database closes, SQLite checkpoints the log,
// syncs and deletes it (and its shared-memory file), and the next connection
// builds them again: with one connection per statement and nothing else open,
// every statement would pay that. Holding this one open keeps every statement's
// own connection from being the last. It runs nothing and takes no lock.
class StateDbKeepAlive {
 public:
  static Result<StateDbKeepAlive> open(const StateDb& db);

 private:
  explicit StateDbKeepAlive(sqlite::Connection conn) : conn_(std::move(conn)) {}
  sqlite::Connection conn_;
};

// The text a path is stored as; an error for a path that is not valid UTF-8.
Result<std::string> path_text(const std::filesystem::path& path);

}  // namespace tp
