// The worker threads on a real runtime: jobs run with the fake plugin, rows and
// runs are recorded, failures are retried on schedule (an injected clock moves
// time on), a plugin disabled while its job waited is skipped without a run, and
// a document deleted, or its plugin's version switched, while its job ran is
// forgotten.
//
// Worker threads are detached and live until the test program ends; each test
// builds its own runtime, and its workers wait on it for ever once it is done.
#include "common/time.hpp"
#include "indexer/indexer_fixture.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/runtime/index_file.hpp"
#include "plugins/runtime/plugin_control.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"
#include "plugins/state_db/sqlite.hpp"
#include "support/eventually.hpp"

#include <atomic>
#include <chrono>

namespace tp::indexer {
namespace {

using testing::PluginWorld;
using tp::testing::eventually;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::shared_ptr<PluginIndexRuntime> start_runtime(const PluginWorld& w, size_t workers = 2) {
  auto runtime = PluginIndexRuntime::open({w.plugins_root}, w.index_roots(),
                                          {.worker_count = workers, .worker_pause = 10ms});
  EXPECT_TRUE(runtime.ok()) << (runtime.ok() ? "" : runtime.error().full());
  PluginIndexRuntime::start_threads(*runtime);
  return *runtime;
}

std::optional<IndexedFileRow> row(const PluginIndexRuntime& rt, const fs::path& source, const std::string& plugin) {
  auto r = indexed_file(rt.state_db(), FileKey{source, plugin});
  return r.ok() ? *r : std::nullopt;
}

struct RunRow {
  std::string id, status;
  std::optional<std::string> code;
};
std::vector<RunRow> runs_of(const PluginIndexRuntime& rt) {
  std::vector<RunRow> out;
  auto conn = open_connection(rt.state_db());
  if (!conn) return out;
  auto st = conn->prepare("SELECT id, status, error_code FROM plugin_runs ORDER BY started_at, id");
  if (!st) return out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    out.push_back({*st->text(0), *st->text(1), *st->optional_text(2)});
  }
  return out;
}

bool has_status(const PluginIndexRuntime& rt, const fs::path& source, const std::string& status,
                const std::string& plugin = "fake") {
  auto r = row(rt, source, plugin);
  return r && r->status == status;
}

// The workers' tests run the board with its invariant checks on, whatever the
// build type: a transition that broke one would stop the test program.
TEST(Worker, TheBoardChecksItsInvariantsInTheTests) { EXPECT_TRUE(WorkBoard::checks_invariants()); }

TEST(Worker, RunsQueuedJobsAndRecordsReadyRowsAndRuns) {
  PluginWorld w;
  w.install_fake("fake", "1.0.0", {"ok"});
  w.install_fake("fake", "1.2.0", {"ok"});
  auto rt = start_runtime(w);
  std::vector<fs::path> docs;
  for (int i = 0; i < 5; ++i) docs.push_back(fs::canonical(w.doc(fmt::format("d{}.pdf", i))));
  for (const auto& d : docs) rt->enqueue_job(d, "fake", 1, QueuePriority::Background);

  for (const auto& d : docs) {
    ASSERT_TRUE(eventually([&] { return has_status(*rt, d, "ready"); })) << d;
    auto r = row(*rt, d, "fake");
    EXPECT_EQ(r->plugin_version, "1.2.0") << "the registry's active version";
    EXPECT_EQ(r->attempts, 1);
    EXPECT_EQ(r->source_size, static_cast<int64_t>(fs::file_size(d)));
    EXPECT_EQ(r->source_mtime, format_mtime(fs::last_write_time(d)));
  }
  ASSERT_TRUE(eventually([&] { return rt->snapshot().active_jobs == 0; }));
  const auto runs = runs_of(*rt);
  ASSERT_EQ(runs.size(), docs.size());
  std::set<std::string> ids;
  for (const auto& run : runs) {
    EXPECT_EQ(run.status, "ready");
    ids.insert(run.id);
  }
  EXPECT_EQ(ids.size(), runs.size()) << "run ids are unique";
}

TEST(Worker, FailuresAreRetriedOnScheduleUntilTheFourthAttempt) {
  PluginWorld w;
  const fs::path root = w.install_fake("fake", "1.0.0", {"from-file"});
  testing::write_file(root / "mode", "fail-json\n");
  PluginWorld::enable_run_log(root);

  // A clock the test moves forward; the workers read it for "now".
  static std::atomic<int64_t> offset{0};
  offset = 0;
  ScopedClock clock([] {
    const auto real = std::chrono::system_clock::now().time_since_epoch();
    return Instant{std::chrono::duration_cast<std::chrono::seconds>(real).count() + offset.load(), 0};
  });

  auto rt = start_runtime(w, 1);
  const fs::path doc = fs::canonical(w.doc("r.pdf"));
  rt->enqueue_job(doc, "fake", 1, QueuePriority::Background);

  const int64_t delays[] = {600, 3600, 86400};
  for (uint32_t attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(eventually([&] {
      auto r = row(*rt, doc, "fake");
      return r && r->status == "failed" && r->attempts == attempt;
    }));
    auto r = row(*rt, doc, "fake");
    EXPECT_EQ(r->error_code, "ocr_missing");
    EXPECT_EQ(r->error_message, "OCR engine is not installed");
    EXPECT_EQ(r->error_hint, "OCR engine is not installed\nInstall tesseract");
    if (attempt <= 3) {
      ASSERT_TRUE(r->retry_after.has_value());
      auto due = parse_rfc3339(*r->retry_after);
      auto updated = parse_rfc3339(r->updated_at);
      ASSERT_TRUE(due.ok() && updated.ok());
      EXPECT_EQ(due->seconds - updated->seconds, delays[attempt - 1]);
      // Not due yet: a pass changes nothing.
      rt->wake_all();
      EXPECT_EQ(PluginWorld::runs(root).size(), attempt);
      offset += delays[attempt - 1] + 1;
      rt->wake_all();
    } else {
      EXPECT_FALSE(r->retry_after.has_value()) << "no retry after the fourth attempt";
    }
  }
  ASSERT_TRUE(eventually([&] { return rt->snapshot().active_jobs == 0; }));
  offset += 10 * 86400;
  rt->wake_all();
  ASSERT_TRUE(eventually([&] { return !rt->snapshot().jobs_waiting && rt->snapshot().active_jobs == 0; }));
  EXPECT_EQ(PluginWorld::runs(root).size(), 4u);
  const auto runs = runs_of(*rt);
  ASSERT_EQ(runs.size(), 4u);
  for (const auto& run : runs) {
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.code, "ocr_missing");
  }
}

