// The issues view's pure rules: retry-time texts at a fixed clock, shortened file
// names (never splitting an emoji), categories merged and sorted, and the merge of
// one kind's per-status lists.
import { describe, expect, it } from 'vitest';
import { categoriesOf, mergeIssueLists, retryDueText, shortenFileName, shortenMiddle } from './issues';
import { issueCount, issueOf } from './fixtures';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const at = (ms: number) => new Date(NOW + ms).toISOString();
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;

describe('retryDueText', () => {
  it.each([
    [null, null],
    ['', null],
    ['next tuesday', 'Automatic retry later'],
    [at(-10 * SECOND), 'Automatic retry due'],
    [at(0), 'Automatic retry due'],
    [at(1), 'Automatic retry in 1 minute'],
    [at(90 * SECOND), 'Automatic retry in 2 minutes'],
    [at(59 * MINUTE), 'Automatic retry in 59 minutes'],
    [at(59 * MINUTE + 1), 'Automatic retry in 1 hour'],
    [at(60 * MINUTE), 'Automatic retry in 1 hour'],
    [at(61 * MINUTE), 'Automatic retry in 2 hours'],
    [at(23 * HOUR), 'Automatic retry in 23 hours'],
    [at(24 * HOUR), 'Automatic retry in 1 day'],
    [at(25 * HOUR), 'Automatic retry in 2 days'],
    ['2026-03-01T13:30:00+01:00', 'Automatic retry in 30 minutes'],
  ])('%s -> %s', (retryAfter, text) => {
    expect(retryDueText(retryAfter, NOW)).toBe(text);
  });
});

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

describe('shortenFileName', () => {
  // 96 distinct-enough characters before ".pdf": 100 in all.
  const stem = Array.from({ length: 96 }, (_, i) => String.fromCharCode(0x41 + (i % 26)) + '').join('');

  it('keeps the extension and cuts the stem in its middle to 84 units', () => {
    const short = shortenFileName(`/home/u/${stem}.pdf`);
    expect(short).toBe(stem.slice(0, 40) + '…' + stem.slice(-39) + '.pdf');
    expect(short).toHaveLength(84);
  });

  it.each([
    ['report.pdf', 'report.pdf'],
    ['/docs/sub/', 'sub'],
    ['C:\\docs\\scan.pdf', 'C:\\docs\\scan.pdf'],
    ['/docs/back\\scan.pdf', 'back\\scan.pdf'],
    ['a'.repeat(84) + '', 'a'.repeat(84)],
    ['/x/' + 'n'.repeat(100), 'n'.repeat(42) + '…' + 'n'.repeat(41)],
    ['.' + 'h'.repeat(99), '.' + 'h'.repeat(41) + '…' + 'h'.repeat(41)],
    ['t'.repeat(99) + '.', 't'.repeat(42) + '…' + 't'.repeat(40) + '.'],
  ])('%s', (name, short) => {
    expect(shortenFileName(name)).toBe(short);
  });

  it('never leaves half an emoji', () => {
    for (const name of ['x' + '😀'.repeat(60), '😀'.repeat(60), 'x' + '😀'.repeat(60) + '.pdf', '😀'.repeat(60) + 'x.pdf']) {
      const short = shortenFileName(name);
      expect(short).not.toMatch(LONE_SURROGATE);
      expect(short.length).toBeLessThanOrEqual(84);
      expect(short.length).toBeGreaterThanOrEqual(82);
    }
  });
});

describe('shortenMiddle', () => {
  it.each([
    ['abcdef', 6, 'abcdef'],
    ['abcdefg', 3, 'abc'],
    ['abcdefg', 1, 'a'],
    ['abcdefg', 0, ''],
    ['abcdefg', 4, 'ab…g'],
    ['abcdefg', 5, 'ab…fg'],
  ])('%s to %i', (text, limit, short) => {
    expect(shortenMiddle(text, limit)).toBe(short);
  });
});

describe('categoriesOf', () => {
  it('merges the statuses of one kind and adds their counts', () => {
    const counts = [
      issueCount('failed', 'pdf_open_failed', 3),
      issueCount('missing', 'pdf_open_failed', 2),
      issueCount('ignored', 'pdf_open_failed', 7),
    ];
    expect(categoriesOf(counts, 'pdf', [], 'attention')).toEqual([
      { code: 'pdf_open_failed', label: 'Could not open PDF', count: 5, pluginId: 'pdf', autoIgnored: false },
    ]);
    expect(categoriesOf(counts, 'pdf', [], 'ignored').map((c) => [c.label, c.count])).toEqual([['Could not open PDF', 7]]);
  });

  it('orders by count, then label and code without regard to case', () => {
    const counts = [
      issueCount('failed', 'zeta', 2),
      issueCount('failed', 'Beta', 2),
      issueCount('failed', 'alpha', 2),
      issueCount('skipped', 'plugin_timeout', 9),
      issueCount('failed', 'corrupt_pdf', 2),
    ];
    expect(categoriesOf(counts, 'pdf', [], 'attention').map((c) => c.label)).toEqual([
      'Plugin timed out',
      'alpha',
      'Beta',
      'Corrupt PDF',
      'zeta',
    ]);
  });

  it('marks the kinds auto-ignored for this plugin only', () => {
    const counts = [issueCount('failed', 'encrypted_pdf', 1), issueCount('failed', 'corrupt_pdf', 1)];
    const auto = [
      { plugin_id: 'pdf', error_code: 'encrypted_pdf' },
      { plugin_id: 'docx', error_code: 'corrupt_pdf' },
    ];
    expect(categoriesOf(counts, 'pdf', auto, 'attention').map((c) => [c.code, c.autoIgnored])).toEqual([
      ['corrupt_pdf', false],
      ['encrypted_pdf', true],
    ]);
  });
});

describe('mergeIssueLists', () => {
  it('keeps the attention rows in report order, then path, at most 25', () => {
    const failed = Array.from({ length: 20 }, (_, i) => issueOf(`/f${String(i).padStart(2, '0')}`, 'failed', '2026-01-02'));
    const missing = [
      issueOf('/m1', 'missing', '2026-01-01'),
      ...Array.from({ length: 10 }, (_, i) => issueOf(`/m${i + 2}`, 'missing', '2026-01-03')),
    ];
    const merged = mergeIssueLists([failed, missing, [issueOf('/i', 'ignored', '2025-01-01')]]);
    expect(merged).toHaveLength(25);
    expect(merged[0].source_path).toBe('/m1');
    expect(merged[1].source_path).toBe('/f00');
    expect(merged[21].source_path).toBe('/m10');
    expect(merged.some((i) => i.status === 'ignored')).toBe(false);
  });
});
