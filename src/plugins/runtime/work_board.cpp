// The work board: keys, turn lengths, every transition of the queues and the
// invariant check.
#include "plugins/runtime/work_board.hpp"

#include "common/fatal.hpp"
#include "common/paths.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tp {
namespace fs = std::filesystem;

// Without limits a turn is 4 jobs; otherwise the smaller of the two limits, each raised to at
// least 1, so a turn is never zero: (4, 8) gives 4, (1, 1) gives 1, (0, 0) gives 1.
size_t turn_length(const PluginQueue& queue) {
  if (!queue.turn_limits) return 4;
  const auto [first, second] = *queue.turn_limits;
  return std::min(std::max<size_t>(second, 1), std::max<size_t>(first, 1));
}

std::pair<size_t, size_t> turn_limits_for(bool ocr) { return ocr ? std::pair<size_t, size_t>{1, 1} : std::pair<size_t, size_t>{4, 8}; }

// Checks every queue for a job instead of relying on invariant 4, so it also holds on a board
// whose invariants are broken.
bool JobTier::has_jobs() const {
  return std::any_of(queues.begin(), queues.end(), [](const auto& entry) { return !entry.second.jobs.empty(); });
}

namespace {
// Joins with a NUL between the two parts, which `key_has_plugin` relies on: `job_key("/a/b.pdf",
// "ocr")` is "/a/b.pdf", NUL, "ocr" when the displayed path is "/a/b.pdf".
std::string joined(std::string_view first, std::string_view second) {
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key += first;
  key += '\0';
  key += second;
  return key;
}
}  // namespace

std::string job_key(const std::filesystem::path& source, std::string_view plugin_id) {
  return joined(path_display(source), plugin_id);
}

std::string refresh_key(const std::filesystem::path& root, std::string_view plugin_id) {
  return joined(path_display(root), plugin_id);
}

std::string validation_key(std::string_view plugin_id, std::string_view version) { return joined(plugin_id, version); }

// The NUL just before the id keeps a plugin whose id is only a suffix from matching: for a key
// ending in NUL + "ab", the id "ab" matches, but "b" does not, because the character before it is
// 'a'.
bool key_has_plugin(std::string_view key, std::string_view plugin_id) {
  return key.size() > plugin_id.size() && key[key.size() - plugin_id.size() - 1] == '\0' &&
         key.substr(key.size() - plugin_id.size()) == plugin_id;
}

namespace {

void append_to_tier(JobTier& tier, PluginJob job, bool ocr) {
  // The id is copied before `job` is moved into the queue.
  const std::string id = job.plugin_id;
  PluginQueue& queue = tier.queues[id];
  // The limits are fixed when the queue is made; a later job with a different `ocr` does not
  // change them.
  if (!queue.turn_limits) queue.turn_limits = turn_limits_for(ocr);
  queue.jobs.push_back(std::move(job));
  // A plugin whose turn it is stays at the rotation's front, so this check keeps it from being
  // listed twice (invariant 4).
  if (std::find(tier.rotation.begin(), tier.rotation.end(), id) == tier.rotation.end()) tier.rotation.push_back(id);
}

// Drops the plugin's queue, its rotation places and its turn; no key set changes.
void remove_plugin_from_tier(JobTier& tier, std::string_view plugin_id) {
  if (auto it = tier.queues.find(std::string(plugin_id)); it != tier.queues.end()) tier.queues.erase(it);
  std::erase(tier.rotation, plugin_id);
  if (tier.turn && tier.turn->plugin_id == plugin_id) tier.turn.reset();
}

// The next job of a round-robin tier, or none when the tier is empty.
std::optional<PluginJob> take_next_job_round_robin(JobTier& tier) {
  // Loops until it returns a job or finds the rotation empty; each pass either serves the turn or
  // drops a stale entry, so a tier left with only empty queues still ends.
  for (;;) {
    if (tier.turn) {
      const std::string plugin = tier.turn->plugin_id;
      const size_t remaining = tier.turn->remaining;
      auto it = tier.queues.find(plugin);
      if (it != tier.queues.end() && !it->second.jobs.empty()) {
        PluginJob job = std::move(it->second.jobs.front());
        it->second.jobs.pop_front();
        // The last job of a queue removes the plugin entirely, keeping every queue non-empty.
        if (it->second.jobs.empty()) {
          remove_plugin_from_tier(tier, plugin);
        } else if (remaining > 1) {
          tier.turn->remaining = remaining - 1;
        } else {
          // A finished turn sends the plugin to the back of the rotation: with a turn of 4 and 10
          // jobs, plugin A gives 4 jobs, then the next plugin has its turn.
          tier.turn.reset();
          std::erase(tier.rotation, plugin);
          tier.rotation.push_back(plugin);
        }
        return job;
      }
      // The turn's queue is gone or empty: the turn and the plugin are dropped and the next plugin
      // is looked up.
      tier.turn.reset();
      remove_plugin_from_tier(tier, plugin);
    }
    if (tier.rotation.empty()) return std::nullopt;
    const std::string next = tier.rotation.front();
    auto it = tier.queues.find(next);
    if (it == tier.queues.end()) {
      // A rotation entry without a queue is simply popped.
      tier.rotation.pop_front();
    } else if (it->second.jobs.empty()) {
      remove_plugin_from_tier(tier, next);
    } else {
      // The turn starts here; the next pass takes its first job. The plugin stays at the
      // rotation's front until the turn ends.
      tier.turn = PluginTurn{next, turn_length(it->second)};
    }
  }
}

}  // namespace

