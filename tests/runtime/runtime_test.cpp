// The runtime over a real state database and real installed plugins: the
// start-up re-queue, what queueing a job writes to its row, `queue_path`, the
// outdated documents a search queues, scan roots as searches add them, the
// running-search count and its wake-up, and the stops of a broken lock.
#include "runtime_fixture.hpp"

#include "common/json.hpp"
#include "common/time.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/runtime/job_queues.hpp"
#include "plugins/runtime/queues_view.hpp"
#include "plugins/state_db/state_db.hpp"
#include "search/sessions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::RuntimeFixture;
using P = QueuePriority;

class Runtime : public RuntimeFixture {
 protected:
  std::optional<IndexedFileRow> row(const fs::path& source, const std::string& plugin) {
    auto r = indexed_file(runtime_->state_db(), FileKey{source, plugin});
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  // Every waiting job, tier by tier, in the order workers would take them.
  std::vector<PluginJob> drain_jobs() {
    auto guard = runtime_->lock_state();
    EXPECT_EQ(broken_invariant(guard.state().board), std::nullopt);
    std::vector<PluginJob> out;
    while (auto taken = guard.state().board.take_next_job()) {
      out.push_back(taken->job);
      guard.state().board.release_job(taken->key);
    }
    return out;
  }
  std::shared_ptr<PluginIndexRuntime> runtime_;
};

TEST_F(Runtime, StartupRequeuesTheOldestUnfinishedRowsOfActivePlugins) {
  install("alpha", "1.0.0", "[\".pdf\"]");
  install("beta", "1.0.0", "[\".doc\"]");
  {
    auto first = open_runtime();
    ASSERT_TRUE(first);
    ASSERT_TRUE(set_plugin_enabled_preference(first->state_db(), "beta", false));
    ASSERT_TRUE(insert_plugin_run(first->state_db(), PluginRun{"plugin-run-41", "alpha", "/old", "2020-01-01T00:00:00Z",
                                                               std::nullopt, FileStatus::Ready, std::nullopt, std::nullopt}));
    auto conn = open_connection(first->state_db()).value();
    // 1500 unfinished rows; pairs of rows share an update time and are then
    // ordered by path (the later row of a pair has the smaller path). Row 3
    // belongs to a disabled plugin, row 7 to one that is not installed.
    ASSERT_TRUE(conn.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1499) "
        "INSERT INTO indexed_files (source_path, plugin_id, source_size, source_mtime, status, attempts, "
        "plugin_version, checked_at, updated_at) SELECT printf('/docs/f%04d', 9999 - i), "
        "CASE i WHEN 3 THEN 'beta' WHEN 7 THEN 'gone' ELSE 'alpha' END, 0, '2020-01-01T00:00:00Z', "
        "CASE i % 2 WHEN 0 THEN 'queued' ELSE 'processing' END, i % 5, '1.0.0', '2020-01-01T00:00:00Z', "
        "printf('2020-01-01T%02d:%02d:00Z', (i / 2) / 60, (i / 2) % 60) FROM n;"));
  }
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);

  // The rows in the order they are read, limited to 1024, then the active ones.
  std::vector<std::tuple<std::string, std::string, int>> rows;  // updated, path, i
  for (int i = 0; i < 1500; ++i)
    rows.emplace_back(fmt::format("2020-01-01T{:02}:{:02}:00Z", (i / 2) / 60, (i / 2) % 60),
                      fmt::format("/docs/f{:04}", 9999 - i), i);
  std::sort(rows.begin(), rows.end());
  std::vector<PluginJob> expected;
  uint64_t run = 42;  // continues after the stored plugin-run-41
  for (size_t k = 0; k < 1024; ++k) {
    const auto& [updated, path, i] = rows[k];
    if (i == 3 || i == 7) continue;
    expected.push_back(PluginJob{path, "alpha", "", static_cast<uint32_t>(std::max(i % 5, 1))});
  }
  for (auto& job : expected) job.run_id = plugin_run_id(run++);

  const auto jobs = drain_jobs();
  ASSERT_EQ(jobs.size(), 1022u);
  EXPECT_EQ(jobs, expected);
  // A re-queued row stores its job's attempts minus one; rows past the limit
  // and rows of inactive plugins keep what they had.
  EXPECT_EQ(row(expected[0].source_path, "alpha")->attempts, expected[0].attempts - 1);
  EXPECT_EQ(row(expected[0].source_path, "alpha")->status, "queued");
  const auto& beyond = rows[1499];
  EXPECT_EQ(row(std::get<1>(beyond), "alpha")->updated_at, std::get<0>(beyond));
  auto disabled = row("/docs/f9996", "beta");
  EXPECT_EQ(disabled->status, "processing");
  EXPECT_EQ(disabled->attempts, 3);
  EXPECT_EQ(disabled->updated_at, "2020-01-01T00:01:00Z");
  auto gone = row("/docs/f9992", "gone");
  EXPECT_EQ(gone->status, "processing");
  EXPECT_EQ(gone->updated_at, "2020-01-01T00:03:00Z");
  EXPECT_FALSE(runtime_->snapshot().paused);
}

