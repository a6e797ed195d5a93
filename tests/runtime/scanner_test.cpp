// The freshness table row by row over a real state database and real cache
// outputs, and the scanner over generated trees: what it checks and excludes,
// rows of vanished files forgotten, scans that give way to urgent work and
// are resumed, paused scanning.
#include "runtime_fixture.hpp"

#include "common/time.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/runtime/freshness.hpp"
#include "plugins/runtime/job_queues.hpp"
#include "plugins/runtime/scanner.hpp"
#include "plugins/state_db/state_db.hpp"
#include "support/eventually.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::RuntimeFixture;
using testing::write_file;
using P = QueuePriority;

// Counts the times a folder is opened (listed) from now on, as the kernel reports them.
class FolderOpens {
 public:
  // The non-blocking descriptor lets count() drain pending events without waiting. IN_ONLYDIR
  // makes the watch fail unless `dir` is a directory, and EXPECT_GE reports that failure without
  // aborting.
  explicit FolderOpens(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ONLYDIR), 0);
  }
  ~FolderOpens() { ::close(fd_); }
  // Reads every pending event and adds those carrying IN_OPEN to a running total, so the result is
  // cumulative since construction. The loop stops when read returns 0 or -1; with a non-blocking
  // descriptor, -1 includes the case where no event is pending.
  int count() {
    // Aligned so the cast to inotify_event at the buffer's start is valid.
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        if (event->mask & IN_OPEN) ++opens_;
        // Events vary in length: a fixed header followed by `len` bytes of name. For example, a
        // header of 16 bytes plus a name padded to 16 moves `at` forward by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

class Scanner : public RuntimeFixture {
 protected:
  void SetUp() override {
    // Both plugins are installed before the runtime opens, so both start active: alpha handles
    // .pdf and beta handles .doc.
    install("alpha", "1.0.0", "[\".pdf\"]");
    install("beta", "1.0.0", "[\".doc\"]");
    runtime_ = open_runtime();
    ASSERT_TRUE(runtime_);
  }

  std::optional<IndexedFileRow> row(const fs::path& source, const std::string& plugin = "alpha") {
    // .value() assumes the lookup itself succeeds; a nullopt result means no row exists for that
    // file and plugin.
    return indexed_file(runtime_->state_db(), FileKey{source, plugin}).value();
  }

  // Jobs waiting, as "file:attempts", tiers in taking order; empties the tiers.
  std::vector<std::string> take_jobs() {
    // The state lock is held for the whole drain. Each taken job is released at once so it is not
    // left counted as running.
    auto guard = runtime_->lock_state();
    EXPECT_EQ(broken_invariant(guard.state().board), std::nullopt);
    std::vector<std::string> out;
    while (auto taken = guard.state().board.take_next_job()) {
      out.push_back(taken->job.source_path.filename().string() + ":" + std::to_string(taken->job.attempts));
      guard.state().board.release_job(taken->key);
    }
    return out;
  }

  std::optional<std::string> check(const fs::path& file, std::optional<std::string> only = std::nullopt) {
    // The registry is reloaded on every call so that plugin enable or disable preferences set
    // earlier in a test take effect. `only` limits the check to one plugin, as a refresh does.
    // Priority is always Background.
    auto registry = runtime_->load_plugin_registry().value();
    const cache::FileClassifier classifier(registry);
    return check_scanned_file(*runtime_, file,
                              FreshnessScan{classifier, registry.active_plugins, only, P::Background, {}});
  }

  // Outputs that match `source` as it is now, made by alpha at `version`.
  void write_outputs(const fs::path& source, const std::string& version = "1.0.0") {
    // Dereferenced without a check: the test paths are assumed to map into the cache. The text is
    // written before the meta, and the meta points at it.
    const fs::path text = *cache::text_output_path(index(), source);
    const fs::path meta = *cache::meta_output_path(index(), source);
    write_file(text, "extracted text\n");
    // Size and mtime are read from the source at this moment and formatted as set_row formats
    // them. Call this after the last write to the source, or the outputs will not match it.
    const Json doc{
        {"schema", "tp.meta.v1"},
        {"source", {{"path", source.string()}, {"size", fs::file_size(source)},
                    {"mtime", format_mtime(fs::last_write_time(source))}}},
        {"generator", {{"plugin_id", "alpha"}, {"plugin_version", version}}},
        {"text", {{"path", text.string()}, {"encoding", "utf-8"}}},
        {"ranges", Json::array()},
    };
    write_file(meta, doc.dump());
  }

  // A row for `source` as the table's cases need it, describing the file as it is now.
  void set_row(const fs::path& source, const std::string& status, uint32_t attempts,
               std::optional<std::string> retry_after = std::nullopt, const std::string& version = "1.0.0") {
    // Facts describe the file as it is now, so a later write or touch makes the row disagree with
    // the file.
    const FileFacts facts{source, "alpha", static_cast<int64_t>(fs::file_size(source)),
                          format_mtime(fs::last_write_time(source)), attempts, version};
    if (status == "ready") {
      ASSERT_TRUE(upsert_indexed_file_ready(runtime_->state_db(), facts));
      return;
    }
    // Every status except ready starts as a queued row. Failed, skipped and similar statuses then
    // record a failure on top of it. "ignored" is recorded as a failure first and then changed by
    // set_indexed_file_status.
    ASSERT_TRUE(upsert_indexed_file_queued(runtime_->state_db(), facts, FileStatus::Queued));
    if (status != "queued") {
      ASSERT_TRUE(record_indexed_file_failure(runtime_->state_db(),
                                              FileFailure{source, "alpha", *parse_file_status(status == "ignored" ? "failed" : status),
                                                          "code", "message", std::nullopt, attempts, retry_after}));
      if (status == "ignored") {
        ASSERT_TRUE(set_indexed_file_status(runtime_->state_db(), FileKey{source, "alpha"}, attempts));
      }
    }
  }

  // The root's scan_roots row: "completed-at|file count", or "" without one.
  std::string scan_record(const fs::path& root) {
    auto conn = open_connection(runtime_->state_db()).value();
    auto st = conn.prepare("SELECT last_scan_completed_at, last_seen_file_count FROM scan_roots WHERE root_path = ?1")
                  .value();
    EXPECT_TRUE(st.bind({{1, root.string()}}));
    if (!st.step().value()) return "";
    // "(none)" marks a row whose completion time is null, so a root that was added but never
    // finished reads "(none)|0".
    return st.optional_text(0).value().value_or("(none)") + "|" + std::to_string(st.integer(1).value());
  }

  std::shared_ptr<PluginIndexRuntime> runtime_;
};

TEST_F(Scanner, FreshnessTable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    std::vector<std::string> jobs;  // "a.pdf:attempts"
    std::string status_after;       // "" for no row
    std::optional<std::string> message_after;
    int64_t attempts_after;
  };
  // A retry time in the past is always due; one in the future is never due during the test.
  const std::string past = "2000-01-01T00:00:00Z";
  const std::string future = "2999-01-01T00:00:00Z";
  // Row attempts and job attempts can differ. A failed row with 2 attempts queues a job carrying 3
  // while the row keeps 2. A file with no row queues 1 while the row stores 0.
  const std::vector<Case> cases = {
      {"no row: queued with attempts 1", [](const fs::path&) {}, {"a.pdf:1"}, "queued", std::nullopt, 0},
      {"ignored: facts refreshed, nothing queued",
       [&](const fs::path& a) { set_row(a, "ignored", 2); write_file(a, "longer document"); },
       {}, "ignored", "message", 2},
      {"ready and fresh: ready again, attempts kept",
       [&](const fs::path& a) { set_row(a, "ready", 3); write_outputs(a); }, {}, "ready", std::nullopt, 3},
      {"ready, text output gone: stale, queued with its attempts",
       [&](const fs::path& a) { set_row(a, "ready", 3); }, {"a.pdf:3"}, "queued", "Cache missing", 2},
      {"queued, outputs missing: queued again, at least 1",
       [&](const fs::path& a) { set_row(a, "queued", 0); }, {"a.pdf:1"}, "queued", std::nullopt, 0},
      {"failed, attempts 2, retry due: queued with 3",
       [&](const fs::path& a) { set_row(a, "failed", 2, past); }, {"a.pdf:3"}, "queued", "message", 2},
      {"failed, attempts 4: only checked",
       [&](const fs::path& a) { set_row(a, "failed", 4, past); }, {}, "failed", "message", 4},
      {"failed, retry not due: only checked",
       [&](const fs::path& a) { set_row(a, "failed", 1, future); }, {}, "failed", "message", 1},
      {"failed without a retry time: only checked",
       [&](const fs::path& a) { set_row(a, "failed", 1); }, {}, "failed", "message", 1},
      {"skipped: only checked", [&](const fs::path& a) { set_row(a, "skipped", 1); }, {}, "skipped", "message", 1},
      {"touched: changed, queued with 1",
       [&](const fs::path& a) {
         // The meta is written before the mtime moves 5 seconds, so the recorded mtime no longer
         // matches the file and the case counts as changed.
         set_row(a, "ready", 2);
         write_outputs(a);
         fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
       },
       {"a.pdf:1"}, "queued", "Source file or plugin version changed", 0},
      {"made by an older plugin version: changed, queued with 1",
       [&](const fs::path& a) { set_row(a, "ready", 2, std::nullopt, "0.9.0"); write_outputs(a, "0.9.0"); },
       {"a.pdf:1"}, "queued", "Source file or plugin version changed", 0},
      {"made by a newer version (a downgrade), outputs fresh: no change",
       [&](const fs::path& a) { set_row(a, "ready", 2, std::nullopt, "2.0.0"); write_outputs(a, "2.0.0"); },
       {}, "ready", std::nullopt, 2},
  };
  // Each case gets its own folder (case0, case1, …), so rows and cache outputs from earlier cases
  // never match later ones.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path a = doc("case" + std::to_string(n++) + "/a.pdf");
    c.arrange(a);
    // The check returns the file's job key whether or not it queues anything; only files that are
    // passed over return nullopt.
    EXPECT_EQ(check(a), job_key(a, "alpha")) << c.what;
    // take_jobs empties the tiers, so the next case starts with no waiting jobs.
    EXPECT_EQ(take_jobs(), c.jobs) << c.what;
    auto r = row(a);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status_after) << c.what;
    EXPECT_EQ(r->error_message, c.message_after) << c.what;
    EXPECT_EQ(r->attempts, c.attempts_after) << c.what;
    if (std::string(c.what).starts_with("ignored")) {
      // "longer document" is 15 bytes, so the size shows the ignored row's facts were refreshed
      // from the rewritten file.
      EXPECT_EQ(r->source_size, 15) << c.what;
    }
  }
}

