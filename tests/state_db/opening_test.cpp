// Creating, migrating and opening the state database: the schema and WAL, an
// old file gaining `enabled`, files that are not databases, typed reads, and
// several writers at once, including another process holding the lock.
#include "plugins/state_db/plugin_state.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "state_db_fixture.hpp"
#include "support/held_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace tp::testing {
namespace {

using Opening = StateDbTest;

// Runs a shell command through popen and returns all it wrote to standard output; standard error
// is not captured and the exit status from pclose is ignored, so an unopened pipe and a silent
// command both give an empty string, and callers check the text itself.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The fixture's index root is tmp_/Trawlpelican/index, and the database file lands one folder up,
// beside index rather than inside it.
TEST_F(Opening, FreshFileHasItsTablesIndexesCountingTriggersAndWal) {
  EXPECT_EQ(db_.sqlite_path, tmp_ / "Trawlpelican" / "trawlpelican.sqlite");
  EXPECT_EQ(db_.index_root, index_root_);
  // The sqlite_autoindex entries that SQLite makes for key constraints are left out, so the list
  // holds only objects the schema creates by name, sorted by name.
  EXPECT_EQ(rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY name"),
            (std::vector<std::string>{"index|idx_indexed_files_plugin_counts", "index|idx_indexed_files_plugin_issues",
                                      "index|idx_indexed_files_root_path",
                                      "index|idx_plugin_runs_plugin", "table|indexed_files",
                                      "trigger|indexed_files_counted_delete", "trigger|indexed_files_counted_insert",
                                      "trigger|indexed_files_counted_update", "table|plugin_issue_preferences",
                                      "table|plugin_preferences", "table|plugin_runs", "table|plugin_status_counts",
                                      "table|scan_roots"}));
  // WAL mode is kept in the file itself, so the fixture's separate connection sees the mode that
  // opening set.
  EXPECT_EQ(row("PRAGMA journal_mode"), "wal");
  // Only the permission bits are compared, with the file-type bits masked off: 0700 means the
  // owner alone may read, write and enter the data folder.
  struct stat st {};
  ASSERT_EQ(::stat((tmp_ / "Trawlpelican").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A second open of a populated file must alter neither the schema nor the rows already stored.
TEST_F(Opening, ReopeningChangesNothing) {
  exec("INSERT INTO plugin_preferences (plugin_id, active_version, enabled) VALUES ('p', '1.0', 0)");
  ASSERT_TRUE(insert_scan_root(db_, "/data").ok());
  // Capturing every object's CREATE text makes any table altered or recreated on reopen show up as
  // a difference.
  const auto schema = rows("SELECT sql FROM sqlite_master ORDER BY name");
  auto again = open_state_db({index_root_});
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(rows("SELECT sql FROM sqlite_master ORDER BY name"), schema);
  // The stored enabled value of 0 must survive reopening rather than revert to enabled, the value
  // that migrated rows get.
  EXPECT_EQ(rows("SELECT * FROM plugin_preferences"), std::vector<std::string>{"p|1.0|0"});
  EXPECT_EQ(rows("SELECT root_path FROM scan_roots"), std::vector<std::string>{"/data"});
}

// A file made by hand whose plugin_preferences lacks enabled must gain the column when opened, and
// its existing rows must read as enabled.
TEST_F(Opening, OldPreferencesTableGainsEnabledAndEveryPluginReadsEnabled) {
  const fs::path old_root = tmp_ / "old" / "index";
  fs::create_directories(old_root.parent_path());
  {
    // Raw SQLite writes the old layout without the program's schema, in the folder one level above
    // old_root where open_state_db looks.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((old_root.parent_path() / "trawlpelican.sqlite").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE plugin_preferences ( plugin_id TEXT PRIMARY KEY, active_version TEXT NOT "
                           "NULL );"
                           "INSERT INTO plugin_preferences VALUES ('pdf', '2.0'), ('docx', '');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before open_state_db runs, so no other connection holds the file.
    sqlite3_close(raw);
  }
  auto old = open_state_db({old_root});
  ASSERT_TRUE(old.ok()) << old.error().full();
  auto disabled = disabled_plugin_ids(*old);
  ASSERT_TRUE(disabled.ok()) << disabled.error().full();
  // Both old rows, pdf and docx, come out enabled, so the disabled list is empty.
  EXPECT_TRUE(disabled->empty());
  auto versions = plugin_active_versions(*old);
  ASSERT_TRUE(versions.ok()) << versions.error().full();
  // The empty version stored for docx reads back as an empty string, not as a missing entry.
  EXPECT_EQ(*versions, (std::map<std::string, std::string>{{"docx", ""}, {"pdf", "2.0"}}));
  // Changing the flag on a migrated row works just as it does on a row the new schema created.
  ASSERT_TRUE(set_plugin_enabled_preference(*old, "pdf", false).ok());
  EXPECT_EQ(*disabled_plugin_ids(*old), std::vector<std::string>{"pdf"});
}

// Each way opening can go wrong must name its step in message(), with the underlying cause found
// somewhere in full().
TEST_F(Opening, FailuresNameTheirStep) {
  const fs::path garbage_root = tmp_ / "garbage" / "index";
  fs::create_directories(garbage_root.parent_path());
  {
    // 4096 bytes from a generator with a fixed seed make a file that is not a database, and the
    // same file on every run.
    std::ofstream out(garbage_root.parent_path() / "trawlpelican.sqlite", std::ios::binary);
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(rng()));
  }
  // A plain file, so that no directory can be created beneath it.
  std::ofstream(tmp_ / "plain-file") << "x";
  const fs::path dir_root = tmp_ / "dir" / "index";
  // A directory stands where the database file should be, so SQLite cannot open it as a file.
  fs::create_directories(dir_root.parent_path() / "trawlpelican.sqlite");
  // A view where a table belongs: its ALTER fails for a reason that is not
  // "duplicate column", and that must not be swallowed.
  const fs::path view_root = tmp_ / "view" / "index";
  fs::create_directories(view_root.parent_path());
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((view_root.parent_path() / "trawlpelican.sqlite").c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "CREATE VIEW plugin_preferences AS SELECT 1 AS plugin_id", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }

  // One failing case: the roots passed, the exact message expected, and a text to find in full().
  // An empty cause matches any text, since searching for an empty string finds it at position 0.
  struct Row {
    const char* what;
    std::vector<fs::path> roots;
    std::string message;
    std::string cause;
  };
  const Row cases[] = {
      {"no root", {}, "no plugin index root configured", ""},
      {"folder under a file", {tmp_ / "plain-file" / "x" / "index"},
       "failed creating sqlite directory " + (tmp_ / "plain-file" / "x").native(), "Not a directory"},
      {"not a database", {garbage_root},
       "failed opening plugin sqlite database " + (garbage_root.parent_path() / "trawlpelican.sqlite").native(),
       "file is not a database"},
      {"a folder in the file's place", {dir_root},
       "failed opening plugin sqlite database " + (dir_root.parent_path() / "trawlpelican.sqlite").native(),
       "unable to open database file"},
      {"alter fails otherwise", {view_root}, "Cannot add a column to a view", ""},
  };
  // Each case opens on its own, and every expectation carries the case name so a failure points at
  // its row.
  for (const auto& c : cases) {
    auto opened = open_state_db(c.roots);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error().message(), c.message) << c.what;
    EXPECT_NE(opened.error().full().find(c.cause), std::string::npos) << c.what << ": " << opened.error().full();
  }
}

// The file is overwritten after a good open, so the failure comes from the first statement that
// uses it. The -wal and -shm files go first, leaving only the garbage file for the next connection
// to read.
TEST_F(Opening, AStatementOnAFileThatBecameGarbageFailsAsAnOpening) {
  fs::remove(db_.sqlite_path.native() + "-wal");
  fs::remove(db_.sqlite_path.native() + "-shm");
  std::ofstream(db_.sqlite_path, std::ios::trunc) << std::string(2048, 'z');
  auto roots = scan_root_paths(db_);
  ASSERT_FALSE(roots.ok());
  // The read must report the same message as an open_state_db that meets the same file.
  EXPECT_EQ(roots.error().message(), "failed opening plugin sqlite database " + db_.sqlite_path.native());
}

TEST_F(Opening, ReadsRefuseValuesThatDoNotFitTheirField) {
  // Without a declared type on root_path, SQLite keeps each value in the storage class it was
  // inserted with. The reads then meet NULL, integer, blob, or text that is not valid UTF-8.
  exec("DROP TABLE scan_roots; CREATE TABLE scan_roots ( root_path, last_scan_started_at TEXT, "
       "last_scan_completed_at TEXT, last_seen_file_count INTEGER DEFAULT 0 )");
  struct Row {
    const char* stored;
    std::string message;
  };
  // The number in parentheses is the column's position in the result row.
  const Row cases[] = {
      {"NULL", "column root_path (0) holds NULL where a text is required"},
      {"42", "column root_path (0) holds integer where a text is required"},
      {"X'2F61FF'", "column root_path (0) holds blob where a text is required"},
      {"CAST(X'2F61FF' AS TEXT)", "column root_path (0) holds text where valid UTF-8 text is required"},
  };
  for (const auto& c : cases) {
    // Clearing before each insert leaves exactly one bad row to be read.
    exec("DELETE FROM scan_roots");
    // The value is spliced in as SQL rather than bound, so each literal keeps its storage class.
    exec(std::string("INSERT INTO scan_roots (root_path) VALUES (") + c.stored + ")");
    auto roots = scan_root_paths(db_);
    ASSERT_FALSE(roots.ok()) << c.stored;
    EXPECT_EQ(roots.error().message(), c.message) << c.stored;
  }

  // A text where a number is required fails the whole query, not just that row.
  exec("INSERT INTO indexed_files (source_path, plugin_id, source_size, source_mtime, status, attempts, "
       "plugin_version, checked_at, updated_at) VALUES ('/a', 'p', 1, 't', 'queued', 0, '1', 't', 't'), "
       "('/b', 'p', 1, 't', 'queued', 'many', '1', 't', 't')");
  // '/a' is a sound row and '/b' holds the text 'many' in attempts. A limit of 10 covers both
  // rows, yet the call must fail rather than return '/a' alone.
  auto pending = pending_indexed_files(db_, 10);
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().message(), "column attempts (2) holds text where an integer is required");
}

// Every empty text a sqlite::Value accepts must bind as an empty TEXT, which typeof reports as
// 'text'. A default string_view has a null data pointer, and SQLite binds a null text pointer as
// NULL. Only nullopt may give 'null'.
TEST_F(Opening, EveryEmptyTextBindsAsTextNeverAsNull) {
  auto conn = open_connection(db_);
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  struct Row {
    const char* what;
    sqlite::Value value;
    const char* type;
  };
  const Row cases[] = {
      {"empty view", std::string_view{}, "text"},
      {"empty string", std::string(), "text"},
      {"empty literal", "", "text"},
      {"empty optional text", std::optional<std::string>(""), "text"},
      {"absent", std::nullopt, "null"},
  };
  // A fresh statement for each case, so no binding carries over from the one before.
  for (const auto& c : cases) {
    auto st = conn->prepare("SELECT typeof(?1)");
    ASSERT_TRUE(st.ok()) << st.error().full();
    ASSERT_TRUE(st->bind({{1, c.value}}).ok()) << c.what;
    // A SELECT without FROM yields exactly one row, so the first step must report a row.
    ASSERT_TRUE(*st->step()) << c.what;
    EXPECT_EQ(*st->text(0), c.type) << c.what;
  }
}

TEST_F(Opening, PathsThatAreNotUtf8AreRefusedNotMadeLossy) {
  // The byte after "caf" is not valid UTF-8 on its own, so the path is refused. The message shows
  // a replacement sequence where that byte was, and scan_roots stays empty.
  auto inserted = insert_scan_root(db_, fs::path("/data/caf\xE9"));
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error().message(), "path is not valid UTF-8: /data/caf\xEF\xBF\xBD");
  EXPECT_TRUE(rows("SELECT * FROM scan_roots").empty());
}