// ---- jobs ----

void WorkBoard::place_job(PluginJob job, QueuePriority priority, bool ocr) {
  const std::string key = job_key(job.source_path, job.plugin_id);
  // A running pair is not queued again (invariant 3).
  if (running_job_keys_.contains(key)) return;
  if (priority == QueuePriority::Immediate || priority == QueuePriority::UserRequested) {
    // Already waiting at Immediate or User: nothing changes, so a User job is not moved to the
    // immediate queue either.
    if (priority_job_keys_.contains(key)) return;
    // The Background copy and its key go before the key joins the priority set, so no key is in
    // both sets.
    if (background_job_keys_.erase(key)) remove_background_job(key);
    priority_job_keys_.insert(key);
    if (priority == QueuePriority::Immediate) {
      // Pushed to the front, so the newest Immediate job runs first.
      immediate_jobs_.push_front(std::move(job));
    } else {
      append_to_tier(user_tier_, std::move(job), ocr);
    }
  } else if (!priority_job_keys_.contains(key) && background_job_keys_.insert(key).second) {
    append_to_tier(background_tier_, std::move(job), ocr);
  }
  check();
}

// Removes only the first job with `key`; then every queue left empty is removed from the tier to
// keep invariant 4.
void WorkBoard::remove_background_job(const std::string& key) {
  JobTier& tier = background_tier_;
  for (auto& [id, queue] : tier.queues) {
    auto it = std::find_if(queue.jobs.begin(), queue.jobs.end(),
                           [&](const PluginJob& job) { return job_key(job.source_path, job.plugin_id) == key; });
    if (it != queue.jobs.end()) {
      queue.jobs.erase(it);
      break;
    }
  }
  std::vector<std::string> emptied;
  for (const auto& [id, queue] : tier.queues) {
    if (queue.jobs.empty()) emptied.push_back(id);
  }
  for (const auto& id : emptied) remove_plugin_from_tier(tier, id);
}

std::optional<TakenJob> WorkBoard::take_next_job() {
  for (;;) {
    std::optional<PluginJob> job;
    // Immediate and User jobs share the priority key set; only a Background job switches it.
    KeySet* queued_keys = &priority_job_keys_;
    if (!immediate_jobs_.empty()) {
      job = std::move(immediate_jobs_.front());
      immediate_jobs_.pop_front();
    } else if ((job = take_next_job_round_robin(user_tier_))) {
    } else if ((job = take_next_job_round_robin(background_tier_))) {
      queued_keys = &background_job_keys_;
    } else {
      return std::nullopt;
    }
    std::string key = job_key(job->source_path, job->plugin_id);
    queued_keys->erase(key);
    // This key was already erased from its waiting set, so the job is dropped and the loop takes
    // the next one.
    if (running_job_keys_.contains(key)) continue;  // the pair runs already
    running_job_keys_.insert(key);
    ++active_jobs_;
    check();
    return TakenJob{std::move(*job), std::move(key)};
  }
}

void WorkBoard::release_job(const std::string& key) {
  // An unknown key changes nothing; the count falls only with a key that was running.
  if (running_job_keys_.erase(key) && active_jobs_ > 0) --active_jobs_;
  check();
}

