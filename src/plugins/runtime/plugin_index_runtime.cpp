// Construction of the runtime, its registry, the running-search count, run ids,
// and the job and scan operations that take the lock themselves.
#include "plugins/runtime/plugin_index_runtime.hpp"

#include "common/fatal.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "platform/data_dirs.hpp"
#include "platform/parallelism.hpp"
#include "plugins/indexer/job_file.hpp"
#include "plugins/cache/file_classifier.hpp"
#include "plugins/runtime/job_queues.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"


#include <algorithm>
#include <set>
#include <unordered_set>

namespace tp {
namespace fs = std::filesystem;

namespace {

// Rows a start re-queues at most; the rest are found again by scans.
constexpr int64_t kStartupRequeueLimit = 1024;

std::vector<fs::path> names_of(const std::vector<platform::HeldFolder>& folders) {
  std::vector<fs::path> names;
  for (const platform::HeldFolder& folder : folders) names.push_back(folder.path());
  return names;
}

}  // namespace

PluginIndexRuntime::PluginIndexRuntime(Passkey, std::vector<fs::path> plugin_roots,
                                       std::vector<platform::HeldFolder> index_roots, StateDb db,
                                       size_t worker_count, uint64_t first_run_number)
    : plugin_roots_(std::move(plugin_roots)),
      held_index_roots_(std::move(index_roots)),
      index_roots_(names_of(held_index_roots_)),
      state_db_(std::move(db)),
      worker_count_(worker_count),
      next_run_number_(first_run_number) {}

Result<std::shared_ptr<PluginIndexRuntime>> PluginIndexRuntime::open(std::vector<fs::path> plugin_roots,
                                                                     std::vector<fs::path> index_roots,
                                                                     RuntimeOptions options) {
  auto db = open_state_db(index_roots);
  if (!db) return std::move(db).error().context("plugin sqlite state database should initialize");
  // Opened once: a root whose name is later given to a link still gets what the
  // runtime writes and removes, and the link's target nothing.
  std::vector<platform::HeldFolder> held;
  for (const fs::path& root : index_roots) {
    auto opened = platform::HeldFolder::open(root);
    if (!opened) return std::move(opened).error().context("plugin index root should open");
    held.push_back(std::move(*opened));
  }
  const size_t workers = std::max<size_t>(options.worker_count.value_or(available_parallelism()), 1);
  // Run ids continue after those stored by earlier runs, so none is reused.
  auto first_free = first_free_plugin_run_number(*db);
  auto runtime = std::make_shared<PluginIndexRuntime>(Passkey{}, std::move(plugin_roots), std::move(held),
                                                      std::move(*db), workers, first_free ? *first_free : 1);
  runtime->worker_wait_ = options.worker_wait;
  runtime->worker_pause_ = options.worker_pause;
  if (!runtime->index_roots_.empty()) runtime->hold_runs_lock();

  // Work an earlier run left unfinished: the oldest rows of active plugins.
  // Any failure here only means nothing is re-queued; scans find the rest.
  auto registry = runtime->load_plugin_registry();
  if (!registry) return runtime;
  auto pending = pending_indexed_files(runtime->state_db(), kStartupRequeueLimit);
  if (!pending) return runtime;

  const ActiveRecords records = shared_active_records(std::move(*registry));
  auto guard = runtime->lock_state();
  for (const PendingFile& row : *pending) {
    auto record = records.find(row.plugin_id);
    if (record == records.end()) continue;
    // The row's own count: a waiting row stores one less than its job will
    // carry, so a job lost at exit restarts one attempt lower.
    PluginJob job{row.source_path, row.plugin_id, runtime->next_run_id(),
                  std::max<uint32_t>(clamp_attempts(row.attempts), 1), record->second, std::nullopt};
    queue_job_locked(runtime->state_db(), guard.state().board, std::move(job), QueuePriority::Background);
  }
  guard.notify_all();
  return runtime;
}

void PluginIndexRuntime::hold_runs_lock() {
  const fs::path& root = index_roots_.front();
  // With no other process running plugins for this database, the job files
  // and the "processing" runs left behind are those of runs a kill cut short.
  auto lock = RunsLock::hold(state_db_.sqlite_path.parent_path(), [&] {
    if (auto jobs = private_job_dir(root)) indexer::remove_job_files(*jobs);
    (void)finish_interrupted_plugin_runs(state_db_);
  });
  // Without the lock nothing is cleared, and nothing else changes.
  if (lock) runs_lock_.emplace(std::move(*lock));
}

std::shared_ptr<PluginIndexRuntime> PluginIndexRuntime::start(std::vector<fs::path> plugin_roots,
                                                              std::vector<fs::path> index_roots,
                                                              RuntimeOptions options) {
  auto runtime = open(std::move(plugin_roots), std::move(index_roots), options);
  if (!runtime) fatal_stop(runtime.error().full());
  start_threads(*runtime);
  return std::move(*runtime);
}

DiscoveryPreferences PluginIndexRuntime::stored_preferences() const {
  DiscoveryPreferences preferences;
  if (auto versions = plugin_active_versions(state_db_)) preferences.preferred_versions = std::move(*versions);
  if (auto disabled = disabled_plugin_ids(state_db_)) preferences.disabled.insert(disabled->begin(), disabled->end());
  return preferences;
}

Result<PluginDiscovery> PluginIndexRuntime::load_plugin_registry() const {
  return discover_plugins(plugin_roots_, kCurrentPluginPlatform, stored_preferences());
}

void PluginIndexRuntime::search_started() {
  // No waiter can go on because a search started (scanner and workers only wait
  // for the count to fall), so none is woken: waking them all would take the
  // processors at the very moment the search starts.
  active_searches_.fetch_add(1);
}

void PluginIndexRuntime::search_ended() {
  // Saturating: a second decrement must not wrap the count and stop indexing for good.
  uint64_t current = active_searches_.load();
  while (current > 0 && !active_searches_.compare_exchange_weak(current, current - 1)) {
  }
  wake_all();
}

std::string PluginIndexRuntime::next_run_id() { return plugin_run_id(next_run_number_.fetch_add(1)); }

std::shared_ptr<const InstalledPlugin> PluginIndexRuntime::active_plugin(const std::string& plugin_id) const {
  auto registry = load_plugin_registry();
  if (!registry) return nullptr;
  return shared_active_record(*registry, plugin_id);
}

void PluginIndexRuntime::enqueue_job(const fs::path& source, const std::string& plugin_id, uint32_t attempts,
                                     QueuePriority priority) {
  // A discovery that failed this once says nothing about the plugin: the row
  // stays as it is and the next scan or start finds the file again.
  auto registry = load_plugin_registry();
  if (!registry) return;
  queue_job(PluginJob{source, plugin_id, next_run_id(), attempts, shared_active_record(*registry, plugin_id),
                      std::nullopt},
            priority);
}

void PluginIndexRuntime::queue_job(PluginJob job, QueuePriority priority) {
  auto guard = lock_state();
  queue_job_locked(state_db_, guard.state().board, std::move(job), priority);
  guard.notify_all();
}

void PluginIndexRuntime::queue_jobs(std::vector<PluginJob> jobs, QueuePriority priority) {
  if (jobs.empty()) return;
  auto guard = lock_state();
  queue_jobs_locked(state_db_, guard.state().board, std::move(jobs), priority);
  guard.notify_all();
}

void PluginIndexRuntime::enqueue_found_job(const fs::path& source, std::shared_ptr<const InstalledPlugin> plugin,
                                           std::optional<SourceFacts> facts, uint32_t attempts,
                                           QueuePriority priority) {
  std::string plugin_id = plugin->id;
  queue_job(PluginJob{source, std::move(plugin_id), next_run_id(), attempts, std::move(plugin), std::move(facts)},
            priority);
}

void PluginIndexRuntime::cancel_plugin_jobs(const std::string& plugin_id) {
  plugin_changes_.fetch_add(1);
  auto guard = lock_state();
  guard.state().board.cancel_plugin_jobs(plugin_id);
  guard.notify_all();
}

Status PluginIndexRuntime::add_scan_root(const fs::path& path, QueuePriority priority) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return os_error(ec.value());
  TP_TRY(insert_scan_root(state_db_, canonical));
  {
    auto guard = lock_state();
    guard.state().board.schedule_root_scan(std::move(canonical), priority);
  }
  notify_waiters();
  return {};
}

