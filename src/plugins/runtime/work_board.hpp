// The runtime's work board: every queue of waiting work, the key sets that
// must stay in step with them, and what runs. It owns them privately; its
// public methods are the only transitions (job_queues.hpp draws the job moves,
// the scan moves are drawn below), each of which keeps the invariants. Copies
// built with invariant checks (TP_CHECK_INVARIANTS: Debug builds, and always
// the one the runtime and indexer tests link) check them after every
// transition and stop the program on the first broken one; others never walk
// the queues for it.
//
// Invariants, true between two transitions:
//   1. A root is in the priority root set exactly when it is in the priority
//      root queue, and in the background root set exactly when it is in the
//      background root queue; no root waits in both.
//   2. A refresh key is queued exactly when its request waits; at most one
//      refresh request and at most one root are being scanned.
//   3. A job key is in `priority_job_keys` exactly when a job with that key
//      waits in `immediate_jobs` or a User plugin queue, and in
//      `background_job_keys` exactly when one waits in a Background plugin
//      queue; no key is in both. A waiting job's key is never running: a pair
//      that runs is not queued again, so no two runs of one pair overlap.
//   4. Every plugin queue holds at least one job; a plugin with waiting jobs is
//      in its tier's rotation or is its tier's turn, and appears at most once in
//      the rotation.
//   5. `active_jobs` is the number of running keys.
//
// Scan scheduling. Two root queues: priority (Immediate and UserRequested share
// it; the newest request first) and background (first requested first).
// `schedule_root_scan`, first matching rule wins:
//   1. being scanned at Background, new priority not Background -> a priority
//      rescan is queued (front of the priority queue), the scan goes on;
//   2. being scanned otherwise -> nothing: the scan in progress covers it;
//   3. Background while waiting at priority -> nothing;
//   4. Background -> back of the background queue (a waiting root keeps its place);
//   5. Immediate or UserRequested -> front of the priority queue (a waiting root
//      keeps its place), and out of the background queue.
//
// Scan moves:
//   (requested) --schedule_root_scan / rescan_root / request_refresh--> waiting
//   waiting --take_scan--> scanning (the front priority root, else the front
//           refresh request, else the front background root)
//   scanning --finish_scan--> done, or waiting again at the front when it gave way
//   waiting --clear_waiting_scans / requeue_all_roots / rebuild--> gone
#pragma once

#include "plugins/discovery.hpp"
#include "plugins/runtime/source_facts.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tp {


// A lower value is more urgent.
enum class QueuePriority : uint8_t { Immediate = 0, UserRequested = 1, Background = 2 };

// One queued extraction of one source file by one plugin.
struct PluginJob {
  std::filesystem::path source_path;
  std::string plugin_id;
  std::string run_id;     // "plugin-run-{n}", unique across restarts
  uint32_t attempts = 1;  // the number this attempt will carry; its row stores one less while it waits
  // What was found when the job was queued: the plugin's active record (none:
  // not active) and the file's facts. Queueing records them in the job's row
  // and places the job by the record's OCR capability; the worker does not run
  // on them: it reads the registry again for the record the run uses, and
  // stats the file before and after the run.
  std::shared_ptr<const InstalledPlugin> plugin = nullptr;
  std::optional<SourceFacts> source = std::nullopt;
  // The same job: the same pair, run id and attempts; what was found on the
  // way is not part of it.
  bool operator==(const PluginJob& other) const {
    return source_path == other.source_path && plugin_id == other.plugin_id && run_id == other.run_id &&
           attempts == other.attempts;
  }
};

// One plugin's waiting jobs of one tier, oldest first.
struct PluginQueue {
  std::optional<std::pair<size_t, size_t>> turn_limits;  // set once, when the queue is made
  std::deque<PluginJob> jobs;
};

// Jobs a plugin may take in a row before the next plugin's turn: 1 for OCR
// plugins, 4 for the others and without limits.
size_t turn_length(const PluginQueue& queue);
// (1, 1) for a plugin with the OCR capability, (4, 8) otherwise.
std::pair<size_t, size_t> turn_limits_for(bool ocr);

// The plugin whose turn it is and how many more jobs the turn may take.
struct PluginTurn {
  std::string plugin_id;
  size_t remaining = 0;
};

// One round-robin tier: per-plugin queues, the order their turns come, the turn.
struct JobTier {
  std::map<std::string, PluginQueue> queues;
  std::deque<std::string> rotation;
  std::optional<PluginTurn> turn;

  bool has_jobs() const;
};

// Re-check every file of one plugin under one scan root.
struct RefreshRequest {
  std::filesystem::path root_path;
  std::string plugin_id;
  bool operator==(const RefreshRequest&) const = default;
};

using PathSet = std::set<std::filesystem::path>;
using KeySet = std::unordered_set<std::string>;

std::string job_key(const std::filesystem::path& source, std::string_view plugin_id);
std::string refresh_key(const std::filesystem::path& root, std::string_view plugin_id);
std::string validation_key(std::string_view plugin_id, std::string_view version);
// True when `key` names a job of `plugin_id` (ends with NUL + id).
bool key_has_plugin(std::string_view key, std::string_view plugin_id);


// One scan the scanner took: a root, or a refresh request of one plugin.
struct ScanWork {
  std::filesystem::path root;
  std::optional<RefreshRequest> refresh;
  QueuePriority priority = QueuePriority::Background;
};