TEST_F(Scanner, SourceFactsComeFromOneLookAtTheFile) {
  const fs::path a = doc("dated/a.pdf", "twelve bytes");
  // 2300-01-01T00:00:00.25Z: later than the file clock's nanoseconds reach.
  const struct timespec times[2] = {{10413792000, 250'000'000}, {10413792000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  const auto facts = source_facts(a);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, 12);
  EXPECT_EQ(facts->mtime, "2300-01-01T00:00:00.25Z");
  // A directory and a missing path both give no facts.
  EXPECT_FALSE(source_facts(docs() / "dated"));  // a folder
  EXPECT_FALSE(source_facts(docs() / "dated/gone.pdf"));

  // The scan checks such a document like any other and records its time.
  EXPECT_EQ(check(a), job_key(a, "alpha"));
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"a.pdf:1"});
  ASSERT_TRUE(row(a));
  EXPECT_EQ(row(a)->source_mtime, "2300-01-01T00:00:00.25Z");
}

// Passing &listed makes the check judge the file by the stat taken before the rewrite, which still
// matches the exhausted failure row. Without it the check reads the file's own status, which
// differs from the row, so the file is queued again with 1.
TEST_F(Scanner, TheCheckReadsTheStatusTheWalkTook) {
  // An exhausted failure, recorded for the file as the walk listed it.
  const fs::path a = doc("a.pdf", "as listed");
  set_row(a, "failed", 4, "2000-01-01T00:00:00Z");
  struct stat listed;
  ASSERT_EQ(::stat(a.c_str(), &listed), 0);
  write_file(a, "rewritten since the listing");
  auto registry = runtime_->load_plugin_registry().value();
  const cache::FileClassifier classifier(registry);
  const FreshnessScan scan{classifier, registry.active_plugins, std::nullopt, P::Background, {}};
  // Judged by the listed status: unchanged, so only checked.
  EXPECT_EQ(check_scanned_file(*runtime_, a, scan, &listed), job_key(a, "alpha"));
  EXPECT_TRUE(take_jobs().empty());
  EXPECT_EQ(row(a)->status, "failed");
  // Judged by a status of its own: changed, so queued again.
  EXPECT_EQ(check_scanned_file(*runtime_, a, scan), job_key(a, "alpha"));
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"a.pdf:1"});
  // Only names an active plugin handles are worth a status at all.
  EXPECT_TRUE(scan_may_check(scan, "x.PDF"));
  EXPECT_TRUE(scan_may_check(scan, "y.doc"));
  EXPECT_FALSE(scan_may_check(scan, "notes.txt"));
  EXPECT_FALSE(scan_may_check(scan, "pdf"));
  EXPECT_FALSE(scan_may_check(FreshnessScan{classifier, registry.active_plugins, "beta", P::Background, {}}, "x.pdf"));
  ASSERT_TRUE(set_plugin_enabled_preference(runtime_->state_db(), "beta", false));
  // The classifier still comes from the old registry, which included beta. y.doc is rejected
  // anyway, so the active plugin list alone excludes a disabled plugin's files.
  registry = runtime_->load_plugin_registry().value();
  EXPECT_FALSE(scan_may_check(FreshnessScan{classifier, registry.active_plugins, std::nullopt, P::Background, {}},
                              "y.doc"));
}

