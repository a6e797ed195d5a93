// The indexing service: one per application, shared by reference count between
// the commands, the search readers and the runtime's own threads.
//
// It holds the folders it was built with (each index root also open, held since
// start-up: everything it writes or removes under a root goes through that
// descriptor, never the root's name), the state database handle, the one
// lock over `RuntimeState` (runtime_state.hpp, runtime_lock.hpp), the count of
// running searches and the run-number counter. It keeps no registry and no
// preferences: every operation that needs the installed plugins runs discovery
// again with the stored active versions and disabled ids
// (`load_plugin_registry`), so a hand edit of the plugin folder is seen by the
// next operation.
//
// Threads. Start-up builds it (`start`): the state database is opened (or the
// program stops), work a previous run left unfinished is queued again, then one
// scanner thread and `worker_count()` worker threads start, each holding a
// counted reference. They are detached and never joined: the process ends with
// `_exit` after the window closes, so no static destructor runs under a live
// runtime thread. A runtime thread that throws stops the program (one line on
// standard error, status 101).
//
// Searches use only `add_scan_root`, `queue_found_files` and `search_started` /
// `search_ended`; the count they raise is changed without the lock (lowering
// it is followed by `wake_all`), and no job and no scan starts while it is
// above 0, and a walk under way gives way (scanner.hpp). Other folders
// never take the lock: they use the named operations below, and
// `snapshot` for reading the flags and sets.
//
//     auto runtime = PluginIndexRuntime::start(plugin_roots(), index_root_candidates());
//     runtime->search_started();
//     (void)runtime->add_scan_root(folder, QueuePriority::Background);
//     ...
//     runtime->search_ended();
#pragma once

#include "common/error.hpp"
#include "platform/data_dirs.hpp"
#include "platform/folder_below.hpp"
#include "plugins/discovery.hpp"
#include "plugins/runtime/runtime_lock.hpp"
#include "plugins/runtime/runtime_state.hpp"
#include "plugins/runtime/source_facts.hpp"
#include "plugins/state_db/state_db.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tp {

struct RuntimeOptions {
  // Worker threads to start; none: the available parallelism.
  std::optional<size_t> worker_count;
  // Longest wait of an idle worker before it looks for due retries again, and
  // the pause of a worker after every job (tests shorten them).
  std::chrono::milliseconds worker_wait{std::chrono::seconds(30)};
  std::chrono::milliseconds worker_pause{250};
};

// A file as the one who found it saw it: the path it named and one status of
// it (links followed).
struct FoundFile {
  std::filesystem::path path;
  struct stat status {};
};

// A copy of what the summary and the issues read from the runtime, taken under the lock.
struct RuntimeSnapshot {
  bool paused = false;
  bool scanner_running = false;
  bool search_active = false;  // a search runs
  size_t active_jobs = 0;
  bool jobs_waiting = false;   // any job in any tier
  bool scans_waiting = false;  // any root or refresh request waiting for the scanner
  std::vector<PluginValidationError> validation_errors;  // by plugin id
  KeySet priority_job_keys;
  KeySet background_job_keys;
  KeySet running_job_keys;
};

class PluginIndexRuntime {
  struct Passkey {};

 public:
  // Opens the state database over `index_roots`, makes and opens each index root
  // (held for the runtime's life), and queues again the oldest unfinished rows
  // of active plugins (at most 1024); starts no thread. Fails with "plugin sqlite
  // state database should initialize" or "plugin index root should open" over
  // the opening's error.
  static Result<std::shared_ptr<PluginIndexRuntime>> open(std::vector<std::filesystem::path> plugin_roots,
                                                          std::vector<std::filesystem::path> index_roots,
                                                          RuntimeOptions options = {});
  // Start-up: `open`, or stop the program with its error and status 101; then
  // start the scanner and the workers ("failed to spawn thread" stops it too).
  static std::shared_ptr<PluginIndexRuntime> start(std::vector<std::filesystem::path> plugin_roots,
                                                   std::vector<std::filesystem::path> index_roots,
                                                   RuntimeOptions options = {});

  PluginIndexRuntime(Passkey, std::vector<std::filesystem::path> plugin_roots,
                     std::vector<platform::HeldFolder> index_roots, StateDb db, size_t worker_count,
                     uint64_t first_run_number);
  PluginIndexRuntime(const PluginIndexRuntime&) = delete;
  PluginIndexRuntime& operator=(const PluginIndexRuntime&) = delete;

  const std::vector<std::filesystem::path>& plugin_roots() const { return plugin_roots_; }
  // The index roots by name, for reading and for telling paths apart (searches,
  // scans, cache checks).
  const std::vector<std::filesystem::path>& index_roots() const { return index_roots_; }
  // The same roots as opened at start-up: every write and removal below them.
  const std::vector<platform::HeldFolder>& held_index_roots() const { return held_index_roots_; }
  const StateDb& state_db() const { return state_db_; }
  size_t worker_count() const { return worker_count_; }
  std::chrono::milliseconds worker_wait() const { return worker_wait_; }
  std::chrono::milliseconds worker_pause() const { return worker_pause_; }

