// The regex tester's counting and cutting, and the runner that keeps a slow
// pattern off the page's thread (debounce, time budget, newer requests winning).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testRegex, segmentLine, type RegexSample } from './tester';
import { RegexTestRunner, TOO_SLOW, answerRequest, type WorkerAnswer, type WorkerLike, type WorkerRequest } from './runner';

const sample = (line_text: string, line_number = 1, path = '/p/a.txt'): RegexSample => ({ path, line_number, line_text });
const marked = (r: ReturnType<typeof testRegex>, row = 0) =>
  r.rows[row].parts.map((p) => (p.hit ? `[${p.text}]` : p.text)).join('');

describe('testRegex', () => {
  it.each([
    ['empty pattern', '', ['abc'], false, { total: 0, rows: 0, error: '' }],
    ['blank pattern', '  \t', ['abc'], false, { total: 0, rows: 0, error: '' }],
    ['no samples', 'a', [], false, { total: 0, rows: 0, error: '' }],
    ['x* over 25 characters without x: 20 empty ranges', 'x*', ['b'.repeat(25)], false, { total: 20, rows: 1, error: '' }],
    ['25 matches on one line count 20', 'a', ['a'.repeat(25)], false, { total: 20, rows: 1, error: '' }],
    ['ignore case by default', 'ERROR', ['an error'], false, { total: 1, rows: 1, error: '' }],
    ['case sensitive', 'ERROR', ['an error'], true, { total: 0, rows: 0, error: '' }],
  ])('%s', (_name, pattern, lines, caseSensitive, expected) => {
    const r = testRegex(pattern, lines.map((l) => sample(l)), caseSensitive);
    expect({ total: r.total, rows: r.rows.length, error: r.error }).toEqual(expected);
  });

  it('marks nothing for empty matches but keeps the row as plain text', () => {
    const r = testRegex('x*', [sample('b'.repeat(25))], false);
    expect(r.rows[0].parts.every((p) => !p.hit)).toBe(true);
    expect(r.rows[0].parts.map((p) => p.text).join('')).toBe('b'.repeat(25));
  });

  it('cuts a line into plain and highlighted pieces', () => {
    expect(marked(testRegex('o+', [sample('foo boo x')], false))).toBe('f[oo] b[oo] x');
    expect(marked(testRegex('^f', [sample('foo')], false))).toBe('[f]oo');
    expect(marked(testRegex('\\d+$', [sample('a 12')], false))).toBe('a [12]');
  });

  it('counts every matching sample but builds only 30 rows', () => {
    const lines = Array.from({ length: 31 }, (_, i) => sample(`hit ${i}`, i + 1));
    const r = testRegex('hit', lines, false);
    expect(r.total).toBe(31);
    expect(r.rows).toHaveLength(30);
    expect(r.rows[29].match.line_number).toBe(30);
  });

  it('looks at no more than 300 samples', () => {
    const lines = Array.from({ length: 301 }, () => sample('z'));
    expect(testRegex('z', lines, false).total).toBe(300);
  });

  it('starts every sample at its beginning (no lastIndex carried over)', () => {
    // With a shared global RegExp the second line would be searched from index 4.
    const r = testRegex('ab', [sample('xxab'), sample('ab')], false);
    expect(r.total).toBe(2);
    expect(marked(r, 1)).toBe('[ab]');
  });

  it('ignores sticky and other flags written into the pattern text', () => {
    // Flags come only from the options; "(?y)" is not JS syntax and fails to compile.
    expect(testRegex('(?y)a', [sample('a')], false).error).not.toBe('');
    expect(testRegex('a', [sample('ba')], false).total).toBe(1); // not anchored as sticky would be
  });

  it('reports compile errors with the engine message', () => {
    const r = testRegex('(', [sample('abc')], false);
    expect(r.total).toBe(0);
    expect(r.rows).toEqual([]);
    expect(r.error).toMatch(/regular expression|group/i);
  });

  it('advances by one UTF-16 unit on empty matches inside surrogate pairs', () => {
    // No `u` flag: an emoji is two code units and yields three empty positions.
    expect(testRegex('(?:)', [sample('😀')], false).total).toBe(3);
  });

  it('keeps the line text as text (no markup is interpreted)', () => {
    const r = testRegex('img', [sample('<img src=x onerror=alert(1)>')], false);
    expect(r.rows[0].parts.map((p) => p.text).join('')).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('segmentLine', () => {
  it.each([
    ['no ranges', 'abc', [], [{ text: 'abc', hit: false }]],
    ['ranges past the end are clamped', 'abc', [[1, 9]], [{ text: 'a', hit: false }, { text: 'bc', hit: true }]],
    ['empty line', '', [[0, 0]], []],
    ['whole line', 'ab', [[0, 2]], [{ text: 'ab', hit: true }]],
  ] as [string, string, [number, number][], unknown][])('%s', (_name, line, ranges, parts) => {
    expect(segmentLine(line, ranges)).toEqual(parts);
  });
});

// A worker stand-in: answers through answerRequest when told to, or never.
class FakeWorker implements WorkerLike {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: WorkerAnswer }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  received: WorkerRequest[] = [];
  terminated = false;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(message: WorkerRequest) {
    this.received.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  answer(i = this.received.length - 1) {
    this.onmessage?.({ data: answerRequest(this.received[i]) });
  }
}

describe('RegexTestRunner', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    FakeWorker.made = [];
  });
  afterEach(() => vi.useRealTimers());

  const samples = [sample('alpha'), sample('beta')];

  function runner() {
    const results: ReturnType<typeof testRegex>[] = [];
    const r = new RegexTestRunner(() => new FakeWorker(), (x) => results.push(x));
    return { r, results };
  }

  it('debounces keystrokes and maps rows back to the held samples', () => {
    const { r, results } = runner();
    r.request({ pattern: 'a', samples, caseSensitive: false });
    r.request({ pattern: 'al', samples, caseSensitive: false });
    vi.advanceTimersByTime(99);
    expect(FakeWorker.made).toHaveLength(0);
    vi.advanceTimersByTime(1);
    const worker = FakeWorker.made[0];
    expect(worker.received.map((m) => m.pattern)).toEqual(['al']);
    worker.answer();
    expect(results).toHaveLength(1);
    expect(results[0].total).toBe(1);
    expect(results[0].rows[0].match).toBe(samples[0]);
  });

  it('ends a worker that runs past its budget and reports the pattern as too slow', () => {
    const { r, results } = runner();
    r.request({ pattern: '(a+)+$', samples, caseSensitive: false });
    vi.advanceTimersByTime(100 + 999);
    expect(results).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(FakeWorker.made[0].terminated).toBe(true);
    expect(results).toEqual([{ total: 0, rows: [], error: TOO_SLOW }]);
    // The next pattern gets a fresh worker.
    r.request({ pattern: 'beta', samples, caseSensitive: false });
    vi.advanceTimersByTime(100);
    expect(FakeWorker.made).toHaveLength(2);
    FakeWorker.made[1].answer();
    expect(results[1].total).toBe(1);
  });

  it('drops the answer of a request a newer one replaced', () => {
    const { r, results } = runner();
    r.request({ pattern: 'alpha', samples, caseSensitive: false });
    vi.advanceTimersByTime(100);
    const first = FakeWorker.made[0];
    r.request({ pattern: 'beta', samples, caseSensitive: false });
    vi.advanceTimersByTime(100);
    expect(first.terminated).toBe(true);
    first.answer(0);
    expect(results).toEqual([]);
    FakeWorker.made[1].answer();
    expect(results.map((x) => x.rows[0].match.line_text)).toEqual(['beta']);
  });

  it('answers an empty pattern at once, and nothing after dispose', () => {
    const { r, results } = runner();
    r.request({ pattern: ' ', samples, caseSensitive: false });
    expect(results).toEqual([{ total: 0, rows: [], error: '' }]);
    r.request({ pattern: 'a', samples, caseSensitive: false });
    r.dispose();
    vi.advanceTimersByTime(5000);
    expect(results).toHaveLength(1);
  });

  it('tests on the page thread when no worker can be made', () => {
    const results: ReturnType<typeof testRegex>[] = [];
    const r = new RegexTestRunner(() => {
      throw new Error('no workers here');
    }, (x) => results.push(x));
    r.request({ pattern: 'b', samples, caseSensitive: false });
    vi.advanceTimersByTime(100);
    expect(results[0].total).toBe(1);
  });
});
