// The keyboard focus in the real window (WebKitGTK under Xvfb, real keys and pointer
// through xdotool), where the engine differs from Chromium: Shift+Tab (X's
// ISO_Left_Tab, whose key WebKitGTK leaves unidentified) going backwards round every
// modal dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { click, keys, openDesktop, screenshot, startWindow, type } from './window_probe.mjs';

const root = mkdtempSync(join(tmpdir(), 'tp-window-focus-'));
let desktop;

// What the probes below share: finding buttons, the topmost dialog, naming the focus.
const shared = `
  const button = (text, within = document) => [...within.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const fire = (event, payload = null) => window.__tpBridge.dispatch(JSON.stringify({ event, payload }));
  const topDialog = () => [...document.querySelectorAll('[aria-modal="true"]')].at(-1) ?? null;
  // The focused element as a user would name it.
  const named = (el) => {
    if (!el || el === document.body) return 'the page body';
    if (el === topDialog()) return 'the dialog';
    return (el.getAttribute('aria-label') || el.textContent.trim() || el.getAttribute('placeholder') || el.type || el.tagName).slice(0, 40);
  };
  const focused = () => named(document.activeElement);
  // Real keys, once the page has seen each of them (Shift left out).
  let keysUp = 0;
  addEventListener('keyup', (e) => e.key !== 'Shift' && keysUp++, true);
  const pressKeys = async (...names) => {
    const seen = keysUp + names.length;
    await talk({ keys: names });
    await until(() => keysUp >= seen, 'the page to see ' + names.join(' '));
  };
`;

/**
 * Runs a window with `probe` (after `shared`) and serves what it asks, in order: real
 * clicks at `press`, real keys `keys`, typed text `type`, screenshots `shot`, the window
 * resized to `width`. Answers what the probe returned.
 */
async function drive({ probe, ...options }) {
  const win = await startWindow({ root, stub: desktop.stub, probe: `${shared}\n${probe}`, ...options });
  try {
    for (;;) {
      const said = await Promise.race([win.hear(), win.result().then(() => null)]);
      if (said === null) return await win.result();
      const { shot, press, keys: names, type: text, width, view } = said.message;
      if (width) spawnSync('xdotool', ['windowsize', '--sync', win.id, String(width), '800']);
      if (shot) screenshot(shot);
      if (press) click(win.id, view, press);
      if (text) type(win.id, text);
      if (names) keys(win.id, names);
      said.reply();
    }
  } finally {
    await win.close();
  }
}

before(async () => (desktop = await openDesktop(root)));

after(async () => {
  await desktop?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 5 });
});

test('Shift+Tab goes backwards round each modal dialog and past its first control to its last', async () => {
  const seen = await drive({
    probe: `
      // Below 1100 px the filters are a drawer over the page.
      await talk({ width: 1000 });
      await until(() => innerWidth === 1000, 'the window at 1000 px');
      const dialogs = [
        ['Save preset', async () => {
          button('Presets ▾').click();
          (await until(() => button('Save Preset'), 'Save Preset')).dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        }, 'Cancel'],
        ['Search filters', () => button('Filters').click(), 'Close'],
        ['About', () => fire('open-about-trawlpelican'), 'Close'],
        ['File-opening settings', () => fire('open-file-opening-settings'), 'Done'],
        ['Regex cheat sheet', () => fire('open-regex-cheat-sheet'), 'Close'],
        ['Consent, reopened', () => fire('open-improve-trawlpelican'), 'Close'],
        ['Plugin manager', () => fire('open-install-plugin'), '×'],
      ];
      // Where the focus is after each key.
      const trail = [];
      addEventListener('keyup', (e) => e.key !== 'Shift' && trail.push(focused()), true);
      const seen = {};
      for (const [name, open, closing] of dialogs) {
        await open();
        const dialog = await until(topDialog, name);
        await until(() => dialog.contains(document.activeElement), 'the focus in ' + name);
        // Its controls in order, and where Shift+Tab should go from the focus: round once and one more.
        const stops = [...dialog.querySelectorAll('a[href], button, input, select, textarea, summary, [tabindex]')]
          .filter((el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0);
        let at = stops.indexOf(document.activeElement);
        if (at === -1) at = stops.length;
        const expected = [];
        for (let i = 0; i <= stops.length; i++) expected.push(named(stops[(at = (at - 1 + stops.length) % stops.length)]));
        trail.length = 0;
        await pressKeys(...expected.map(() => 'shift+Tab'));
        seen[name] = { trail: [...trail], expected };
        button(closing, dialog).click();
        await until(() => !dialog.isConnected, name + ' to close');
      }
      return JSON.stringify(seen);
    `,
  });
  const names = ['Save preset', 'Search filters', 'About', 'File-opening settings', 'Regex cheat sheet', 'Consent, reopened', 'Plugin manager'];
  assert.deepEqual(
    Object.fromEntries(names.map((name) => [name, seen[name]?.trail])),
    Object.fromEntries(names.map((name) => [name, seen[name]?.expected])),
  );
});