Status PluginIndexRuntime::rescan_after_plugin_change() {
  plugin_changes_.fetch_add(1);
  auto roots = TP_TRY(scan_root_paths(state_db_));
  {
    auto guard = lock_state();
    guard.state().board.requeue_all_roots(roots);
  }
  notify_waiters();
  return {};
}

void PluginIndexRuntime::rescan_root(const fs::path& root) {
  {
    auto guard = lock_state();
    guard.state().board.rescan_root(root);
  }
  notify_waiters();
}

namespace {

// What `queue_path` judges files with: one registry's classifier and its
// active records, shared by every job they queue.
struct QueueJudge {
  explicit QueueJudge(PluginDiscovery registry)
      : classifier(registry), records(shared_active_records(std::move(registry))) {}

  // The job of a canonical path an active plugin handles, without its run id
  // and attempts (`number_jobs`); none for any other path. The registry the
  // judge was made from decides, as it would inside the queueing.
  std::optional<PluginJob> job_for(const fs::path& canonical, const struct stat* status) const {
    const cache::FileKind kind = cache::classify_file(classifier, canonical);
    if (kind.kind != cache::FileKindTag::SupportedByPlugin) return std::nullopt;
    auto record = records.find(kind.plugin_id);
    std::optional<SourceFacts> facts;
    if (status) facts = source_facts(*status);
    return PluginJob{canonical, kind.plugin_id, "", 1, record != records.end() ? record->second : nullptr,
                     std::move(facts)};
  }

