// Keys, turn lengths and the invariant check of the runtime's state.
#include "plugins/runtime/runtime_state.hpp"

#include "common/paths.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tp {

size_t turn_length(const PluginQueue& queue) {
  // A queue without turn limits gets a turn length of 4.
  if (!queue.turn_limits) return 4;
  const auto [first, second] = *queue.turn_limits;
  // The smaller limit wins, each raised to at least 1: {4, 8} gives 4, {0, 3} gives 1, {0, 0}
  // gives 1.
  return std::min(std::max<size_t>(second, 1), std::max<size_t>(first, 1));
}

// OCR queues get {1, 1}, so turn_length gives 1; all others get {4, 8}, giving 4.
std::pair<size_t, size_t> turn_limits_for(bool ocr) { return ocr ? std::pair<size_t, size_t>{1, 1} : std::pair<size_t, size_t>{4, 8}; }

bool JobTier::has_jobs() const {
  return std::any_of(queues.begin(), queues.end(), [](const auto& entry) { return !entry.second.jobs.empty(); });
}

bool RuntimeState::jobs_waiting() const {
  // Immediate jobs are tested first, then the tiers; true as soon as any queue holds a job.
  return !immediate_jobs.empty() || user_tier.has_jobs() || background_tier.has_jobs();
}

bool RuntimeState::scans_waiting() const {
  return !priority_root_queue.empty() || !refresh_requests.empty() || !background_root_queue.empty();
}

namespace {
std::string joined(std::string_view first, std::string_view second) {
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key += first;
  // A NUL byte separates the parts: "a" and "bc" give a\0bc, never equal to "ab" and "c", which
  // give ab\0c.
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

bool key_has_plugin(std::string_view key, std::string_view plugin_id) {
  // True only when the key ends with a NUL and then plugin_id. Key a\0p with plugin p has size 3 >
  // 1, key[1] is NUL and the tail is p; the strict size test leaves room for the NUL.
  return key.size() > plugin_id.size() && key[key.size() - plugin_id.size() - 1] == '\0' &&
         key.substr(key.size() - plugin_id.size()) == plugin_id;
}

namespace {

std::optional<std::string> broken_tier(const JobTier& tier, std::string_view name, const KeySet& keys,
                                       KeySet& seen) {
  for (const auto& [id, queue] : tier.queues) {
    // A tier keeps no empty queue in its map.
    if (queue.jobs.empty()) return fmt::format("{} queue of {} is empty", name, id);
    const bool in_rotation = std::count(tier.rotation.begin(), tier.rotation.end(), id) > 0;
    const bool has_turn = tier.turn && tier.turn->plugin_id == id;
    // A plugin with jobs must be in the rotation or hold the current turn.
    if (!in_rotation && !has_turn) return fmt::format("{} plugin {} has jobs but no place", name, id);
    for (const auto& job : queue.jobs) {
      if (job.plugin_id != id) return fmt::format("{} queue of {} holds a job of {}", name, id, job.plugin_id);
      const auto key = job_key(job.source_path, job.plugin_id);
      if (!keys.count(key)) return fmt::format("{} job {} has no queued key", name, path_display(job.source_path));
      // seen is shared with the caller, so a key already seen among the immediate jobs also counts
      // as waiting twice.
      if (!seen.insert(key).second) return fmt::format("{} job {} waits twice", name, path_display(job.source_path));
    }
  }
  for (const auto& id : tier.rotation) {
    // Quadratic in the rotation's length; any id counted more than once is reported.
    if (std::count(tier.rotation.begin(), tier.rotation.end(), id) != 1)
      return fmt::format("{} rotation holds {} more than once", name, id);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> broken_invariant(const RuntimeState& s) {
  // A set built from the queue collapses duplicates, so the size test catches them: queue [a, a]
  // against set {a} compares equal, but sizes 1 and 2 differ.
  if (s.priority_root_set != PathSet(s.priority_root_queue.begin(), s.priority_root_queue.end()) ||
      s.priority_root_set.size() != s.priority_root_queue.size())
    return "priority root set differs from its queue";
  if (s.background_root_set != PathSet(s.background_root_queue.begin(), s.background_root_queue.end()) ||
      s.background_root_set.size() != s.background_root_queue.size())
    return "background root set differs from its queue";
  for (const auto& root : s.priority_root_set) {
    if (s.background_root_set.count(root)) return "a root waits in both root queues";
  }
  // Refresh requests are compared through their keys, rebuilt here from the requests.
  KeySet refresh;
  for (const auto& r : s.refresh_requests) refresh.insert(refresh_key(r.root_path, r.plugin_id));
  if (refresh != s.queued_refresh_keys) return "queued refresh keys differ from the requests";
  // At most one root and at most one refresh key may be under scan.
  if (s.scanning_roots.size() > 1 || s.scanning_refresh_keys.size() > 1) return "more than one scan in progress";

  KeySet seen_priority;
  for (const auto& job : s.immediate_jobs) {
    const auto key = job_key(job.source_path, job.plugin_id);
    if (!s.priority_job_keys.count(key)) return "an immediate job has no queued key";
    if (!seen_priority.insert(key).second) return "an immediate job waits twice";
  }
  // The user tier continues seen_priority from the immediate jobs, as both count against
  // priority_job_keys.
  if (auto broken = broken_tier(s.user_tier, "user", s.priority_job_keys, seen_priority)) return broken;
  // Equality also rules out keys that have no waiting job.
  if (seen_priority != s.priority_job_keys) return "priority job keys differ from the waiting jobs";
  KeySet seen_background;
  if (auto broken = broken_tier(s.background_tier, "background", s.background_job_keys, seen_background))
    return broken;
  if (seen_background != s.background_job_keys) return "background job keys differ from the waiting jobs";
  for (const auto& key : s.priority_job_keys) {
    if (s.background_job_keys.count(key)) return "a job key is queued in both key sets";
  }
  // A running key may not also wait in either key set.
  for (const auto& key : s.running_job_keys) {
    if (s.priority_job_keys.count(key) || s.background_job_keys.count(key)) return "a running job also waits";
  }
  // active_jobs must equal the number of running keys.
  if (s.active_jobs != s.running_job_keys.size()) return "active jobs differ from the running keys";
  return std::nullopt;
}

}  // namespace tp