TEST_F(Scanner, FilesThatArePassedOver) {
  const auto d = doc("b.doc");
  EXPECT_EQ(check(d, "alpha"), std::nullopt);  // a refresh of alpha reaching beta's file
  EXPECT_EQ(check(doc("notes.txt")), std::nullopt);
  // A folder name containing the byte 0xff.
  EXPECT_EQ(check(doc("\xff/c.pdf")), std::nullopt);  // a folder whose name is not UTF-8
  ASSERT_TRUE(set_plugin_enabled_preference(runtime_->state_db(), "alpha", false));
  EXPECT_EQ(check(doc("a.pdf")), std::nullopt);
  EXPECT_TRUE(take_jobs().empty());
}

TEST_F(Scanner, AWalkChecksWhatIsNotExcluded) {
  // Target/ is kept but target/ is excluded, so that name is matched by case. Foo.NoIndex and
  // bar.noindex are both excluded, so that suffix is matched regardless of case. Entries in
  // .ignore exclude files; entries in .gitignore alone do not.
  const std::vector<std::string> kept = {
      "a.pdf", "sub/b.pdf", ".hidden.pdf", "Target/c.pdf", "only-gitignored.pdf", "deep/x/y/z.pdf", "d.doc"};
  const std::vector<std::string> excluded = {
      "node_modules/n.pdf", ".git/g.pdf", "dist/d.pdf", "target/t.pdf", "Foo.NoIndex/f.pdf", "bar.noindex/f.pdf",
      "ignored.pdf", "ignored-dir/i.pdf", "sub/node_modules/deep.pdf"};
  for (const auto& f : kept) doc("tree/" + f);
  for (const auto& f : excluded) doc("tree/" + f);
  write_file(docs() / "tree/.ignore", "ignored.pdf\nignored-dir/\n");
  write_file(docs() / "tree/.gitignore", "only-gitignored.pdf\n");
  // The file and folder symlinks are not counted: files_checked must equal kept.size(), which is
  // 7.
  fs::create_symlink(docs() / "tree/a.pdf", docs() / "tree/link.pdf");
  fs::create_directory_symlink(docs() / "tree/sub", docs() / "tree/linked-sub");
  // Canonical, so the paths built for `expected` match the ones the scanner records.
  const fs::path root = fs::canonical(docs() / "tree");

  auto outcome = scan_root(*runtime_, root, std::nullopt, P::UserRequested);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->files_checked, kept.size());
  std::set<std::string> queued;
  {
    auto guard = runtime_->lock_state();
    // A job key is the path, a NUL, then the plugin; taking everything before the NUL leaves the
    // path.
    for (const auto& key : guard.state().board.priority_job_keys()) queued.insert(key.substr(0, key.find('\0')));
  }
  std::set<std::string> expected;
  for (const auto& f : kept) expected.insert((root / f).string());
  EXPECT_EQ(queued, expected);
}