void WorkBoard::cancel_plugin_jobs(std::string_view plugin_id) {
  std::erase_if(immediate_jobs_, [&](const PluginJob& job) { return job.plugin_id == plugin_id; });
  remove_plugin_from_tier(user_tier_, plugin_id);
  remove_plugin_from_tier(background_tier_, plugin_id);
  // Keys are matched by their NUL + id ending, since a key set holds no jobs to look at.
  std::erase_if(priority_job_keys_, [&](const std::string& key) { return key_has_plugin(key, plugin_id); });
  std::erase_if(background_job_keys_, [&](const std::string& key) { return key_has_plugin(key, plugin_id); });
  check();
}

void WorkBoard::clear_waiting_jobs() {
  immediate_jobs_.clear();
  // Replacing the tiers also drops their rotations and turns.
  user_tier_ = JobTier{};
  background_tier_ = JobTier{};
  priority_job_keys_.clear();
  background_job_keys_.clear();
  check();
}

// ---- scans ----

void WorkBoard::schedule_root_scan(fs::path root, QueuePriority priority) {
  // Immediate and UserRequested count as urgent alike.
  const bool urgent = priority != QueuePriority::Background;
  if (auto scanning = scanning_roots_.find(root); scanning != scanning_roots_.end()) {
    // Rules 1 and 2: only a root scanned at Background gets a priority rescan queued; one scanned
    // at priority needs nothing.
    if (urgent && scanning->second == QueuePriority::Background && priority_root_set_.insert(root).second) {
      priority_root_queue_.push_front(std::move(root));
    }
  } else if (!urgent) {
    // Rules 3 and 4: a root waiting at priority or already in the background queue keeps its
    // place.
    if (!priority_root_set_.contains(root) && background_root_set_.insert(root).second)
      background_root_queue_.push_back(std::move(root));
  } else {
    // Rule 5: only a new priority root goes to the front; one already waiting keeps its place.
    if (priority_root_set_.insert(root).second) priority_root_queue_.push_front(root);
    if (background_root_set_.erase(root)) {
      auto it = std::find(background_root_queue_.begin(), background_root_queue_.end(), root);
      if (it != background_root_queue_.end()) background_root_queue_.erase(it);
    }
  }
  check();
}

bool WorkBoard::request_refresh(RefreshRequest request) {
  std::string key = refresh_key(request.root_path, request.plugin_id);
  // A request is refused while the same root and plugin pair waits or is being served, so each
  // pair has at most one pending walk.
  if (queued_refresh_keys_.contains(key) || scanning_refresh_keys_.contains(key)) return false;
  queued_refresh_keys_.insert(std::move(key));
  refresh_requests_.push_back(std::move(request));
  check();
  return true;
}

std::optional<ScanWork> WorkBoard::take_scan(bool urgent_only) {
  std::optional<ScanWork> work;
  if (!priority_root_queue_.empty()) {
    // Every priority root is recorded as scanned at UserRequested, Immediate or not.
    work = ScanWork{priority_root_queue_.front(), std::nullopt, QueuePriority::UserRequested};
    priority_root_queue_.pop_front();
    priority_root_set_.erase(work->root);
    scanning_roots_[work->root] = QueuePriority::UserRequested;
  } else if (urgent_only) {
    return std::nullopt;
  } else if (!refresh_requests_.empty()) {
    // A refresh scan is tracked by its key in `scanning_refresh_keys_`, not in `scanning_roots_`.
    work = ScanWork{refresh_requests_.front().root_path, refresh_requests_.front(), QueuePriority::Background};
    refresh_requests_.pop_front();
    const std::string key = refresh_key(work->refresh->root_path, work->refresh->plugin_id);
    queued_refresh_keys_.erase(key);
    scanning_refresh_keys_.insert(key);
  } else if (!background_root_queue_.empty()) {
    work = ScanWork{background_root_queue_.front(), std::nullopt, QueuePriority::Background};
    background_root_queue_.pop_front();
    background_root_set_.erase(work->root);
    scanning_roots_[work->root] = QueuePriority::Background;
  } else {
    return std::nullopt;
  }
  check();
  return work;
}