TEST_F(Runtime, QueueingWritesTheRowAndPlacesOneJob) {
  install("alpha", "2.0.0", "[\".pdf\"]");
  install("ocr", "1.0.0", "[\".png\"]", true);
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  const auto a = doc("a.pdf", "12345");
  const auto b = doc("b.png");

  runtime_->enqueue_job(a, "alpha", 3, P::Background);
  auto r = row(a, "alpha");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "queued");
  EXPECT_EQ(r->attempts, 2);
  EXPECT_EQ(r->source_size, 5);
  EXPECT_EQ(r->source_mtime, format_mtime(fs::last_write_time(a)));
  EXPECT_EQ(r->plugin_version, "2.0.0");

  // Again at Background: the row is rewritten, no second job.
  runtime_->enqueue_job(a, "alpha", 1, P::Background);
  EXPECT_EQ(row(a, "alpha")->attempts, 0);
  runtime_->enqueue_job(b, "ocr", 1, P::UserRequested);
  {
    auto guard = runtime_->lock_state();
    EXPECT_EQ(guard.state().board.background_tier().queues.at("alpha").jobs.size(), 1u);
    EXPECT_EQ(turn_length(guard.state().board.user_tier().queues.at("ocr")), 1u);
  }
  EXPECT_EQ(drain_jobs().size(), 2u);
}

TEST_F(Runtime, ARunningPairIsLeftAlone) {
  install("alpha", "1.0.0", "[\".pdf\"]");
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  const auto a = doc("a.pdf");
  runtime_->enqueue_job(a, "alpha", 1, P::Background);
  std::string key;
  {
    auto guard = runtime_->lock_state();
    key = guard.state().board.take_next_job()->key;
  }
  ASSERT_TRUE(set_indexed_file_status_for_run(runtime_->state_db(), FileKey{a, "alpha"}, 1));
  runtime_->enqueue_job(a, "alpha", 1, P::Immediate);
  EXPECT_EQ(row(a, "alpha")->status, "processing");
  auto guard = runtime_->lock_state();
  EXPECT_FALSE(guard.state().board.jobs_waiting());
  EXPECT_TRUE(guard.state().board.running_job_keys().count(key));
}

TEST_F(Runtime, AJobOfAnInactivePluginIsSkipped) {
  install("alpha", "1.0.0", "[\".pdf\"]");
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  const auto a = doc("a.pdf");
  runtime_->enqueue_job(a, "alpha", 2, P::Background);
  ASSERT_TRUE(set_plugin_enabled_preference(runtime_->state_db(), "alpha", false));
  drain_jobs();
  runtime_->enqueue_job(a, "alpha", 0, P::Immediate);
  auto r = row(a, "alpha");
  EXPECT_EQ(r->status, "skipped");
  EXPECT_EQ(r->error_code, "skipped");
  EXPECT_EQ(r->error_message, "Plugin is no longer installed");
  EXPECT_EQ(r->attempts, 1);
  EXPECT_EQ(r->retry_after, std::nullopt);
  EXPECT_TRUE(drain_jobs().empty());
}

TEST_F(Runtime, APathThatIsNotUtf8IsNeverQueued) {
  install("alpha", "1.0.0", "[\".pdf\"]");
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  const auto odd = doc("\xff\xfe.pdf");
  runtime_->enqueue_job(odd, "alpha", 1, P::Immediate);
  EXPECT_TRUE(drain_jobs().empty());
  // queue_path sees no plugin file in it and would make it a scan root, which
  // the state database refuses.
  EXPECT_FALSE(runtime_->queue_path(odd));
  EXPECT_TRUE(drain_jobs().empty());
}

