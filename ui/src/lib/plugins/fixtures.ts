// Plugin answers for tests of the page: index summaries (an idle runtime with no
// plugins, with the fields and per-plugin counts a test names), and the issues of
// the pdf plugin and their counts.
import type { PluginIndexSummary, PluginIssue, PluginIssueCount, PluginSummary } from '../bridge';
import { fileName } from '../paths/paths';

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

/** One issue of the pdf plugin, a corrupt PDF at `path` reported at `at`. */
export function issueOf(path: string, status = 'failed', at = '2026-01-01T00:00:00Z'): PluginIssue {
  return {
    plugin_id: 'pdf',
    source_path: path,
    file_name: fileName(path),
    status,
    error_code: 'corrupt_pdf',
    message: 'bad',
    details: '',
    attempts: 1,
    last_reported_at: at,
    retry_after: null,
  };
}

/** How many issues of the pdf plugin have one status and kind. */
export const issueCount = (status: string, error_code: string, count: number): PluginIssueCount => ({
  plugin_id: 'pdf',
  status,
  error_code,
  count,
});
