// The plugin commands' runtime work on a runtime opened without threads, over
// real plugin folders, packages built here and a real state database: the
// validation check's records, enabling and disabling, pause, refresh, rebuild,
// reset, and installing, uninstalling and choosing versions.
#include "plugins/runtime/plugin_control.hpp"

#include "plugins/cache/cache_paths.hpp"
#include "plugins/fixture.hpp"
#include "plugins/runtime/job_queues.hpp"
#include "plugins/runtime/validation_check.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"
#include "plugins/zip_fixture.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A check script: records each run in `runs.log` beside it, then does `body`.
std::string check_script(const std::string& body) {
  // The first command appends "$TP_PLUGIN_VERSION $*" to runs.log one folder above the plugin
  // root, beside the version folders. A check of version 1.0 run with --check therefore leaves the
  // line "1.0 --check". The tests count these lines to tell a real run from a reused result.
  return "#!/bin/sh\necho \"$TP_PLUGIN_VERSION $*\" >> \"$TP_PLUGIN_ROOT/../runs.log\"\n" + body;
}

// The display name is always the id plus " text", so id "pdf" gives "pdf text", the prefix of
// every "cannot run" message the tests expect. Only with with_check does the manifest carry
// check_args, which is what makes the runtime invoke bin/tool with --check.
std::string manifest(const std::string& id, const std::string& version, bool with_check = true) {
  return "schema = \"tp.plugin.v1\"\nid = \"" + id + "\"\nname = \"" + id + " text\"\nversion = \"" + version +
         "\"\nhandles = [\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n" +
         (with_check ? "check_args = [\"--check\"]\n" : "");
}