TEST_F(Runtime, QueuePath) {
  install("alpha", "1.0.0", "[\".pdf\"]");
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  const auto a = doc("a.pdf");
  const auto note = doc("sub/note.xyz");

  // A handled file: one Immediate job, its attempts from the row.
  runtime_->enqueue_job(a, "alpha", 5, P::Background);  // row stores 4
  ASSERT_TRUE(runtime_->queue_path(docs() / "sub" / ".." / "a.pdf"));
  {
    auto guard = runtime_->lock_state();
    ASSERT_EQ(guard.state().board.immediate_jobs().size(), 1u);
    EXPECT_EQ(guard.state().board.immediate_jobs().front().source_path, a);
    EXPECT_EQ(guard.state().board.immediate_jobs().front().attempts, 4u);
    EXPECT_FALSE(guard.state().board.background_tier().has_jobs());
  }
  EXPECT_EQ(row(a, "alpha")->attempts, 3);

  // A folder and a file no plugin handles become scan roots at priority, newest first.
  ASSERT_TRUE(runtime_->queue_path(docs() / "sub"));
  ASSERT_TRUE(runtime_->queue_path(note));
  {
    auto guard = runtime_->lock_state();
    EXPECT_EQ(guard.state().board.priority_root_queue(),
              (std::deque<fs::path>{note, fs::canonical(docs() / "sub")}));
  }
  EXPECT_EQ(scan_root_paths(runtime_->state_db()).value(),
            (std::vector<fs::path>{fs::canonical(docs() / "sub"), note}));

  // A missing path: the file system's error as it is, nothing stored.
  auto missing = runtime_->queue_path(docs() / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "No such file or directory (os error 2)");
  EXPECT_EQ(scan_root_paths(runtime_->state_db()).value().size(), 2u);
}

// Opens of one file, as the system reports them while it is watched.
class FileOpens {
 public:
  explicit FileOpens(const fs::path& file) : name_(file.filename()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_OPEN);
  }
  ~FileOpens() { ::close(fd_); }
  // The opens reported so far (each open's event is queued before it returns).
  size_t count() {
    alignas(struct inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(p);
        if (e->len > 0 && name_ == e->name) ++opens_;
        p += sizeof(struct inotify_event) + e->len;
      }
    }
    return opens_;
  }

 private:
  int fd_ = -1;
  std::string name_;
  size_t opens_ = 0;
};

// A search queues the documents whose text an older version extracted with
// the plugins it discovered itself: the plugin folder is read once per search,
// however many documents it queues again.
TEST_F(Runtime, ASearchQueuesItsOutdatedDocumentsWithoutDiscoveringAgain) {
  install("alpha", "2.0.0", "[\".pdf\"]");
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  std::vector<fs::path> sources;
  for (int i = 0; i < 3; ++i) {
    sources.push_back(doc("d" + std::to_string(i) + ".pdf"));
    const fs::path text = *cache::text_output_path(index(), sources.back());
    testing::write_file(text, "a needle\n");
    const Json meta{
        {"schema", "tp.meta.v1"},
        {"source", {{"path", sources.back().string()}, {"size", fs::file_size(sources.back())},
                    {"mtime", format_mtime(fs::last_write_time(sources.back()))}}},
        {"generator", {{"plugin_id", "alpha"}, {"plugin_version", "1.0.0"}}},
        {"text", {{"path", text.string()}, {"encoding", "utf-8"}}},
        {"ranges", Json::array()},
    };
    testing::write_file(*cache::meta_output_path(index(), sources.back()), meta.dump());
  }

  FileOpens manifest_reads(plugins() / "alpha" / "2.0.0" / "plugin.toml");
  SearchRequest request;
  request.query = "needle";
  request.path = docs().string();
  const auto hits = search_files(request, *runtime_);
  ASSERT_TRUE(hits) << hits.error().full();
  ASSERT_EQ(hits->size(), 3u);
  for (const SearchHit& hit : *hits) EXPECT_TRUE(hit.document && hit.document->meta_outdated) << hit.path_bytes();
  EXPECT_EQ(manifest_reads.count(), 1u);

  // Each at Immediate priority, the last hit's in front, with its row queued.
  std::vector<fs::path> queued, found;
  for (const PluginJob& job : drain_jobs()) {
    queued.push_back(job.source_path);
    EXPECT_EQ(job.plugin->version, "2.0.0");
    EXPECT_EQ(job.source, source_facts(job.source_path));
    EXPECT_EQ(row(job.source_path, "alpha")->status, "queued");
  }
  for (auto hit = hits->rbegin(); hit != hits->rend(); ++hit) found.push_back(hit->path_bytes());
  EXPECT_EQ(queued, found);
}