TEST(Worker, DisabledPluginIsSkippedWithoutARunAndSearchesHoldJobsBack) {
  PluginWorld w;
  const fs::path root = w.install_fake("fake", "1.0.0", {"ok"});
  PluginWorld::enable_run_log(root);
  auto rt = start_runtime(w);
  const fs::path a = fs::canonical(w.doc("a.pdf"));
  const fs::path b = fs::canonical(w.doc("b.pdf"));

  rt->search_started();  // no job starts while a search runs
  rt->enqueue_job(a, "fake", 1, QueuePriority::Background);
  rt->enqueue_job(b, "fake", 1, QueuePriority::Background);
  ASSERT_TRUE(has_status(*rt, a, "queued"));
  ASSERT_TRUE(set_plugin_enabled_preference(rt->state_db(), "fake", false).ok());
  EXPECT_TRUE(PluginWorld::runs(root).empty());
  rt->search_ended();

  for (const auto& doc : {a, b}) {
    ASSERT_TRUE(eventually([&] { return has_status(*rt, doc, "skipped"); })) << doc;
    auto r = row(*rt, doc, "fake");
    EXPECT_EQ(r->error_code, "skipped");
    EXPECT_EQ(r->error_message, "Plugin is no longer installed");
    EXPECT_EQ(r->attempts, 1);
  }
  ASSERT_TRUE(eventually([&] { return rt->snapshot().active_jobs == 0; }));
  EXPECT_TRUE(runs_of(*rt).empty());
  EXPECT_TRUE(PluginWorld::runs(root).empty());
}

TEST(Worker, DocumentDeletedDuringItsRunIsForgotten) {
  PluginWorld w;
  const fs::path root = w.install_fake("fake", "1.0.0", {"from-file"});
  testing::write_file(root / "mode", "ok-when-told\n");
  PluginWorld::enable_run_log(root);
  auto rt = start_runtime(w, 1);
  const fs::path doc = fs::canonical(w.doc("gone.pdf"));
  rt->enqueue_job(doc, "fake", 1, QueuePriority::Background);
  ASSERT_TRUE(eventually([&] { return !PluginWorld::runs(root).empty(); }));
  fs::remove(doc);
  testing::write_file(root / "go", "");
  ASSERT_TRUE(eventually([&] { return rt->snapshot().active_jobs == 0 && !row(*rt, doc, "fake"); }));
  EXPECT_TRUE(runs_of(*rt).empty());
  for (const auto& e : fs::recursive_directory_iterator(w.index_root))
    EXPECT_FALSE(e.is_regular_file()) << "left behind: " << e.path();
}

// The job carries what was found when it was queued and is checked once before
// its run; a version switch during the run still leaves no row that claims the
// old version's outputs are current.
TEST(Worker, ARunWhosePluginVersionIsSwitchedMeanwhileIsForgotten) {
  PluginWorld w;
  const fs::path old_root = w.install_fake("fake", "1.0.0", {"from-file"});
  testing::write_file(old_root / "mode", "ok-when-told\n");
  PluginWorld::enable_run_log(old_root);
  w.install_fake("fake", "2.0.0", {"ok"});
  auto rt = start_runtime(w, 1);
  ASSERT_TRUE(set_plugin_active_version(rt->state_db(), {"fake", "1.0.0"}));
  const fs::path doc = fs::canonical(w.doc("switched.pdf"));
  rt->enqueue_job(doc, "fake", 1, QueuePriority::Background);
  ASSERT_TRUE(eventually([&] { return !PluginWorld::runs(old_root).empty(); }));
  ASSERT_TRUE(set_active_plugin_version(*rt, "fake", "2.0.0"));
  testing::write_file(old_root / "go", "");
  ASSERT_TRUE(eventually([&] { return rt->snapshot().active_jobs == 0 && !row(*rt, doc, "fake"); }));
  EXPECT_TRUE(runs_of(*rt).empty());
}

