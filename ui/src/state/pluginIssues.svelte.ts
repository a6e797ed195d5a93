// The plugin issues view of the plugin manager: the counts per plugin, the selected
// categories, the loaded lists, the busy flags and the hidden files. The manager
// makes one when it opens and keeps it across plugins and pages until it closes; a
// click on a plugin row clears only the selections and the lists.
//
// Invariants:
//   1. Each kind of load (counts, attention list, ignored list) takes the next value
//      of its own counter; an answer is stored only while no newer load of that kind
//      was made. A failed load stores an empty list and says nothing.
//   2. A selected category whose code is no longer among the categories of its kind
//      (in the current plugin's last counts) becomes none, and its list empties.
//   3. A retried file stays hidden while some loaded issue still has its path with
//      the report time it had when "Retry now" was pressed, except when the reload
//      after a retry that was answered still lists it unchanged: then nothing was
//      queued (the file is gone, or no enabled plugin handles it) and it shows again.
//   4. Every summary a command answers goes to `onSummary`; every failed action's
//      text to `onError`.
//   5. The heading's numbers of a plugin whose counts are loaded are those counts
//      added up, so they always agree with its pills; a newer summary whose numbers
//      differ from them has the counts and open lists loaded again.
import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import type { PluginIndexSummary, PluginIssue, PluginIssueCount, TypedBridge } from '../lib/bridge';
import { errorText } from '../lib/errors';
import {
  ISSUE_PAGE,
  attentionStatuses,
  categoriesOf,
  countedTotals,
  issueTotals,
  mergeIssueLists,
  sameTotals,
  type CategoryKind,
  type IssueCategory,
  type IssueTotals,
} from '../lib/plugins/issues';

export interface PluginIssuesHost {
  /** none until the first summary is known */
  summary(): PluginIndexSummary | null;
  onSummary(summary: PluginIndexSummary): void;
  onError(text: string): void;
  openFile(path: string): Promise<void>;
  revealFile(path: string): Promise<void>;
}

export type FileAction = 'retry' | 'open' | 'reveal' | 'ignore' | 'unignore';
export type CategoryAction = 'retry' | 'ignore' | 'auto-ignore';

const key = (...parts: string[]) => parts.join('\u0000');

export class PluginIssuesView {
  pluginId = $state('');
  selectedAttention = $state<string | null>(null);
  selectedIgnored = $state<string | null>(null);
  ignoredOpen = $state(false);
  attention = $state.raw<PluginIssue[]>([]);
  ignored = $state.raw<PluginIssue[]>([]);
  readonly counts = new SvelteMap<string, PluginIssueCount[]>();
  readonly retried = new SvelteMap<string, string>();
  readonly #busy = new SvelteSet<string>();
  readonly #ignoring = new SvelteSet<string>();
  readonly #expanded = new SvelteSet<string>();
  #bridge: TypedBridge;
  #host: PluginIssuesHost;
  #countsSeq = 0;
  #attentionSeq = 0;
  #ignoredSeq = 0;
  /** the summary `followSummary` last compared with the counts */
  #followed: PluginIndexSummary | null | undefined;