void WorkBoard::finish_scan(const ScanWork& work, bool yielded) {
  if (work.refresh) {
    const std::string key = refresh_key(work.refresh->root_path, work.refresh->plugin_id);
    // The key stops being served before the yielded request is queued again, so `request_refresh`
    // accepts the pair afterwards.
    scanning_refresh_keys_.erase(key);
    // A request that gave way is served again first, never dropped.
    if (yielded && queued_refresh_keys_.insert(key).second) refresh_requests_.push_front(*work.refresh);
    check();
    return;
  }
  // The root leaves `scanning_roots_` first so `schedule_root_scan` applies the waiting-root
  // rules, not rules 1 and 2.
  scanning_roots_.erase(work.root);
  // A root that gave way is walked again first among its peers, never dropped.
  if (yielded && work.priority != QueuePriority::Background) {
    // A priority scan that gave way goes back to the front of the priority queue by rule 5.
    schedule_root_scan(work.root, work.priority);
  } else if (yielded && !priority_root_set_.contains(work.root) && background_root_set_.insert(work.root).second) {
    // A yielded background root goes to the front of the background queue unless it already waits
    // in either queue.
    background_root_queue_.push_front(work.root);
  }
  check();
}

// The sets of scans in progress stay, so `finish_scan` of a running scan still finds its entry.
void WorkBoard::clear_waiting_scans() {
  priority_root_queue_.clear();
  priority_root_set_.clear();
  background_root_queue_.clear();
  background_root_set_.clear();
  refresh_requests_.clear();
  queued_refresh_keys_.clear();
  check();
}

void WorkBoard::requeue_all_roots(const std::vector<fs::path>& stored_roots) {
  clear_waiting_jobs();
  clear_waiting_scans();
  // `rescan_root` appends at the back, so the given order is the queue order; a root listed twice
  // waits once.
  for (const fs::path& root : stored_roots) rescan_root(root);
  check();
}

void WorkBoard::rescan_root(const fs::path& root) {
  if (scanning_roots_.contains(root)) {
    // Being scanned with the plugins as they were: scanned again after it.
    if (!priority_root_set_.contains(root) && background_root_set_.insert(root).second)
      background_root_queue_.push_back(root);
  } else {
    // Rules 3 and 4 apply: a root waiting at priority stays there.
    schedule_root_scan(root, QueuePriority::Background);
  }
  check();
}

// ---- one plugin, everything ----

void WorkBoard::reset_plugin(std::string_view plugin_id) {
  // An Immediate job of the plugin stays queued and runs later, so its key stays
  // too: a key without its job would let the same pair be queued and run twice.
  KeySet immediate;
  for (const PluginJob& job : immediate_jobs_)
    if (job.plugin_id == plugin_id) immediate.insert(job_key(job.source_path, plugin_id));
  // A priority key is either an Immediate job's or a User job's; only the User ones are erased
  // here.
  std::erase_if(priority_job_keys_,
                [&](const std::string& key) { return key_has_plugin(key, plugin_id) && !immediate.contains(key); });
  std::erase_if(background_job_keys_, [&](const std::string& key) { return key_has_plugin(key, plugin_id); });
  remove_plugin_from_tier(user_tier_, plugin_id);
  remove_plugin_from_tier(background_tier_, plugin_id);
  check();
}

void WorkBoard::rebuild() {
  clear_waiting_jobs();
  clear_waiting_scans();
  // The served refresh is forgotten, so the same pair can be requested again at once; erasing its
  // key later in `finish_scan` is harmless.
  scanning_refresh_keys_.clear();
  check();
}

// ---- reading ----

bool WorkBoard::jobs_waiting() const {
  return !immediate_jobs_.empty() || user_tier_.has_jobs() || background_tier_.has_jobs();
}

bool WorkBoard::scans_waiting() const {
  return !priority_root_queue_.empty() || !refresh_requests_.empty() || !background_root_queue_.empty();
}

bool WorkBoard::urgent_jobs_waiting() const { return !immediate_jobs_.empty() || user_tier_.has_jobs(); }

// A root being scanned at priority also counts, so a background walk yields to it too.
bool WorkBoard::urgent_work_waiting() const {
  if (!priority_root_queue_.empty() || urgent_jobs_waiting()) return true;
  for (const auto& [root, priority] : scanning_roots_) {
    if (priority != QueuePriority::Background) return true;
  }
  return false;
}

bool WorkBoard::checks_invariants() {
#if defined(TP_CHECK_INVARIANTS) && TP_CHECK_INVARIANTS
  return true;
#else
  return false;
#endif
}

