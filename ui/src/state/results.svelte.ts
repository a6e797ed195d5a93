// The sorted groups and stacked rows of the results list, recomputed only when the
// search run publishes or the sort and grouping change; the moves through them; and
// the re-index marks of document hits.
import type { PluginIndexSummary, SearchHit, TypedBridge } from '../lib/bridge';
import { errorText } from '../lib/errors';
import {
  buildRows,
  Grouper,
  RowStacker,
  moveFileTarget,
  moveHitTarget,
  moveMatchInFileTarget,
  sortGroups,
  validSort,
  type ResultGroup,
  type RowTable,
} from '../lib/results/results';
import type { SearchOptions } from '../lib/search/options';
import { textCollator } from '../lib/locale/collation';

export const REINDEX_MARK_MS = 3000;

export interface ResultsHooks {
  rows(): readonly SearchHit[];
  publishedCount(): number;
  options(): SearchOptions;
  /** selects like a click: `showPreview` also turns the pane to the preview */
  select(hit: SearchHit, showPreview: boolean): void;
  selected(): SearchHit | null;
  setPluginStatus(summary: PluginIndexSummary): void;
  pluginError(message: string): void;
}

export class ResultsState {
  groups = $state.raw<ResultGroup[]>([]);
  rows = $state.raw<RowTable>(buildRows([], true));
  hitCount = $state(0);
  reindexing = $state.raw<ReadonlySet<string>>(new Set());

  #collator = textCollator({ numeric: true, sensitivity: 'base' });
  #grouper = new Grouper();
  #stacker = new RowStacker();
  #timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(
    private readonly bridge: TypedBridge,
    private readonly hooks: ResultsHooks,
  ) {}

  /** Regroups and re-sorts the published rows (call after a publication or an option change). */
  recompute(): void {
    const options = this.hooks.options();
    const sort = validSort(options.sort_by, options.sort_direction);
    if (sort.sort_by !== options.sort_by || sort.sort_direction !== options.sort_direction) {
      options.sort_by = sort.sort_by;
      options.sort_direction = sort.sort_direction;
    }
    this.#grouper.take(this.hooks.rows(), this.hooks.publishedCount());
    // A new array each time: the groups themselves grow in place.
    const groups = sortGroups([...this.#grouper.groups], sort.sort_by, sort.sort_direction, this.#collator);
    this.groups = groups;
    this.rows = this.#stacker.stack(groups, options.group_by_file);
    this.hitCount = this.hooks.publishedCount();
    this.#pruneMarks();
  }

  moveHit(step: 1 | -1): void {
    const target = moveHitTarget(this.groups, this.hooks.selected(), step);
    if (target) this.hooks.select(target, false);
  }

  moveFile(step: 1 | -1, which: 'first' | 'last' = 'first'): void {
    const target = moveFileTarget(this.groups, this.hooks.selected(), step, which);
    if (target) this.hooks.select(target, false);
  }

  moveMatchInFile(step: 1 | -1): void {
    const target = moveMatchInFileTarget(this.groups, this.hooks.selected(), step);
    if (target) this.hooks.select(target, false);
  }

  async requestReindex(hit: SearchHit): Promise<void> {
    const path = hit.path;
    this.reindexing = new Set([...this.reindexing, path]);
    try {
      this.hooks.setPluginStatus(await this.bridge.invoke('queue_plugin_scan', { path }));
      const old = this.#timers.get(path);
      if (old) clearTimeout(old);
      this.#timers.set(
        path,
        setTimeout(() => this.#unmark(path), REINDEX_MARK_MS),
      );
    } catch (e) {
      this.#unmark(path);
      this.hooks.pluginError(errorText(e));
    }
    this.#pruneMarks();
  }

  dispose(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
  }

  #unmark(path: string): void {
    const timer = this.#timers.get(path);
    if (timer) clearTimeout(timer);
    this.#timers.delete(path);
    if (!this.reindexing.has(path)) return;
    const next = new Set(this.reindexing);
    next.delete(path);
    this.reindexing = next;
  }

  // A mark stays only while a held hit of its file is still outdated.
  #pruneMarks(): void {
    if (this.reindexing.size === 0) return;
    const outdated = new Set<string>();
    const rows = this.hooks.rows();
    for (let i = 0; i < rows.length; i++) if (rows[i].meta_outdated) outdated.add(rows[i].path);
    for (const path of [...this.reindexing]) if (!outdated.has(path)) this.#unmark(path);
  }
}
