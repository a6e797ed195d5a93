// The plugin issues view's pure parts: labels of issue kinds, the retry-time line,
// shortened file names, the categories built from the issue counts, the merge of
// the attention lists of one kind, and the numbers of the view's heading.
//
//     retryDueText('2026-01-01T01:00:00Z', Date.parse('2026-01-01T00:00:00Z'))  // "Automatic retry in 1 hour"
//     shortenFileName('/docs/' + 'a'.repeat(96) + '.pdf')                       // 84 units: 40 a, "…", 39 a, ".pdf"
//     categoriesOf(counts, 'pdf', autoIgnored, 'attention')                      // merged by kind, largest first
import type { AutoIgnoredIssueType, PluginIndexSummary, PluginIssue, PluginIssueCount } from '../bridge';
import { textCollator } from '../locale/collation';
import { fileName } from '../paths/paths';
import { pluginCounts } from './manager';

/** How many issues of one kind the view fetches; "Retry all" and "Ignore all" still act on all of them. */
export const ISSUE_PAGE = 25;
export const FILE_NAME_LIMIT = 84;

const LABELS: Record<string, string> = {
  cloud_file_unavailable: 'Cloud file unavailable',
  pdf_open_failed: 'Could not open PDF',
  encrypted_pdf: 'Encrypted PDF',
  corrupt_pdf: 'Corrupt PDF',
  plugin_timeout: 'Plugin timed out',
  stale_source: 'Needs reprocessing',
  missing_source: 'Source file missing',
};

/** The label of a known kind, else null. */
export function issueLabel(code: string): string | null {
  return Object.hasOwn(LABELS, code) ? LABELS[code] : null;
}

/** A category is named by its label, else by its code. */
export function categoryLabel(code: string): string {
  return issueLabel(code) ?? code;
}

/** A card is named by its kind's label, else by the issue's own message. */
export function issueCardLabel(issue: Pick<PluginIssue, 'error_code' | 'message'>): string {
  return issueLabel(issue.error_code) ?? issue.message;
}

function plural(n: number, unit: string): string {
  return `Automatic retry in ${n} ${unit}${n === 1 ? '' : 's'}`;
}

/** The retry line of a card at the time `now` (ms), or null when the issue has no retry time. */
export function retryDueText(retryAfter: string | null | undefined, now: number): string | null {
  if (retryAfter === null || retryAfter === undefined || retryAfter === '') return null;
  const due = Date.parse(retryAfter);
  if (Number.isNaN(due)) return 'Automatic retry later';
  const remaining = due - now;
  if (remaining <= 0) return 'Automatic retry due';
  const minutes = Math.ceil(remaining / 60_000);
  if (minutes < 60) return plural(minutes, 'minute');
  const hours = Math.ceil(minutes / 60);
  if (hours < 24) return plural(hours, 'hour');
  return plural(Math.ceil(hours / 24), 'day');
}

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/** The first `n` UTF-16 units, one fewer when the cut would split a surrogate pair. */
function head(text: string, n: number): string {
  if (n <= 0) return '';
  return isHigh(text.charCodeAt(n - 1)) && isLow(text.charCodeAt(n)) ? text.slice(0, n - 1) : text.slice(0, n);
}

/** The last `n` UTF-16 units, one fewer when the cut would split a surrogate pair. */
function tail(text: string, n: number): string {
  if (n <= 0) return '';
  const start = text.length - n;
  return isLow(text.charCodeAt(start)) && isHigh(text.charCodeAt(start - 1)) ? text.slice(start + 1) : text.slice(start);
}

/** `text` cut to `limit` UTF-16 units by an ellipsis in the middle (never through an emoji). */
export function shortenMiddle(text: string, limit: number): string {
  if (text.length <= limit) return text;
  if (limit <= 3) return head(text, Math.max(limit, 0));
  return head(text, Math.ceil((limit - 1) / 2)) + '…' + tail(text, Math.floor((limit - 1) / 2));
}

/** The last non-empty path segment, shortened to 84 units with its extension kept. */
export function shortenFileName(path: string, limit = FILE_NAME_LIMIT): string {
  const name = fileName(path);
  if (name.length <= limit) return name;
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return shortenMiddle(name, limit);
  const extension = name.slice(dot);
  return shortenMiddle(name.slice(0, dot), limit - extension.length) + extension;
}

/** One kind of issue of one plugin, as the view's pills show it. */
export interface IssueCategory {
  code: string;
  label: string;
  count: number;
  pluginId: string;
  autoIgnored: boolean;
}

export type CategoryKind = 'attention' | 'ignored';

const byText = textCollator({ sensitivity: 'base' });

/** The plugin's categories of one kind: rows merged by code, counts added; largest first, then label, then code. */
export function categoriesOf(
  counts: readonly PluginIssueCount[],
  pluginId: string,
  autoIgnored: readonly AutoIgnoredIssueType[],
  kind: CategoryKind,
): IssueCategory[] {
  const merged = new Map<string, IssueCategory>();
  for (const row of counts) {
    if ((row.status === 'ignored') !== (kind === 'ignored')) continue;
    const found = merged.get(row.error_code);
    if (found) {
      found.count += row.count;
      continue;
    }
    merged.set(row.error_code, {
      code: row.error_code,
      label: categoryLabel(row.error_code),
      count: row.count,
      pluginId,
      autoIgnored: autoIgnored.some((t) => t.plugin_id === pluginId && t.error_code === row.error_code),
    });
  }
  return [...merged.values()].sort(
    (a, b) => b.count - a.count || byText.compare(a.label, b.label) || byText.compare(a.code, b.code),
  );
}

/** The attention statuses the counts hold for one kind (each is fetched on its own, see `mergeIssueLists`). */
export function attentionStatuses(counts: readonly PluginIssueCount[], code: string): string[] {
  const statuses: string[] = [];
  for (const row of counts) {
    if (row.error_code === code && row.status !== 'ignored' && !statuses.includes(row.status)) statuses.push(row.status);
  }
  return statuses;
}

/**
 * The attention issues of one kind from one list per status: in the native order (oldest report first, then
 * path), at most 25. Asking per status keeps a kind's ignored rows from filling the page meant for the others.
 */
export function mergeIssueLists(lists: readonly PluginIssue[][]): PluginIssue[] {
  return lists
    .flat()
    .filter((issue) => issue.status !== 'ignored')
    .sort((a, b) => compareText(a.last_reported_at, b.last_reported_at) || compareText(a.source_path, b.source_path))
    .slice(0, ISSUE_PAGE);
}

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** How many of a plugin's files need attention and how many are ignored. */
export interface IssueTotals {
  attention: number;
  ignored: number;
}

/** The numbers of one plugin in a summary, 0 when the summary has none. */
export function issueTotals(summary: PluginIndexSummary | null, pluginId: string): IssueTotals {
  const counts = pluginCounts(summary, pluginId);
  return { attention: Number(counts?.attention_count) || 0, ignored: Number(counts?.ignored_count) || 0 };
}

/** The same numbers added up from a plugin's issue counts (the rows its pills are built from). */
export function countedTotals(counts: readonly PluginIssueCount[]): IssueTotals {
  const totals = { attention: 0, ignored: 0 };
  for (const row of counts) totals[row.status === 'ignored' ? 'ignored' : 'attention'] += Number(row.count) || 0;
  return totals;
}

export const sameTotals = (a: IssueTotals, b: IssueTotals) => a.attention === b.attention && a.ignored === b.ignored;