class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    plugins_ = tmp_ / "data/Trawlpelican/plugins";
    index_ = tmp_ / "data/Trawlpelican/index";
    fs::create_directories(plugins_);
    open_runtime();
  }
  void open_runtime() {
    // One plugins root and one index root, both inside the test's temporary folder, with a single
    // worker. The open is asserted, so a failed open stops the test and prints the full error.
    auto opened = PluginIndexRuntime::open({plugins_}, {index_}, {.worker_count = 1});
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    runtime_ = *opened;
  }

  // Places a version by hand whose check does `check_body`.
  void place(const std::string& id, const std::string& version, const std::string& check_body = "exit 0\n") {
    // Bypasses installing: the files go straight to plugins/<id>/<version>, and nothing is checked
    // or recorded as active. Tests that need a stored active version write it with
    // set_plugin_active_version.
    const fs::path dir = plugins_ / id / version;
    write_file(dir / "plugin.toml", manifest(id, version));
    write_file(dir / "bin/tool", check_script(check_body));
    // Owner read, write and execute; without the execute bit the check script could not start.
    fs::permissions(dir / "bin/tool", fs::perms::owner_all);
  }
  // A package of `id` `version` whose check does `check_body`.
  fs::path package(const std::string& id, const std::string& version, const std::string& check_body = "exit 0\n") {
    // Written beside the plugins folder, not inside it, so only the install call copies it in.
    // bin/tool carries mode regular file 0755 so the extracted tool stays executable.
    const fs::path p = tmp_ / (id + "-" + version + ".tpplugin");
    testing::make_zip(p, {{"plugin.toml", manifest(id, version)},
                          {"bin/tool", check_script(check_body), S_IFREG | 0755}});
    return p;
  }
  // Lines of the plugin's runs.log, in the order the checks ran.
  std::vector<std::string> runs(const std::string& id) {
    std::vector<std::string> out;
    std::istringstream in(testing::read_file(plugins_ / id / "runs.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // These read straight from the state database rather than from the runtime snapshot, so they
  // show what was stored.
  std::map<std::string, std::string> active() { return *plugin_active_versions(runtime_->state_db()); }
  std::vector<std::string> disabled() { return *disabled_plugin_ids(runtime_->state_db()); }
  RuntimeSnapshot snap() { return runtime_->snapshot(); }

  TempDir tmp_;
  fs::path plugins_, index_;
  std::shared_ptr<PluginIndexRuntime> runtime_;
};

TEST_F(Control, InstallRegistersChecksAndMakesTheVersionActive) {
  // Installing extracts the package, runs the check once and stores 1.0 as active, both in the
  // state database and in the runtime's registry.
  auto installed = install_plugin_package(*runtime_, package("pdf", "1.0"));
  ASSERT_TRUE(installed.ok()) << installed.error().full();
  EXPECT_EQ(installed->plugin_id, "pdf");
  EXPECT_EQ(installed->version, "1.0");
  EXPECT_EQ(runs("pdf"), std::vector<std::string>{"1.0 --check"});
  EXPECT_EQ(active().at("pdf"), "1.0");
  EXPECT_EQ(runtime_->load_plugin_registry()->active_plugins.at("pdf").version, "1.0");

  // An older version installed later becomes active; a passed version is not checked again.
  ASSERT_TRUE(install_plugin_package(*runtime_, package("pdf", "0.9")).ok());
  EXPECT_EQ(active().at("pdf"), "0.9");
  // Reinstalling 1.0 after its earlier pass adds no line to runs.log. The log still holds only the
  // first two checks, 1.0 then 0.9.
  ASSERT_TRUE(install_plugin_package(*runtime_, package("pdf", "1.0")).ok());
  EXPECT_EQ(runs("pdf"), (std::vector<std::string>{"1.0 --check", "0.9 --check"}));
}

TEST_F(Control, FailingCheckOnInstallStoresThePluginDisabled) {
  // A scan root and a waiting job exist before the install, so the test can see the failed check
  // drop the plugin's queued work (jobs_waiting turns false).
  ASSERT_TRUE(runtime_->add_scan_root(tmp_.path(), QueuePriority::Background).ok());
  runtime_->enqueue_job(tmp_ / "a.pdf", "pdf", 1, QueuePriority::Background);
  // The check writes "Error: no engine" to stderr and exits 1. The expected message keeps only "no
  // engine", after the "<name> cannot run: " prefix.
  auto installed = install_plugin_package(*runtime_, package("pdf", "1.0", "echo 'Error: no engine' >&2\nexit 1\n"));
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message(), "pdf text cannot run: no engine");
  // A failed check still leaves the files installed and 1.0 recorded as active. Instead the plugin
  // is listed as disabled, and one validation error names the id, display name, version and
  // message.
  EXPECT_EQ(active().at("pdf"), "1.0");
  EXPECT_EQ(disabled(), std::vector<std::string>{"pdf"});
  EXPECT_TRUE(fs::exists(plugins_ / "pdf/1.0/bin/tool"));
  const RuntimeSnapshot s = snap();
  EXPECT_FALSE(s.jobs_waiting);
  ASSERT_EQ(s.validation_errors.size(), 1u);
  EXPECT_EQ(s.validation_errors[0],
            (PluginValidationError{"pdf", "pdf text", "1.0", "pdf text cannot run: no engine"}));
}

TEST_F(Control, InstallWithoutPluginsFolderOrUsableManifest) {
  // With an empty list of plugin roots, the install fails before writing anything, so the shared
  // plugins folder stays empty.
  auto bare = PluginIndexRuntime::open({}, {index_}, {.worker_count = 1});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(install_plugin_package(**bare, package("pdf", "1.0")).error().message(),
            "Could not resolve the plugin folder.");
  EXPECT_TRUE(fs::is_empty(plugins_));

  const fs::path no_binary = tmp_ / "nobin.tpplugin";
  // A package holding only the manifest is copied in (plugin.toml exists under pdf/2.0).
  // Registration still fails because the manifest's entry binary bin/tool is absent.
  testing::make_zip(no_binary, {{"plugin.toml", manifest("pdf", "2.0")}});
  const std::string message = install_plugin_package(*runtime_, no_binary).error().message();
  EXPECT_TRUE(message.starts_with("plugin installed but could not be registered: plugin entry binary is missing at "))
      << message;
  EXPECT_TRUE(fs::exists(plugins_ / "pdf/2.0/plugin.toml"));
}

TEST_F(Control, SetActiveChecksBeforeItStores) {
  place("pdf", "1.0");
  place("pdf", "2.0", "exit 5\n");
  // The state-database setter stores 1.0 without any check. The runtime-level
  // set_active_plugin_version is the one under test, and it runs the check first.
  ASSERT_TRUE(set_plugin_active_version(runtime_->state_db(), {"pdf", "1.0"}).ok());
  // Version 2.0 exits 5, so nothing is stored: 1.0 stays active, and the failed check disables the
  // plugin.
  EXPECT_EQ(set_active_plugin_version(*runtime_, "pdf", "2.0").error().message(),
            "pdf text cannot run: validation check exited with status exit code: 5");
  EXPECT_EQ(active().at("pdf"), "1.0");
  EXPECT_EQ(disabled(), std::vector<std::string>{"pdf"});

  // Ids and versions are trimmed: " 3.0 " is reported as "3.0", and " pdf " selects the installed
  // pdf.
  EXPECT_EQ(set_active_plugin_version(*runtime_, "pdf", " 3.0 ").error().message(),
            "plugin pdf version 3.0 is not installed");
  EXPECT_EQ(set_active_plugin_version(*runtime_, "docx", "1.0").error().message(), "plugin docx is not installed");
  ASSERT_TRUE(set_active_plugin_version(*runtime_, " pdf ", "1.0").ok());
  EXPECT_EQ(active().at("pdf"), "1.0");
  EXPECT_EQ(disabled(), std::vector<std::string>{"pdf"});  // choosing a version does not enable
}

TEST_F(Control, ReenablingAPassedVersionDropsTheFailureOfAnother) {
  place("pdf", "1.0");
  place("pdf", "2.0", "exit 5\n");
  ASSERT_TRUE(set_plugin_active_version(runtime_->state_db(), {"pdf", "1.0"}).ok());
  // Enabling runs 1.0's check, which passes and is remembered. The later failure of 2.0 disables
  // the plugin and records one error.
  ASSERT_TRUE(set_plugin_enabled(*runtime_, "pdf", true).ok());
  ASSERT_FALSE(set_active_plugin_version(*runtime_, "pdf", "2.0").ok());
  ASSERT_EQ(snap().validation_errors.size(), 1u);

  // 1.0 passed before and is not run again; 2.0's failure no longer describes the plugin.
  ASSERT_TRUE(set_plugin_enabled(*runtime_, "pdf", true).ok());
  EXPECT_TRUE(disabled().empty());
  EXPECT_TRUE(snap().validation_errors.empty());
  EXPECT_EQ(runs("pdf"), (std::vector<std::string>{"1.0 --check", "2.0 --check"}));
}

TEST_F(Control, UninstallKeepsADisabledPluginDisabled) {
  place("pdf", "1.0");
  place("pdf", "2.0");
  // 2.0 is made active and the plugin disabled before 2.0 is uninstalled.
  ASSERT_TRUE(set_plugin_active_version(runtime_->state_db(), {"pdf", "2.0"}).ok());
  ASSERT_TRUE(set_plugin_enabled(*runtime_, "pdf", false).ok());
  // Removing the active version falls back to the remaining 1.0 and keeps the plugin disabled.
  ASSERT_TRUE(uninstall_plugin_version(*runtime_, "pdf", "2.0").ok());
  EXPECT_FALSE(fs::exists(plugins_ / "pdf/2.0"));
  EXPECT_TRUE(fs::exists(plugins_ / "pdf/1.0/bin/tool"));
  EXPECT_EQ(disabled(), std::vector<std::string>{"pdf"});
  EXPECT_EQ(active().at("pdf"), "1.0");

  // Removing the last version clears both the active entry and the disabled flag, yet the pdf
  // folder itself remains. A third uninstall finds no version and reports the plugin as not
  // installed.
  ASSERT_TRUE(uninstall_plugin_version(*runtime_, "pdf", "1.0").ok());
  EXPECT_TRUE(active().empty());
  EXPECT_TRUE(disabled().empty());
  EXPECT_TRUE(fs::is_directory(plugins_ / "pdf"));
  EXPECT_EQ(uninstall_plugin_version(*runtime_, "pdf", "1.0").error().message(), "plugin pdf is not installed");
}

TEST_F(Control, EnableChecksTheStoredVersionAndRecordsFailures) {
  place("pdf", "1.0", "exit 0\n");
  // This check prints "Error: missing model" to stdout, not stderr, and the expected message still
  // drops the "Error: " prefix.
  place("pdf", "2.0", "echo 'Error: missing model'\nexit 1\n");
  // Whitespace-only ids are refused before any lookup; an id with no folder is reported as not
  // installed.
  EXPECT_EQ(set_plugin_enabled(*runtime_, "  ", true).error().message(), "plugin id is required");
  EXPECT_EQ(set_plugin_enabled(*runtime_, "docx", true).error().message(), "plugin docx is not installed");

  // Newest version without a stored choice: fails, and the failure is kept.
  EXPECT_EQ(set_plugin_enabled(*runtime_, "pdf", true).error().message(), "pdf text cannot run: missing model");
  EXPECT_EQ(disabled(), std::vector<std::string>{"pdf"});
  ASSERT_EQ(snap().validation_errors.size(), 1u);
  // The stored failure carries the version that was checked, 2.0.
  EXPECT_EQ(snap().validation_errors[0].version, "2.0");

  // The stored version when installed.
  ASSERT_TRUE(set_plugin_active_version(runtime_->state_db(), {"pdf", "1.0"}).ok());
  ASSERT_TRUE(set_plugin_enabled(*runtime_, "pdf", true).ok());
  EXPECT_TRUE(disabled().empty());
  EXPECT_TRUE(snap().validation_errors.empty());
  // Each version ran exactly once, in the order checked: 2.0 when enabling without a stored
  // choice, then 1.0.
  EXPECT_EQ(runs("pdf"), (std::vector<std::string>{"2.0 --check", "1.0 --check"}));
}

TEST_F(Control, UnforcedCheckReturnsTheStoredFailureWithoutARun) {
  place("pdf", "1.0", "exit 3\n");
  place("pdf", "2.0", "exit 0\n");
  // Registry versions come newest first, so index 0 is 2.0 and index 1 is 1.0.
  const auto registry = *runtime_->load_plugin_registry();
  const auto& versions = registry.plugin_versions.at("pdf");
  const InstalledPlugin& v2 = versions[0];
  const InstalledPlugin& v1 = versions[1];
  const std::string failed = "pdf text cannot run: validation check exited with status exit code: 3";
  // The second unforced call returns the same stored failure without running the script, as the
  // single line in runs.log confirms.
  EXPECT_EQ(run_validation_check(*runtime_, v1, false).error().message(), failed);
  EXPECT_EQ(run_validation_check(*runtime_, v1, false).error().message(), failed);
  EXPECT_EQ(runs("pdf").size(), 1u);
  // Another version is not held back by that failure; its pass clears the entry.
  EXPECT_TRUE(run_validation_check(*runtime_, v2, false).ok());
  EXPECT_TRUE(snap().validation_errors.empty());
  // A passed version is not run again, forced or not.
  EXPECT_TRUE(run_validation_check(*runtime_, v2, true).ok());
  EXPECT_EQ(runs("pdf").size(), 2u);

  // No check arguments: no run, and any stored failure of the id goes.
  EXPECT_FALSE(run_validation_check(*runtime_, v1, true).ok());
  // The copy differs from 1.0 only in its version and its missing check arguments. The log staying
  // at three lines afterwards shows that no script ran.
  InstalledPlugin unchecked = v1;
  unchecked.version = "9.9";
  unchecked.check_args.reset();
  EXPECT_TRUE(run_validation_check(*runtime_, unchecked, false).ok());
  EXPECT_TRUE(snap().validation_errors.empty());
  EXPECT_EQ(runs("pdf").size(), 3u);
}

TEST_F(Control, EnableSchedulesEveryStoredRootThatStillExists) {
  place("pdf", "1.0");
  const fs::path docs = tmp_ / "docs", gone = tmp_ / "gone";
  fs::create_directories(docs);
  fs::create_directories(gone);
  ASSERT_TRUE(runtime_->add_scan_root(docs, QueuePriority::UserRequested).ok());
  ASSERT_TRUE(runtime_->add_scan_root(gone, QueuePriority::UserRequested).ok());
  // Both roots are stored, then gone is deleted on disk while its stored root remains.
  fs::remove(gone);
  {
    // Clears the scans queued by add_scan_root, so the queue read at the end holds only what
    // enabling scheduled.
    auto guard = runtime_->lock_state();
    guard.state().board.clear_waiting_scans();
  }
  ASSERT_TRUE(set_plugin_enabled(*runtime_, "pdf", false).ok());
  ASSERT_TRUE(set_plugin_enabled(*runtime_, "pdf", true).ok());
  EXPECT_TRUE(disabled().empty());
  auto guard = runtime_->lock_state();
  // Only the existing root is queued, in canonical form. It lands on the background queue although
  // it was added as user-requested.
  EXPECT_EQ(guard.state().board.background_root_queue(), std::deque<fs::path>{fs::canonical(docs)});
}

TEST_F(Control, DisableCancelsJobsAndResetsTheCache) {
  place("pdf", "1.0");
  const fs::path a = tmp_ / "docs/a.pdf";
  write_file(a, "pdf");
  // A ready row for a.pdf; its cache text, cache meta and failure state files are then written at
  // the paths the row and cache_paths name.
  ASSERT_TRUE(upsert_indexed_file_ready(runtime_->state_db(), {a, "pdf", 3, "2024-01-01T00:00:00Z", 1, "1.0"}).ok());
  const IndexedFileRow row = indexed_files_for_plugin(runtime_->state_db(), "pdf")->at(0);
  write_file(*row.cache_text_path, "text");
  write_file(*row.cache_meta_path, "{}");
  const fs::path state = *cache::failure_state_path(index_, a);
  write_file(state, "{}");
  // One immediate and one background pdf job; disabling is expected to drop both.
  runtime_->enqueue_job(tmp_ / "docs/b.pdf", "pdf", 1, QueuePriority::Immediate);
  runtime_->enqueue_job(tmp_ / "docs/c.pdf", "pdf", 1, QueuePriority::Background);

  // The padded id is trimmed to pdf.
  ASSERT_TRUE(set_plugin_enabled(*runtime_, " pdf ", false).ok());
  EXPECT_EQ(disabled(), std::vector<std::string>{"pdf"});
  EXPECT_FALSE(snap().jobs_waiting);
  EXPECT_FALSE(fs::exists(*row.cache_text_path));
  EXPECT_FALSE(fs::exists(*row.cache_meta_path));
  EXPECT_FALSE(fs::exists(state)) << "the failure state of a source with a row";
  EXPECT_TRUE(indexed_files_for_plugin(runtime_->state_db(), "pdf")->empty());
  // Disabling a disabled plugin resets again.
  write_file(*row.cache_text_path, "text");
  ASSERT_TRUE(upsert_indexed_file_ready(runtime_->state_db(), {a, "pdf", 3, "2024-01-01T00:00:00Z", 1, "1.0"}).ok());
  ASSERT_TRUE(set_plugin_enabled(*runtime_, "pdf", false).ok());
  EXPECT_FALSE(fs::exists(*row.cache_text_path));
}

TEST_F(Control, ResetKeepsImmediateJobsWithTheirKeys) {
  place("pdf", "1.0");
  place("docx", "1.0");
  // One pdf job at each priority, plus one docx background job.
  runtime_->enqueue_job(tmp_ / "docs/a.pdf", "pdf", 1, QueuePriority::Immediate);
  runtime_->enqueue_job(tmp_ / "docs/b.pdf", "pdf", 1, QueuePriority::UserRequested);
  runtime_->enqueue_job(tmp_ / "docs/c.pdf", "pdf", 1, QueuePriority::Background);
  runtime_->enqueue_job(tmp_ / "docs/d.docx", "docx", 1, QueuePriority::Background);
  ASSERT_TRUE(reset_plugin_cache(*runtime_, "pdf").ok());
  // U+3000, an ideographic space, also counts as blank.
  EXPECT_EQ(reset_plugin_cache(*runtime_, " \u3000").error().message(), "plugin id is required");

  auto guard = runtime_->lock_state();
  const WorkBoard& board = guard.state().board;
  // broken_invariant returns nullopt when the board's queues and key sets still agree after the
  // reset.
  EXPECT_EQ(broken_invariant(board), std::nullopt);
  // Only the immediate pdf job survives, with its key. The user-requested and background pdf jobs
  // go, and docx's job is untouched.
  ASSERT_EQ(board.immediate_jobs().size(), 1u);
  EXPECT_EQ(board.immediate_jobs()[0].source_path, tmp_ / "docs/a.pdf");
  EXPECT_EQ(board.priority_job_keys(), KeySet{job_key(tmp_ / "docs/a.pdf", "pdf")});
  EXPECT_EQ(board.background_job_keys(), KeySet{job_key(tmp_ / "docs/d.docx", "docx")});
}

TEST_F(Control, PauseRefreshAndRebuild) {
  // Pausing only flips the snapshot flag, checked both ways.
  set_plugin_index_paused(*runtime_, true);
  EXPECT_TRUE(snap().paused);
  set_plugin_index_paused(*runtime_, false);
  EXPECT_FALSE(snap().paused);

  const fs::path docs = tmp_ / "docs", gone = tmp_ / "gone";
  fs::create_directories(docs);
  fs::create_directories(gone);
  ASSERT_TRUE(runtime_->add_scan_root(docs, QueuePriority::Background).ok());
  ASSERT_TRUE(runtime_->add_scan_root(gone, QueuePriority::Background).ok());
  fs::remove(gone);
  // A tab alone is a blank id.
  EXPECT_EQ(refresh_plugin_supported_files(*runtime_, "\t").error().message(), "plugin id is required");
  // Two refreshes of the same plugin, one with padding, yield a single request, and only for docs,
  // since gone no longer exists.
  ASSERT_TRUE(refresh_plugin_supported_files(*runtime_, " pdf ").ok());
  ASSERT_TRUE(refresh_plugin_supported_files(*runtime_, "pdf").ok());
  {
    auto guard = runtime_->lock_state();
    EXPECT_EQ(guard.state().board.refresh_requests(), (std::deque<RefreshRequest>{{fs::canonical(docs), "pdf"}}));
  }

  runtime_->enqueue_job(docs / "a.pdf", "pdf", 1, QueuePriority::Immediate);
  // Rebuilding clears the waiting immediate job and the waiting scans, and deletes every stored
  // scan root.
  rebuild_plugin_index(*runtime_);
  const RuntimeSnapshot s = snap();
  EXPECT_FALSE(s.jobs_waiting);
  EXPECT_FALSE(s.scans_waiting);
  EXPECT_TRUE(scan_root_paths(runtime_->state_db())->empty());
}

}  // namespace
}  // namespace tp
