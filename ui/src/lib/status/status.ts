// Texts of the status bar.
import type { PluginIndexSummary } from '../bridge/commands';
import type { SearchUiState } from '../search/states';

export function stateLabel(state: SearchUiState, elapsedMs: number): string {
  const clock = (elapsedMs / 1000).toFixed(2) + 's';
  switch (state) {
    case 'starting':
    case 'running':
    case 'cancelling':
      return clock;
    case 'completed':
      return elapsedMs > 0 ? clock : 'Done';
    case 'cancelled':
      return elapsedMs > 0 ? clock : 'Cancelled';
    case 'failed':
      return 'Error';
    default:
      return 'Ready';
  }
}

export function matchCountText(count: number): string {
  return `${count} ${count === 1 ? 'match' : 'matches'}`;
}

export function pluginStatusText(summary: PluginIndexSummary): string {
  return summary.paused ? 'Plugins: paused' : `Plugins: ${summary.plugin_state}`;
}

/** The sign after the plugin status: red for blocked files, amber for files needing attention. */
export function pluginSign(summary: PluginIndexSummary): 'blocked' | 'attention' | null {
  const sum = (key: 'blocked_count' | 'attention_count') =>
    summary.plugin_summaries.reduce((total, s) => total + (Number(s[key]) || 0), 0);
  if (sum('blocked_count') > 0) return 'blocked';
  if (sum('attention_count') > 0) return 'attention';
  return null;
}
