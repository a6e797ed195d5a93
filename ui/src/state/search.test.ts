// The search run against a scripted core with fake timers: refusals, a search final
// at once, paging, the row cap, publishing, cancelling, rejections and the restart.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testBridge, type SearchHit } from '../lib/bridge';
import { defaultOptions } from '../lib/search/options';
import type { SearchForm } from '../lib/search/request';
import { SearchRun, type RunHooks } from './search.svelte';

const hits = (n: number, from = 0): SearchHit[] =>
  Array.from({ length: n }, (_, i) => ({ path: `/f${Math.floor((from + i) / 100)}`, line_number: from + i, line_text: 'x', submatches: [] }));

/** A core holding `total` hits that reports `states` one status answer after another. */
function core(total: number, states: string[], overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  let status = 0;
  let id = 0;
  return testBridge((cmd, args) => {
    if (overrides[cmd]) return overrides[cmd](args);
    switch (cmd) {
      case 'start_search':
        return ++id;
      case 'get_search_status': {
        const state = states[Math.min(status++, states.length - 1)];
        return { search_id: args.searchId, state, total_matches: total, error_message: null };
      }
      case 'get_results': {
        const offset = args.offset as number;
        const limit = args.limit as number;
        return hits(Math.max(0, Math.min(limit, total - offset)), offset);
      }
      default:
        return null;
    }
  });
}

function makeRun(bridge: ReturnType<typeof core>['bridge'], form: Partial<SearchForm> = {}) {
  const messages: string[] = [];
  const recorded: SearchForm[] = [];
  const hooks: RunHooks = {
    form: () => ({
      query: ' needle ',
      pathQuery: '',
      path: '/srv',
      includePatterns: [],
      excludePatterns: [],
      options: defaultOptions(),
      ...form,
    }),
    setMessage: (text) => messages.push(text),
    clearSelection: () => {},
    recordRecent: (f) => recorded.push(f),
    previewLoading: () => false,
  };
  return { run: new SearchRun(bridge, hooks), messages, recorded };
}

// Lets every answer, every timer due now and every task the run queued between
// pages take its turn.
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise<void>((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  }
}

