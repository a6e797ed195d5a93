// The plugin job runner against real plugin processes: the fake plugin in each of
// its modes, and the pdftotext plugin on real, corrupt and encrypted PDFs. Covers
// the job file contract, output checks and promotion, failure texts and their
// classification, time limits and process groups, and what is left on disk.
#include "indexer/indexer_fixture.hpp"
#include "platform/process.hpp"
#include "plugins/cache/cache_check.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/cache/tp_meta.hpp"
#include "plugins/indexer/job_runner.hpp"
#include "plugins/indexer/output_promotion.hpp"
#include "plugins/indexer/plugin_process.hpp"
#include "plugins/runtime/validation_check.hpp"
#include "support/busy_loops.hpp"
#include "support/sampled_processor_time.hpp"
#include "support/eventually.hpp"
#include "support/pdf_pages.hpp"
#include "support/processes.hpp"
#include "support/rerun.hpp"
#include "support/scoped_env.hpp"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string_view>

namespace tp::indexer {
namespace {

using testing::PluginWorld;
using testing::read_file;
using testing::write_file;

struct Outputs {
  fs::path text, meta, text_temp, meta_temp;
};

Outputs outputs_of(const PluginWorld& w, const fs::path& source) {
  const fs::path c = fs::canonical(source);
  return {*cache::text_output_path(w.index_root, c), *cache::meta_output_path(w.index_root, c),
          *cache::text_temp_output_path(w.index_root, c), *cache::meta_temp_output_path(w.index_root, c)};
}

// The limit of a fake plugin run in `mode`: one second for a mode that hangs, which
// is to meet it; the usual one for the others, which end on their own, and which at
// background priority on a loaded machine may take longer than a second to do so.
uint64_t limit_for(std::string_view mode) { return mode.starts_with("hang") ? 1 : testing::kUsualTimeoutSeconds; }

// What the plugin at `plugin_root` started carries in its environment.
std::string plugin_marker(const fs::path& plugin_root) { return "TP_PLUGIN_ROOT=" + plugin_root.string(); }

// Every run of the plugin has ended with its whole process group, and with
// everything else it started: no process carrying the plugin's environment is
// left (the pids the plugin itself sees are its namespace's, not ours). A killed
// grandchild is gone once the system has reaped it, which takes a moment.
void expect_groups_gone(const fs::path& plugin_root) {
  EXPECT_TRUE(tp::testing::eventually(
      [&] { return tp::testing::processes_with_environment(plugin_marker(plugin_root)).empty(); },
      std::chrono::seconds(10)))
      << "a process of the plugin outlived its job";
  tp::testing::kill_processes_with_environment(plugin_marker(plugin_root));  // never leave one behind
}

TEST(JobRunner, SuccessfulModesPromoteOutputsThatNameTheFinalText) {
  const char* modes[] = {"ok", "ok-temp-abs", "ok-dotdot", "ok-stderr", "ok-stderr-mb", "ok-grandchild",
                         "ok-extra", "wrong-size-hash"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    PluginWorld w;
    const fs::path root = w.install_fake("fake", "1.0.0", {mode});
    PluginWorld::enable_run_log(root);
    const fs::path source = w.doc("report.pdf");
    const InstalledPlugin plugin = w.plugin("fake");

    JobResult r = run_plugin_job(source, plugin, w.held_roots());
    ASSERT_TRUE(r.ok()) << r.message();
    const Outputs o = outputs_of(w, source);
    EXPECT_EQ(r.value().outcome, IndexFileOutcome::Indexed);
    EXPECT_EQ(r.value().cache_status, "missing_text");
    EXPECT_EQ(r.value().plugin_id, "fake");
    EXPECT_EQ(r.value().text_path, o.text);
    EXPECT_EQ(r.value().meta_path, o.meta);
    EXPECT_FALSE(fs::exists(o.text_temp));
    EXPECT_FALSE(fs::exists(o.meta_temp));
    EXPECT_TRUE(w.job_files().empty());

    const std::string meta_text = read_file(o.meta);
    auto meta = cache::parse_tp_meta(meta_text);
    ASSERT_TRUE(meta.ok()) << meta.error().full();
    EXPECT_EQ(meta->text.path, o.text.string());
    EXPECT_NE(meta_text.back(), '\n');
    EXPECT_EQ(meta_text, nlohmann::json::parse(meta_text).dump(2)) << "keys in byte order, two-space indentation";
    if (std::string(mode) == "ok-extra") {
      EXPECT_NE(meta_text.find("\"ratio\": 0.1"), std::string::npos) << meta_text;
      EXPECT_NE(meta_text.find("\"big\": 18446744073709551610"), std::string::npos) << meta_text;
      EXPECT_NE(meta_text.find("\"name\": \"kept\""), std::string::npos) << meta_text;
    }
    EXPECT_EQ(cache::check_expected_cache(source, &plugin, w.index_roots()).state, cache::CacheState::Fresh);

    // Fresh outputs: nothing runs and nothing is written.
    JobResult again = run_plugin_job(source, plugin, w.held_roots());
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again.value().outcome, IndexFileOutcome::Ready);
    EXPECT_EQ(again.value().cache_status, "ready");
    EXPECT_EQ(PluginWorld::runs(root).size(), 1u);
    expect_groups_gone(root);
  }
}

struct FailureRow {
  const char* mode;
  // For a failed plugin process: its classification. Else the job's own error.
  const char* code;         // nullptr: not an IndexFailure
  std::string message;      // the IndexFailure's message, or the error's outermost message (prefix)
  std::string details;      // expected details (prefix), for IndexFailures
};

TEST(JobRunner, FailuresGiveTheirTextsAndLeaveNoTemporaries) {
  const std::vector<FailureRow> rows = {
      {"exit2", "plugin_failed", "Plugin failed", "plugin exited with status exit code: 2"},
      {"segv", "plugin_failed", "Plugin failed", "plugin exited with status signal: 11 (SIGSEGV)"},
      {"fail-utf8", "plugin_failed", "Plugin failed", "plugin exited with status exit code: 1"},
      {"fail-json", "ocr_missing", "OCR engine is not installed", "OCR engine is not installed\nInstall tesseract"},
      {"fail-json-nohint", "ocr_missing", "OCR engine is not installed", "plugin failed: warning: starting\n{"},
      {"fail-json-error", "plugin_failed", "Plugin failed", "plugin failed: warning: starting\n{"},
      {"fail-timed-out", "plugin_timeout", "Plugin timed out", "plugin failed: converter: operation timed out"},
      {"fail-encrypted", "encrypted_pdf", "", "plugin failed: converter: document is encrypted"},
      {"hang", "plugin_timeout", "Plugin timed out", "plugin timed out after 1 seconds"},
      {"hang-grandchild", "plugin_timeout", "Plugin timed out", "plugin timed out after 1 seconds"},
      {"wrong-size", nullptr, "plugin outputs failed validation: stale_source_size", ""},
      {"no-text", nullptr, "plugin meta output is missing text object", ""},
      {"path-number", nullptr, "plugin meta output is missing text.path", ""},
      {"ok-other-folder", nullptr, "plugin outputs failed validation: invalid_meta (text.path mismatch: recorded=", ""},
      {"source-outside", nullptr,
       "plugin outputs failed validation: invalid_meta (source.path mismatch: recorded=/etc/passwd expected=", ""},
      {"final-names", nullptr, "failed reading plugin meta output ", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    PluginWorld w;
    const fs::path root = w.install_fake("fake", "1.0.0", {row.mode}, limit_for(row.mode));
    PluginWorld::enable_run_log(root);
    const fs::path source = w.doc("report.pdf");
    const auto before = w.outside_files();

    JobResult r = run_plugin_job(source, w.plugin("fake"), w.held_roots());
    ASSERT_FALSE(r.ok());
    if (row.code) {
      ASSERT_NE(r.index_failure(), nullptr) << r.message();
      EXPECT_EQ(r.index_failure()->display.code, row.code);
      if (!row.message.empty()) {
        EXPECT_EQ(r.message(), row.message);
      }
      EXPECT_EQ(r.index_failure()->display.details.substr(0, row.details.size()), row.details);
    } else {
      ASSERT_NE(r.other_error(), nullptr) << r.message();
      EXPECT_EQ(r.message().substr(0, row.message.size()), row.message) << r.message();
    }
    const Outputs o = outputs_of(w, source);
    // A metadata document that cannot be read or lacks its text path leaves the
    // temporaries for the next job of the source to remove; every other failure removes them.
    const std::string mode = row.mode;
    if (mode != "final-names" && mode != "no-text" && mode != "path-number") {
      EXPECT_FALSE(fs::exists(o.text_temp));
      EXPECT_FALSE(fs::exists(o.meta_temp));
      EXPECT_FALSE(fs::exists(o.text));
      EXPECT_FALSE(fs::exists(o.meta));
    }
    EXPECT_TRUE(w.job_files().empty());
    EXPECT_EQ(w.outside_files(), before) << "nothing outside the index root changes";
    ASSERT_EQ(PluginWorld::runs(root).size(), 1u);
    expect_groups_gone(root);
  }
}

TEST(JobRunner, ADescendantInASessionOfItsOwnEndsWithItsJob) {
  // Out of the plugin's group and session, so no group kill reaches it.
  for (const char* mode : {"ok-session-child", "hang-session-child"}) {
    SCOPED_TRACE(mode);
    PluginWorld w;
    const fs::path root = w.install_fake("fake", "1.0.0", {mode}, limit_for(mode));
    JobResult r = run_plugin_job(w.doc("report.pdf"), w.plugin("fake"), w.held_roots());
    EXPECT_EQ(r.ok(), std::string(mode) == "ok-session-child") << r.message();
    ASSERT_EQ(tp::testing::pids_in(root / "descendants.log").size(), 1u) << "the descendant was started";
    expect_groups_gone(root);
  }
}

// Whatever a plugin does to its keeper, nothing it started outlives its job, and
// the job ends: one that stops its keeper is timed out, one that kills it after
// starting a descendant in a session of its own ends with that descendant, and so
// do those it started in groups of their own below a subreaper keeper it killed.
// Where namespaces are refused, the subreaper keeper that a plugin stopped is
// woken to end it all.
TEST(JobRunner, NothingAPluginStartedOutlivesItsJobWhateverItDoesToItsKeeper) {
  struct Row {
    const char* what;
    std::string script;
    bool fallback;
    std::vector<std::string> details;  // the failure's details (a prefix of one), or none: any failure
  };
  const std::vector<Row> rows = {
      {"stops its keeper", "kill -STOP $PPID; sleep 1000\n", false, {"plugin timed out after 1 seconds"}},
      {"kills its keeper", "(setsid sleep 1000 &); kill -9 $PPID\n", false, {}},
      {"stops its subreaper keeper", "kill -STOP $PPID; sleep 1000\n", true, {"plugin timed out after 1 seconds"}},
      // The killed keeper's end is the job's, whatever the plugin still does
      // (unless its limit came first).
      {"kills its subreaper keeper", "sleep 1000 & exec setpriv --pdeathsig clear sh -c 'kill -9 $PPID; sleep 1000'\n",
       true, {"plugin exited with status signal: 9 (SIGKILL)", "plugin timed out after 1 seconds"}},
      {"kills its subreaper keeper after starting groups of their own",
       std::string(tp::testing::kKillsKeeperAfterStartingGroups) + "\n",
       true, {"plugin exited with status signal: 9 (SIGKILL)", "plugin timed out after 1 seconds"}},
      {"writes to its subreaper keeper, then kills it", tp::testing::writes_to_its_keeper_then_kills_it(false) + "\n",
       true, {"plugin exited with status signal: 9 (SIGKILL)", "plugin timed out after 1 seconds"}},
  };
  const bool contained = tp::testing::keeper_contains();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.fallback && !contained) continue;
    tp::testing::ScopedEnv env;
    if (row.fallback) env.set(platform::kKeeperNoNamespaceVariable, "1");
    PluginWorld w;
    const fs::path root = w.install_script("escaper", row.script, /*timeout_seconds=*/1);
    JobResult r = run_plugin_job(w.doc("report.pdf"), w.plugin("escaper"), w.held_roots());
    ASSERT_FALSE(r.ok());
    if (!row.details.empty()) {
      ASSERT_NE(r.index_failure(), nullptr) << r.message();
      const std::string& details = r.index_failure()->display.details;
      EXPECT_TRUE(std::any_of(row.details.begin(), row.details.end(),
                              [&](const std::string& d) { return details.starts_with(d); }))
          << details;
    }
    expect_groups_gone(root);
  }
}

