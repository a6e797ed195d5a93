// The worker threads: take the next job whenever no search runs and indexing is
// not paused, run it with the job runner outside the lock, record what happened.
//
// One pass of a worker, holding the lock unless said otherwise:
//   1. failed rows whose retry is due (at most 16) are queued again at
//      Background, carrying attempts + 1 (also while paused; not while a
//      search runs, as no job could start before its end anyway);
//   2. with work waiting, indexing not paused and no search running, the next
//      job is taken (tier order, job_queues.hpp); otherwise the worker waits
//      for a wake-up or `worker_wait` and starts the pass again;
//   3. without the lock, the one check of what the job carries: the registry is
//      read and the job's plugin looked up; a plugin that is not active makes
//      the row "skipped" and no run is recorded; else the source's facts are
//      read again, the row becomes "processing", a `plugin_runs` row is added,
//      and the plugin runs (`run_plugin_job`) with the active record;
//   4. the lock again: the job's key is released and the outcome written (the
//      table below), then every waiter is woken;
//   5. without the lock: the worker pauses `worker_pause` (250 ms).
//
// Outcomes:
//   succeeded, source still there     row "ready" with the source's size and
//                                     time as they were before the run, and the
//                                     copied record's version; run "ready"
//   succeeded, plugin no longer the   the pair is forgotten (rows and outputs):
//     active version, or source gone  nothing is left that claims to be current
//                                     (the registry is read again only when the
//                                     runtime changed a plugin during the run)
//   failed, source still there        row "failed" with the classified code,
//                                     message and details as hint; a retry time
//                                     after attempts 1 to 3 (600 s, 3600 s,
//                                     86400 s); run "failed"
//   failed, source gone               the pair is forgotten
// A run is finished only when this worker inserted its row, so a run never
// changes a row another run wrote.
#include "common/fatal.hpp"
#include "common/time.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/indexer/job_runner.hpp"
#include "plugins/runtime/forget_file.hpp"
#include "plugins/runtime/source_facts.hpp"
#include "plugins/runtime/job_queues.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/runtime/runtime_threads.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include <memory>
#include <thread>

namespace tp {
namespace {

// Most failed rows moved back into the queues per pass.
constexpr int64_t kRetriesPerPass = 16;

void requeue_due_retries(PluginIndexRuntime& runtime, StateGuard& guard) {
  auto due = retry_due_failures(runtime.state_db(), kRetriesPerPass);
  if (!due || due->empty()) return;
  // One registry for the pass; one that cannot be read queues nothing and
  // writes nothing, so the rows are found again on a later pass.
  auto registry = runtime.load_plugin_registry();
  if (!registry) return;
  const ActiveRecords records = shared_active_records(std::move(*registry));
  for (const PendingFile& row : *due) {
    const uint32_t attempts = static_cast<uint32_t>(std::clamp<int64_t>(row.attempts, 0, UINT32_MAX - 1)) + 1;
    // No record (the plugin is not active): the queueing marks the row skipped.
    auto found = records.find(row.plugin_id);
    const std::shared_ptr<const InstalledPlugin> record = found != records.end() ? found->second : nullptr;
    queue_job_locked(runtime.state_db(), guard.state().board,
                     PluginJob{row.source_path, row.plugin_id, runtime.next_run_id(), attempts, record, std::nullopt},
                     QueuePriority::Background);
  }
}

// Whether `plugin` is still the active version of an enabled plugin.
bool still_active(const PluginIndexRuntime& runtime, const InstalledPlugin& plugin) {
  auto registry = runtime.load_plugin_registry();
  if (!registry) return false;
  auto it = registry->active_plugins.find(plugin.id);
  return it != registry->active_plugins.end() && it->second.version == plugin.version &&
         it->second.root_dir == plugin.root_dir;
}

}  // namespace

void worker_loop(PluginIndexRuntime& runtime) {
  const StateDb& db = runtime.state_db();
  for (;;) {
    TakenJob taken;
    std::string taken_at;  // the run's start: the moment the job left its queue
    {
      auto guard = runtime.lock_state();
      for (;;) {
        // No job starts while a search runs, so its due retries wait for its
        // end too: a search's start and end wake every worker, and a query per
        // worker then would only compete with the search.
        if (runtime.active_search_count() == 0) requeue_due_retries(runtime, guard);
        const RuntimeState& s = guard.state();
        if (s.board.jobs_waiting() && !s.paused && runtime.active_search_count() == 0) break;
        // One wait (a wake-up or the time-out), then the pass starts again.
        bool waited = false;
        (void)guard.wait_for(runtime.worker_wait(), [&] { return std::exchange(waited, true); });
      }
      auto next = guard.state().board.take_next_job();
      if (!next) fatal_stop("queued job disappeared");
      taken = std::move(*next);
      taken_at = now_rfc3339();
    }
    const PluginJob& job = taken.job;
    const FileKey pair{job.source_path, job.plugin_id};

    // The one check of what the job carries before its run: the plugin as the
    // registry shows it now (the record the run uses), and the source's facts.
    const uint64_t plugin_changes = runtime.plugin_changes();
    const std::shared_ptr<const InstalledPlugin> plugin = runtime.active_plugin(job.plugin_id);
    if (!plugin) {
      mark_job_skipped(db, job);
      auto guard = runtime.lock_state();
      guard.state().board.release_job(taken.key);
      guard.notify_all();
    } else {
      (void)set_indexed_file_status_for_run(db, pair, job.attempts);
      const bool run_recorded = insert_plugin_run(db, PluginRun{job.run_id, job.plugin_id, job.source_path,
                                                                taken_at, std::nullopt, FileStatus::Processing,
                                                                std::nullopt, std::nullopt})
                                    .ok();
      const std::optional<SourceFacts> before = source_facts(job.source_path);
      const indexer::JobResult result = indexer::run_plugin_job(job.source_path, *plugin, runtime.held_index_roots());
      const std::optional<SourceFacts> after = source_facts(job.source_path);
      // A plugin change the runtime made during the run may have replaced the
      // record the run used: only then is the registry read again.
      const bool keep = after && (!result.ok() || runtime.plugin_changes() == plugin_changes ||
                                  still_active(runtime, *plugin));

      auto guard = runtime.lock_state();
      guard.state().board.release_job(taken.key);
      if (!keep) {
        (void)forget_indexed_file(runtime, pair);
      } else if (result.ok()) {
        const SourceFacts& facts = before ? *before : *after;
        (void)upsert_indexed_file_ready(db, FileFacts{job.source_path, job.plugin_id, facts.size, facts.mtime,
                                                      job.attempts, plugin->version});
        if (run_recorded) {
          (void)finish_plugin_run(db, RunOutcome{job.run_id, FileStatus::Ready, std::nullopt, std::nullopt});
        }
      } else {
        const failure_state::FailureDisplay display = result.index_failure()
                                                          ? result.index_failure()->display
                                                          : failure_state::classify_plugin_failure(result.message());
        std::optional<std::string> hint;
        if (!display.details.empty()) hint = display.details;
        (void)record_indexed_file_failure(db, FileFailure{job.source_path, job.plugin_id, FileStatus::Failed, display.code,
                                                          display.message, hint, job.attempts,
                                                          retry_after_for_attempt(job.attempts)});
        if (run_recorded) {
          (void)finish_plugin_run(db, RunOutcome{job.run_id, FileStatus::Failed, display.code, display.message});
        }
      }
      guard.notify_all();
    }
    std::this_thread::sleep_for(runtime.worker_pause());
  }
}

}  // namespace tp
