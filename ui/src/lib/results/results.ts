// The results list without the DOM: grouping by file, the seven sort orders, the
// stacked rows of a virtual list and their lookups by bisection, match snippets with
// their highlights, and moves through the hits.
import type { SearchHit } from '../bridge/commands';
import type { SortBy, SortDirection } from '../search/options';
import { SEPARATOR, fileName, folderPart, pathNames, withoutTrailingSeparators } from '../paths/paths';

export const FILE_ROW_HEIGHT = 44;
export const MATCH_ROW_HEIGHT = 28;
export const OVERSCAN_PX = 12 * MATCH_ROW_HEIGHT;
export const LONG_LINE = 200;
export const CLIP_CONTEXT = 64;

export interface ResultGroup {
  path: string;
  /** The bytes of a file name that is not UTF-8 (a hit's `path_bytes`). */
  path_bytes?: string;
  matches: SearchHit[];
}

export function groupHits(rows: readonly SearchHit[], count = rows.length): ResultGroup[] {
  const grouper = new Grouper();
  grouper.take(rows, count);
  return grouper.groups;
}

/**
 * Grouping that follows an append-only list of hits: each call takes only the hits
 * added since the last one, so a search streaming 100,000 hits is grouped once.
 */
export class Grouper {
  groups: ResultGroup[] = [];
  #source: readonly SearchHit[] | null = null;
  #taken = 0;
  #byPath = new Map<string, ResultGroup>();

  take(rows: readonly SearchHit[], count: number): void {
    if (rows !== this.#source || count < this.#taken) {
      this.#source = rows;
      this.#taken = 0;
      this.#byPath = new Map();
      this.groups = [];
    }
    for (let i = this.#taken; i < count; i++) {
      const hit = rows[i];
      const key = fileKey(hit);
      let group = this.#byPath.get(key);
      if (!group) {
        group = { path: hit.path, matches: [] };
        if (hit.path_bytes !== undefined) group.path_bytes = hit.path_bytes;
        this.#byPath.set(key, group);
        this.groups.push(group);
      }
      group.matches.push(hit);
    }
    this.#taken = count;
  }
}

export const SORT_CHOICES: [string, string][] = [
  ['relevance_desc', 'Default'],
  ['file_name_asc', 'File name A-Z'],
  ['file_name_desc', 'File name Z-A'],
  ['path_asc', 'Path A-Z'],
  ['path_desc', 'Path Z-A'],
  ['match_count_desc', 'Most matches'],
  ['match_count_asc', 'Fewest matches'],
];

/** A sort the select offers, or relevance/desc for any other pair. */
export function validSort(sortBy: unknown, direction: unknown): { sort_by: SortBy; sort_direction: SortDirection } {
  const value = `${sortBy}_${direction}`;
  if (SORT_CHOICES.some(([v]) => v === value)) return { sort_by: sortBy as SortBy, sort_direction: direction as SortDirection };
  return { sort_by: 'relevance', sort_direction: 'desc' };
}

/** "path_desc" -> path / desc, split at the final "_asc" or "_desc". */
export function splitSortValue(value: string): { sort_by: SortBy; sort_direction: SortDirection } {
  const m = /^(.*)_(asc|desc)$/.exec(value);
  return validSort(m?.[1], m?.[2]);
}

/** Stable sort of the groups; one collator for all comparisons. */
export function sortGroups(
  groups: ResultGroup[],
  sortBy: SortBy,
  direction: SortDirection,
  collator: Intl.Collator,
): ResultGroup[] {
  if (sortBy === 'relevance') return groups;
  const sign = direction === 'asc' ? 1 : -1;
  // Keys once per group, then an index sort (Array.prototype.sort is stable).
  const names = groups.map((g) => fileName(g.path));
  const order = groups.map((_, i) => i);
  let compare: (a: number, b: number) => number;
  if (sortBy === 'file_name') {
    compare = (a, b) => sign * collator.compare(names[a], names[b]);
  } else if (sortBy === 'path') {
    const folders = groups.map((g) => folderPart(g.path));
    compare = (a, b) => sign * (collator.compare(folders[a], folders[b]) || collator.compare(names[a], names[b]));
  } else {
    compare = (a, b) =>
      sign * (groups[a].matches.length - groups[b].matches.length) || collator.compare(groups[a].path, groups[b].path);
  }
  order.sort(compare);
  return order.map((i) => groups[i]);
}