// The keeper is the program's, not the plugin's: a keeper that is missing, that
// never reports (a stand-in that ignores every request to stop and sleeps), or
// that reports what no keeper says (a broken or mismatched copy: text, a flood of
// zeros read no further than its first record, or nothing at all) fails the job
// and the plugin's check in its own name within their limits and leaves nothing
// running, whichever form the keeper was asked for. Played by a copy of this
// program with the stand-in beside it.
TEST(JobRunner, AKeeperThatIsMissingOrSilentFailsTheJobInItsOwnName) {
  struct Row {
    const char* role;
    std::optional<std::string> keeper;
    const char* reason;
  };
  const Row rows[] = {
      {"missing keeper", std::nullopt, "No such file or directory"},
      {"silent keeper", "#!/bin/sh\ntrap '' TERM HUP\nsleep 1000\n", "it gave no report within 1 seconds"},
      {"keeper reporting text", "#!/bin/bash\nprintf 'this is garbage!' >&\"$1\"\nsleep 1000\n",
       "it sent a malformed report"},
      {"keeper reporting zeros", "#!/bin/bash\nhead -c 300000000 /dev/zero >&\"$1\"\nsleep 1000\n",
       "it sent a malformed report"},
      {"keeper ending unreported", "#!/bin/sh\nexit 0\n", "it ended without a report"},
  };
  if (const auto role = tp::testing::rerun_role()) {
    for (const Row& row : rows) {
      if (*role != row.role) continue;
      PluginWorld w;
      const fs::path root = w.install_script("quiet", "exit 0\n", /*timeout_seconds=*/1);
      JobResult r = run_plugin_job(w.doc("report.pdf"), w.plugin("quiet"), w.held_roots());
      const fs::path keeper = fs::read_symlink("/proc/self/exe").parent_path() / "trawlpelican-keeper";
      ASSERT_NE(r.index_failure(), nullptr) << r.message();
      EXPECT_EQ(r.index_failure()->display.details,
                fmt::format("failed to start keeper {}: {}", keeper.string(), row.reason));
      const CheckRun check = run_check_program(w.plugin("quiet"), std::chrono::seconds(1));
      EXPECT_EQ(check.reason, fmt::format("failed to start validation check: keeper {}: {}", keeper.string(), row.reason));
      expect_groups_gone(root);
      tp::testing::rerun_played();
    }
    return;
  }
  for (const Row& row : rows) {
    for (const bool fallback : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", row.role, fallback ? ", subreaper form asked for" : ""));
      std::vector<std::pair<std::string, std::string>> env;
      if (fallback) env.emplace_back(platform::kKeeperNoNamespaceVariable, "1");
      tp::testing::ProgramBesideKeeper beside(row.keeper);
      tp::testing::Rerun program("JobRunner.AKeeperThatIsMissingOrSilentFailsTheJobInItsOwnName", row.role, env,
                                 beside.program());
      ASSERT_TRUE(program.ended_within(std::chrono::seconds(60))) << "the job never ended";
      EXPECT_EQ(program.exit_code(), 0) << "its test failed in the copy (its output is above)";
      EXPECT_TRUE(program.played());
    }
  }
}