TEST_F(Scanner, PluginFoldersAndTheIndexUnderARootAreNotWalked) {
  // A data folder inside the searched tree: its plugins and cache are not documents.
  doc("x.pdf");
  write_file(plugins() / "alpha/1.0.0/sample.pdf", "sample");
  write_file(index() / "mirror/old.pdf", "cached");
  // The root is the whole temporary tree, which also holds the plugin and index folders; only
  // x.pdf is queued from it.
  auto outcome = scan_root(*runtime_, fs::canonical(tmp_.path()), std::nullopt, P::UserRequested);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"x.pdf:1"});
}

TEST_F(Scanner, RowsOfVanishedFilesAreForgotten) {
  const auto a = doc("a.pdf");
  const auto b = doc("b.pdf");
  const fs::path root = fs::canonical(docs());
  const auto kept = doc("Keep.NoIndex/k.pdf");
  set_row(a, "ready", 1);
  write_outputs(a);
  set_row(b, "ready", 1);
  write_outputs(b);
  set_row(kept, "ready", 1);
  fs::remove(a);
  doc("node_modules/n.pdf");
  // node_modules is excluded from the walk, but its file still exists, so its row survives.
  // Keep.NoIndex's row is dropped even though its file exists.
  set_row(docs() / "node_modules/n.pdf", "ready", 1);  // excluded but present: kept

  ASSERT_TRUE(scan_root(*runtime_, root, std::nullopt, P::UserRequested));
  EXPECT_FALSE(row(a));
  // Forgetting a vanished file also deletes both of its cache outputs.
  EXPECT_FALSE(fs::exists(*cache::text_output_path(index(), a)));
  EXPECT_FALSE(fs::exists(*cache::meta_output_path(index(), a)));
  EXPECT_EQ(row(b)->status, "ready");
  EXPECT_FALSE(row(kept));  // under a .noindex folder: forgotten
  EXPECT_TRUE(row(docs() / "node_modules/n.pdf"));

  // A refresh never forgets.
  fs::remove(b);
  // A refresh names a plugin; even with b.pdf removed, its row remains.
  ASSERT_TRUE(scan_root(*runtime_, root, std::string("alpha"), P::Background));
  EXPECT_TRUE(row(b));
}

