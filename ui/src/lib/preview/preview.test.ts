// Preview logic: windows, merged ranges, page-break rows, segments, wrap limit, the
// sideways scroll to a hit.
import { describe, expect, it } from 'vitest';
import type { SearchHit } from '../bridge/commands';
import {
  copyMatchText,
  hitScrollLeft,
  lineModels,
  mergeRanges,
  nextWindow,
  openColumn,
  previewMatches,
  previewRows,
  previewSegments,
  wrapAllowed,
  type LineModel,
} from './preview';

describe('nextWindow', () => {
  const w = { path: '/a', start: 1, end: 80 };
  it.each([
    [null, 30, { path: '/a', start: 1, end: 80 }],
    [w, 40, w],
    [w, 75, { path: '/a', start: 25, end: 125 }],
    [w, 5, { path: '/a', start: 1, end: 55 }],
    [w, 11, w],
    [w, 70, w],
    [w, 71, { path: '/a', start: 21, end: 121 }],
  ])('from %j to line %i', (current, line, expected) => expect(nextWindow(current, '/a', line)).toEqual(expected));

  it('opens a new window for another file', () => expect(nextWindow(w, '/b', 40)).toEqual({ path: '/b', start: 1, end: 90 }));

  it('tells apart two files whose names that are not UTF-8 show alike', () => {
    const first = nextWindow(null, '/n\uFFFD', 30, 'bunp');
    expect(first).toEqual({ path: '/n\uFFFD', pathBytes: 'bunp', start: 1, end: 80 });
    expect(nextWindow(first, '/n\uFFFD', 40, 'bunp')).toBe(first);
    expect(nextWindow(first, '/n\uFFFD', 40, 'bug=')).toEqual({ path: '/n\uFFFD', pathBytes: 'bug=', start: 1, end: 90 });
    expect(nextWindow(first, '/n\uFFFD', 40)).toEqual({ path: '/n\uFFFD', start: 1, end: 90 });
  });
});

it.each([
  [[{ start: 2, end: 6 }, { start: 5, end: 9 }], [{ start: 2, end: 9 }]],
  [[{ start: 4, end: 6 }, { start: 2, end: 4 }], [{ start: 2, end: 6 }]],
  [[{ start: 1, end: 2 }, { start: 3, end: 4 }], [{ start: 1, end: 2 }, { start: 3, end: 4 }]],
  [[], []],
])('merges %j', (ranges, merged) => expect(mergeRanges(ranges)).toEqual(merged));

const model = (text: string, pageBreaks: LineModel['pageBreaks'] = [], matchRanges: LineModel['matchRanges'] = []): LineModel => ({
  number: 3,
  text,
  isMatch: matchRanges.length > 0,
  isActive: false,
  matchRanges,
  pageBreaks,
});

describe('page breaks', () => {
  const shown = (rows: ReturnType<typeof previewRows>) => rows.map((r) => (r.kind === 'page' ? `<${r.label}>` : r.text));

  it('splits at form feeds and labels each break', () => {
    expect(shown(previewRows(model('a\fb\fc', [{ page: 3 }, { label: 'Annex' }])))).toEqual(['a', '<Page 3>', 'b', '<Annex>', 'c']);
    expect(shown(previewRows(model('a\fb\fc')))).toEqual(['a', '<Page break>', 'b', '<Page break>', 'c']);
    expect(shown(previewRows(model('a\f', [{ page: 0 }])))).toEqual(['a', '<Page break>', '']);
    expect(previewRows(model('ab\fcd')).map((r) => r.key)).toEqual(['3:0', '3:page:0', '3:1']);
  });

  it('keeps highlights aligned after a form feed', () => {
    const rows = previewRows(model('p1\fp2 needle', [], [{ start: 6, end: 12 }]));
    const last = rows[2];
    expect(last.kind === 'text' && previewSegments(last.text, last.offset, [{ start: 6, end: 12 }], false)).toEqual([
      { text: 'p2 ', hit: false, active: false },
      { text: 'needle', hit: true, active: false },
    ]);
  });
});

it('segments skip ranges already passed and clamp to the text', () => {
  expect(previewSegments('abcdef', 0, [{ start: 1, end: 3 }, { start: 2, end: 4 }, { start: 5, end: 99 }], true)).toEqual([
    { text: 'a', hit: false, active: true },
    { text: 'bc', hit: true, active: true },
    { text: 'd', hit: true, active: true },
    { text: 'e', hit: false, active: true },
    { text: 'f', hit: true, active: true },
  ]);
});

it('allows wrapping below 50,000 characters only', () => {
  expect(wrapAllowed(49_999)).toBe(true);
  expect(wrapAllowed(50_000)).toBe(false);
});

describe('hitScrollLeft', () => {
  // A hit brought in from the right ends 16 px before the edge.
  it.each([
    ['a hit that shows from the start of the lines: no scroll', 300, 360, 400, 0, 0],
    ['a hit ending exactly at the right edge: no scroll', 340, 400, 400, 0, 0],
    ['a hit past the right edge: scrolled until its end shows', 1000, 1060, 400, 0, 676],
    ['a hit at column 150,000 of 7 px characters: its end near the right edge', 1_050_000, 1_050_042, 400, 0, 1_049_658],
    ['a hit wider than the view: its start at the left edge', 500, 1200, 400, 0, 500],
    // a 340 px preview: 50 px of line numbers, a hit at column 60 of 7.2 px characters
    ['a hit at column 60 beside the numbers: its end near the right edge', 475, 518, 320, 50, 214],
    ['part of a pixel past the edge: the end shown whole', 300, 400.4, 400, 50, 17],
    ['a hit wider than the space beside the numbers: its start just right of them', 500, 800, 320, 50, 450],
    ['a hit just too wide for its margin: its start just right of them', 500, 755, 320, 50, 450],
  ])('%s', (_, start, end, width, gutter, expected) => expect(hitScrollLeft(start, end, width, gutter)).toBe(expected));
});

describe('matches and line models', () => {
  const hit = (line: number, submatches = [{ start: 0, end: 1 }], path = '/a'): SearchHit => ({
    path,
    line_number: line,
    line_text: 'abc def',
    submatches,
  });
  const rows = [hit(1), hit(5, [{ start: 4, end: 7 }]), hit(5, [{ start: 0, end: 3 }]), hit(9, undefined, '/b'), hit(120)];

  it('takes held hits of the same file inside the range', () => {
    expect(previewMatches(rows, rows.length, '/a', 1, 100).map((h) => h.line_number)).toEqual([1, 5, 5]);
    expect(previewMatches(rows, rows.length, '/a', 0, 100)).toEqual([]);
    const models = lineModels(
      { path: '/a', start_line: 4, end_line: 5, truncated: false, lines: [4, 5].map((number) => ({ number, text: 'abc def', is_match: false, match_ranges: [] })) },
      previewMatches(rows, rows.length, '/a', 4, 5),
      rows[1],
    );
    expect(models.map((m) => [m.number, m.isMatch, m.isActive, m.matchRanges])).toEqual([
      [4, false, false, []],
      [5, true, true, [{ start: 0, end: 3 }, { start: 4, end: 7 }]],
    ]);
  });

  it('copies matches and opens at the first match column', () => {
    expect(copyMatchText({ ...hit(1), line_text: 'one two three', submatches: [{ start: 0, end: 3 }, { start: 8, end: 13 }] })).toBe('one three');
    expect(copyMatchText({ ...hit(1), submatches: [] })).toBe('abc def');
    expect(openColumn(hit(1, [{ start: 4, end: 5 }]))).toBe(5);
    expect(openColumn(hit(1, []))).toBe(1);
  });
});