void WorkBoard::check() const {
  // Without checks no queue is walked.
  if (!checks_invariants()) return;
  if (auto broken = broken_invariant(*this)) fatal_stop("plugin runtime work board broken: " + *broken);
}

namespace {

// `seen` is shared with the immediate jobs' walk, so a key waiting both there and in the User tier
// counts as waiting twice.
std::optional<std::string> broken_tier(const JobTier& tier, std::string_view name, const KeySet& keys,
                                       KeySet& seen) {
  for (const auto& [id, queue] : tier.queues) {
    if (queue.jobs.empty()) return fmt::format("{} queue of {} is empty", name, id);
    const bool in_rotation = std::count(tier.rotation.begin(), tier.rotation.end(), id) > 0;
    const bool has_turn = tier.turn && tier.turn->plugin_id == id;
    if (!in_rotation && !has_turn) return fmt::format("{} plugin {} has jobs but no place", name, id);
    for (const auto& job : queue.jobs) {
      if (job.plugin_id != id) return fmt::format("{} queue of {} holds a job of {}", name, id, job.plugin_id);
      const auto key = job_key(job.source_path, job.plugin_id);
      // Every waiting job's key must be in the tier's key set; stray keys are found later by
      // comparing `seen` with the set.
      if (!keys.count(key)) return fmt::format("{} job {} has no queued key", name, path_display(job.source_path));
      if (!seen.insert(key).second) return fmt::format("{} job {} waits twice", name, path_display(job.source_path));
    }
  }
  // Counts each entry across the whole rotation; quadratic in its length.
  for (const auto& id : tier.rotation) {
    if (std::count(tier.rotation.begin(), tier.rotation.end(), id) != 1)
      return fmt::format("{} rotation holds {} more than once", name, id);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> broken_invariant(const WorkBoard& s) {
  // Building a set from the queue removes duplicates, so the size test catches a root queued
  // twice: queue [a, a] gives {a}, equal to the set {a}, but the sizes are 2 and 1.
  if (s.priority_root_set_ != PathSet(s.priority_root_queue_.begin(), s.priority_root_queue_.end()) ||
      s.priority_root_set_.size() != s.priority_root_queue_.size())
    return "priority root set differs from its queue";
  if (s.background_root_set_ != PathSet(s.background_root_queue_.begin(), s.background_root_queue_.end()) ||
      s.background_root_set_.size() != s.background_root_queue_.size())
    return "background root set differs from its queue";
  for (const auto& root : s.priority_root_set_) {
    if (s.background_root_set_.count(root)) return "a root waits in both root queues";
  }
  KeySet refresh;
  for (const auto& r : s.refresh_requests_) refresh.insert(refresh_key(r.root_path, r.plugin_id));
  if (refresh != s.queued_refresh_keys_) return "queued refresh keys differ from the requests";
  // Each of the two may hold at most one entry.
  if (s.scanning_roots_.size() > 1 || s.scanning_refresh_keys_.size() > 1) return "more than one scan in progress";

  KeySet seen_priority;
  for (const auto& job : s.immediate_jobs_) {
    const auto key = job_key(job.source_path, job.plugin_id);
    if (!s.priority_job_keys_.count(key)) return "an immediate job has no queued key";
    if (!seen_priority.insert(key).second) return "an immediate job waits twice";
  }
  if (auto broken = broken_tier(s.user_tier_, "user", s.priority_job_keys_, seen_priority)) return broken;
  // Catches a priority key with no waiting job, the converse of the check in `broken_tier`.
  if (seen_priority != s.priority_job_keys_) return "priority job keys differ from the waiting jobs";
  KeySet seen_background;
  if (auto broken = broken_tier(s.background_tier_, "background", s.background_job_keys_, seen_background))
    return broken;
  if (seen_background != s.background_job_keys_) return "background job keys differ from the waiting jobs";
  for (const auto& key : s.priority_job_keys_) {
    if (s.background_job_keys_.count(key)) return "a job key is queued in both key sets";
  }
  for (const auto& key : s.running_job_keys_) {
    // A running key must not also wait (invariant 3).
    if (s.priority_job_keys_.count(key) || s.background_job_keys_.count(key)) return "a running job also waits";
  }
  if (s.active_jobs_ != s.running_job_keys_.size()) return "active jobs differ from the running keys";
  return std::nullopt;
}

}  // namespace tp
