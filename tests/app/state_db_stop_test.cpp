// A data folder whose state database cannot be opened, or that a newer version
// changed, stops start-up with one line naming the cause and status 101, in the
// application and in the harness; one whose database another process is
// writing to neither stops nor holds up start-up.
#include "bridge/devhost_process.hpp"
#include "support/held_lock.hpp"
#include "support/run_process.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::bin_path;
using testing::run_process;

class StateDbStop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tp-dbstop-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::chmod(root_.c_str(), 0755);  // the unprivileged run below must reach it
    fs::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0777);
    env_.set("XDG_RUNTIME_DIR", (root_ / "run").native()).set("XDG_DATA_HOME", (root_ / "data").native());
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "data" / "Trawlpelican", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  // Both programs, run as `prefix...` (e.g. as an unprivileged user).
  void expect_stop(const std::vector<std::string>& prefix, const std::string& cause) {
    for (const auto& program : {std::vector<std::string>{bin_path("trawlpelican")},
                                std::vector<std::string>{bin_path("trawlpelican-devhost"), "--stdio"}}) {
      std::vector<std::string> argv = prefix;
      argv.insert(argv.end(), program.begin(), program.end());
      auto r = run_process(argv);
      EXPECT_EQ(r.status, 101) << program[0] << "\n" << r.err;
      EXPECT_NE(r.err.find("trawlpelican: plugin sqlite state database should initialize: " + cause), std::string::npos)
          << program[0] << "\n" << r.err;
    }
  }

  fs::path root_;
  testing::ScopedEnv env_;
};

TEST_F(StateDbStop, AFolderInTheDatabasesPlace) {
  const fs::path db = root_ / "data" / "Trawlpelican" / "trawlpelican.sqlite";
  fs::create_directories(db);
  expect_stop({}, "failed opening plugin sqlite database " + db.string());
}

// A file whose schema a newer version changed stops start-up as a file that
// cannot be opened, saying why, instead of failing every command later, or this
// version's own set-up, with SQLite's words.
TEST_F(StateDbStop, ADatabaseFromANewerVersion) {
  const fs::path db = root_ / "data" / "Trawlpelican" / "trawlpelican.sqlite";
  struct Row {
    const char* what;
    const char* change;
    const char* missing;
  } rows[] = {
      {"a column renamed", "ALTER TABLE indexed_files RENAME COLUMN error_hint TO error_details;",
       "table indexed_files has no column error_hint"},
      // What this version's set-up indexes and counts by: its CREATE INDEX and
      // triggers would fail first if they ran before the check.
      {"an indexed column dropped",
       "DROP TRIGGER indexed_files_counted_insert; DROP TRIGGER indexed_files_counted_delete; "
       "DROP TRIGGER indexed_files_counted_update; DROP INDEX idx_indexed_files_plugin_counts; "
       "ALTER TABLE indexed_files DROP COLUMN attempts;",
       "table indexed_files has no column attempts"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(root_ / "data");
    const auto init = run_process({bin_path("tpdev"), "db-init"});
    ASSERT_EQ(init.status, 0) << init.err;
    const auto changed = run_process({"/usr/bin/sqlite3", db.native(), r.change});
    ASSERT_EQ(changed.status, 0) << changed.err;
    expect_stop({}, "failed opening plugin sqlite database " + db.string() +
                        ": the state database is from a newer version of Trawlpelican: " + r.missing);
  }
}

TEST_F(StateDbStop, AReadOnlyDataFolder) {
  const fs::path folder = root_ / "data" / "Trawlpelican";
  fs::create_directories(folder);
  ::chmod((root_ / "data").c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  std::vector<std::string> prefix;
  if (::geteuid() == 0) prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  expect_stop(prefix, "failed opening plugin sqlite database " + (folder / "trawlpelican.sqlite").string());
}

// Opening an up-to-date file only reads it: another process in the middle of a
// write (past the busy timeout) does not stop start-up.
TEST_F(StateDbStop, AnotherProcessWritingDoesNotStopStartUp) {
  const auto init = run_process({bin_path("tpdev"), "db-init"});
  ASSERT_EQ(init.status, 0) << init.err;
  testing::HeldLock lock(root_ / "data" / "Trawlpelican" / "trawlpelican.sqlite", root_ / "locked");
  ASSERT_TRUE(lock.held()) << "the sqlite3 tool did not take the lock";

  testing::DevhostClient host({"--stdio"});
  ASSERT_TRUE(host.started());
  const Json status = host.call("get_plugin_index_status");
  EXPECT_EQ(status["ok"], true) << status.dump();
  host.process().close_input();
  EXPECT_EQ(host.process().wait(), 0);
}

// With no run left to finish, start-up takes no write lock, so another process
// in the middle of a write does not hold it up either: the harness answers
// while a writer that began waiting for that lock before the harness started
// still waits (it waits the busy timeout every connection of ours waits).
TEST_F(StateDbStop, AnotherProcessWritingDoesNotHoldUpStartUp) {
  const auto init = run_process({bin_path("tpdev"), "db-init"});
  ASSERT_EQ(init.status, 0) << init.err;
  const fs::path db = root_ / "data" / "Trawlpelican" / "trawlpelican.sqlite";
  testing::HeldLock lock(db, root_ / "locked");
  ASSERT_TRUE(lock.held()) << "the sqlite3 tool did not take the lock";
  const fs::path gave_up = root_ / "writer-ended";
  FILE* writer = ::popen(("sqlite3 -cmd '.timeout 5000' '" + db.native() +
                          "' \"INSERT INTO scan_roots (root_path) VALUES ('/writer');\" >/dev/null 2>&1; touch '" +
                          gave_up.native() + "'")
                             .c_str(),
                         "r");
  ASSERT_NE(writer, nullptr);

  testing::DevhostClient host({"--stdio"});
  ASSERT_TRUE(host.started());
  const Json status = host.call("get_plugin_index_status");
  EXPECT_EQ(status["ok"], true) << status.dump();
  EXPECT_FALSE(fs::exists(gave_up)) << "start-up waited out the busy timeout";
  lock.finish("ROLLBACK;");
  ::pclose(writer);
}

}  // namespace
}  // namespace tp