  // Discovery over the plugin roots with the stored active versions and
  // disabled ids (a failed read of either counts as nothing stored); its error
  // is returned unchanged.
  Result<PluginDiscovery> load_plugin_registry() const;

  // ---- used by searches ----
  // Canonicalises `path` (the file system's error is returned as is), records it
  // as a scan root in the state database (its error is returned) and schedules a
  // scan at `priority`.
  Status add_scan_root(const std::filesystem::path& path, QueuePriority priority);
  // One file at Immediate priority when an active plugin handles it (judged
  // with a registry read now); anything else becomes a scan root at Immediate
  // priority. `status`, when given, is the file's status as the caller took it
  // (links followed): the job carries its facts instead of taking another. For
  // the plugin scan command and the retry of an issue type.
  Status queue_path(const std::filesystem::path& path, const struct stat* status = nullptr);
  // Files a search found with outdated extracted text, each queued as
  // `queue_path` queues it (with the status it carries; a failure drops only
  // that file), but judged with `installed`, the plugins the search discovered
  // with no preferences, under the stored preferences: no discovery of its
  // own. The rows of their jobs are written in one transaction.
  void queue_found_files(const PluginDiscovery& installed, const std::vector<FoundFile>& files);
  // Raise, or lower (never below 0) and wake every waiter, the running-search count.
  void search_started();
  void search_ended();
  uint64_t active_search_count() const { return active_searches_.load(); }
  // Wakes every thread waiting on the runtime.
  void wake_all() { lock_.wake_all(); }

  // After the installed plugins changed: every waiting job, root and refresh
  // request is dropped and every stored root is scanned again at Background
  // (`WorkBoard::requeue_all_roots`). A failed read of the stored roots changes nothing.
  Status rescan_after_plugin_change();
  // Counts the changes of the installed or enabled plugins made through the
  // runtime (a rescan after a change, a plugin's jobs cancelled): a worker whose
  // run saw none needs no second look at the registry.
  uint64_t plugin_changes() const { return plugin_changes_.load(); }
  // After a plugin was enabled: `root` (a stored root) is scanned again at
  // Background, even if a walk of it with the plugins as they were is under way.
  void rescan_root(const std::filesystem::path& root);

  // ---- jobs ----
  // Queues one job with a new run id (job_queues.hpp for the rules); reports
  // nothing. Looks the plugin's active record up in the registry; a registry
  // that cannot be read drops the job and writes nothing, so the next scan or
  // start finds the file again.
  void enqueue_job(const std::filesystem::path& source, const std::string& plugin_id, uint32_t attempts,
                   QueuePriority priority);
  // The same with the active record (never null) and the facts the caller
  // found, which the job carries to its run.
  void enqueue_found_job(const std::filesystem::path& source, std::shared_ptr<const InstalledPlugin> plugin,
                         std::optional<SourceFacts> facts, uint32_t attempts, QueuePriority priority);
  // The registry's active record of `plugin_id`: none when it is not active or
  // the registry cannot be read.
  std::shared_ptr<const InstalledPlugin> active_plugin(const std::string& plugin_id) const;
  // Removes every waiting job of the plugin from all tiers and their key sets.
  // Rows keep their status; a running job runs on, and its key stays until it ends.
  void cancel_plugin_jobs(const std::string& plugin_id);
  // "plugin-run-{n}" with the next number; numbers continue after the highest stored one.
  std::string next_run_id();

  // ---- reading ----
  RuntimeSnapshot snapshot() const;

  // ---- for the files of src/plugins/runtime only ----
  // The held lock over the state. Not re-entrant; see runtime_lock.hpp.
  StateGuard lock_state() const { return lock_.lock(); }
  // Starts the scanner and the workers (start-up does this once; runtime_threads.cpp).
  static void start_threads(const std::shared_ptr<PluginIndexRuntime>& runtime);

 private:
  // Takes `runs_lock_`; alone for the data folder, clears what killed runs left.
  void hold_runs_lock();
  // The stored active versions and disabled ids; a failed read of either counts as nothing stored.
  DiscoveryPreferences stored_preferences() const;
  // Takes the lock, queues `job` (`queue_job_locked`) and wakes every waiter.
  void queue_job(PluginJob job, QueuePriority priority);
  // The same for many jobs at once (`queue_jobs_locked`).
  void queue_jobs(std::vector<PluginJob> jobs, QueuePriority priority);
  // For a change made under the lock just released.
  void notify_waiters() { lock_.notify_all(); }

  const std::vector<std::filesystem::path> plugin_roots_;
  const std::vector<platform::HeldFolder> held_index_roots_;
  const std::vector<std::filesystem::path> index_roots_;  // the names of `held_index_roots_`
  const StateDb state_db_;
  // Held while this runtime may run plugins (none without an index root).
  std::optional<RunsLock> runs_lock_;
  const size_t worker_count_;
  std::chrono::milliseconds worker_wait_{std::chrono::seconds(30)};  // set once by `open`
  std::chrono::milliseconds worker_pause_{250};
  mutable RuntimeLock lock_;
  // Written without the lock (searches), read under it (workers).
  std::atomic<uint64_t> active_searches_{0};
  std::atomic<uint64_t> next_run_number_;
  std::atomic<uint64_t> plugin_changes_{0};
};

}  // namespace tp
