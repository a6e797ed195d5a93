// Results list logic: grouping, sorting, rows and their lookups, snippets, moves.
import { describe, expect, it } from 'vitest';
import type { SearchHit } from '../bridge/commands';
import {
  Grouper,
  RowStacker,
  folderSegments,
  landmarkPlacement,
  scrollLandmark,
  buildRows,
  rowAt,
  rowOfHit,
  totalHeight,
  groupHits,
  moveFileTarget,
  moveHitTarget,
  moveMatchInFileTarget,
  snippetSegments,
  sortGroups,
  splitSortValue,
  stickyFileRow,
  validSort,
  visibleRange,
} from './results';

const hit = (path: string, line = 1, line_text = 'x', submatches: { start: number; end: number }[] = []): SearchHit => ({
  path,
  line_number: line,
  line_text,
  submatches,
});

const collator = new Intl.Collator('en-US', { numeric: true, sensitivity: 'base' });
const paths = (groups: { path: string }[]) => groups.map((g) => g.path);

describe('grouping and sorting', () => {
  const rows = [
    hit('/z/file10'),
    hit('/a/file2'),
    hit('/z/file10', 2),
    hit('/b/File3'),
    hit('/a/file2', 5),
    hit('/b/é.txt'),
    hit('/b/e.txt'),
  ];
  const groups = groupHits(rows);

  it('groups in first-arrival order', () => {
    expect(paths(groups)).toEqual(['/z/file10', '/a/file2', '/b/File3', '/b/é.txt', '/b/e.txt']);
    expect(groups[0].matches.map((m) => m.line_number)).toEqual([1, 2]);
    expect(paths(groupHits(rows, 2))).toEqual(['/z/file10', '/a/file2']);
  });

  it.each([
    ['relevance_desc', ['/z/file10', '/a/file2', '/b/File3', '/b/é.txt', '/b/e.txt']],
    // numeric and base: file2 < File3 < file10; é equals e and keeps arrival order
    ['file_name_asc', ['/b/é.txt', '/b/e.txt', '/a/file2', '/b/File3', '/z/file10']],
    ['file_name_desc', ['/z/file10', '/b/File3', '/a/file2', '/b/é.txt', '/b/e.txt']],
    ['path_asc', ['/a/file2', '/b/é.txt', '/b/e.txt', '/b/File3', '/z/file10']],
    // both keys reversed
    ['path_desc', ['/z/file10', '/b/File3', '/b/é.txt', '/b/e.txt', '/a/file2']],
    // equal counts by full path ascending
    ['match_count_desc', ['/a/file2', '/z/file10', '/b/é.txt', '/b/e.txt', '/b/File3']],
    ['match_count_asc', ['/b/é.txt', '/b/e.txt', '/b/File3', '/a/file2', '/z/file10']],
  ])('%s', (value, expected) => {
    const { sort_by, sort_direction } = splitSortValue(value);
    expect(paths(sortGroups(groups, sort_by, sort_direction, collator))).toEqual(expected);
  });

  it.each([
    ['relevance', 'asc', 'relevance', 'desc'],
    ['path', 'up', 'relevance', 'desc'],
    [undefined, undefined, 'relevance', 'desc'],
    ['match_count', 'asc', 'match_count', 'asc'],
  ])('sort %s/%s is kept as %s/%s', (by, dir, keptBy, keptDir) =>
    expect(validSort(by, dir)).toEqual({ sort_by: keptBy, sort_direction: keptDir }),
  );
});

