// What a killed harness leaves behind: a plugin's descendant that started a
// session of its own ends with the harness; the job files of its runs and their
// "processing" rows are cleared by the next start of the same data folder, only
// when no other process runs plugins for that data folder (whatever its private
// folder), and never what belongs to another data folder.
#include "bridge/devhost_process.hpp"
#include "common/json.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/fixture.hpp"
#include "plugins/state_db/plugin_state.hpp"
#include "plugins/state_db/state_db.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <signal.h>

namespace tp {
namespace {

namespace fs = std::filesystem;

std::string sqlite(const fs::path& db, const std::string& sql) {
  return testing::run_command("sqlite3 " + testing::shell_quote(db.string()) + " " + testing::shell_quote(sql));
}

class Leftovers : public ::testing::Test {
 protected:
  Leftovers() {
    env_.set("XDG_DATA_HOME", (tmp_ / "data").string());
    env_.set("XDG_RUNTIME_DIR", (tmp_ / "run").string());
    fs::create_directories(tmp_ / "run");
    fs::permissions(tmp_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }

  // A job file and a "processing" row as a run cut short by a kill leaves them.
  void leave_run(const std::string& number) {
    auto db = open_state_db({index_root_});
    ASSERT_TRUE(db) << db.error().full();
    ASSERT_TRUE(insert_plugin_run(*db, {plugin_run_id(std::stoull(number)), "alpha", "/docs/a.pdf",
                                        "2026-01-01T00:00:00Z", std::nullopt, FileStatus::Processing, std::nullopt,
                                        std::nullopt}));
    testing::write_file(*private_job_dir(index_root_) / ("job_1_" + number + ".json"), "{}");
  }

  std::string run_row(const std::string& number) {
    return sqlite(db_path_, "SELECT status, finished_at IS NOT NULL, error_code FROM plugin_runs WHERE id = "
                            "'plugin-run-" + number + "'");
  }

  // A started harness has opened its runtime once it answers.
  static void started(testing::DevhostClient& host) {
    ASSERT_TRUE(host.started());
    const Json answer = host.call("get_plugin_index_summary");
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  }

  testing::TempDir tmp_;
  testing::ScopedEnv env_;
  const fs::path data_ = tmp_ / "data" / "Trawlpelican";
  const fs::path index_root_ = data_ / "index";
  const fs::path db_path_ = data_ / "trawlpelican.sqlite";
};

TEST_F(Leftovers, AStartAloneClearsWhatKilledRunsLeftAndOnlyThat) {
  leave_run("1");
  const fs::path jobs = *private_job_dir(index_root_);
  testing::write_file(jobs / "notes.txt", "not a job file");
  const fs::path other_jobs = *private_job_dir(tmp_ / "other" / "Trawlpelican" / "index");
  testing::write_file(other_jobs / "job_1_9.json", "{}");

  testing::DevhostClient host({"--stdio"});
  started(host);
  EXPECT_FALSE(fs::exists(jobs / "job_1_1.json"));
  EXPECT_TRUE(fs::exists(jobs / "notes.txt"));
  EXPECT_TRUE(fs::exists(other_jobs / "job_1_9.json")) << "another data folder's job file";
  EXPECT_EQ(run_row("1"), "failed|1|plugin_failed\n");

  // While that harness runs, a second start leaves the first one's runs alone.
  leave_run("2");
  testing::DevhostClient second({"--stdio"});
  started(second);
  EXPECT_TRUE(fs::exists(jobs / "job_1_2.json"));
  EXPECT_EQ(run_row("2"), "processing|0|\n");
}

// Whether a process runs plugins for the data folder is told by a lock in the
// data folder itself: a start whose private folder is another one still sees
// the running harness and leaves its runs alone.
TEST_F(Leftovers, AStartWithAnotherPrivateFolderLeavesARunningHarnessesRunsAlone) {
  testing::DevhostClient host({"--stdio"});
  started(host);
  leave_run("1");  // stands for a run of that harness

  fs::create_directories(tmp_ / "run2");
  fs::permissions(tmp_ / "run2", fs::perms::owner_all, fs::perm_options::replace);
  env_.set("XDG_RUNTIME_DIR", (tmp_ / "run2").string());
  testing::DevhostClient second({"--stdio"});
  started(second);
  EXPECT_EQ(run_row("1"), "processing|0|\n");
}

TEST_F(Leftovers, APluginDescendantInASessionOfItsOwnEndsWithTheHarness) {
  const fs::path plugin = data_ / "plugins" / "fake" / "1.0.0";
  testing::write_file(plugin / "plugin.toml",
                      "schema = \"tp.plugin.v1\"\nid = \"fake\"\nname = \"fake\"\nversion = \"1.0.0\"\nhandles = "
                      "[\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\nargs = [\"hang-session-child\"]\n");
  fs::create_directories(plugin / "bin");
  fs::copy_file(fs::path(TP_BUILD_BIN_DIR) / "tp_fake_plugin", plugin / "bin" / "tool");
  const fs::path doc = tmp_ / "docs" / "report.pdf";
  testing::write_file(doc, "%PDF-1.4 fake bytes\n");

  testing::DevhostClient host({"--stdio"});
  started(host);
  host.send("index_file_with_plugin", {{"sourcePath", doc.string()}});
  ASSERT_TRUE(testing::eventually([&] { return !testing::pids_in(plugin / "descendants.log").empty(); }));
  ASSERT_EQ(::kill(host.process().pid(), SIGKILL), 0);
  // Found by the environment it carries: the pid the plugin wrote is its namespace's.
  const std::string marker = "TP_PLUGIN_ROOT=" + plugin.string();
  EXPECT_TRUE(testing::eventually([&] { return testing::processes_with_environment(marker).empty(); },
                                  std::chrono::seconds(10)))
      << "the descendant outlived the harness";
  testing::kill_processes_with_environment(marker);  // never leave one behind, whatever the outcome
}

}  // namespace
}  // namespace tp