// A plugin's time limit counts only the time it could run. Pinned to one
// processor beside busy loops at normal priority, a plugin at background
// priority gets a small share of it: one whose work needs a little processor
// time finishes within a limit that the clock alone would have ended it at,
// contained or below the fallback keeper; one that sleeps is timed out at its
// limit all the same.
TEST(JobRunner, ALimitCountsOnlyTheTimeThePluginCouldRun) {
  tp::testing::BusyLoops loops(5);
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "below the subreaper keeper" : "contained");
    tp::testing::ScopedEnv env;
    if (fallback) env.set(platform::kKeeperNoNamespaceVariable, "1");
    PluginWorld w;
    w.install_fake("fake", "1.0.0", {fmt::format("ok-cpu:30:{}", loops.cpu())}, /*timeout_seconds=*/1);
    const auto started = std::chrono::steady_clock::now();
    JobResult r = run_plugin_job(w.doc("report.pdf"), w.plugin("fake"), w.held_roots());
    EXPECT_TRUE(r.ok() || tp::testing::ended_by_ceiling(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)))
        << r.message();
  }
  PluginWorld w;
  w.install_fake("fake", "1.0.0", {"hang"}, /*timeout_seconds=*/1);
  JobResult r = run_plugin_job(w.doc("report.pdf"), w.plugin("fake"), w.held_roots());
  ASSERT_NE(r.index_failure(), nullptr) << r.message();
  EXPECT_EQ(r.index_failure()->display.details, "plugin timed out after 1 seconds");

  // A plugin that runs a parallel tool keeps more processors busy than it may
  // use: it is timed out near its limit, not at the ceiling, in either form.
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "busy processes below the subreaper keeper" : "busy processes, contained");
    tp::testing::ScopedEnv env;
    if (fallback) env.set(platform::kKeeperNoNamespaceVariable, "1");
    PluginWorld busy;
    const fs::path root = busy.install_script("parallel", tp::testing::busy_processes_script(), /*timeout_seconds=*/1);
    tp::testing::SampledProcessorTime tree(plugin_marker(root));
    const auto started = std::chrono::steady_clock::now();
    JobResult timed_out = run_plugin_job(busy.doc("report.pdf"), busy.plugin("parallel"), busy.held_roots());
    const auto took = std::chrono::steady_clock::now() - started;
    const auto used = tree.used();
    EXPECT_TRUE(tp::testing::ended_near_limit(took, std::chrono::seconds(1), used))
        << "used " << used.count() << " ms of processor time";
    ASSERT_NE(timed_out.index_failure(), nullptr) << timed_out.message();
    EXPECT_EQ(timed_out.index_failure()->display.details, "plugin timed out after 1 seconds");
    expect_groups_gone(root);
  }
}