TEST_F(Scanner, TouchingADocumentOrChangingThePluginQueuesItAgain) {
  const auto a = doc("a.pdf");
  ASSERT_TRUE(runtime_->add_scan_root(docs(), P::Background));
  // First scan: there is no row yet, so a.pdf is queued. After set_row and write_outputs mark it
  // ready, the next scan queues nothing.
  ASSERT_TRUE(scan_next(*runtime_));
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"a.pdf:1"});
  set_row(a, "ready", 1);
  write_outputs(a);

  ASSERT_TRUE(runtime_->add_scan_root(docs(), P::Background));
  ASSERT_TRUE(scan_next(*runtime_));
  EXPECT_TRUE(take_jobs().empty());

  // Moving the mtime 3 seconds makes the row and meta stale, so a.pdf is queued again.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(3));
  ASSERT_TRUE(runtime_->add_scan_root(docs(), P::Background));
  ASSERT_TRUE(scan_next(*runtime_));
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"a.pdf:1"});
  set_row(a, "ready", 1);
  write_outputs(a);

  // Installing alpha 1.1.0 over outputs made by 1.0.0 queues a.pdf again.
  install("alpha", "1.1.0", "[\".pdf\"]");
  ASSERT_TRUE(runtime_->add_scan_root(docs(), P::Background));
  ASSERT_TRUE(scan_next(*runtime_));
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"a.pdf:1"});
  // The root was added four times but is stored once, in canonical form.
  EXPECT_EQ(scan_root_paths(runtime_->state_db()).value(), std::vector<fs::path>{fs::canonical(docs())});
}

TEST_F(Scanner, ABackgroundScanGivesWayAndIsResumed) {
  doc("a.pdf");
  doc("b.pdf");
  write_file(tmp_ / "elsewhere/u.doc", "urgent");
  const auto urgent = fs::canonical(tmp_ / "elsewhere/u.doc");
  ASSERT_TRUE(runtime_->add_scan_root(docs(), P::Background));
  // An Immediate job waits before any scan runs, so scan_next takes no root and a direct
  // background walk gives way before checking a single file.
  runtime_->enqueue_job(urgent, "beta", 1, P::Immediate);

  // Background work waits while an urgent job waits, and a walk gives way at once.
  EXPECT_FALSE(scan_next(*runtime_));
  auto yielded = scan_root(*runtime_, fs::canonical(docs()), std::nullopt, P::Background);
  ASSERT_TRUE(yielded);
  EXPECT_TRUE(yielded->yielded);
  EXPECT_EQ(yielded->files_checked, 0u);
  // The root that gave way is left waiting and reported through scans_waiting.
  EXPECT_EQ(runtime_->snapshot().scans_waiting, true);

  EXPECT_EQ(take_jobs(), std::vector<std::string>{"u.doc:1"});
  // Once the urgent job has been taken and released, the background root is scanned to its end.
  ASSERT_TRUE(scan_next(*runtime_));
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"a.pdf:1", "b.pdf:1"}));
  EXPECT_FALSE(runtime_->snapshot().scans_waiting);
  EXPECT_FALSE(scan_next(*runtime_));
}