// A plugin that swapped its folder in the cache for a link to a user's folder:
// its own background job and the next document's fail with the link named in the
// row's details, and the user's file of the next output's name keeps its content.
TEST(Worker, BackgroundJobsInAFolderSwappedForALinkFail) {
  PluginWorld w;
  const fs::path user = w.dir / "user";
  const fs::path first = fs::canonical(w.doc("report.pdf"));
  const fs::path next = fs::canonical(w.doc("next.pdf"));
  const fs::path mirror = cache::text_output_path(w.index_root, next)->parent_path();
  testing::write_file(user / "next.pdf.tp.txt", "user data");
  const fs::path root = w.install_fake("fake", "1.0.0", {"from-file"});
  testing::write_file(root / "mode", "link-folder:" + user.string() + "\n");
  auto rt = start_runtime(w, 1);

  const auto done = [&](const fs::path& doc) { return has_status(*rt, doc, "failed") || has_status(*rt, doc, "ready"); };
  rt->enqueue_job(first, "fake", 1, QueuePriority::Background);
  ASSERT_TRUE(eventually([&] { return done(first); }));
  testing::write_file(root / "mode", "ok\n");
  rt->enqueue_job(next, "fake", 1, QueuePriority::Background);
  ASSERT_TRUE(eventually([&] { return done(next); }));
  for (const auto& doc : {first, next})
    EXPECT_EQ(row(*rt, doc, "fake")->error_hint, "refusing to follow symbolic link " + mirror.string()) << doc;
  EXPECT_EQ(testing::read_file(user / "next.pdf.tp.txt"), "user data");
  EXPECT_FALSE(fs::exists(user / "next.pdf.tp.txt.tmp")) << "the next plugin never ran";
}

// Extracting one file on request writes under the runtime's index root, never
// under the data folder the environment names.
TEST(IndexFileOnRequest, WritesUnderTheRuntimesIndexRoot) {
  PluginWorld w;
  w.install_fake("fake", "1.0.0", {"ok"});
  auto runtime = PluginIndexRuntime::open({w.plugins_root}, w.index_roots(), {.worker_count = 1});
  ASSERT_TRUE(runtime.ok()) << runtime.error().full();
  tp::testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (w.dir / "elsewhere").string());
  auto result = index_file_blocking(w.doc("c.pdf").string(), **runtime);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->text_path.string().rfind(w.index_root.string() + "/", 0), 0u) << result->text_path;
  EXPECT_TRUE(fs::exists(result->text_path));
}

// The index root's name given to a link after start-up: what the runtime writes
// and removes stays in the folder it opened, and a user's folder behind the link,
// holding files of the cache's names, is neither written by an extraction nor
// emptied by a reset.
TEST(IndexRootReplacedByALink, NothingIsWrittenOrRemovedWhereTheLinkLeads) {
  PluginWorld w;
  w.install_fake("fake", "1.0.0", {"ok"});
  auto runtime = PluginIndexRuntime::open({w.plugins_root}, w.index_roots(), {.worker_count = 1});
  ASSERT_TRUE(runtime.ok()) << runtime.error().full();
  const fs::path first = fs::canonical(w.doc("first.pdf"));
  auto extracted = index_file_blocking(first.string(), **runtime);
  ASSERT_TRUE(extracted) << extracted.error().message();

  // The root moves away and a link to the user's folder takes its name; the
  // user's folder holds copies of the first document's outputs and a failure
  // state, and a text of the second document's name with no metadata beside it.
  const fs::path moved = w.dir / "moved-index";
  const fs::path user = w.dir / "user";
  fs::rename(w.index_root, moved);
  fs::copy(moved, user, fs::copy_options::recursive);
  const fs::path second = fs::canonical(w.doc("second.pdf"));
  testing::write_file(*cache::failure_state_path(user, first), "{}");
  testing::write_file(*cache::text_output_path(user, second), "user data");
  fs::create_directory_symlink(user, w.index_root);
  const auto kept = tp::testing::files_below(user);

  auto next = index_file_blocking(second.string(), **runtime);
  EXPECT_FALSE(next);
  if (!next) {
    EXPECT_EQ(next.error().message(),
              "index root " + w.index_root.string() + " is no longer the folder opened at start-up");
  }
  ASSERT_TRUE(reset_plugin_cache(**runtime, "fake"));
  EXPECT_EQ(tp::testing::files_below(user), kept) << "nothing written or removed where the link leads";
  // The reset removed the first document's outputs from the folder the runtime opened.
  EXPECT_FALSE(fs::exists(*cache::text_output_path(moved, first)));
  EXPECT_FALSE(fs::exists(*cache::meta_output_path(moved, first)));
}

}  // namespace
}  // namespace tp::indexer
