// The summary of the runtime: reads before the lock, flags under it.
#include "plugins/runtime/runtime_summary.hpp"

namespace tp {

RuntimeActivity runtime_activity(const PluginIndexRuntime& runtime) {
  const RuntimeSnapshot snap = runtime.snapshot();
  RuntimeActivity activity;
  activity.paused = snap.paused;
  activity.scanner_running = snap.scanner_running;
  activity.active_jobs = snap.active_jobs;
  activity.active_searches = snap.search_active ? 1 : 0;
  // Roots being scanned right now are not in either: the scanner flag covers them.
  activity.queued_work = snap.jobs_waiting || snap.scans_waiting;
  activity.validation_errors = snap.validation_errors;
  return activity;
}

PluginIndexSummary plugin_index_summary(const PluginIndexRuntime& runtime) {
  const SummarySources sources =
      read_summary_sources(&runtime.state_db(), [&] { return runtime.load_plugin_registry(); });
  return assemble_summary(sources, runtime_activity(runtime));
}

}  // namespace tp
