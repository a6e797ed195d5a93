// The summary of the running indexing service: its registry and database read
// first, then its flags copied under its lock (index_summary.hpp says why in
// that order).
#pragma once

#include "plugins/runtime/index_summary.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"

namespace tp {

// What the summary reads of the runtime's state.
RuntimeActivity runtime_activity(const PluginIndexRuntime& runtime);

// The summary as the plugin commands answer it. Never fails; takes the runtime's
// lock itself, so it must be called without it.
PluginIndexSummary plugin_index_summary(const PluginIndexRuntime& runtime);

}  // namespace tp
