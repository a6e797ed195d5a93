// The runtime's queues as JSON, for developer tools and traces: the root
// queues, the three job tiers with their plugins in turn order, and the key
// sets (sorted, so two views of one state are equal text).
//
//     {"priority_roots": [...], "background_roots": [...], "immediate": [job...],
//      "user": {"turn": null, "plugins": [{"plugin_id", "turn_length", "jobs": [...]}]},
//      "background": {...}, "priority_job_keys": [...], "background_job_keys": [...],
//      "running_job_keys": [...]}
#pragma once

#include "common/json.hpp"
#include "plugins/runtime/runtime_state.hpp"

namespace tp {

Json queues_json(const RuntimeState& state);

}  // namespace tp