const count = (sent: { cmd: string }[], cmd: string) => sent.filter((s) => s.cmd === cmd).length;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SearchRun', () => {
  it.each([
    ['   ', '/srv', 'Enter search text before starting.'],
    ['x', '  ', 'Choose a folder or file path before starting.'],
    // blank as the core judges it, which would search no folder
    ['x', '\u0085\u2028', 'Choose a folder or file path before starting.'],
  ])('refuses text %j in %j', async (query, path, message) => {
    const { bridge, sent } = core(0, ['Completed']);
    const { run, messages } = makeRun(bridge, { query, path });
    await run.startSearch();
    expect(run.state).toBe('failed');
    expect(messages).toEqual([message]);
    expect(sent).toEqual([]);
  });

  it('finishes a search final at its first status without polling, sending the trimmed text', async () => {
    const { bridge, sent } = core(3, ['Completed']);
    const { run, recorded } = makeRun(bridge);
    await run.startSearch();
    expect(run.state).toBe('completed');
    expect(run.rows).toHaveLength(3);
    expect(run.publishedCount).toBe(3);
    expect(count(sent, 'get_search_status')).toBe(1);
    expect(sent[0]).toMatchObject({ cmd: 'start_search', args: { request: { query: 'needle' } } });
    expect(recorded).toHaveLength(1);
    expect(console.info).toHaveBeenCalledWith('[trawlpelican] search 1 Completed: backend_total=3, displayed=3');
  });

  it('pages 1000 at a time, asks again after a full page, and holds at most 100,000 rows', async () => {
    const { bridge, sent } = core(120_000, ['Completed']);
    const { run } = makeRun(bridge);
    await run.startSearch();
    expect(run.rows).toHaveLength(100_000);
    expect(run.backendTotal).toBe(120_000);
    expect(count(sent, 'get_results')).toBe(100);

    const small = core(1999, ['Completed']);
    const second = makeRun(small.bridge);
    await second.run.startSearch();
    // 1000, then 999 ends the pass; finishing pages once more from 1999
    expect(small.sent.filter((s) => s.cmd === 'get_results').map((s) => s.args.offset)).toEqual([0, 1000, 1999]);
  });

  it('asks up to four pages the core holds ahead while full ones are taken in, and takes them in offset order', async () => {
    const waiting: { offset: number; answer: () => void }[] = [];
    const heldWhenAsked: number[] = [];
    let current: SearchRun | null = null;
    const { bridge, sent } = core(2500, ['Completed'], {
      get_results: (a) =>
        new Promise((resolve) => {
          const offset = a.offset as number;
          heldWhenAsked.push(current!.rows.length);
          waiting.push({ offset, answer: () => resolve(hits(Math.max(0, Math.min(1000, 2500 - offset)), offset)) });
        }),
    });
    const { run } = makeRun(bridge);
    current = run;
    const started = run.startSearch();
    await settle();
    expect(waiting.map((w) => w.offset)).toEqual([0]);
    waiting.shift()!.answer();
    await settle();
    // after a full page the next ones the core holds are asked for at once, before
    // it is taken in
    expect(waiting.map((w) => w.offset)).toEqual([1000, 2000]);
    expect(heldWhenAsked).toEqual([0, 0, 0]);
    expect(run.rows).toHaveLength(1000);
    // answers that come back out of order are still taken in offset order
    for (const w of waiting.splice(0).reverse()) w.answer();
    await settle();
    // the short page at 2000 ended the pass; finishing pages once more from 2500
    expect(waiting.map((w) => w.offset)).toEqual([2500]);
    waiting.pop()!.answer();
    await started;
    expect(run.rows.map((h) => h.line_number)).toEqual(Array.from({ length: 2500 }, (_, i) => i));
    expect(sent.filter((s) => s.cmd === 'get_results').map((s) => s.args.offset)).toEqual([0, 1000, 2000, 2500]);
  });

  it('shows a finished search as finished only once its last rows are in', async () => {
    const waiting: (() => void)[] = [];
    const { bridge } = core(3, ['Completed'], {
      get_results: (a) => new Promise((resolve) => waiting.push(() => resolve(hits(a.offset === 0 ? 3 : 0, 0)))),
    });
    const { run } = makeRun(bridge);
    const started = run.startSearch();
    await settle();
    expect(run.state).toBe('starting');
    while (waiting.length > 0) {
      waiting.shift()!();
      await settle();
    }
    await started;
    expect(run.rows).toHaveLength(3);
    expect(run.state).toBe('completed');
  });

  it('polls every 150 ms while running and publishes at most every 500 ms', async () => {
    let total = 0;
    let state = 'Running';
    const { bridge, sent } = core(0, [], {
      get_search_status: (a) => ({ search_id: a.searchId, state, total_matches: total, error_message: null }),
      get_results: (a) => hits(Math.max(0, Math.min(1000, total - (a.offset as number))), a.offset as number),
    });
    const { run } = makeRun(bridge);
    await run.startSearch();
    expect(run.state).toBe('running');
    total = 10;
    await vi.advanceTimersByTimeAsync(150);
    expect(run.rows).toHaveLength(10);
    expect(run.publishedCount).toBe(0);
    total = 20;
    await vi.advanceTimersByTimeAsync(300);
    expect(run.publishedCount).toBe(0);
    await vi.advanceTimersByTimeAsync(50);
    expect(run.publishedCount).toBe(20);
    const polls = count(sent, 'get_search_status');
    await vi.advanceTimersByTimeAsync(450);
    expect(count(sent, 'get_search_status') - polls).toBe(3);
    state = 'Completed';
    await vi.advanceTimersByTimeAsync(150);
    expect(run.state).toBe('completed');
    const after = sent.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.length).toBe(after);
    expect(run.elapsedMs).toBeGreaterThan(0);
  });

  it('never postpones a scheduled publication; a delay of 0 publishes at once', async () => {
    const { bridge } = core(0, ['Running'], {
      get_search_status: (a) => ({ search_id: a.searchId, state: 'Running', total_matches: 0, error_message: null }),
      get_results: (a) => ((a.offset as number) === 0 ? hits(5) : []),
    });
    const { run } = makeRun(bridge);
    await run.startSearch();
    expect(run.publishedCount).toBe(0);
    await vi.advanceTimersByTimeAsync(400);
    run.publishRows(750);
    await vi.advanceTimersByTimeAsync(100);
    expect(run.publishedCount).toBe(5);
    run.rows.push(...hits(1, 5));
    run.publishRows(0); // nothing unpublished through this door: rows only count when appended
    expect(run.publishedCount).toBe(5);
    run.dispose();
  });

  it('Stop while starting does nothing; Stop twice sends two cancels; a finished search stays finished', async () => {
    let cancelled = 0;
    let answerStart: (id: number) => void = () => {};
    const { bridge, sent } = core(0, [], {
      start_search: () => new Promise<number>((r) => (answerStart = r)),
      // the core finished before the cancel arrived: its state stays final
      get_search_status: (a) => ({
        search_id: a.searchId,
        state: cancelled >= 2 ? 'Completed' : 'Running',
        total_matches: 0,
        error_message: null,
      }),
      cancel_search: () => void cancelled++,
      get_results: () => [],
    });
    const { run } = makeRun(bridge);
    const started = run.startSearch();
    await vi.advanceTimersByTimeAsync(0);
    await run.cancelSearch();
    expect(count(sent, 'cancel_search')).toBe(0);
    expect(run.active).toBe(true);
    answerStart(7);
    await started;
    await run.cancelSearch();
    await run.cancelSearch();
    expect(count(sent, 'cancel_search')).toBe(2);
    expect(run.state).toBe('cancelling');
    await vi.advanceTimersByTimeAsync(150);
    expect(run.state).toBe('completed');
    expect(run.activeId).toBeNull();
  });

  it('a rejected start fails with its message and leaves no restart behind', async () => {
    let starts = 0;
    const { bridge } = core(0, ['Completed'], {
      start_search: () => {
        starts++;
        if (starts === 1) throw 'invalid type: null, expected u64';
        return starts;
      },
    });
    const { run, messages } = makeRun(bridge);
    await run.startSearch();
    expect(run.state).toBe('failed');
    expect(messages.at(-1)).toBe('invalid type: null, expected u64');
    expect(run.restartPending).toBe(false);
  });

  it('a launch during a running search cancels it and starts anew once it has ended', async () => {
    let cancelled = false;
    const { bridge, sent } = core(0, [], {
      get_search_status: (a) => ({
        search_id: a.searchId,
        state: a.searchId === 1 ? (cancelled ? 'Cancelled' : 'Running') : 'Completed',
        total_matches: 0,
        error_message: null,
      }),
      cancel_search: () => void (cancelled = true),
      get_results: () => [],
    });
    const { run } = makeRun(bridge);
    await run.startSearch();
    run.restartAfterCancel();
    expect(run.state).toBe('cancelling');
    await vi.advanceTimersByTimeAsync(150);
    await vi.advanceTimersByTimeAsync(0);
    expect(count(sent, 'start_search')).toBe(2);
    expect(run.state).toBe('completed');
    expect(run.restartPending).toBe(false);
    // the search left behind is released
    expect(sent.find((s) => s.cmd === 'clear_search')?.args).toEqual({ searchId: 1 });
  });

  it('a rejected poll fails the run, stops polling and keeps the id', async () => {
    let polls = 0;
    const { bridge, sent } = core(0, [], {
      get_search_status: (a) => {
        if (++polls === 2) throw 'search session was not found';
        return { search_id: a.searchId, state: 'Running', total_matches: 0, error_message: null };
      },
      get_results: () => [],
    });
    const { run, messages } = makeRun(bridge);
    await run.startSearch();
    await vi.advanceTimersByTimeAsync(0);
    expect(run.state).toBe('failed');
    expect(messages.at(-1)).toBe('search session was not found');
    const before = count(sent, 'get_search_status');
    await vi.advanceTimersByTimeAsync(1000);
    expect(count(sent, 'get_search_status')).toBe(before);
    expect(run.activeId).toBe(1);
  });

  it('a preference that cannot be stored never blocks the search', async () => {
    const { bridge } = core(1, ['Completed']);
    const { run } = makeRun(bridge);
    (run as unknown as { hooks: RunHooks }).hooks.recordRecent = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    await run.startSearch();
    expect(run.state).toBe('completed');
  });
});
