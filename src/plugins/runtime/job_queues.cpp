// Recording a requested job's row and placing it on the board.
#include "plugins/runtime/job_queues.hpp"

#include "common/paths.hpp"
#include "common/time.hpp"
#include "plugins/state_db/indexed_files.hpp"

#include <algorithm>

namespace tp {

// Wraps a single job so it takes the same filtering, row write and placement as a batch.
void queue_job_locked(const StateDb& db, WorkBoard& board, PluginJob job, QueuePriority priority) {
  std::vector<PluginJob> one;
  one.push_back(std::move(job));
  queue_jobs_locked(db, board, std::move(one), priority);
}

// Three passes over the jobs. The first filters them and builds their rows. The rows are then
// written in one call before any job reaches the board. A failed write is ignored, and the
// filtered jobs are still placed.
void queue_jobs_locked(const StateDb& db, WorkBoard& board, std::vector<PluginJob> jobs, QueuePriority priority) {
  std::vector<PluginJob> placed;
  std::vector<FileFacts> rows;
  for (PluginJob& job : jobs) {
    // Such a path has no row and no cache outputs of its own: never indexed.
    if (!path_is_utf8(job.source_path)) continue;
    // A job whose key is already running is dropped without touching its row.
    if (board.is_running(job_key(job.source_path, job.plugin_id))) continue;
    // A job without a plugin record gets a skipped row and is never placed.
    if (!job.plugin) {
      mark_job_skipped(db, job);
      continue;
    }
    // The file is examined only when the caller gave no facts.
    if (!job.source) job.source = source_facts(job.source_path);
    // The facts a row records: 0 and "now" when the file cannot be examined.
    const SourceFacts source = job.source ? *job.source : SourceFacts{0, now_rfc3339()};
    // The row stores one fewer attempt than the job carries: job attempts 3 records 2, and 0
    // records 0.
    rows.push_back(FileFacts{
        .source_path = job.source_path,
        .plugin_id = job.plugin_id,
        .source_size = source.size,
        .source_mtime = source.mtime,
        .attempts = job.attempts > 0 ? job.attempts - 1 : 0,
        .plugin_version = job.plugin->version,
    });
    placed.push_back(std::move(job));
  }
  (void)record_queued_files(db, rows);
  for (PluginJob& job : placed) {
    // `ocr` is read before the job is moved into the board.
    const bool ocr = job.plugin->ocr;
    board.place_job(std::move(job), priority, ocr);
  }
}

// The registry is taken by value, so each active record is moved into its shared pointer rather
// than copied again.
ActiveRecords shared_active_records(PluginDiscovery registry) {
  ActiveRecords records;
  for (auto& [id, plugin] : registry.active_plugins)
    records.emplace(id, std::make_shared<const InstalledPlugin>(std::move(plugin)));
  return records;
}

// A fresh shared copy of one active record. It is null when the id has no active version.
std::shared_ptr<const InstalledPlugin> shared_active_record(const PluginDiscovery& registry,
                                                            const std::string& plugin_id) {
  auto it = registry.active_plugins.find(plugin_id);
  if (it == registry.active_plugins.end()) return nullptr;
  return std::make_shared<const InstalledPlugin>(it->second);
}

// The row records at least one attempt: a job with 0 attempts is stored as 1.
void mark_job_skipped(const StateDb& db, const PluginJob& job) {
  (void)record_indexed_file_failure(db, FileFailure{
                                            .source_path = job.source_path,
                                            .plugin_id = job.plugin_id,
                                            .status = FileStatus::Skipped,
                                            .error_code = "skipped",
                                            .error_message = "Plugin is no longer installed",
                                            .error_hint = std::nullopt,
                                            .attempts = std::max<uint32_t>(job.attempts, 1),
                                            .retry_after = std::nullopt,
                                        });
}

}  // namespace tp