  readonly attentionCategories = $derived(this.#categories('attention'));
  readonly ignoredCategories = $derived(this.ignoredOpen ? this.#categories('ignored') : []);
  /** The loaded attention issues less those being ignored and those retried and not reported since. */
  readonly shownAttention = $derived(
    this.attention.filter(
      (i) => !this.#ignoring.has(i.source_path) && this.retried.get(i.source_path) !== i.last_reported_at,
    ),
  );

  constructor(bridge: TypedBridge, host: PluginIssuesHost) {
    this.#bridge = bridge;
    this.#host = host;
  }

  /** The heading's numbers of the current plugin (see `totalsOf`). */
  get totals(): IssueTotals {
    return this.totalsOf(this.pluginId);
  }

  /**
   * A plugin's numbers as the manager shows them: its loaded counts added up, the rows
   * its pills are built from, so the two never disagree; the summary's until they are loaded.
   */
  totalsOf(pluginId: string): IssueTotals {
    const counts = this.counts.get(pluginId);
    return counts ? countedTotals(counts) : issueTotals(this.#host.summary(), pluginId);
  }

  /**
   * After the page stored a summary: when its numbers for the current plugin differ
   * from the loaded counts, the counts and the open lists are loaded again, so the
   * pills and the heading move on together. Each summary is compared once.
   */
  async followSummary(): Promise<void> {
    const summary = this.#host.summary();
    if (summary === this.#followed) return;
    this.#followed = summary;
    const counts = this.counts.get(this.pluginId);
    if (!summary || !counts || sameTotals(issueTotals(summary, this.pluginId), countedTotals(counts))) return;
    await this.reload(this.pluginId);
  }

  #categories(kind: CategoryKind): IssueCategory[] {
    const counts = this.counts.get(this.pluginId);
    return counts
      ? categoriesOf(counts, this.pluginId, this.#host.summary()?.auto_ignored_issue_types ?? [], kind)
      : [];
  }

  /** The plugin to show (also its first showing): its counts and the lists of the kept selections. */
  async showPlugin(pluginId: string): Promise<void> {
    if (pluginId === this.pluginId) return;
    this.pluginId = pluginId;
    this.#dropVanishedSelections();
    await Promise.all([this.loadCounts(pluginId), this.loadAttention(), this.loadIgnored()]);
  }

  /** A click on a plugin row: no category selected, no list loaded (late answers dropped). */
  clearSelections(): void {
    this.selectedAttention = null;
    this.selectedIgnored = null;
    this.attention = [];
    this.ignored = [];
    this.#attentionSeq++;
    this.#ignoredSeq++;
  }

  /** A pill's click: select its category, or unselect it when it is the selected one. */
  toggleCategory(kind: CategoryKind, code: string): Promise<void> {
    if (kind === 'attention') {
      this.selectedAttention = this.selectedAttention === code ? null : code;
      return this.loadAttention();
    }
    this.selectedIgnored = this.selectedIgnored === code ? null : code;
    return this.loadIgnored();
  }

  toggleIgnoredPanel(): Promise<void> {
    this.ignoredOpen = !this.ignoredOpen;
    if (!this.ignoredOpen) this.selectedIgnored = null;
    return this.loadIgnored();
  }

  async loadCounts(pluginId: string): Promise<void> {
    const seq = ++this.#countsSeq;
    let counts: PluginIssueCount[] = [];
    try {
      counts = await this.#bridge.invoke('get_plugin_issue_counts', { pluginId });
    } catch {
      counts = [];
    }
    if (seq !== this.#countsSeq) return;
    this.counts.set(pluginId, counts);
    this.#dropVanishedSelections();
  }

  /** The selected attention category's files, one request per attention status the counts know for it. */
  async loadAttention(pluginId = this.pluginId): Promise<void> {
    const seq = ++this.#attentionSeq;
    const code = this.selectedAttention;
    let issues: PluginIssue[] = [];
    if (code !== null) {
      const known = this.counts.get(pluginId);
      const statuses: (string | null)[] = known ? attentionStatuses(known, code) : [null];
      try {
        const lists = await Promise.all(
          statuses.map((status) =>
            this.#bridge.invoke('get_plugin_issues', { pluginId, status, errorCode: code, limit: ISSUE_PAGE }),
          ),
        );
        issues = mergeIssueLists(lists);
      } catch {
        issues = [];
      }
    }
    if (seq !== this.#attentionSeq) return;
    this.attention = issues;
    this.#dropSettledRetries();
  }

  async loadIgnored(pluginId = this.pluginId): Promise<void> {
    const seq = ++this.#ignoredSeq;
    const code = this.ignoredOpen ? this.selectedIgnored : null;
    let issues: PluginIssue[] = [];
    if (code !== null) {
      try {
        issues = await this.#bridge.invoke('get_plugin_issues', {
          pluginId,
          status: 'ignored',
          errorCode: code,
          limit: ISSUE_PAGE,
        });
      } catch {
        issues = [];
      }
    }
    if (seq !== this.#ignoredSeq) return;
    this.ignored = issues;
    this.#dropSettledRetries();
  }

  /** After an action: counts, then the open lists, each awaited in turn. */
  async reload(pluginId: string): Promise<void> {
    await this.loadCounts(pluginId);
    if (this.selectedAttention !== null) await this.loadAttention(pluginId);
    if (this.ignoredOpen && this.selectedIgnored !== null) await this.loadIgnored(pluginId);
  }

  #dropVanishedSelections(): void {
    if (!this.counts.has(this.pluginId)) return;
    const has = (list: IssueCategory[], code: string | null) => list.some((c) => c.code === code);
    if (this.selectedAttention !== null && !has(this.attentionCategories, this.selectedAttention)) {
      this.selectedAttention = null;
      void this.loadAttention();
    }
    if (this.selectedIgnored !== null && !has(this.ignoredCategories, this.selectedIgnored)) {
      this.selectedIgnored = null;
      void this.loadIgnored();
    }
  }

  #listed(path: string, reportedAt: string): boolean {
    const same = (i: PluginIssue) => i.source_path === path && i.last_reported_at === reportedAt;
    return this.attention.some(same) || this.ignored.some(same);
  }

  #dropSettledRetries(): void {
    for (const [path, reportedAt] of this.retried) {
      if (!this.#listed(path, reportedAt)) this.retried.delete(path);
    }
  }

  // Busy flags: per file path and action, per (plugin, code) and category action.

  fileBusy(action: FileAction, path: string): boolean {
    return this.#busy.has(key('file', action, path));
  }

  categoryBusy(category: IssueCategory, action: CategoryAction): boolean {
    return this.#busy.has(key('category', category.pluginId, category.code, action));
  }

  /** Runs `work` unless the same flag is set; the flag is cleared however it ends. */
  async #exclusive(flag: string, work: () => Promise<void>): Promise<void> {
    if (this.#busy.has(flag)) return;
    this.#busy.add(flag);
    try {
      await work();
    } finally {
      this.#busy.delete(flag);
    }
  }

  /** Sends one command that answers with the summary; true when it succeeded. */
  async #command(run: () => Promise<PluginIndexSummary>): Promise<boolean> {
    try {
      this.#host.onSummary(await run());
      return true;
    } catch (e) {
      this.#host.onError(errorText(e));
      return false;
    }
  }

  // Per-file actions: the issue's own path and plugin.

  retryNow(issue: PluginIssue): Promise<void> {
    const path = issue.source_path;
    return this.#exclusive(key('file', 'retry', path), async () => {
      this.retried.set(path, issue.last_reported_at);
      const queued = await this.#command(() => this.#bridge.invoke('queue_plugin_scan', { path }));
      await this.reload(this.pluginId);
      if (queued && this.#listed(path, issue.last_reported_at)) this.retried.delete(path);
    });
  }

  open(issue: PluginIssue): Promise<void> {
    return this.#exclusive(key('file', 'open', issue.source_path), () => this.#host.openFile(issue.source_path));
  }

  reveal(issue: PluginIssue): Promise<void> {
    return this.#exclusive(key('file', 'reveal', issue.source_path), () => this.#host.revealFile(issue.source_path));
  }

  /** The card is hidden while its request runs and shows again if the reload still lists it. */
  ignore(issue: PluginIssue): Promise<void> {
    const path = issue.source_path;
    return this.#exclusive(key('file', 'ignore', path), async () => {
      this.#ignoring.add(path);
      try {
        await this.#command(() => this.#bridge.invoke('ignore_plugin_issue', { path, pluginId: issue.plugin_id }));
        await this.reload(issue.plugin_id);
      } finally {
        this.#ignoring.delete(path);
      }
    });
  }

  unignore(issue: PluginIssue): Promise<void> {
    const path = issue.source_path;
    return this.#exclusive(key('file', 'unignore', path), async () => {
      await this.#command(() => this.#bridge.invoke('unignore_plugin_issue', { path, pluginId: issue.plugin_id }));
      await this.reload(issue.plugin_id);
    });
  }

  // Category actions: the category's plugin and code; a failure skips the reload.

  #categoryAction(category: IssueCategory, action: CategoryAction, run: () => Promise<PluginIndexSummary>) {
    return this.#exclusive(key('category', category.pluginId, category.code, action), async () => {
      if (await this.#command(run)) await this.reload(category.pluginId);
    });
  }

  retryAll(category: IssueCategory): Promise<void> {
    const args = { pluginId: category.pluginId, errorCode: category.code };
    return this.#categoryAction(category, 'retry', () => this.#bridge.invoke('retry_plugin_issue_type', args));
  }

  ignoreAll(category: IssueCategory): Promise<void> {
    const args = { pluginId: category.pluginId, errorCode: category.code };
    return this.#categoryAction(category, 'ignore', () => this.#bridge.invoke('ignore_plugin_issue_type', args));
  }

  /** Sends the opposite of the category's current choice. */
  toggleAutoIgnore(category: IssueCategory): Promise<void> {
    const args = { pluginId: category.pluginId, errorCode: category.code, enabled: !category.autoIgnored };
    return this.#categoryAction(category, 'auto-ignore', () =>
      this.#bridge.invoke('set_plugin_issue_type_auto_ignore', args),
    );
  }

  // Details, open or closed per plugin, path and kind.

  detailsOpen(issue: PluginIssue): boolean {
    return this.#expanded.has(key(issue.plugin_id, issue.source_path, issue.error_code));
  }

  toggleDetails(issue: PluginIssue): void {
    const k = key(issue.plugin_id, issue.source_path, issue.error_code);
    if (!this.#expanded.delete(k)) this.#expanded.add(k);
  }
}
