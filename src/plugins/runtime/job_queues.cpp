// Placing, taking and removing jobs of the three tiers.
#include "plugins/runtime/job_queues.hpp"

#include "common/paths.hpp"
#include "common/time.hpp"
#include "plugins/runtime/freshness.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/state_db/indexed_files.hpp"

#include <algorithm>

namespace tp {

namespace {

void append_to_tier(JobTier& tier, PluginJob job, bool ocr) {
  const std::string id = job.plugin_id;
  PluginQueue& queue = tier.queues[id];
  if (!queue.turn_limits) queue.turn_limits = turn_limits_for(ocr);
  queue.jobs.push_back(std::move(job));
  if (std::find(tier.rotation.begin(), tier.rotation.end(), id) == tier.rotation.end()) tier.rotation.push_back(id);
}

}  // namespace

void queue_job_locked(const PluginIndexRuntime& runtime, StateGuard& guard, PluginJob job, QueuePriority priority) {
  // Such a path has no row and no cache outputs of its own: never indexed.
  if (!path_is_utf8(job.source_path)) return;
  RuntimeState& state = guard.state();
  const std::string key = job_key(job.source_path, job.plugin_id);
  if (state.running_job_keys.count(key)) return;

  const StateDb& db = runtime.state_db();
  auto registry = runtime.load_plugin_registry();
  // A discovery that failed this once says nothing about the plugin: the row
  // stays as it is and the next scan or start finds the file again.
  if (!registry) return;
  const auto found = registry->active_plugins.find(job.plugin_id);
  if (found == registry->active_plugins.end()) {
    mark_job_skipped(db, job);
    return;
  }
  const InstalledPlugin plugin = found->second.clone();

  // The facts a row records, as the scanner and the workers read them: 0 and
  // "now" when the file cannot be examined.
  auto read = source_facts(job.source_path);
  SourceFacts source = read ? std::move(*read) : SourceFacts{0, now_rfc3339()};
  const FileFacts facts{
      .source_path = job.source_path,
      .plugin_id = job.plugin_id,
      .source_size = source.size,
      .source_mtime = std::move(source.mtime),
      .attempts = job.attempts > 0 ? job.attempts - 1 : 0,
      .plugin_version = plugin.version,
  };
  auto row = indexed_file(db, FileKey{job.source_path, job.plugin_id});
  if (row && row->has_value()) {
    (void)update_indexed_file_entry(db, facts);
  } else {
    (void)upsert_indexed_file_queued(db, facts, "queued");
  }
  place_job_locked(state, std::move(job), priority, plugin.ocr);
}

void mark_job_skipped(const StateDb& db, const PluginJob& job) {
  (void)record_indexed_file_failure(db, FileFailure{
                                            .source_path = job.source_path,
                                            .plugin_id = job.plugin_id,
                                            .status = "skipped",
                                            .error_code = "skipped",
                                            .error_message = "Plugin is no longer installed",
                                            .error_hint = std::nullopt,
                                            .attempts = std::max<uint32_t>(job.attempts, 1),
                                            .retry_after = std::nullopt,
                                        });
}

void place_job_locked(RuntimeState& state, PluginJob job, QueuePriority priority, bool ocr) {
  const std::string key = job_key(job.source_path, job.plugin_id);
  if (priority == QueuePriority::Immediate || priority == QueuePriority::UserRequested) {
    if (state.priority_job_keys.count(key)) return;
    if (state.background_job_keys.erase(key)) remove_background_job(state, key);
    state.priority_job_keys.insert(key);
    if (priority == QueuePriority::Immediate) {
      state.immediate_jobs.push_front(std::move(job));
    } else {
      append_to_tier(state.user_tier, std::move(job), ocr);
    }
    return;
  }
  if (state.priority_job_keys.count(key) || state.background_job_keys.count(key)) return;
  state.background_job_keys.insert(key);
  append_to_tier(state.background_tier, std::move(job), ocr);
}

std::optional<PluginJob> take_next_job_round_robin(JobTier& tier) {
  for (;;) {
    if (tier.turn) {
      const std::string plugin = tier.turn->plugin_id;
      const size_t remaining = tier.turn->remaining;
      auto it = tier.queues.find(plugin);
      if (it != tier.queues.end() && !it->second.jobs.empty()) {
        PluginJob job = std::move(it->second.jobs.front());
        it->second.jobs.pop_front();
        if (it->second.jobs.empty()) {
          remove_plugin_from_tier(tier, plugin);
        } else if (remaining > 1) {
          tier.turn->remaining = remaining - 1;
        } else {
          tier.turn.reset();
          std::erase(tier.rotation, plugin);
          tier.rotation.push_back(plugin);
        }
        return job;
      }
      tier.turn.reset();
      remove_plugin_from_tier(tier, plugin);
    }
    if (tier.rotation.empty()) return std::nullopt;
    const std::string next = tier.rotation.front();
    auto it = tier.queues.find(next);
    if (it == tier.queues.end()) {
      tier.rotation.pop_front();
    } else if (it->second.jobs.empty()) {
      remove_plugin_from_tier(tier, next);
    } else {
      tier.turn = PluginTurn{next, turn_length(it->second)};
    }
  }
}

std::optional<TakenJob> take_next_job_locked(RuntimeState& state) {
  for (;;) {
    std::optional<PluginJob> job;
    KeySet* queued_keys = &state.priority_job_keys;
    if (!state.immediate_jobs.empty()) {
      job = std::move(state.immediate_jobs.front());
      state.immediate_jobs.pop_front();
    } else if ((job = take_next_job_round_robin(state.user_tier))) {
    } else if ((job = take_next_job_round_robin(state.background_tier))) {
      queued_keys = &state.background_job_keys;
    } else {
      return std::nullopt;
    }
    std::string key = job_key(job->source_path, job->plugin_id);
    queued_keys->erase(key);
    if (state.running_job_keys.count(key)) continue;  // the pair runs already
    state.running_job_keys.insert(key);
    ++state.active_jobs;
    return TakenJob{std::move(*job), std::move(key)};
  }
}

void release_job_locked(RuntimeState& state, const std::string& key) {
  state.running_job_keys.erase(key);
  if (state.active_jobs > 0) --state.active_jobs;
}

void remove_plugin_from_tier(JobTier& tier, std::string_view plugin_id) {
  if (auto it = tier.queues.find(std::string(plugin_id)); it != tier.queues.end()) tier.queues.erase(it);
  std::erase(tier.rotation, plugin_id);
  if (tier.turn && tier.turn->plugin_id == plugin_id) tier.turn.reset();
}

void remove_background_job(RuntimeState& state, const std::string& key) {
  JobTier& tier = state.background_tier;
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

void cancel_plugin_jobs_locked(RuntimeState& state, std::string_view plugin_id) {
  std::erase_if(state.immediate_jobs, [&](const PluginJob& job) { return job.plugin_id == plugin_id; });
  remove_plugin_from_tier(state.user_tier, plugin_id);
  remove_plugin_from_tier(state.background_tier, plugin_id);
  std::erase_if(state.priority_job_keys, [&](const std::string& key) { return key_has_plugin(key, plugin_id); });
  std::erase_if(state.background_job_keys, [&](const std::string& key) { return key_has_plugin(key, plugin_id); });
}

void clear_waiting_jobs_locked(RuntimeState& state) {
  state.immediate_jobs.clear();
  state.user_tier = JobTier{};
  state.background_tier = JobTier{};
  state.priority_job_keys.clear();
  state.background_job_keys.clear();
}

}  // namespace tp
