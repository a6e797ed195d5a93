// The page's plugin summary poll with fake timers and a stand-in window: nothing at
// start, a fetch when the manager opens, none while the window is hidden or
// unfocused, the summary of a failed enable fetched before the failure shows, and a
// re-index answer not replaced by an older poll's.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testBridge, type PluginIndexSummary } from '../lib/bridge';
import { summaryOf } from '../lib/plugins/fixtures';
import { SearchPage } from './page.svelte';

const idle = summaryOf();

/** A window whose visibility and focus the test sets, firing the events the page follows. */
function standInWindow() {
  const doc = Object.assign(new EventTarget(), { visibilityState: 'visible', focused: true, hasFocus: () => doc.focused });
  const win = Object.assign(new EventTarget(), {
    document: doc,
    matchMedia: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
  });
  return {
    win: win as unknown as Window,
    hide: (hidden: boolean) => {
      doc.visibilityState = hidden ? 'hidden' : 'visible';
      doc.dispatchEvent(new Event('visibilitychange'));
    },
    focus: (focused: boolean) => {
      doc.focused = focused;
      win.dispatchEvent(new Event(focused ? 'focus' : 'blur'));
    },
  };
}

async function startedPage(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const { bridge, sent } = testBridge((cmd, args) => (cmd === 'get_plugin_index_summary' ? idle : answer(cmd, args)));
  const page = new SearchPage(bridge);
  const w = standInWindow();
  await page.start(w.win);
  const fetches = () => sent.filter((s) => s.cmd === 'get_plugin_index_summary').length;
  const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
  return { page, sent, fetches, settle, ...w };
}

describe('plugin summary poll', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('fetches nothing at start, then polls only while the manager is open and the window active', async () => {
    const { page, fetches, settle, hide, focus } = await startedPage();
    await settle(20_000);
    expect(fetches()).toBe(0);

    page.dialogs.openPluginManager(null, 'installed');
    await settle();
    expect(fetches()).toBe(1);
    await settle(5000);
    expect(fetches()).toBe(2);

    focus(false);
    await settle(30_000);
    expect(fetches()).toBe(2);
    focus(true);
    await settle(4999);
    expect(fetches()).toBe(2); // the next fetch comes after the last summary's delay
    await settle(1);
    expect(fetches()).toBe(3);

    hide(true);
    await settle(30_000);
    expect(fetches()).toBe(3);
    hide(false);
    page.dialogs.closePluginManager();
    await settle(30_000);
    expect(fetches()).toBe(3);
    page.stop();
  });

  it('a failed enable fetches the summary before it rejects', async () => {
    const { page, sent, settle } = await startedPage((cmd) => {
      if (cmd === 'set_plugin_enabled') throw 'pdf text cannot run: missing model';
      return null;
    });
    await expect(page.plugins.setPluginEnabled('pdf', true)).rejects.toBe('pdf text cannot run: missing model');
    expect(sent.map((s) => s.cmd).slice(-2)).toEqual(['set_plugin_enabled', 'get_plugin_index_summary']);
    expect(page.pluginStatus).toEqual(idle);
    await settle(20_000); // a forced fetch while the manager is closed arms no timer
    expect(sent.filter((s) => s.cmd === 'get_plugin_index_summary')).toHaveLength(1);
    page.stop();
  });

  it('a re-index answer is kept over the answer of a poll begun before it', async () => {
    let answerPoll!: (summary: PluginIndexSummary) => void;
    const queued = summaryOf({ plugin_state: 'working' }, [{ plugin_id: 'pdf', queued_count: 1 }]);
    const { bridge } = testBridge((cmd) => {
      if (cmd === 'get_plugin_index_summary') return new Promise((resolve) => (answerPoll = resolve));
      return cmd === 'queue_plugin_scan' ? queued : null;
    });
    const page = new SearchPage(bridge);
    await page.start(standInWindow().win);
    page.dialogs.openPluginManager(null, 'installed');
    await vi.advanceTimersByTimeAsync(0);
    await page.results.requestReindex({ path: '/docs/a.pdf', line_number: 1, line_text: 'x', submatches: [] });
    answerPoll(idle);
    await vi.advanceTimersByTimeAsync(0);
    expect(page.pluginStatus).toEqual(queued);
    page.stop();
  });
});