TEST(JobRunner, ATextPathInAnotherFolderIsNeitherPromotedNorDeleted) {
  PluginWorld w;
  w.install_fake("fake", "1.0.0", {"ok-other-folder"});
  const fs::path source = w.doc("report.pdf");
  JobResult r = run_plugin_job(source, w.plugin("fake"), w.held_roots());
  ASSERT_FALSE(r.ok());
  const Outputs o = outputs_of(w, source);
  const fs::path elsewhere = o.text.parent_path().parent_path() / "elsewhere" / o.text.filename();
  EXPECT_EQ(r.message(), fmt::format("plugin outputs failed validation: invalid_meta (text.path mismatch: "
                                     "recorded={} expected={})",
                                     elsewhere.string(), o.text_temp.string()));
  EXPECT_TRUE(fs::exists(elsewhere)) << "a file the metadata names is never deleted";
}

TEST(JobRunner, PluginGetsTheJobFileContract) {
  PluginWorld w;
  const fs::path root = w.install_fake("fake", "2.5.0", {"record"});
  // Given through a link and with "." and ".." parts: the job names the canonical path.
  const fs::path real = w.doc("sub/report.pdf");
  fs::create_directory_symlink(w.docs / "sub", w.docs / "link");
  const fs::path given = w.docs / "link" / "." / ".." / "link" / "report.pdf";

  JobResult r = run_plugin_job(given, w.plugin("fake"), w.held_roots());
  ASSERT_TRUE(r.ok()) << (r.index_failure() ? r.index_failure()->display.details : r.message());
  EXPECT_EQ(r.value().source_path, fs::canonical(real));

  const auto rec = nlohmann::json::parse(read_file(root / "record.json"));
  const std::string job_id = rec["env"]["TP_JOB_ID"];
  const fs::path job_file = rec["argv"].back().get<std::string>();
  EXPECT_EQ(rec["argv"].size(), 3u);
  EXPECT_EQ(rec["argv"][0], (root / "bin/tool").string());
  EXPECT_EQ(rec["argv"][1], "record");
  EXPECT_EQ(job_file.filename(), job_id + ".json");
  EXPECT_EQ(rec["cwd"], root.string());
  EXPECT_EQ(rec["env"]["TP_PLUGIN_ROOT"], root.string());
  EXPECT_EQ(rec["env"]["TP_PLUGIN_ID"], "fake");
  EXPECT_EQ(rec["env"]["TP_PLUGIN_VERSION"], "2.5.0");
  EXPECT_EQ(job_id.rfind("job_", 0), 0u);
  EXPECT_EQ(rec["job_file_mode"], 0600);
  EXPECT_EQ(rec["job_dir_mode"], 0700);
  EXPECT_TRUE(rec["stdin_is_null"].get<bool>());
  EXPECT_EQ(rec["core_limit"], 0);  // a crash ends it at once, without a core file
  // Background priority: never less nice than we are, and the idle I/O class (3).
  EXPECT_EQ(rec["nice"], std::max(::getpriority(PRIO_PROCESS, 0), platform::kBackgroundNice));
  EXPECT_EQ(rec["io_class"], 3);
  EXPECT_FALSE(fs::exists(job_file));

  const Outputs o = outputs_of(w, real);
  const std::string expected = fmt::format(
      "{{\n  \"job_id\": \"{}\",\n  \"output_meta_path\": \"{}\",\n  \"output_text_path\": \"{}\",\n"
      "  \"plugin_id\": \"fake\",\n  \"schema\": \"tp.plugin-job.v1\",\n  \"settings\": {{\n    \"layout\": true,\n"
      "    \"ocr\": false\n  }},\n  \"source_path\": \"{}\"\n}}",
      job_id, o.meta_temp.string(), o.text_temp.string(), fs::canonical(real).string());
  EXPECT_EQ(rec["job_text"], expected);
}