export type ResultRow =
  | { type: 'file'; key: string; top: number; height: number; path: string; pathBytes?: string; count: number; group: number }
  | { type: 'match'; key: string; top: number; height: number; match: SearchHit; group: number };

/**
 * The stacked rows of the list as columns of numbers (no object per row, so
 * restacking 100,000 rows leaves little garbage); `rowAt` builds the few drawn.
 */
export interface RowTable {
  count: number;
  top: Float64Array;
  /** 1 for a file row, 0 for a match row */
  file: Uint8Array;
  group: Int32Array;
  /** the hit's index within its group; -1 for a file row */
  item: Int32Array;
}

export function buildRows(groups: ResultGroup[], groupByFile: boolean): RowTable {
  return new RowStacker().stack(groups, groupByFile);
}

/**
 * Stacks rows into columns it keeps between publications: the groups that stand where
 * they stood, with the hits they had, keep their rows, and only the rows from the first
 * changed group on are written again. In arrival order a publication therefore touches
 * only the files that grew, not all 100,000 rows. Each call answers a new table object
 * over the shared columns (rows before the first change never move).
 */
export class RowStacker {
  #groups: ResultGroup[] = [];
  #sizes = new Int32Array(0);
  /** first row of each stacked group */
  #starts = new Int32Array(0);
  #groupByFile = true;
  #top = new Float64Array(0);
  #file = new Uint8Array(0);
  #group = new Int32Array(0);
  #item = new Int32Array(0);

