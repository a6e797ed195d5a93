// The preview pane without the DOM: the window of lines fetched around a hit, the
// line models with merged highlight ranges, form feeds split into page-break rows,
// highlighted segments, the wrap limit, how far to scroll sideways to a hit, and the
// copy and open helpers.
import type { FilePreview, MatchRange, PageBreak, SearchHit } from '../bridge/commands';

export const HALF_WINDOW = 50;
export const WINDOW_MARGIN = 10;
export const PREVIEW_TIME_LIMIT_MS = 4000;
export const WRAP_LIMIT = 50_000;
export const TIMEOUT_MESSAGE = 'Preview is taking too long. Search is still usable; try another result or a smaller file.';

export interface PreviewWindow {
  path: string;
  /** The bytes of a file name that is not UTF-8 (a hit's `path_bytes`). */
  pathBytes?: string;
  start: number;
  end: number;
}

/** The file whose lines a hit refers to: the extracted text for document hits. */
export function previewPath(hit: SearchHit): string {
  return hit.preview_path?.trim() || hit.path;
}

/** The bytes of `previewPath` when its name is not UTF-8 (extracted text always is). */
export function previewPathBytes(hit: SearchHit): string | undefined {
  return hit.preview_path?.trim() ? undefined : hit.path_bytes;
}

/**
 * Keeps the window while the line sits well inside it in the same file (two names
 * that are not UTF-8 may show alike: their bytes tell them apart); else centres a new one.
 */
export function nextWindow(current: PreviewWindow | null, path: string, line: number, pathBytes?: string): PreviewWindow {
  if (
    current &&
    current.path === path &&
    current.pathBytes === pathBytes &&
    current.start + WINDOW_MARGIN <= line &&
    line <= current.end - WINDOW_MARGIN
  ) {
    return current;
  }
  const window: PreviewWindow = { path, start: Math.max(1, line - HALF_WINDOW), end: line + HALF_WINDOW };
  if (pathBytes !== undefined) window.pathBytes = pathBytes;
  return window;
}

export function mergeRanges(ranges: readonly MatchRange[]): MatchRange[] {
  const sorted = [...ranges].sort((a, b) => a.start - b.start || a.end - b.end);
  const merged: MatchRange[] = [];
  for (const r of sorted) {
    const last = merged[merged.length - 1];
    if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
    else merged.push({ start: r.start, end: r.end });
  }
  return merged;
}

export interface LineModel {
  number: number;
  text: string;
  isMatch: boolean;
  isActive: boolean;
  matchRanges: MatchRange[];
  pageBreaks: PageBreak[];
}

/** Held hits of the same file with a line inside [start, end] (none when a bound is 0). */
export function previewMatches(rows: readonly SearchHit[], count: number, path: string, start: number, end: number): SearchHit[] {
  if (start === 0 || end === 0) return [];
  const out: SearchHit[] = [];
  for (let i = 0; i < count; i++) {
    const h = rows[i];
    if (h.path === path && h.line_number >= start && h.line_number <= end) out.push(h);
  }
  return out;
}

export function lineModels(preview: FilePreview, matches: readonly SearchHit[], active: SearchHit | null): LineModel[] {
  const byLine = new Map<number, MatchRange[]>();
  for (const m of matches) {
    const list = byLine.get(m.line_number) ?? [];
    list.push(...m.submatches);
    byLine.set(m.line_number, list);
  }
  return preview.lines.map((line) => ({
    number: line.number,
    text: line.text,
    isMatch: byLine.has(line.number),
    isActive: active !== null && active.line_number === line.number,
    matchRanges: mergeRanges(byLine.get(line.number) ?? []),
    pageBreaks: line.page_breaks ?? [],
  }));
}

export type PreviewRow =
  | { kind: 'text'; key: string; line: LineModel; text: string; offset: number; first: boolean }
  | { kind: 'page'; key: string; label: string };

export function pageLabel(entry: PageBreak | undefined): string {
  if (entry?.label) return entry.label;
  if (entry?.page) return `Page ${entry.page}`;
  return 'Page break';
}

/** A line split at its form feeds, with a page-break row after every part but the last. */
export function previewRows(line: LineModel): PreviewRow[] {
  const parts = line.text.split('\f');
  const rows: PreviewRow[] = [];
  let offset = 0;
  parts.forEach((text, i) => {
    rows.push({ kind: 'text', key: `${line.number}:${i}`, line, text, offset, first: i === 0 });
    if (i < parts.length - 1) rows.push({ kind: 'page', key: `${line.number}:page:${i}`, label: pageLabel(line.pageBreaks[i]) });
    offset += text.length + 1;
  });
  return rows;
}

export const PAGE_RULE = '────────';

export interface PreviewSegment {
  text: string;
  hit: boolean;
  active: boolean;
}

/** Highlighted pieces of one part of a line (`offset` is where the part starts in the line). */
export function previewSegments(text: string, offset: number, ranges: readonly MatchRange[], active: boolean): PreviewSegment[] {
  const out: PreviewSegment[] = [];
  let cursor = 0;
  for (const r of ranges) {
    const start = Math.max(0, Math.min(text.length, r.start - offset));
    const end = Math.max(0, Math.min(text.length, r.end - offset));
    if (end <= cursor || end <= start) continue;
    const from = Math.max(start, cursor);
    if (from > cursor) out.push({ text: text.slice(cursor, from), hit: false, active });
    out.push({ text: text.slice(from, end), hit: true, active });
    cursor = end;
  }
  if (cursor < text.length || out.length === 0) out.push({ text: text.slice(cursor), hit: false, active });
  return out;
}

export function totalCharacters(preview: FilePreview | null): number {
  return preview ? preview.lines.reduce((n, l) => n + l.text.length + 1, 0) : 0;
}

export const wrapAllowed = (total: number) => total < WRAP_LIMIT;

/** How far a hit scrolled into view ends before the right edge, clear of a scrollbar drawn over the lines. */
export const HIT_END_MARGIN = 16;

/**
 * The sideways scroll offset that shows a hit spanning [start, end) px of the lines'
 * content in a view `width` px wide whose first `gutter` px the line numbers cover
 * (they stay put): none while the hit shows from the lines' start, else only as far
 * as its end needs (and its margin), or its start just right of the numbers when it
 * is wider than the space beside them.
 */
export function hitScrollLeft(start: number, end: number, width: number, gutter = 0): number {
  if (end <= width) return 0;
  if (end - start >= width - gutter - HIT_END_MARGIN) return Math.floor(start - gutter);
  return Math.ceil(end + HIT_END_MARGIN - width);
}

/** The matched pieces joined by a blank, or the whole line without submatches. */
export function copyMatchText(hit: SearchHit): string {
  if (hit.submatches.length === 0) return hit.line_text;
  return hit.submatches.map((r) => hit.line_text.slice(r.start, r.end)).join(' ');
}

/** 1-based column of the hit's first match, in UTF-16 code units. */
export function openColumn(hit: SearchHit): number {
  return (hit.submatches[0]?.start ?? 0) + 1;
}