TEST(JobRunner, StepErrorsNameTheirPaths) {
  PluginWorld w;
  w.install_fake("fake", "1.0.0", {"ok"});
  const auto registry = w.discovery();
  const InstalledPlugin plugin = w.plugin("fake");

  JobResult missing = index_file_now(w.docs / "nope.pdf", registry, w.held_roots());
  EXPECT_EQ(missing.message(), "failed to resolve source path " + (w.docs / "nope.pdf").string());
  JobResult folder = index_file_now(w.docs / "." , registry, w.held_roots());
  EXPECT_EQ(folder.message(), "source path is not a file: " + fs::canonical(w.docs).string());
  JobResult text = index_file_now(w.doc("notes.txt", "hello"), registry, w.held_roots());
  EXPECT_EQ(text.message(), "source file is not handled by a plugin: NativeText");
  JobResult no_root = run_plugin_job(w.doc("a.pdf"), plugin, {});
  EXPECT_EQ(no_root.message(), "no index root is configured for this platform");

  // An entry that cannot be started.
  fs::permissions(plugin.entry_path, fs::perms(0644), fs::perm_options::replace);
  JobResult spawn = run_plugin_job(w.doc("b.pdf"), plugin, w.held_roots());
  ASSERT_NE(spawn.index_failure(), nullptr) << spawn.message();
  EXPECT_EQ(spawn.index_failure()->display.code, "plugin_failed");
  EXPECT_EQ(spawn.index_failure()->display.details.rfind("failed to spawn plugin " + plugin.entry_path.string(), 0), 0u)
      << spawn.index_failure()->display.details;
  EXPECT_TRUE(w.job_files().empty());

  // index_file_now finds the plugin in the registry it is given.
  fs::permissions(plugin.entry_path, fs::perms(0755), fs::perm_options::replace);
  JobResult first = index_file_now(w.doc("c.pdf"), registry, w.held_roots());
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(to_json(first.value()).dump(),
            fmt::format("{{\"outcome\":\"indexed\",\"plugin_id\":\"fake\",\"source_path\":\"{}\",\"text_path\":\"{}\","
                        "\"meta_path\":\"{}\",\"cache_status\":\"missing_text\"}}",
                        fs::canonical(w.docs / "c.pdf").string(), outputs_of(w, w.docs / "c.pdf").text.string(),
                        outputs_of(w, w.docs / "c.pdf").meta.string()));
}