// Writers on connections of their own wait for one another: each write succeeds,
// or fails with "database is locked" only once it has waited the whole busy
// timeout (on a loaded machine, seven others' commits can outlast it). Like the
// program, the test holds one idle connection, so that no writer's is the last.
TEST_F(Opening, ConcurrentWritersWaitForOneAnother) {
  // 8 threads each write 25 roots, and each root takes two writes, an insert and then a start
  // mark: 400 writes in all.
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  auto keep_alive = StateDbKeepAlive::open(db_);
  ASSERT_TRUE(keep_alive.ok()) << keep_alive.error().full();
  // A root counts only when both of its writes succeeded. A root inserted but never marked has no
  // start time, so the final query skips it as well.
  std::atomic<int> stored{0};
  std::mutex mu;
  std::vector<std::string> early;  // failures before the busy timeout was waited out
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The thread and loop numbers keep every root distinct, for example "/t3/7" for thread 3
        // at i = 7, so no two writes share a key.
        const std::string root = "/t" + std::to_string(t) + "/" + std::to_string(i);
        // Timing starts before the insert, so a lock wait in either write counts toward the busy
        // timeout.
        const auto began = std::chrono::steady_clock::now();
        Status written = insert_scan_root(db_, root);
        if (written.ok()) written = mark_scan_root_started(db_, root);
        if (written.ok()) {
          ++stored;
        } else if (written.error().message() != "database is locked" ||
                   std::chrono::steady_clock::now() - began < kStateDbBusyTimeout) {
          // Failures are gathered under the mutex and checked on the main thread after the join.
          std::lock_guard lock(mu);
          early.push_back(written.error().full());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // early.front() is evaluated only when the expectation fails, which is only when early is not
  // empty.
  EXPECT_TRUE(early.empty()) << early.size() << " failed early, the first with: " << early.front();
  EXPECT_GT(stored.load(), 0);
  EXPECT_EQ(row("SELECT COUNT(*) FROM scan_roots WHERE last_scan_started_at IS NOT NULL"),
            std::to_string(stored.load()));
}

// The sqlite3 tool holds an open write transaction in another process that has inserted '/cli'.
// The insert started here must wait until finish() commits that transaction.
TEST_F(Opening, AStatementWaitsOutALockHeldByAnotherProcess) {
  HeldLock lock(db_.sqlite_path, tmp_ / "locked");
  ASSERT_TRUE(lock.held()) << "the sqlite3 tool did not take the lock";
  std::atomic<bool> committed{false};
  // Written by the writer thread and read only after join, which orders the two accesses.
  bool committed_when_done = false;
  Status result;
  std::thread writer([&] {
    result = insert_scan_root(db_, "/waited");
    committed_when_done = committed.load();
  });
  // Gives the writer time to reach the lock. An insert that got through before the commit would
  // leave committed_when_done false.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Set before the commit, so a writer that finishes only after the lock is released always sees
  // true.
  committed = true;
  lock.finish("COMMIT;");
  writer.join();
  ASSERT_TRUE(result.ok()) << result.error().full();
  EXPECT_TRUE(committed_when_done);
  // Both the other process's committed row and the waiting insert's row are present.
  EXPECT_EQ(rows("SELECT root_path FROM scan_roots ORDER BY root_path"),
            (std::vector<std::string>{"/cli", "/waited"}));
}

// An up-to-date file is only read while it opens, so another process's write
// lock does not hold it up.
TEST_F(Opening, AnUpToDateFileOpensWhileAnotherProcessHoldsTheWriteLock) {
  // A stored preference, read back after opening, shows that the file was really read while the
  // lock was held.
  exec("INSERT INTO plugin_preferences (plugin_id, active_version, enabled) VALUES ('p', '1.0', 0)");
  HeldLock lock(db_.sqlite_path, tmp_ / "locked");
  ASSERT_TRUE(lock.held()) << "the sqlite3 tool did not take the lock";
  // An up-to-date file needs no schema change, so opening takes no write lock and goes through
  // beside the other process's writer.
  auto again = open_state_db({index_root_});
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(*disabled_plugin_ids(*again), std::vector<std::string>{"p"});
}

TEST_F(Opening, ALockHeldPastTheTimeoutFailsWithTheBusyError) {
  // The lock is not finished while the insert runs, so the insert waits out the whole busy
  // timeout.
  HeldLock lock(db_.sqlite_path, tmp_ / "locked");
  ASSERT_TRUE(lock.held()) << "the sqlite3 tool did not take the lock";
  auto result = insert_scan_root(db_, "/gave-up");
  ASSERT_FALSE(result.ok());
  // The message is SQLite's own text for a busy database.
  EXPECT_EQ(result.error().message(), "database is locked");
}

TEST_F(Opening, DevToolInitialisesTheDataFolderDatabase) {
  const fs::path home = tmp_ / "xdg";
  // XDG_DATA_HOME points the built tpdev tool at the temporary folder, so db-init creates the
  // database there and not in the user's data folder. Both paths are single-quoted for the shell.
  const std::string out = run_command("XDG_DATA_HOME='" + home.native() + "' '" TP_BUILD_BIN_DIR "/tpdev' db-init");
  const fs::path expected = home / "Trawlpelican" / "trawlpelican.sqlite";
  // The tool prints the database path in double quotes, followed by a newline.
  EXPECT_EQ(out, "\"" + expected.native() + "\"\n");
  const std::string schema = run_command("sqlite3 '" + expected.native() + "' .schema 'PRAGMA journal_mode;'");
  for (const char* name : {"TABLE indexed_files", "TABLE scan_roots", "TABLE plugin_runs", "TABLE plugin_preferences",
                           "TABLE plugin_issue_preferences", "INDEX idx_indexed_files_plugin_counts",
                           "INDEX idx_indexed_files_plugin_issues",
                           "INDEX idx_indexed_files_root_path", "INDEX idx_plugin_runs_plugin"})
    EXPECT_NE(schema.find(name), std::string::npos) << name << " in " << schema;
  EXPECT_TRUE(schema.ends_with("\nwal\n")) << schema;
}

}  // namespace
}  // namespace tp::testing