TEST_F(Scanner, AWalkThatGivesWayMidScanIsResumedFirst) {
  doc("a.pdf");
  doc("b.pdf");
  fs::create_directories(tmp_ / "elsewhere");
  const fs::path elsewhere = fs::canonical(tmp_ / "elsewhere");
  ASSERT_TRUE(runtime_->add_scan_root(docs(), P::Background));
  // Holding the database's write lock keeps the scanner at the start of its
  // scan, so the urgent root surely arrives before its first file.
  auto conn = open_connection(runtime_->state_db()).value();
  // The exclusive transaction blocks the scanner's first database step, so the spin below can see
  // it running before any file is checked.
  ASSERT_TRUE(conn.exec("BEGIN EXCLUSIVE;"));
  std::thread scanner([&] { EXPECT_TRUE(scan_next(*runtime_)); });
  while (!runtime_->snapshot().scanner_running) std::this_thread::yield();
  // Scheduled under the state lock while the scanner is held, so the walk meets an Immediate root
  // at its first file.
  runtime_->lock_state().state().board.schedule_root_scan(elsewhere, P::Immediate);
  ASSERT_TRUE(conn.exec("COMMIT;"));
  scanner.join();
  {
    auto guard = runtime_->lock_state();
    // The walk gave way with no jobs queued: the urgent root waits at priority, and the docs root
    // is back in the background queue.
    EXPECT_EQ(guard.state().board.priority_root_queue(), std::deque<fs::path>{elsewhere});
    EXPECT_EQ(guard.state().board.background_root_queue(), std::deque<fs::path>{fs::canonical(docs())});
  }
  EXPECT_TRUE(take_jobs().empty());
  ASSERT_TRUE(scan_next(*runtime_));  // the urgent root
  ASSERT_TRUE(scan_next(*runtime_));  // the yielded root, to its end
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"a.pdf:1", "b.pdf:1"}));
  EXPECT_FALSE(scan_next(*runtime_));
}

TEST_F(Scanner, WithNoPluginEnabledAScanIsRecordedWithoutAWalk) {
  doc("sub/a.pdf");
  const fs::path root = fs::canonical(docs());
  ASSERT_TRUE(set_plugin_enabled_preference(runtime_->state_db(), "alpha", false));
  ASSERT_TRUE(set_plugin_enabled_preference(runtime_->state_db(), "beta", false));
  // The watch is set on the subfolder, so any walk into it counts as an open.
  FolderOpens opens(root / "sub");

  ASSERT_TRUE(runtime_->add_scan_root(root, P::Background));
  ASSERT_TRUE(scan_next(*runtime_));
  // Zero opens: the scan is recorded without listing the folder.
  EXPECT_EQ(opens.count(), 0);
  const std::string record = scan_record(root);
  // A completion time is recorded, and the file count is 0.
  EXPECT_FALSE(record.starts_with("(none)")) << record;
  EXPECT_TRUE(record.ends_with("|0")) << record;
  EXPECT_FALSE(runtime_->snapshot().scans_waiting);
  // A refresh of a plugin that is not active walks nothing either.
  ASSERT_TRUE(scan_root(*runtime_, root, std::string("alpha"), P::Background));
  EXPECT_EQ(opens.count(), 0);

  // Once a plugin is enabled, the same scan walks the folder and finds its document.
  ASSERT_TRUE(set_plugin_enabled_preference(runtime_->state_db(), "alpha", true));
  ASSERT_TRUE(runtime_->add_scan_root(root, P::Background));
  ASSERT_TRUE(scan_next(*runtime_));
  EXPECT_GT(opens.count(), 0);
  // The stored count is 1, the single document under the root.
  EXPECT_TRUE(scan_record(root).ends_with("|1"));
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"a.pdf:1"});
}

