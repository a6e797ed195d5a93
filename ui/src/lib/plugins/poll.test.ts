import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PluginIndexSummary } from '../bridge';
import { summaryOf } from './fixtures';
import { pollDelay, SummaryPoller } from './poll';

const summary = summaryOf;

describe('pollDelay', () => {
  it.each([
    ['nothing known', null, 1000],
    ['working with a plugin process running', summary({ plugin_state: 'working' }, [{ processing_count: 1 }]), 500],
    ['working, nothing running', summary({ plugin_state: 'working' }, [{ processing_count: 0 }]), 1000],
    ['idle with work queued', summary({}, [{ queued_count: 0 }, { queued_count: 3 }]), 1000],
    ['a search runs', summary({ search_active: true }), 1000],
    ['running counts without the working state', summary({}, [{ processing_count: 2 }]), 5000],
    ['idle', summary(), 5000],
  ])('%s', (_, status, delay) => {
    expect(pollDelay(status)).toBe(delay);
  });
});

/** A poller over a fetch the test answers by hand. */
function rig(start: { allowed?: boolean; status?: PluginIndexSummary | null } = {}) {
  const state = { allowed: start.allowed ?? true, status: start.status ?? null, error: '' };
  const pending: { resolve: (s: PluginIndexSummary) => void; reject: (e: unknown) => void }[] = [];
  const fetch = vi.fn(
    () => new Promise<PluginIndexSummary>((resolve, reject) => pending.push({ resolve, reject })),
  );
  const poller = new SummaryPoller({
    fetch,
    allowed: () => state.allowed,
    status: () => state.status,
    store: (s) => {
      state.status = s;
      state.error = '';
    },
    fail: (text) => (state.error = text),
  });
  /** answers the oldest open fetch and lets its continuation run */
  const answer = async (value: PluginIndexSummary | Error) => {
    const next = pending.shift()!;
    if (value instanceof Error) next.reject(value);
    else next.resolve(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { state, fetch, poller, answer, pending };
}

describe('SummaryPoller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('fetches at once when nothing is known, then keeps one timer at the delay of each answer', async () => {
    const { fetch, poller, answer } = rig();
    poller.sync();
    expect(fetch).toHaveBeenCalledTimes(1);
    poller.sync(); // the watcher firing again while the fetch runs
    expect(fetch).toHaveBeenCalledTimes(1);

    await answer(summary({ plugin_state: 'working' }, [{ processing_count: 1 }]));
    expect(vi.getTimerCount()).toBe(1);
    poller.sync(); // the summary changed: the timer stays the one timer
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);

    await answer(summary());
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(4999);
    expect(fetch).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it('stops while the window is inactive or the manager closed, and resumes after the last delay', async () => {
    const { state, fetch, poller, answer } = rig();
    poller.sync();
    await answer(summary({ search_active: true }));
    expect(vi.getTimerCount()).toBe(1);

    state.allowed = false;
    poller.sync();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetch).toHaveBeenCalledTimes(1);
    await poller.refresh(); // a request to show the manager while the window is inactive
    expect(fetch).toHaveBeenCalledTimes(1);

    state.allowed = true;
    poller.sync();
    expect(fetch).toHaveBeenCalledTimes(1); // a summary is known: no fetch at once
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('a forced fetch runs while polling is not allowed and arms no timer', async () => {
    const { fetch, poller, answer } = rig({ allowed: false });
    void poller.refresh(true);
    expect(fetch).toHaveBeenCalledTimes(1);
    await answer(summary());
    expect(vi.getTimerCount()).toBe(0);
  });

  it('runs a forced fetch asked for during another after it, still with one timer', async () => {
    const { fetch, poller, answer } = rig();
    poller.sync();
    void poller.refresh(true);
    void poller.refresh();
    expect(fetch).toHaveBeenCalledTimes(1);
    await answer(summary());
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);
    await answer(summary({ paused: true }));
    expect(vi.getTimerCount()).toBe(1);
  });

  it('drops a poll answer older than a command answer, and keeps the summary on failure', async () => {
    const { state, poller, answer } = rig({ status: summary() });
    void poller.refresh();
    const fromCommand = summary({ paused: true });
    state.status = fromCommand;
    poller.commandAnswered();
    await answer(summary({ paused: false }));
    expect(state.status).toBe(fromCommand);

    void poller.refresh();
    await answer(new Error('the database is busy'));
    expect(state.status).toBe(fromCommand);
    expect(state.error).toBe('the database is busy');
    expect(vi.getTimerCount()).toBe(1); // polling goes on at the delay of the kept summary
  });
});