  stack(groups: ResultGroup[], groupByFile: boolean): RowTable {
    let count = 0;
    for (const g of groups) count += g.matches.length + (groupByFile ? 1 : 0);
    let from = 0;
    if (groupByFile === this.#groupByFile) {
      const n = Math.min(groups.length, this.#groups.length);
      while (from < n && groups[from] === this.#groups[from] && groups[from].matches.length === this.#sizes[from]) from++;
    }
    this.#reserve(count, groups.length);
    let r = from === 0 ? 0 : this.#starts[from - 1] + this.#sizes[from - 1] + (groupByFile ? 1 : 0);
    let top = r > 0 ? this.#top[r - 1] + (this.#file[r - 1] ? FILE_ROW_HEIGHT : MATCH_ROW_HEIGHT) : 0;
    for (let g = from; g < groups.length; g++) {
      this.#starts[g] = r;
      this.#sizes[g] = groups[g].matches.length;
      if (groupByFile) {
        this.#top[r] = top;
        this.#file[r] = 1;
        this.#group[r] = g;
        this.#item[r++] = -1;
        top += FILE_ROW_HEIGHT;
      }
      const n = groups[g].matches.length;
      for (let i = 0; i < n; i++) {
        this.#top[r] = top;
        this.#file[r] = 0;
        this.#group[r] = g;
        this.#item[r++] = i;
        top += MATCH_ROW_HEIGHT;
      }
    }
    this.#groups = groups.slice();
    this.#groupByFile = groupByFile;
    return { count, top: this.#top, file: this.#file, group: this.#group, item: this.#item };
  }

  // Columns grow by doubling, keeping the rows already stacked.
  #reserve(rows: number, groups: number): void {
    if (groups > this.#sizes.length) {
      const size = Math.max(groups, this.#sizes.length * 2, 64);
      this.#sizes = grow(this.#sizes, new Int32Array(size));
      this.#starts = grow(this.#starts, new Int32Array(size));
    }
    if (rows > this.#top.length) {
      const size = Math.max(rows, this.#top.length * 2, 1024);
      this.#top = grow(this.#top, new Float64Array(size));
      this.#file = grow(this.#file, new Uint8Array(size));
      this.#group = grow(this.#group, new Int32Array(size));
      this.#item = grow(this.#item, new Int32Array(size));
    }
  }
}

function grow<T extends Float64Array | Int32Array | Uint8Array>(old: T, next: T): T {
  (next as Float64Array).set(old as Float64Array);
  return next;
}

const heightOf = (t: RowTable, i: number) => (t.file[i] ? FILE_ROW_HEIGHT : MATCH_ROW_HEIGHT);

/** What tells one file from another: the name's bytes where its text is lossy
 * (two such names may show alike), else the name; NUL never occurs in a name. */
const fileKey = (f: { path: string; path_bytes?: string }) => (f.path_bytes !== undefined ? '\0' + f.path_bytes : f.path);

export function rowAt(table: RowTable, groups: ResultGroup[], i: number): ResultRow {
  const g = groups[table.group[i]];
  const top = table.top[i];
  if (table.file[i]) {
    const row: ResultRow = { type: 'file', key: 'file:' + fileKey(g), top, height: FILE_ROW_HEIGHT, path: g.path, count: g.matches.length, group: table.group[i] };
    if (g.path_bytes !== undefined) row.pathBytes = g.path_bytes;
    return row;
  }
  const item = table.item[i];
  const match = g.matches[item];
  return { type: 'match', key: `match:${fileKey(g)}:${match.line_number}:${item}`, top, height: MATCH_ROW_HEIGHT, match, group: table.group[i] };
}

export function totalHeight(table: RowTable): number {
  return table.count ? table.top[table.count - 1] + heightOf(table, table.count - 1) : 0;
}

/** The most rows a visible range can hold for viewport height `height` (a range spans it plus both overscans). */
export function slotCount(height: number): number {
  return Math.floor((Math.max(0, height) + 2 * OVERSCAN_PX) / MATCH_ROW_HEIGHT) + 2;
}

/** Index of the first row whose bottom is at or after `y`. */
function firstEndingAtOrAfter(t: RowTable, y: number): number {
  let lo = 0;
  let hi = t.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (t.top[mid] + heightOf(t, mid) >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** Index of the last row whose top is at or before `y` (-1 when none). */
function lastStartingAtOrBefore(t: RowTable, y: number): number {
  let lo = 0;
  let hi = t.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (t.top[mid] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

/** The rows to build for scroll offset `scrollTop` and viewport height `height` (inclusive range). */
export function visibleRange(rows: RowTable, scrollTop: number, height: number): [number, number] {
  if (rows.count === 0) return [0, -1];
  const first = firstEndingAtOrAfter(rows, Math.max(0, scrollTop - OVERSCAN_PX));
  const last = lastStartingAtOrBefore(rows, scrollTop + height + OVERSCAN_PX);
  return [first, Math.min(last, rows.count - 1)];
}

/** The file row the sticky header repeats: the last one starting at or above `scrollTop` (-1 when none). */
export function stickyFileRow(rows: RowTable, scrollTop: number): number {
  for (let i = lastStartingAtOrBefore(rows, scrollTop); i >= 0; i--) if (rows.file[i]) return i;
  return -1;
}

/** The first row of a hit, or -1. */
export function rowOfHit(rows: RowTable, groups: ResultGroup[], hit: SearchHit): number {
  for (let i = 0; i < rows.count; i++) {
    if (!rows.file[i] && groups[rows.group[i]].matches[rows.item[i]] === hit) return i;
  }
  return -1;
}

export interface TextSegment {
  text: string;
  hit: boolean;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Ranges of every occurrence of `query`, ignoring case, on the line's own indices. */
function literalRanges(line: string, query: string): { start: number; end: number }[] {
  const ranges: { start: number; end: number }[] = [];
  // Matching the line itself keeps indices right where lower-casing would change lengths.
  const pattern = new RegExp(escapeRegExp(query), 'giu');
  for (const m of line.matchAll(pattern)) {
    if (m[0].length === 0) break;
    ranges.push({ start: m.index, end: m.index + m[0].length });
  }
  return ranges;
}

export function snippetSegments(hit: SearchHit, query: string, regexMode: boolean): TextSegment[] {
  const line = hit.line_text.replaceAll('\f', ' ');
  let ranges =
    hit.submatches.length > 0
      ? hit.submatches
      : !regexMode && query !== ''
        ? literalRanges(line, query)
        : [];
  let from = 0;
  let to = line.length;
  if (line.length > LONG_LINE && ranges.length > 0) {
    from = Math.max(0, ranges[0].start - CLIP_CONTEXT);
    to = Math.min(line.length, ranges[0].end + CLIP_CONTEXT);
  }
  ranges = ranges
    .map((r) => ({ start: Math.max(r.start, from) - from, end: Math.min(r.end, to) - from }))
    .filter((r) => r.end > r.start);
  const text = line.slice(from, to);
  const segments: TextSegment[] = [];
  if (from > 0) segments.push({ text: '...', hit: false });
  let cursor = 0;
  for (const r of ranges) {
    if (r.end <= cursor) continue;
    const start = Math.max(r.start, cursor);
    if (start > cursor) segments.push({ text: text.slice(cursor, start), hit: false });
    segments.push({ text: text.slice(start, r.end), hit: true });
    cursor = r.end;
  }
  if (cursor < text.length || segments.length === 0 || (from > 0 && segments.length === 1)) {
    segments.push({ text: text.slice(cursor), hit: false });
  }
  if (to < line.length || hit.line_text_cut) segments.push({ text: '...', hit: false });
  return segments;
}

/** The hit's identity for moves and selection (submatches left out). */
export function sameHit(a: SearchHit | null, b: SearchHit | null): boolean {
  if (!a || !b) return a === b;
  return a.path === b.path && a.line_number === b.line_number && a.line_text === b.line_text;
}

/** Whether the selection changed for scrolling: submatch ranges count too. */
export function sameSelection(a: SearchHit | null, b: SearchHit | null): boolean {
  if (!sameHit(a, b) || !a || !b) return sameHit(a, b);
  return (
    a.submatches.length === b.submatches.length &&
    a.submatches.every((r, i) => r.start === b.submatches[i].start && r.end === b.submatches[i].end)
  );
}

/** Where the selected hit sits among the sorted groups. */
export interface Position {
  group: number;
  index: number;
}

export function findHit(groups: ResultGroup[], hit: SearchHit | null): Position | null {
  if (!hit) return null;
  for (let g = 0; g < groups.length; g++) {
    if (groups[g].path !== hit.path) continue;
    const index = groups[g].matches.findIndex((m) => m === hit || sameHit(m, hit));
    return { group: g, index };
  }
  return null;
}

export function moveHitTarget(groups: ResultGroup[], selected: SearchHit | null, step: 1 | -1): SearchHit | null {
  const n = groups.reduce((total, g) => total + g.matches.length, 0);
  if (n === 0) return null;
  let current = 0;
  const at = findHit(groups, selected);
  if (at && at.index >= 0) {
    for (let g = 0; g < at.group; g++) current += groups[g].matches.length;
    current += at.index;
  }
  let target = (current + step + n) % n;
  for (const g of groups) {
    if (target < g.matches.length) return g.matches[target];
    target -= g.matches.length;
  }
  return null;
}

export function moveFileTarget(
  groups: ResultGroup[],
  selected: SearchHit | null,
  step: 1 | -1,
  which: 'first' | 'last' = 'first',
): SearchHit | null {
  const g = groups.length;
  if (g === 0) return null;
  const current = findHit(groups, selected)?.group ?? 0;
  const matches = groups[(current + step + g) % g].matches;
  return (which === 'last' ? matches[matches.length - 1] : matches[0]) ?? null;
}

export function moveMatchInFileTarget(groups: ResultGroup[], selected: SearchHit | null, step: 1 | -1): SearchHit | null {
  const at = findHit(groups, selected);
  if (!at || groups[at.group].matches.length === 0) return null;
  const matches = groups[at.group].matches;
  const p = Math.max(0, at.index);
  if (step === 1 && p >= matches.length - 1) return moveFileTarget(groups, selected, 1, 'first');
  if (step === -1 && p === 0) return moveFileTarget(groups, selected, -1, 'last');
  return matches[p + step];
}

/** What the bubble beside the scrollbar says about the rows under the thumb. */
export interface ScrollLandmark {
  cue: string;
  primary: string;
  secondary: string;
}

export const LANDMARK_EDGE_PX = 22;
export const LANDMARK_AT = 0.32;

/** The row holding offset `y`; else the nearest one before it; -1 for no rows. */
export function rowAtOffset(rows: RowTable, y: number): number {
  if (rows.count === 0) return -1;
  return Math.max(0, Math.min(rows.count - 1, lastStartingAtOrBefore(rows, y)));
}

/** First ASCII letter or digit of the trimmed text, upper-cased; "#" when none. */
function initial(text: string): string {
  const m = /[A-Za-z0-9]/.exec(text.trim());
  return m ? m[0].toUpperCase() : '#';
}

/** The folders of a hit's path below the search location, the file name left out. */
export function folderSegments(path: string, location: string): string[] {
  const full = withoutTrailingSeparators(path);
  const base = withoutTrailingSeparators(location);
  if (base === '' || base === full) return [];
  const relative = full.startsWith(base + SEPARATOR) ? full.slice(base.length + 1) : full;
  return pathNames(relative).slice(0, -1);
}

export function scrollLandmark(
  rows: RowTable,
  groups: ResultGroup[],
  offset: number,
  sortBy: SortBy,
  location: string,
  numbers: Intl.NumberFormat,
): ScrollLandmark | null {
  const i = rowAtOffset(rows, offset);
  if (i < 0) return null;
  const g = rows.group[i];
  const group = groups[g];
  if (!group) return null;
  const count = group.matches.length || 1;
  const countText = `${numbers.format(count)} ${count === 1 ? 'match' : 'matches'}`;
  const name = fileName(group.path);
  switch (sortBy) {
    case 'path': {
      const folders = folderSegments(group.path, location);
      return {
        cue: `${folders.length ? initial(folders[0]) : ''}/${initial(name)}`,
        primary: folders.length ? folders.join('/') : '/',
        secondary: name,
      };
    }
    case 'match_count':
      return { cue: numbers.format(count), primary: countText, secondary: name };
    case 'file_name':
      return { cue: initial(name), primary: name, secondary: countText };
    default: {
      const total = Math.max(1, groups.length);
      const percent = Math.min(100, Math.max(1, Math.round(((g + 1) / total) * 100)));
      return {
        cue: `${percent}%`,
        primary: `File ${numbers.format(g + 1)} of ${numbers.format(total)}`,
        secondary: `${name} - ${countText}`,
      };
    }
  }
}

/** Where the bubble stands (viewport pixels) for a list box, its scroll offset and height. */
export function landmarkPlacement(
  box: { top: number; bottom: number; left: number; right: number },
  scrollTop: number,
  viewport: number,
  scrollHeight: number,
): { top: number; left: number } {
  const thumb = Math.max(36, (viewport / Math.max(1, scrollHeight)) * viewport);
  const track = Math.max(0, viewport - thumb);
  const centre = box.top + (scrollTop / Math.max(1, scrollHeight - viewport)) * track + thumb / 2;
  return {
    top: Math.round(Math.min(Math.max(centre, box.top + 74), box.bottom - 74)),
    left: Math.round(Math.max(box.left + 12, box.right - 252)),
  };
}