TEST_F(Scanner, ASearchHoldsScansBackAndAWalkUnderWayGivesWayToIt) {
  doc("a.pdf");
  doc("b.pdf", "the larger document");
  const fs::path root = fs::canonical(docs());
  runtime_->search_started();
  ASSERT_TRUE(runtime_->add_scan_root(root, P::Background));
  // While a search runs, scan_next takes no root.
  EXPECT_FALSE(scan_next(*runtime_));  // nothing is taken while a search runs
  runtime_->search_ended();

  // Runs the same give-way scenario once for each queue.
  for (const P priority : {P::Background, P::UserRequested}) {
    SCOPED_TRACE(priority == P::Background ? "background" : "user requested");
    ASSERT_TRUE(runtime_->add_scan_root(root, priority));
    // The database's write lock holds the scanner at the start of its scan
    // until the search has started: the walk meets it at its first entry.
    auto conn = open_connection(runtime_->state_db()).value();
    // The lock holds the scanner at its start until the search has begun, so the walk gives way at
    // its first entry and queues no jobs.
    ASSERT_TRUE(conn.exec("BEGIN EXCLUSIVE;"));
    std::thread scanner([&] { EXPECT_TRUE(scan_next(*runtime_)); });
    while (!runtime_->snapshot().scanner_running) std::this_thread::yield();
    runtime_->search_started();
    ASSERT_TRUE(conn.exec("COMMIT;"));
    scanner.join();
    EXPECT_TRUE(take_jobs().empty());
    // After the walk gives way, the stored count reads 0.
    EXPECT_TRUE(scan_record(root).ends_with("|0")) << scan_record(root);
    {
      // Queued again at the front of its own queue.
      auto guard = runtime_->lock_state();
      const WorkBoard& s = guard.state().board;
      // The root is re-queued only in the queue it came from; the other queue stays empty.
      EXPECT_EQ(priority == P::Background ? s.background_root_queue() : s.priority_root_queue(),
                std::deque<fs::path>{root});
      EXPECT_TRUE((priority == P::Background ? s.priority_root_queue() : s.background_root_queue()).empty());
    }
    EXPECT_FALSE(scan_next(*runtime_));

    // Once the search has ended the root is walked again, to its end, largest first.
    runtime_->search_ended();
    ASSERT_TRUE(scan_next(*runtime_));
    // b.pdf is the larger file and is queued first; the count then records both files.
    EXPECT_EQ(take_jobs(), (std::vector<std::string>{"b.pdf:1", "a.pdf:1"}));
    EXPECT_TRUE(scan_record(root).ends_with("|2")) << scan_record(root);
    EXPECT_FALSE(runtime_->snapshot().scans_waiting);
  }
}

TEST_F(Scanner, TheScannerThreadTakesARootHeldBackBySearchesWhenTheLastEnds) {
  doc("a.pdf");
  const fs::path root = fs::canonical(docs());
  // Unlike the other tests, the runtime's own threads run here, so no scan_next call is made by
  // hand.
  PluginIndexRuntime::start_threads(runtime_);
  runtime_->search_started();
  // Two searches are started; scans stay held until both have ended.
  runtime_->search_started();
  ASSERT_TRUE(runtime_->add_scan_root(root, P::Background));
  runtime_->search_ended();
  // One search is still running, so the root waits and its record stays "(none)|0".
  EXPECT_TRUE(runtime_->snapshot().scans_waiting);  // one search still runs
  EXPECT_EQ(scan_record(root), "(none)|0");
  runtime_->search_ended();
  // The scanner thread picks up the root on its own after the last search ends; eventually polls
  // until the record shows 1 file.
  EXPECT_TRUE(testing::eventually([&] { return scan_record(root).ends_with("|1"); }));
}

TEST_F(Scanner, PausedScanningTakesNothing) {
  doc("a.pdf");
  ASSERT_TRUE(runtime_->add_scan_root(docs(), P::UserRequested));
  // The pause flag is set directly under the state lock; scan_next takes nothing while it is set.
  runtime_->lock_state().state().paused = true;
  EXPECT_FALSE(scan_next(*runtime_));
  runtime_->lock_state().state().paused = false;
  EXPECT_TRUE(scan_next(*runtime_));
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"a.pdf:1"});
  // Once scan_next returns, scanner_running reads false again.
  EXPECT_FALSE(runtime_->snapshot().scanner_running);
}

}  // namespace
}  // namespace tp
