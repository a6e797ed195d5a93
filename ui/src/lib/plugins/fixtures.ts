// Plugin index summaries for tests of the page: an idle runtime with no plugins,
// with the fields and per-plugin counts a test names.
import type { PluginIndexSummary, PluginSummary } from '../bridge';

export function summaryOf(over: Partial<PluginIndexSummary> = {}, counts: Partial<PluginSummary>[] = []): PluginIndexSummary {
  return {
    enabled_plugins: [],
    installed_plugins: [],
    indexing_state: 'idle',
    plugin_state: 'idle',
    paused: false,
    search_active: false,
    scanner_running: false,
    worker_running: false,
    plugin_summaries: counts.map((c) => ({
      plugin_id: 'p',
      indexed_count: 0,
      attention_count: 0,
      ignored_count: 0,
      queued_count: 0,
      processing_count: 0,
      blocked_count: 0,
      ...c,
    })),
    auto_ignored_issue_types: [],
    plugin_validation_errors: [],
    ...over,
  };
}