TEST(JobRunner, NewerSourceReplacesExistingOutputs) {
  PluginWorld w;
  w.install_fake("fake", "1.0.0", {"ok"});
  const fs::path source = w.doc("report.pdf");
  const InstalledPlugin plugin = w.plugin("fake");
  ASSERT_TRUE(run_plugin_job(source, plugin, w.held_roots()).ok());
  write_file(source, "%PDF-1.4 longer content than before\n");
  JobResult r = run_plugin_job(source, plugin, w.held_roots());
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value().cache_status, "stale_source_size");
  EXPECT_EQ(cache::check_expected_cache(source, &plugin, w.index_roots()).state, cache::CacheState::Fresh);
}

TEST(JobRunner, TwoRunsOfOneSourceNeverOverlap) {
  PluginWorld w;
  const fs::path root = w.install_fake("fake", "1.0.0", {"ok-slow:300"});
  PluginWorld::enable_run_log(root);
  const fs::path source = w.doc("report.pdf");
  const InstalledPlugin plugin = w.plugin("fake");
  auto a = std::async(std::launch::async, [&] { return run_plugin_job(source, plugin, w.held_roots()); });
  auto b = std::async(std::launch::async, [&] { return run_plugin_job(source, plugin, w.held_roots()); });
  JobResult ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok()) << ra.message();
  ASSERT_TRUE(rb.ok()) << rb.message();
  // The second found the first one's outputs fresh.
  EXPECT_EQ(PluginWorld::runs(root).size(), 1u);
  std::set<IndexFileOutcome> outcomes{ra.value().outcome, rb.value().outcome};
  EXPECT_EQ(outcomes, (std::set<IndexFileOutcome>{IndexFileOutcome::Ready, IndexFileOutcome::Indexed}));
}

TEST(OutputPromotion, RenameFallbackReplacesOnlyCacheOutputs) {
  PluginWorld w;
  const fs::path folder = w.index_root / "home/x";
  const fs::path from = folder / "a.pdf.tp.txt.tmp";
  const fs::path to = folder / "a.pdf.tp.txt";
  write_file(from, "new");
  fs::create_directories(to);  // an empty folder in the way: the first rename fails
  const auto roots = w.held_roots();
  const auto x = cache::CacheFolder::open(roots.front(), folder, false);
  ASSERT_TRUE(x.ok()) << x.error().full();
  ASSERT_TRUE(promote_output(*x, from, to).ok());
  EXPECT_EQ(read_file(to), "new");

  // A target outside the index root is never deleted: its folder is not one of
  // the cache, and no folder of the cache holds it.
  const fs::path outside = w.dir / "user/a.pdf.tp.txt";
  fs::create_directories(outside);
  write_file(outside / "keep", "mine");
  write_file(from, "new");
  const auto user = cache::CacheFolder::open(roots.front(), outside.parent_path(), false);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().message(), "failed to open index directory " + outside.parent_path().string());
  Status s = promote_output(*x, from, outside);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "failed to promote " + from.string() + " to " + outside.string());
  EXPECT_EQ(read_file(outside / "keep"), "mine");
  EXPECT_EQ(read_file(from), "new");

  // remove_temp_file refuses anything that is not an output in the folder.
  write_file(w.dir / "user/notes.txt", "mine");
  write_file(folder / "notes.txt", "mine");
  EXPECT_FALSE(remove_temp_file(*x, w.dir / "user/notes.txt").ok());
  EXPECT_FALSE(remove_temp_file(*x, folder / "notes.txt").ok());
  EXPECT_TRUE(fs::exists(w.dir / "user/notes.txt"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(remove_temp_file(*x, folder / "missing.tp.txt.tmp").ok());
}

TEST(OutputPromotion, MetaThatIsNotUtf8IsAReadError) {
  PluginWorld w;
  const fs::path meta = w.index_root / "a.pdf.tp.meta.tmp";
  write_file(meta, "{\"text\": {\"path\": \"\xff\"}}");
  const auto roots = w.held_roots();
  const auto root = cache::CacheFolder::open(roots.front(), w.index_root, false);
  ASSERT_TRUE(root.ok()) << root.error().full();
  Status s = check_meta_output(*root, meta, w.index_root / "a.pdf.tp.txt.tmp", w.index_root / "a.pdf.tp.txt");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "failed reading plugin meta output " + meta.string());
  write_file(meta, "{\"text\": ");
  s = check_meta_output(*root, meta, w.index_root / "a.pdf.tp.txt.tmp", w.index_root / "a.pdf.tp.txt");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "failed parsing plugin meta output " + meta.string());
}