describe('rows', () => {
  const groups = groupHits([hit('/a', 1), hit('/a', 2), hit('/b', 7)]);

  const all = (table: ReturnType<typeof buildRows>, g = groups) => Array.from({ length: table.count }, (_, i) => rowAt(table, g, i));

  it('stacks file rows of 44 px and match rows of 28 px', () => {
    const rows = all(buildRows(groups, true));
    expect(rows.map((r) => [r.type, r.key, r.top])).toEqual([
      ['file', 'file:/a', 0],
      ['match', 'match:/a:1:0', 44],
      ['match', 'match:/a:2:1', 72],
      ['file', 'file:/b', 100],
      ['match', 'match:/b:7:0', 144],
    ]);
    expect(all(buildRows(groups, false)).map((r) => r.top)).toEqual([0, 28, 56]);
    expect(totalHeight(buildRows(groups, true))).toBe(172);
  });

  it("gives a file row the bytes of a name that is not UTF-8, for the row's actions", () => {
    const named = groupHits([{ ...hit('/n\uFFFD'), path_bytes: 'L27p' }, hit('/a')]);
    const rows = all(buildRows(named, true), named).filter((r) => r.type === 'file');
    expect(rows.map((r) => r.type === 'file' && [r.path, r.pathBytes])).toEqual([
      ['/n\uFFFD', 'L27p'],
      ['/a', undefined],
    ]);
    // two names that show alike are two files, each row keyed by its own
    const alike = groupHits([{ ...hit('/n\uFFFD'), path_bytes: 'L27p' }, { ...hit('/n\uFFFD'), path_bytes: 'L27o' }]);
    expect(alike.map((g) => g.path_bytes)).toEqual(['L27p', 'L27o']);
    const keys = all(buildRows(alike, true), alike).map((r) => r.key);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it('finds the rows to build and the sticky file row by bisection', () => {
    const manyGroups = groupHits(Array.from({ length: 100_000 }, (_, i) => hit(`/f${Math.floor(i / 10)}`, i)));
    const table = buildRows(manyGroups, true);
    const row = (i: number) => rowAt(table, manyGroups, i);
    const [first, last] = visibleRange(table, 720_000, 600);
    expect(row(first).top + row(first).height).toBeGreaterThanOrEqual(720_000 - 336);
    expect(row(first - 1).top + row(first - 1).height).toBeLessThan(720_000 - 336);
    expect(row(last).top).toBeLessThanOrEqual(720_000 + 600 + 336);
    expect(row(last + 1).top).toBeGreaterThan(720_000 + 600 + 336);
    expect(last - first + 1).toBeLessThan(60);
    expect(visibleRange(buildRows([], true), 0, 500)).toEqual([0, -1]);
    expect(rowOfHit(table, manyGroups, manyGroups[3].matches[2])).toBe(3 * 11 + 3);

    const rows = buildRows(groups, true);
    expect(stickyFileRow(rows, 0)).toBe(0);
    expect(stickyFileRow(rows, 99)).toBe(0);
    expect(stickyFileRow(rows, 100)).toBe(3);
    expect(stickyFileRow(buildRows(groups, false), 50)).toBe(-1);
  });

  it('groups appended hits without starting over, and starts over for a new list', () => {
    const list = [hit('/a', 1), hit('/b', 2)];
    const grouper = new Grouper();
    grouper.take(list, 2);
    const first = grouper.groups[0];
    list.push(hit('/a', 3), hit('/c', 4));
    grouper.take(list, 4);
    expect(grouper.groups[0]).toBe(first);
    expect(paths(grouper.groups)).toEqual(['/a', '/b', '/c']);
    expect(first.matches.map((m) => m.line_number)).toEqual([1, 3]);
    grouper.take([hit('/z')], 1);
    expect(paths(grouper.groups)).toEqual(['/z']);
  });

  it('restacks after growth, re-sorting and regrouping exactly as a fresh stack', () => {
    const list: SearchHit[] = [];
    const grouper = new Grouper();
    const stacker = new RowStacker();
    const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
    const steps: [SearchHit[], Parameters<typeof sortGroups>[1], boolean][] = [
      [[hit('/b', 1), hit('/b', 2)], 'relevance', true],
      [[hit('/b', 3), hit('/a', 4)], 'relevance', true],
      [Array.from({ length: 3000 }, (_, i) => hit(`/f${i % 7}`, i)), 'relevance', true],
      [[], 'file_name', true],
      [[hit('/0', 9)], 'file_name', true],
      [[], 'file_name', false],
      [[hit('/a', 5)], 'relevance', false],
      [[], 'relevance', true],
    ];
    for (const [added, sortBy, byFile] of steps) {
      list.push(...added);
      grouper.take(list, list.length);
      const groups = sortGroups([...grouper.groups], sortBy, 'asc', collator);
      const table = stacker.stack(groups, byFile);
      expect(all(table, groups)).toEqual(all(buildRows(groups, byFile), groups));
    }
  });
});

describe('snippets', () => {
  const text = (segments: { text: string; hit: boolean }[]) => segments.map((s) => (s.hit ? `[${s.text}]` : s.text)).join('');

  it.each([
    ['submatches', hit('/a', 1, 'one two two', [{ start: 4, end: 7 }]), 'x', false, 'one [two] two'],
    ['literal fallback, any case', hit('/a', 1, 'xABCabc'), 'abc', false, 'x[ABC][abc]'],
    ['no fallback in regex mode', hit('/a', 1, 'xABCabc'), 'abc', true, 'xABCabc'],
    ['no fallback without text', hit('/a', 1, 'xABCabc'), '', false, 'xABCabc'],
    ['form feed as a space', hit('/a', 1, 'p1\fp2 needle', [{ start: 6, end: 12 }]), '', false, 'p1 p2 [needle]'],
    ['İ keeps positions', hit('/a', 1, 'İstanbul needle'), 'needle', false, 'İstanbul [needle]'],
    ['overlapping ranges', hit('/a', 1, 'abcdef', [{ start: 1, end: 4 }, { start: 2, end: 5 }]), '', false, 'a[bcd][e]f'],
  ])('%s', (_, h, query, regex, expected) => expect(text(snippetSegments(h, query, regex))).toBe(expected));

  it('keeps a line of 200 characters whole and clips one of 201 around its first hit', () => {
    const line200 = 'a'.repeat(98) + 'NEEDLE' + 'b'.repeat(96);
    expect(text(snippetSegments(hit('/a', 1, line200, [{ start: 98, end: 104 }]), '', false))).toBe(
      'a'.repeat(98) + '[NEEDLE]' + 'b'.repeat(96),
    );
    const line201 = line200 + 'c';
    expect(text(snippetSegments(hit('/a', 1, line201, [{ start: 98, end: 104 }]), '', false))).toBe(
      '...' + 'a'.repeat(64) + '[NEEDLE]' + 'b'.repeat(64) + '...',
    );
    const early = 'NEEDLE' + 'x'.repeat(300);
    expect(text(snippetSegments(hit('/a', 1, early, [{ start: 0, end: 6 }]), '', false))).toBe(
      '[NEEDLE]' + 'x'.repeat(64) + '...',
    );
    const late = 'x'.repeat(300) + 'NEEDLE';
    expect(text(snippetSegments(hit('/a', 1, late, [{ start: 300, end: 306 }]), '', false))).toBe(
      '...' + 'x'.repeat(64) + '[NEEDLE]',
    );
  });

  it('ends the head of a cut line with an ellipsis', () => {
    const late = 'x'.repeat(300) + 'NEEDLE';
    const cut = (h: SearchHit): SearchHit => ({ ...h, line_text_cut: true });
    expect(text(snippetSegments(cut(hit('/a', 1, late, [{ start: 300, end: 306 }])), '', false))).toBe(
      '...' + 'x'.repeat(64) + '[NEEDLE]...',
    );
    expect(text(snippetSegments(cut(hit('/a', 1, 'abc')), '', false))).toBe('abc...');
  });
});

describe('moves', () => {
  const groups = groupHits([hit('/a', 1), hit('/a', 2), hit('/b', 3), hit('/c', 4), hit('/c', 5)]);
  const [a1, a2] = groups[0].matches;
  const [b3] = groups[1].matches;
  const [c4, c5] = groups[2].matches;

  it.each([
    ['+1 from nothing selects the second hit', null, 1, a2],
    ['-1 from nothing selects the last hit', null, -1, c5],
    ['+1 wraps', c5, 1, a1],
    ['-1 wraps', a1, -1, c5],
    ['+1 crosses files', a2, 1, b3],
  ] as const)('moveHit %s', (_, from, step, to) => expect(moveHitTarget(groups, from, step)).toBe(to));

  it('moves by file and by match in a file', () => {
    expect(moveFileTarget(groups, a2, 1)).toBe(b3);
    expect(moveFileTarget(groups, a1, -1, 'last')).toBe(c5);
    expect(moveMatchInFileTarget(groups, a1, 1)).toBe(a2);
    expect(moveMatchInFileTarget(groups, a2, 1)).toBe(b3);
    expect(moveMatchInFileTarget(groups, c4, -1)).toBe(b3);
    expect(moveMatchInFileTarget(groups, a1, -1)).toBe(c5);
    expect(moveMatchInFileTarget(groups, null, 1)).toBeNull();
    expect(moveHitTarget([], null, 1)).toBeNull();

    const single = groupHits([hit('/s', 1), hit('/s', 2)]);
    expect(moveMatchInFileTarget(single, single[0].matches[1], 1)).toBe(single[0].matches[0]);
    expect(moveFileTarget(single, single[0].matches[1], 1)).toBe(single[0].matches[0]);
  });
});

describe('scrollbar landmark', () => {
  const numbers = new Intl.NumberFormat('en-US');
  const groups = groupHits([
    hit('/home/u/src/app/main.c', 1),
    ...Array.from({ length: 1500 }, (_, i) => hit('/home/u/src/lib/2d.txt', i)),
    hit('/home/u/zeta.md', 9),
  ]);
  const rows = buildRows(groups, true);

  it.each([
    ['relevance', 10, { cue: '33%', primary: 'File 1 of 3', secondary: 'main.c - 1 match' }],
    ['relevance', 200, { cue: '67%', primary: 'File 2 of 3', secondary: '2d.txt - 1,500 matches' }],
    ['path', 200, { cue: 'L/2', primary: 'lib', secondary: '2d.txt' }],
    ['path', 1e9, { cue: 'H/Z', primary: 'home/u', secondary: 'zeta.md' }],
    ['match_count', 200, { cue: '1,500', primary: '1,500 matches', secondary: '2d.txt' }],
    ['file_name', 0, { cue: 'M', primary: 'main.c', secondary: '1 match' }],
  ] as const)('%s at %d px', (sortBy, y, expected) =>
    expect(scrollLandmark(rows, groups, y, sortBy, '/home/u/src/', numbers)).toEqual(expected),
  );

  it.each([
    ['C:\\data\\a\\b.txt', 'C:\\data\\', []],
    ['/data/back\\slash/b.txt', '/data/', ['back\\slash']],
    ['/x/y/z.txt', '', []],
    ['/x/y/z.txt', '/x/y/z.txt', []],
    ['/x/y/z.txt', '/other', ['x', 'y']],
    ['/x/y/z.txt', '/x/y', []],
  ])('folders of %s below %s', (path, location, expected) => expect(folderSegments(path, location)).toEqual(expected));

  it('follows the thumb and stays inside the panel', () => {
    const box = { top: 100, bottom: 700, left: 0, right: 800 };
    expect(landmarkPlacement(box, 0, 600, 60_000)).toEqual({ top: 174, left: 548 });
    expect(landmarkPlacement(box, 59_400, 600, 60_000)).toEqual({ top: 626, left: 548 });
    expect(landmarkPlacement(box, 29_700, 600, 60_000)).toEqual({ top: 400, left: 548 });
  });
});