  cache::FileClassifier classifier;  // made before `records` takes the registry
  ActiveRecords records;
};

// Gives each job its run id and its attempts from the pair's row (at least 1),
// the rows read on one connection.
Status number_jobs(PluginIndexRuntime& runtime, std::vector<PluginJob>& jobs) {
  std::vector<FileKey> keys;
  keys.reserve(jobs.size());
  for (const PluginJob& job : jobs) keys.push_back(FileKey{job.source_path, job.plugin_id});
  const auto rows = TP_TRY(indexed_files_of(runtime.state_db(), keys));
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].run_id = runtime.next_run_id();
    jobs[i].attempts = rows[i] ? std::max<uint32_t>(clamp_attempts(rows[i]->attempts), 1) : 1;
  }
  return {};
}

}  // namespace

Status PluginIndexRuntime::queue_path(const fs::path& path, const struct stat* status) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return os_error(ec.value());
  const QueueJudge judge(TP_TRY(load_plugin_registry()));
  auto job = judge.job_for(canonical, status);
  if (!job) return add_scan_root(canonical, QueuePriority::Immediate);
  std::vector<PluginJob> jobs;
  jobs.push_back(std::move(*job));
  TP_TRY(number_jobs(*this, jobs));
  queue_jobs(std::move(jobs), QueuePriority::Immediate);
  return {};
}

void PluginIndexRuntime::queue_found_files(const PluginDiscovery& installed, const std::vector<FoundFile>& files) {
  if (files.empty()) return;
  const QueueJudge judge(with_preferences(installed, stored_preferences()));
  std::vector<PluginJob> jobs;
  for (const FoundFile& file : files) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(file.path, ec);
    if (ec) continue;
    if (auto job = judge.job_for(canonical, &file.status)) {
      jobs.push_back(std::move(*job));
    } else {
      (void)add_scan_root(canonical, QueuePriority::Immediate);
    }
  }
  // Rows that cannot be read queue nothing, as for `queue_path`.
  if (number_jobs(*this, jobs)) queue_jobs(std::move(jobs), QueuePriority::Immediate);
}

RuntimeSnapshot PluginIndexRuntime::snapshot() const {
  auto guard = lock_state();
  const RuntimeState& s = guard.state();
  const WorkBoard& board = s.board;
  RuntimeSnapshot out;
  out.paused = s.paused;
  out.scanner_running = s.scanner_running;
  out.search_active = active_searches_.load() > 0;
  out.active_jobs = board.active_jobs();
  out.jobs_waiting = board.jobs_waiting();
  out.scans_waiting = board.scans_waiting();
  for (const auto& [id, error] : s.validation_errors) out.validation_errors.push_back(error);
  out.priority_job_keys = board.priority_job_keys();
  out.background_job_keys = board.background_job_keys();
  out.running_job_keys = board.running_job_keys();
  return out;
}

}  // namespace tp