// A job a worker took, with its key.
struct TakenJob {
  PluginJob job;
  std::string key;
};

class WorkBoard {
 public:
  // ---- jobs ----
  // Places a job by `priority` (the rules in job_queues.hpp): a running pair is
  // not placed, a pair is never demoted, a Background job of the pair is
  // replaced by a more urgent one. `ocr` gives a new plugin queue its turn.
  void place_job(PluginJob job, QueuePriority priority, bool ocr);
  // The front immediate job, else the User round robin, else the Background
  // one; its key leaves its tier's key set and becomes running. None when no
  // job waits.
  std::optional<TakenJob> take_next_job();
  // A taken job has ended: its key stops running (active jobs never below 0).
  void release_job(const std::string& key);
  // Removes every waiting job of the plugin from all tiers and their key sets;
  // running keys stay until their jobs end.
  void cancel_plugin_jobs(std::string_view plugin_id);
  // Empties every tier, both job key sets and both turns; running keys stay.
  void clear_waiting_jobs();

  // ---- scans ----
  void schedule_root_scan(std::filesystem::path root, QueuePriority priority);
  // Queues a refresh request at the back; false when the same request waits
  // or is being served.
  bool request_refresh(RefreshRequest request);
  // Takes the next scan: the front priority root; else, unless `urgent_only`,
  // the front refresh request, else the front background root.
  std::optional<ScanWork> take_scan(bool urgent_only);
  // The taken scan ended; one that gave way waits again at the front of its queue.
  void finish_scan(const ScanWork& work, bool yielded);
  // Drops every waiting root scan and refresh request; a scan under way runs on.
  void clear_waiting_scans();
  // After a plugin change: every waiting job, root and refresh request is
  // dropped, then every stored root (in the order given) waits in the
  // background queue, the root being scanned included. Running jobs and the
  // scan in progress are left alone.
  void requeue_all_roots(const std::vector<std::filesystem::path>& stored_roots);
  // After the plugins changed, for one root: at Background, waiting again even
  // while it is being scanned (that walk read the plugins as they were).
  void rescan_root(const std::filesystem::path& root);

  // ---- one plugin, everything ----
  // A plugin's cache is reset: its User and Background jobs and their keys go;
  // its Immediate jobs stay queued with their keys and run later.
  void reset_plugin(std::string_view plugin_id);
  // The index is rebuilt: every waiting job, root scan and refresh request goes,
  // and the refresh being served is forgotten; running jobs keep their keys.
  void rebuild();

  // ---- reading ----
  bool is_running(const std::string& key) const { return running_job_keys_.contains(key); }
  // Any job waiting in any tier.
  bool jobs_waiting() const;
  // Any root or refresh request waiting for the scanner.
  bool scans_waiting() const;
  // A job more urgent than any background walk is waiting (Immediate or User).
  bool urgent_jobs_waiting() const;
  // Work a background walk gives way to: a priority root, an urgent job, or a
  // root being scanned at priority.
  bool urgent_work_waiting() const;
  // A scan the scanner may take now, before the pause and search checks.
  bool scan_may_be_taken() const { return !priority_root_queue_.empty() || (!urgent_jobs_waiting() && scans_waiting()); }

  const std::deque<std::filesystem::path>& priority_root_queue() const { return priority_root_queue_; }
  const std::deque<std::filesystem::path>& background_root_queue() const { return background_root_queue_; }
  const std::deque<RefreshRequest>& refresh_requests() const { return refresh_requests_; }
  const std::map<std::filesystem::path, QueuePriority>& scanning_roots() const { return scanning_roots_; }
  const std::deque<PluginJob>& immediate_jobs() const { return immediate_jobs_; }
  const JobTier& user_tier() const { return user_tier_; }
  const JobTier& background_tier() const { return background_tier_; }
  const KeySet& priority_job_keys() const { return priority_job_keys_; }
  const KeySet& background_job_keys() const { return background_job_keys_; }
  const KeySet& running_job_keys() const { return running_job_keys_; }
  size_t active_jobs() const { return active_jobs_; }

  // The first invariant above that `board` breaks, in words; none when it keeps
  // them all. Walks every queue: for tests and checking builds.
  friend std::optional<std::string> broken_invariant(const WorkBoard& board);
  // Whether this copy checks the invariants after every transition.
  static bool checks_invariants();

 private:
  void remove_background_job(const std::string& key);
  // Stops the program on a broken invariant, in checking builds only.
  void check() const;

  // Scan roots waiting: priority (new at the front) and background (new at the back).
  std::deque<std::filesystem::path> priority_root_queue_;
  PathSet priority_root_set_;
  std::deque<std::filesystem::path> background_root_queue_;
  PathSet background_root_set_;

  std::deque<RefreshRequest> refresh_requests_;
  KeySet queued_refresh_keys_;
  KeySet scanning_refresh_keys_;
  std::map<std::filesystem::path, QueuePriority> scanning_roots_;  // at most one entry

  std::deque<PluginJob> immediate_jobs_;  // newest first
  JobTier user_tier_;
  JobTier background_tier_;
  KeySet priority_job_keys_;    // Immediate and UserRequested
  KeySet background_job_keys_;  // Background
  KeySet running_job_keys_;
  size_t active_jobs_ = 0;
};

}  // namespace tp