TEST_F(Runtime, CancelKeepsRowsAndOtherPlugins) {
  install("alpha", "1.0.0", "[\".pdf\"]");
  install("beta", "1.0.0", "[\".doc\"]");
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  const auto a = doc("a.pdf");
  const auto b = doc("b.doc");
  runtime_->enqueue_job(a, "alpha", 1, P::Immediate);
  runtime_->enqueue_job(b, "beta", 1, P::Background);
  runtime_->cancel_plugin_jobs("alpha");
  EXPECT_EQ(row(a, "alpha")->status, "queued");
  const auto jobs = drain_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].plugin_id, "beta");
}

TEST_F(Runtime, TheQueuesViewShowsTiersTurnsAndKeys) {
  install("alpha", "1.0.0", "[\".pdf\"]");
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  const auto a = doc("a.pdf");
  runtime_->enqueue_job(a, "alpha", 1, P::Background);
  auto guard = runtime_->lock_state();
  const Json view = queues_json(guard.state());
  EXPECT_EQ(view["background"]["plugins"][0]["plugin_id"], "alpha");
  EXPECT_EQ(view["background"]["plugins"][0]["turn_length"], 4);
  EXPECT_EQ(view["background"]["plugins"][0]["jobs"][0]["source_path"], a.string());
  EXPECT_EQ(view["background_job_keys"][0], a.string() + std::string(1, '\0') + "alpha");
  EXPECT_TRUE(view["immediate"].empty());
}

TEST_F(Runtime, SearchCountWakesWaitersAndNeverWraps) {
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  runtime_->search_started();
  runtime_->search_started();
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    auto guard = runtime_->lock_state();
    guard.wait([&] { return runtime_->active_search_count() == 0; });
    woke = true;
  });
  runtime_->search_ended();
  runtime_->search_ended();
  waiter.join();
  EXPECT_TRUE(woke);
  runtime_->search_ended();  // one too many: stays at 0
  EXPECT_EQ(runtime_->active_search_count(), 0u);
  EXPECT_FALSE(runtime_->snapshot().search_active);
}

TEST_F(Runtime, RunIdsAreUniqueAndIncreasing) {
  runtime_ = open_runtime();
  ASSERT_TRUE(runtime_);
  EXPECT_EQ(runtime_->next_run_id(), "plugin-run-1");
  EXPECT_EQ(runtime_->next_run_id(), "plugin-run-2");
}

TEST_F(Runtime, ADatabaseThatCannotOpenIsTheConstructionError) {
  fs::create_directories(data() / "trawlpelican.sqlite");  // a folder in the file's place
  auto runtime = PluginIndexRuntime::open({plugins()}, {index()});
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message(), "plugin sqlite state database should initialize");
  EXPECT_EQ(runtime.error().chain().at(1),
            "failed opening plugin sqlite database " + (data() / "trawlpelican.sqlite").string());
  EXPECT_FALSE(PluginIndexRuntime::open({}, {}));
}

using RuntimeLockDeathTest = RuntimeFixture;

TEST_F(RuntimeLockDeathTest, APoisonedLockStopsEveryLaterLocker) {
  RuntimeLock lock;
  try {
    auto guard = lock.lock();
    throw std::runtime_error("failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EXIT({ auto guard = lock.lock(); }, ::testing::ExitedWithCode(101),
              "^trawlpelican: plugin runtime lock poisoned\n$");
}

TEST_F(RuntimeLockDeathTest, TakingTheLockTwiceStopsInsteadOfHanging) {
  RuntimeLock lock;
  EXPECT_EXIT(
      {
        auto outer = lock.lock();
        auto inner = lock.lock();
      },
      ::testing::ExitedWithCode(101), "^trawlpelican: plugin runtime lock taken again by its holder\n$");
}

}  // namespace
}  // namespace tp