// A plugin runs unsandboxed: it can swap the folder of its outputs for a link to
// a user's folder, or write its text as a link to a user's file. The job fails
// with a message naming the link, the user's files of the outputs' names keep
// their content, and nothing but what the plugin wrote itself appears outside.
TEST(OutputPromotion, NeverWritesThroughASymbolicLink) {
  struct Row {
    std::string mode;
    std::function<std::string(const Outputs&)> message;
    std::vector<std::string> written_by_plugin;  // file names the plugin itself put in the user's folder
  };
  const std::vector<Row> rows = {
      {"link-folder:", [](const Outputs& o) { return "refusing to follow symbolic link " + o.text.parent_path().string(); },
       {"report.pdf.tp.txt.tmp", "report.pdf.tp.meta.tmp"}},
      {"text-link:", [](const Outputs& o) { return "refusing to promote symbolic link " + o.text_temp.string(); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    PluginWorld w;
    const fs::path user = w.dir / "user";
    const fs::path source = w.doc("report.pdf");
    const Outputs o = outputs_of(w, source);
    for (const fs::path& p : {o.text, o.meta}) write_file(user / p.filename(), "user data\fmore");
    write_file(user / "letter.txt", "user data\fmore");
    const std::string target = row.mode == "link-folder:" ? user.string() : (user / "letter.txt").string();
    w.install_fake("fake", "1.0.0", {row.mode + target});
    const auto before = w.outside_files();

    JobResult r = run_plugin_job(source, w.plugin("fake"), w.held_roots());
    EXPECT_NE(r.other_error(), nullptr) << "not a failed plugin run";
    EXPECT_EQ(r.message(), row.message(o));
    auto after = w.outside_files();
    for (const std::string& name : row.written_by_plugin) EXPECT_EQ(after.erase(user / name), 1u) << name;
    EXPECT_EQ(after, before) << "nothing else outside the index root changes";
    if (row.mode == "text-link:") {
      std::error_code ec;
      EXPECT_FALSE(fs::exists(fs::symlink_status(o.text, ec))) << "no final text";
      EXPECT_FALSE(fs::exists(fs::symlink_status(o.meta, ec))) << "no final metadata";
      EXPECT_FALSE(fs::exists(fs::symlink_status(o.text_temp, ec))) << "the link is removed, not what it leads to";
    }
  }
}

// The next document in a folder that an earlier plugin swapped for a link: its
// job stops before its (well-behaved) plugin runs, and nothing reaches the
// user's folder, not even the plugin's temporaries.
TEST(OutputPromotion, TheNextJobInALinkedFolderStopsBeforeItsPluginRuns) {
  PluginWorld w;
  const fs::path user = w.dir / "user";
  const fs::path first = w.doc("report.pdf");
  const fs::path next = w.doc("next.pdf");
  const Outputs n = outputs_of(w, next);
  for (const fs::path& p : {n.text, n.meta}) write_file(user / p.filename(), "user data");
  const fs::path root = w.install_fake("fake", "1.0.0", {"from-file"});
  PluginWorld::enable_run_log(root);
  write_file(root / "mode", "link-folder:" + user.string());
  const InstalledPlugin plugin = w.plugin("fake");
  (void)run_plugin_job(first, plugin, w.held_roots());

  write_file(root / "mode", "ok");
  const auto before = w.outside_files();
  JobResult r = run_plugin_job(next, plugin, w.held_roots());
  EXPECT_EQ(r.message(), "refusing to follow symbolic link " + n.text.parent_path().string());
  EXPECT_EQ(w.outside_files(), before);
  EXPECT_EQ(PluginWorld::runs(root).size(), 1u) << "only the first job's plugin ran";
}

// A hard link the plugin left at the metadata's temporary name: the metadata is
// rewritten into a file of its own, and the other file of the link keeps what the
// plugin wrote in it.
TEST(OutputPromotion, AHardLinkAtTheMetaTemporaryLeavesItsOtherFileAlone) {
  PluginWorld w;
  const fs::path other = w.dir / "user/notes.json";
  fs::create_directories(other.parent_path());
  w.install_fake("fake", "1.0.0", {"meta-hard-link:" + other.string()});
  const fs::path source = w.doc("report.pdf");

  JobResult r = run_plugin_job(source, w.plugin("fake"), w.held_roots());
  ASSERT_TRUE(r.ok()) << r.message();
  const std::string written = read_file(other);
  EXPECT_EQ(nlohmann::json::parse(written)["text"]["path"], "report.pdf.tp.txt") << written;
  EXPECT_EQ(written, nlohmann::json::parse(written).dump()) << "as the plugin wrote it";
  EXPECT_EQ(fs::hard_link_count(other), 1u);
  const Outputs o = outputs_of(w, source);
  EXPECT_FALSE(fs::equivalent(other, o.meta));
  EXPECT_EQ(cache::read_tp_meta_file(o.meta)->text.path, o.text.string());
}

TEST(PluginProcess, CapturedTextLosesOnlyACharacterTheCapCut) {
  struct Case {
    const char* bytes;
    bool truncated;
    const char* kept;
  };
  const Case cases[] = {
      {" caf\xc3\xa9 \n", false, "caf\xc3\xa9"},
      {"caf\xc3", true, "caf"},                        // two-byte character cut after its lead
      {"ok \xf0\x9f\x98", true, "ok"},               // four-byte character cut after three
      {"caf\xc3", false, ""},                          // the same bytes, not cut: not UTF-8
      {"x\xe2\x82\xac\x80", true, ""},              // a stray byte is no unfinished character
      {"\xff then text", true, ""},                    // invalid before the cut
  };
  for (const Case& c : cases) EXPECT_EQ(plugin_output_text(c.bytes, c.truncated), c.kept) << c.bytes;
}

// The pdftotext plugin on real documents.
TEST(PdfPlugin, ExtractsPagesAndReportsBrokenDocuments) {
  PluginWorld w;
  w.install_pdf();
  const InstalledPlugin plugin = w.plugin("pdf-text");
  const fs::path good = w.doc("two.pdf", tp::testing::pdf_with_pages({"Alpha on the first page", "Zebra on the second"}));

  JobResult r = run_plugin_job(good, plugin, w.held_roots());
  ASSERT_TRUE(r.ok()) << r.message();
  const std::string text = read_file(r.value().text_path);
  auto meta = cache::read_tp_meta_file(r.value().meta_path);
  ASSERT_TRUE(meta.ok()) << meta.error().full();
  EXPECT_EQ(meta->generator.plugin_version, "1.0.0");
  std::vector<uint64_t> breaks;
  std::vector<std::pair<uint64_t, uint64_t>> pages;
  for (const auto& range : meta->ranges) {
    if (range.type == cache::TpRangeType::PageBreak) breaks.push_back(range.start);
    if (range.type == cache::TpRangeType::Page) pages.emplace_back(*range.page, range.start);
  }
  ASSERT_EQ(breaks.size(), 2u);
  EXPECT_EQ(text[breaks[0]], '\f');
  EXPECT_EQ(text[breaks[1]], '\f');
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].first, 2u);
  EXPECT_LE(pages[1].second, text.find("Zebra"));
  EXPECT_GT(pages[1].second, text.find("Alpha"));

  // A cut-off document and an encrypted one fail with the plugin's own words.
  const std::string bytes = read_file(good);
  const fs::path corrupt = w.doc("cut.pdf", bytes.substr(0, bytes.size() / 3));
  JobResult c = run_plugin_job(corrupt, plugin, w.held_roots());
  ASSERT_NE(c.index_failure(), nullptr) << c.message();
  EXPECT_EQ(c.index_failure()->display.code, "corrupt_pdf");
  EXPECT_EQ(c.message(), "PDF could not be read");

  const fs::path encrypted = w.docs / "locked.pdf";
  const std::string cmd = "qpdf --encrypt user owner 256 -- '" + good.string() + "' '" + encrypted.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "qpdf must be installed";
  JobResult e = run_plugin_job(encrypted, plugin, w.held_roots());
  ASSERT_NE(e.index_failure(), nullptr) << e.message();
  EXPECT_EQ(e.index_failure()->display.code, "encrypted_pdf");
  EXPECT_EQ(e.message(), "PDF is encrypted");
  EXPECT_TRUE(w.job_files().empty());
}

}  // namespace
}  // namespace tp::indexer
