// JSON view of the runtime's queues.
#include "plugins/runtime/queues_view.hpp"

#include "common/paths.hpp"

#include <algorithm>
#include <vector>

namespace tp {
namespace {

Json job_json(const PluginJob& job) {
  // The path goes through path_display; run id and attempts pass through as stored.
  return Json{{"source_path", path_display(job.source_path)},
              {"plugin_id", job.plugin_id},
              {"run_id", job.run_id},
              {"attempts", job.attempts}};
}

Json jobs_json(const std::deque<PluginJob>& jobs) {
  Json out = Json::array();
  for (const auto& job : jobs) out.push_back(job_json(job));
  return out;
}

// Plugins in the order their turns come: the plugin of the current turn, then the rotation.
Json tier_json(const JobTier& tier) {
  std::vector<std::string> order;
  // The current turn's plugin comes first even when it is not in the rotation.
  if (tier.turn) order.push_back(tier.turn->plugin_id);
  for (const auto& id : tier.rotation) {
    // A plugin that is both in the turn and in the rotation is listed once, at its turn position.
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  }
  Json plugins = Json::array();
  for (const auto& id : order) {
    auto it = tier.queues.find(id);
    // Ids without a queue are dropped, and queues whose plugin is in neither the turn nor the
    // rotation never appear.
    if (it == tier.queues.end()) continue;
    plugins.push_back(Json{{"plugin_id", id}, {"turn_length", turn_length(it->second)}, {"jobs", jobs_json(it->second.jobs)}});
  }
  Json turn = nullptr;
  // With no current turn, "turn" stays JSON null.
  if (tier.turn) turn = Json{{"plugin_id", tier.turn->plugin_id}, {"remaining", tier.turn->remaining}};
  return Json{{"turn", turn}, {"plugins", plugins}};
}

Json sorted_keys(const KeySet& keys) {
  // The keys are copied out of the set and sorted, so the output order does not depend on how
  // KeySet iterates.
  std::vector<std::string> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  Json out = Json::array();
  for (auto& key : sorted) out.push_back(std::move(key));
  return out;
}

Json paths_json(const std::deque<std::filesystem::path>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(path_display(p));
  return out;
}

}  // namespace

Json queues_json(const RuntimeState& state) {
  const WorkBoard& board = state.board;
  // Each section reads one accessor of the board through a const reference, so building the view
  // changes no state.
  return Json{{"priority_roots", paths_json(board.priority_root_queue())},
              {"background_roots", paths_json(board.background_root_queue())},
              {"immediate", jobs_json(board.immediate_jobs())},
              {"user", tier_json(board.user_tier())},
              {"background", tier_json(board.background_tier())},
              {"priority_job_keys", sorted_keys(board.priority_job_keys())},
              {"background_job_keys", sorted_keys(board.background_job_keys())},
              {"running_job_keys", sorted_keys(board.running_job_keys())}};
}

}  // namespace tp
