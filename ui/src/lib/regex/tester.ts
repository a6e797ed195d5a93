// The regex tester's evaluation: a pattern run with the web view's own RegExp over
// the text of hits already found, counting matches and cutting the first matching
// lines into plain and highlighted pieces.
//
//     testRegex('err(or)?', samples, false)
//     // { total: 7, rows: [{ match: sample, parts: [{ text: 'an ', hit: false }, ...] }], error: '' }
//
// Limits: 300 samples are looked at (the caller takes them), at most 20 ranges are
// counted per line, at most 30 rows are built. Empty matches count and move the
// search on by one UTF-16 code unit, so `x*` over a line without an x counts 20
// ranges and marks nothing. The pattern is compiled with `g` (and `i` unless case
// sensitive), never `u` or `m`. This is pure: the page runs it in a worker with a
// time budget (see runner.ts), since a pattern such as `(a+)+$` can backtrack for
// minutes.

export const SAMPLE_LIMIT = 300;
export const RANGES_PER_LINE = 20;
export const ROW_LIMIT = 30;

/** A piece of a line: `hit` is true when the piece is highlighted. */
export interface TextSegment {
  text: string;
  hit: boolean;
}

/** What the tester reads of a held hit. */
export interface RegexSample {
  path: string;
  line_number: number;
  line_text: string;
}

export interface RegexTestRow<S extends RegexSample = RegexSample> {
  match: S;
  parts: TextSegment[];
}

export interface RegexTestResult<S extends RegexSample = RegexSample> {
  total: number;
  rows: RegexTestRow<S>[];
  error: string;
}

/** The `[start, end)` ranges of at most RANGES_PER_LINE matches in `line`. */
export function matchRanges(regex: RegExp, line: string): [number, number][] {
  const ranges: [number, number][] = [];
  // A global RegExp carries lastIndex from line to line: every line starts at 0.
  let position = 0;
  while (ranges.length < RANGES_PER_LINE && position <= line.length) {
    regex.lastIndex = position;
    const found = regex.exec(line);
    if (!found) break;
    const start = found.index;
    const end = start + found[0].length;
    ranges.push([start, end]);
    position = end === start ? start + 1 : end;
  }
  return ranges;
}

/** `line` cut at `ranges` (sorted, bounds clamped to the line); empty pieces are left out. */
export function segmentLine(line: string, ranges: [number, number][]): TextSegment[] {
  const parts: TextSegment[] = [];
  let previous = 0;
  for (const [rawStart, rawEnd] of ranges) {
    const start = Math.min(Math.max(rawStart, previous), line.length);
    const end = Math.min(Math.max(rawEnd, start), line.length);
    if (start > previous) parts.push({ text: line.slice(previous, start), hit: false });
    if (end > start) parts.push({ text: line.slice(start, end), hit: true });
    previous = end;
  }
  if (previous < line.length) parts.push({ text: line.slice(previous), hit: false });
  return parts;
}

function compileError(e: unknown): string {
  const message = e instanceof Error ? e.message : '';
  return message || 'Invalid regular expression';
}

export function testRegex<S extends RegexSample>(
  pattern: string,
  samples: readonly S[],
  caseSensitive: boolean,
): RegexTestResult<S> {
  if (pattern.trim() === '') return { total: 0, rows: [], error: '' };
  let regex: RegExp;
  try {
    regex = new RegExp(pattern, caseSensitive ? 'g' : 'gi');
  } catch (e) {
    return { total: 0, rows: [], error: compileError(e) };
  }
  let total = 0;
  const rows: RegexTestRow<S>[] = [];
  for (const sample of samples.slice(0, SAMPLE_LIMIT)) {
    const line = typeof sample.line_text === 'string' ? sample.line_text : '';
    const ranges = matchRanges(regex, line);
    if (ranges.length === 0) continue;
    total += ranges.length;
    if (rows.length < ROW_LIMIT) rows.push({ match: sample, parts: segmentLine(line, ranges) });
  }
  return { total, rows, error: '' };
}
