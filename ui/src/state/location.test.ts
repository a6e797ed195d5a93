// The location field's suggestions with fake timers and a scripted folder listing:
// keys within the pause list nothing, one listing follows the pause for the text of
// that moment, what was listed for other text is put away at the next key, an
// answer for text that has changed since it was asked is dropped, and Escape calls
// off the listing still to come.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testBridge } from '../lib/bridge';
import { LocationSuggestions, SUGGEST_PAUSE_MS } from './location.svelte';

const TREE: Record<string, string[]> = {
  '/srv/': ['alpha/', 'beta/'],
  '/srv/alpha': ['inner/'],
  '/srv/beta': ['deep/'],
};

/** A listing of TREE; a path in `held` answers only when the test lets it go. */
function listing(held: string[] = []) {
  const waiting = new Map<string, () => void>();
  const { bridge, sent } = testBridge(async (cmd, args) => {
    const path = args.path as string;
    if (held.includes(path)) await new Promise<void>((resolve) => waiting.set(path, resolve));
    if (cmd === 'list_directory' && path in TREE) return TREE[path];
    throw 'No such file or directory';
  });
  const listed = () => sent.map((s) => s.args.path);
  const release = (path: string) => waiting.get(path)!();
  const s = new LocationSuggestions(bridge);
  s.focused = true;
  return { s, listed, release };
}

/** The field takes `text` key by key, `gap` ms apart, the caret at its end. */
async function type(s: LocationSuggestions, from: string, text: string, gap: number) {
  for (let i = 1; i <= text.length; i++) {
    const value = from + text.slice(0, i);
    s.schedule(value, value.length, false);
    await vi.advanceTimersByTimeAsync(gap);
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('listing after typing pauses', () => {
  it.each([
    ['keys closer than the pause: one listing, of the last text', 100, ['/srv/alpha']],
    ['keys just inside the pause: still one', SUGGEST_PAUSE_MS - 1, ['/srv/alpha']],
    [
      'keys further apart than the pause: each text listed',
      SUGGEST_PAUSE_MS + 1,
      ['/srv/a', '/srv/', '/srv/al', '/srv/', '/srv/alp', '/srv/', '/srv/alph', '/srv/', '/srv/alpha'],
    ],
  ])('%s', async (_name, gap, expected) => {
    const { s, listed } = listing();
    await type(s, '/srv/', 'alpha', gap);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    expect(listed()).toEqual(expected);
    expect(s.shown).toEqual(['inner/']);
    expect(s.open).toBe(true);
  });

  it('the same value and caret again (a key release, a click) neither lists nor puts away', async () => {
    const { s, listed } = listing();
    s.schedule('/srv/alpha', 10, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    s.schedule('/srv/alpha', 10, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    expect(listed()).toEqual(['/srv/alpha']);
    expect(s.open).toBe(true);
  });

  it('a key puts away what was listed for the text before it, so it cannot be chosen', async () => {
    const { s } = listing();
    s.schedule('/srv/beta', 9, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    expect(s.shown).toEqual(['deep/']);
    s.schedule('/srv/bet', 8, false);
    expect([s.shown, s.open]).toEqual([[], false]);
    s.move(1);
    expect(s.open).toBe(false);
  });

  it('the hint of a folder that cannot be listed goes at the next key and comes back after the pause', async () => {
    const { s } = listing();
    s.schedule('/nowhere/x', 10, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    expect(s.hint).toBe('No suggestions');
    s.schedule('/nowhere/xy', 11, false);
    expect(s.hint).toBe('');
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    expect(s.hint).toBe('No suggestions');
  });
});

describe('answers for text that has changed since', () => {
  it.each([
    // typing goes on before the next pause ends, so no newer listing has gone out yet
    ['a key while the listing is out', ['/srv/beta'], '/srv/bet', 8, []],
    ['the caret moved', ['/srv/beta'], '/srv/beta', 3, []],
  ])('%s: dropped', async (_name, held, value, caret, shown) => {
    const { s, listed, release } = listing(held);
    s.schedule('/srv/beta', 9, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    expect(listed()).toEqual(['/srv/beta']);
    s.schedule(value, caret, false);
    release('/srv/beta');
    await vi.advanceTimersByTimeAsync(0);
    expect([s.shown, s.open]).toEqual([shown, false]);
  });

  it('a slow answer overtaken by a newer listing never replaces it', async () => {
    const { s, release } = listing(['/srv/beta']);
    s.schedule('/srv/beta', 9, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    s.schedule('/srv/alpha', 10, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    expect(s.shown).toEqual(['inner/']);
    release('/srv/beta');
    await vi.advanceTimersByTimeAsync(0);
    expect(s.shown).toEqual(['inner/']);
  });

  it('the hidden option changed: the answer without hidden folders is dropped', async () => {
    const { s, listed, release } = listing(['/srv/alpha']);
    s.schedule('/srv/alpha', 10, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    s.schedule('/srv/alpha', 10, true);
    release('/srv/alpha');
    await vi.advanceTimersByTimeAsync(0);
    expect(s.shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    release('/srv/alpha');
    await vi.advanceTimersByTimeAsync(0);
    expect(listed()).toEqual(['/srv/alpha', '/srv/alpha']);
    expect(s.shown).toEqual(['inner/']);
  });
});

describe('Escape', () => {
  it.each([
    // (keys about 150 ms apart in the window: Escape comes before the pause is over)
    ['before the pause is over: nothing more is listed', [], 100, ['/srv/']],
    ['while the listing is out: its answer is dropped', ['/srv/'], SUGGEST_PAUSE_MS + 1, ['/srv/', '/srv/a', '/srv/']],
  ])('%s, and the list stays shut', async (_name, held, wait, expected) => {
    const { s, listed, release } = listing(held);
    s.schedule('/srv/', 5, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    if (held.length > 0) release('/srv/');
    await vi.advanceTimersByTimeAsync(0);
    expect(s.shown).toEqual(['alpha/', 'beta/']);
    s.schedule('/srv/a', 6, false);
    await vi.advanceTimersByTimeAsync(wait);
    s.dismiss();
    if (held.length > 0) release('/srv/');
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS * 4);
    expect(listed()).toEqual(expected);
    expect([s.shown, s.open]).toEqual([[], false]);
  });

  it('a list already shown closes and keeps its suggestions for the arrow keys', async () => {
    const { s } = listing();
    s.schedule('/srv/', 5, false);
    await vi.advanceTimersByTimeAsync(SUGGEST_PAUSE_MS);
    s.dismiss();
    expect([s.shown, s.open]).toEqual([['alpha/', 'beta/'], false]);
    s.move(1);
    expect([s.active, s.open]).toEqual([1, true]);
  });
});
