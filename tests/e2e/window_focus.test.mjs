// The keyboard focus in the real window (WebKitGTK under Xvfb, real keys and pointer
// through xdotool), where the engine differs from Chromium: Shift+Tab (X's
// ISO_Left_Tab, whose key WebKitGTK leaves unidentified) going backwards round every
// modal dialog; the presets' questions (Save Preset, opened by pointer or keyboard,
// with its Name field taking the focus so Enter saves; Rename; Delete asked in the
// page) giving the focus back to the Presets button; the plugin manager's confirmation giving it back to "More…"; and Tab after
// an item of "More…" was chosen by keyboard staying in the list. Screenshots of the
// presets' questions go to the test output. Also: the search field holding the keys
// at start; a dialog opened from the menu bar over another drawn over it and holding
// the keys, the first start's question staying over it (also when the page's
// stylesheet comes late), the focus given back beneath;
// the focus ring of a control Tab reached after a pointer press; the new plugin's row
// taking the focus after an install by keys through the real file chooser, and the next
// row or "Install from file…" after an uninstall by keys, with its ring also after a
// press in the manager. Escape closing a "..." menu of the results or the preview, the
// Presets menu (its open row's actions first) and the manager's "More…" (not the
// manager), giving the keys to the button that opened it, and answering the plugin
// manager's questions as Cancel (also after presses on the question or a dialog over
// it), the keys going back to "More…" with its ring, while Save Preset and the Filters
// drawer stay; every question taking Escape the same way. Where the keys go once a
// control that had them is done or gone: an item of "..." chosen by keys gives them to
// "...", the manager's drop-down item disabled while it works gets them back, the
// Status panel's Re-enable leaves them on "More…", the empty manager's "Install New
// Plugin" on the Install page's drop zone, and a dialog closed over the manager's
// question on the question's first button, each with its ring. The same outside the
// dialogs: "Re-index file?" turning into the disabled "Queued for re-index" (in the
// results, their options menu and the preview), a match button disabled by its own
// move, a results row or "← Results" giving way to the preview or the results, the
// update banner's x, the name filter's ×, the regex tester's Close, a chip's edit field.
// Screenshots of those go to the test output too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { installNotesPlugin, installPlugin, waitFor, x } from './x11.mjs';
import { click, keys, openDesktop, screenshot, startWindow, type } from './window_probe.mjs';
import { buildPluginPackage } from './plugin_package.mjs';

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
  // The overlay an element lies in, by its name.
  const overlayOf = (el) => el?.closest('[data-overlay]')?.dataset.overlay ?? null;
  const overlay = (name) => document.querySelector('[data-overlay="' + name + '"]');
  // The dialog of an overlay (the settings sheet is its own).
  const dialogOf = (name) => {
    const o = overlay(name);
    return o && (o.matches('[aria-modal="true"]') ? o : o.querySelector('[aria-modal="true"]'));
  };
  // Whether the focused control shows its ring: it counts as focused by keys, and an
  // outline or a shadow is drawn round it.
  const ringShown = () => {
    const s = getComputedStyle(document.activeElement);
    const drawn = (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
    return document.activeElement.matches(':focus-visible') && drawn;
  };
  // Real keys, once the page has seen each of them (Shift left out).
  let keysUp = 0;
  addEventListener('keyup', (e) => e.key !== 'Shift' && keysUp++, true);
  const pressKeys = async (...names) => {
    const seen = keysUp + names.length;
    await talk({ keys: names });
    await until(() => keysUp >= seen, 'the page to see ' + names.join(' '));
  };
  // Text typed with real keys (no capitals), once the page has seen every key.
  const typeKeys = async (text) => {
    const seen = keysUp + text.length;
    await talk({ type: text });
    await until(() => keysUp >= seen, 'the page to see ' + text);
  };
  // The plugin manager opened on the "Notes text" plugin: its dialog, the detail, "More…" and its drop-down.
  const openNotes = async () => {
    fire('open-manage-plugins');
    const manager = await until(() => dialogOf('plugin-manager'), 'the plugin manager', 30000);
    const detail = await until(() => manager.querySelector('[data-plugin-id="notes"]'), 'the plugin detail', 30000);
    return { manager, detail, more: () => button('More…', detail), list: () => detail.querySelector('[role="menu"]') };
  };
`;

/**
 * Runs a window with `probe` (after `shared`) and serves what it asks, in order: real
 * clicks at `press`, real keys `keys`, typed text `type`, keys for the menu bar `menu`,
 * a path typed into the file chooser `choose`, screenshots `shot`, the window resized
 * to `width`. Answers what the probe returned.
 */
async function drive({ probe, ...options }) {
  const win = await startWindow({ root, stub: desktop.stub, probe: `${shared}\n${probe}`, ...options });
  try {
    for (;;) {
      const said = await Promise.race([win.hear(), win.result().then(() => null)]);
      if (said === null) return await win.result();
      const { shot, press, keys: names, type: text, menu, choose, width, view } = said.message;
      if (width) spawnSync('xdotool', ['windowsize', '--sync', win.id, String(width), '800']);
      if (shot) screenshot(shot);
      if (press) click(win.id, view, press);
      if (text) type(win.id, text);
      if (names) keys(win.id, names);
      if (menu) keys(win.id, menu, 250);
      if (choose) await chooseFile(choose);
      said.reply();
    }
  } finally {
    await win.close();
  }
}

/**
 * Types `path` into the open file chooser's location field (Ctrl+L) and takes it with
 * Return; again when the chooser stays open (keys sent before it was ready for them).
 */
async function chooseFile(path) {
  const chooser = () => x('xdotool', ['search', '--onlyvisible', '--name', '^Choose a file$']).split('\n')[0];
  const id = await waitFor(chooser, 15000, 'the file chooser');
  for (let attempt = 1; ; attempt++) {
    spawnSync('xdotool', ['windowactivate', '--sync', id]);
    spawnSync('xdotool', ['key', '--delay', '40', 'ctrl+l', 'ctrl+a']);
    spawnSync('xdotool', ['type', '--delay', '20', path]);
    spawnSync('xdotool', ['key', 'Return']);
    try {
      return await waitFor(() => !chooser(), 5000, 'the file chooser to take the file');
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

/** A data folder of its own with the "Notes text" plugin installed. */
function notesData() {
  const dataHome = join(root, `plugins-${randomUUID()}`);
  installNotesPlugin(dataHome);
  return dataHome;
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

const preset = (id, name) => ({ id, name, query: name, pathQuery: '', path: '', includePatterns: [], excludePatterns: [], options: {} });

test('the presets questions give the focus back to Presets: Save Preset\'s Name has it so Enter saves, Delete asks in the page, the keyboard opens Save', async () => {
  const result = await drive({
    storage: { 'trawlpelican:saved-searches': JSON.stringify([preset('1:a', 'first one'), preset('2:b', 'second one')]) },
    probe: `
      const presets = button('Presets ▾');
      const menu = async () => {
        await talk({ press: centre(presets) });
        return until(() => document.querySelector('.presets .popover'), 'the Presets menu');
      };
      // A preset's action, pressed with the pointer through its "..."
      const action = async (name, preset) => {
        const popover = await menu();
        await talk({ press: centre(popover.querySelector('[aria-label="Actions for ' + preset + '"]')) });
        await talk({ press: centre(await until(() => button(name, popover), name)) });
      };
      const question = (label) => until(() => document.querySelector('[role="dialog"][aria-label="' + label + '"]'), 'the ' + label + ' question');
      // What each step saw, up to a step that could not go on.
      const result = {};
      try {
        await talk({ press: centre(button('Save Preset', await menu())) });
        const save = await question('Save preset');
        result.save = { focus: focused() };
        await talk({ shot: 'presets-save.png', type: 'saved by Enter', keys: ['Return'] });
        await until(() => !save.isConnected, 'the Save question to close');
        result.save.after = focused();

        await action('Rename', 'first one');
        const rename = await question('Rename preset');
        await talk({ shot: 'presets-rename.png', type: 'renamed', keys: ['Return'] });
        await until(() => !rename.isConnected, 'the Rename question to close');
        result.rename = { after: focused() };

        await action('Delete', 'second one');
        const remove = await question('Delete preset');
        result.delete = { text: remove.querySelector('p').textContent, focus: focused() };
        await talk({ shot: 'presets-delete.png', keys: ['Return'] });
        await until(() => !remove.isConnected, 'the Delete question to close');
        result.delete.after = focused();

        // From the keyboard: Enter on Presets, Tab to Save Preset, Enter.
        await pressKeys('Return', 'Tab', 'Return');
        const again = await question('Save preset');
        result.saveByKeys = { focus: focused() };
        button('Cancel', again).click();
        await until(() => !again.isConnected, 'the Save question to close');
        result.saveByKeys.after = focused();
      } catch (e) {
        result.stopped = String(e);
      }
      result.stored = JSON.parse(localStorage.getItem('trawlpelican:saved-searches')).map((p) => p.name);
      return JSON.stringify(result);
    `,
  });
  assert.deepEqual(result, {
    save: { focus: 'Name', after: 'Presets ▾' },
    rename: { after: 'Presets ▾' },
    delete: { text: 'Delete "second one"?', focus: 'Delete', after: 'Presets ▾' },
    saveByKeys: { focus: 'Name', after: 'Presets ▾' },
    stored: ['saved by Enter', 'renamed'],
  });
});

test('the plugin manager by keyboard: Tab after a chosen item stays in "More…", its question gives the focus back to "More…"', async () => {
  const result = await drive({
    dataHome: notesData(),
    probe: `
      fire('open-manage-plugins');
      const detail = await until(() => document.querySelector('[data-overlay="plugin-manager"] [data-plugin-id="notes"]'), 'the plugin detail', 30000);
      const list = () => detail.querySelector('[role="menu"]');
      const result = {};
      try {
        button('More…', detail).focus();
        await pressKeys('Return', 'Tab', 'Tab', 'Tab');
        result.chosen = focused();
        // Refreshing disables the item while it runs: Tab goes on from it all the same.
        await pressKeys('Return', 'Tab');
        result.afterTab = focused();
        await pressKeys('Tab', 'Return');
        const question = await until(() => document.querySelector('[role="alertdialog"]'), 'the question');
        result.question = question.querySelector('h3').textContent;
        await until(() => !list(), 'the list to close once the focus has left it');
        await pressKeys('Tab', 'Return');
        await until(() => !question.isConnected, 'the question to close');
        result.afterQuestion = focused();
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  assert.deepEqual(result, {
    chosen: 'Refresh Supported Files',
    afterTab: 'Uninstall…',
    question: 'Reset plugin cache',
    afterQuestion: 'More…',
  });
});

test('the window starts with the keys in the search field', async () => {
  const result = await drive({
    probe: `
      await typeKeys('first keys');
      return JSON.stringify({ focus: focused(), text: document.querySelector('[aria-label="Search text"]').value });
    `,
  });
  assert.deepEqual(result, { focus: 'Search text', text: 'first keys' });
});

// The menu bar by keys: F10 opens its first menu, Trawlpelican (About, Settings…); Plugins
// is the third (Browse Plugins, Manage Plugins…, Install Plugin…), Help the fourth
// (Regex Cheat Sheet first, Improve Trawlpelican last).
const MENU = {
  about: ['F10', 'Down', 'Return'],
  settings: ['F10', 'Down', 'Down', 'Return'],
  manager: ['F10', 'Right', 'Right', 'Down', 'Down', 'Return'],
  install: ['F10', 'Right', 'Right', 'Down', 'Down', 'Down', 'Return'],
  cheatSheet: ['F10', 'Right', 'Right', 'Right', 'Down', 'Return'],
  improve: ['F10', 'Right', 'Right', 'Right', 'Up', 'Return'],
};

/**
 * A probe for each case: the first dialog (opened by `first` from the menu bar, or open
 * from the start), Tab to a control in it, the second opened from the menu bar, keys
 * pressed, the top dialog closed by a real click on `close`. Answers per case which
 * overlay held the keys after each key, which was drawn where that dialog is, and where
 * the focus went once the top one closed.
 */
const overDialogProbe = (cases) => `
  const cases = ${JSON.stringify(cases)};
  const seen = {};
  for (const { name, first, second, close, shot } of cases) {
    const result = (seen[name] = {});
    try {
      if (first.menu) await talk({ menu: first.menu });
      const firstDialog = await until(() => dialogOf(first.overlay), first.overlay, 30000);
      await until(() => firstDialog.contains(document.activeElement), 'the focus in ' + first.overlay);
      await pressKeys('Tab');
      result.before = focused();
      await talk({ menu: second.menu });
      await until(() => dialogOf(second.overlay), second.overlay);
      await drawn();
      result.keys = [overlayOf(document.activeElement)];
      for (const key of ['Tab', 'shift+Tab', 'shift+Tab']) {
        await pressKeys(key);
        result.keys.push(overlayOf(document.activeElement));
      }
      const holding = document.activeElement.closest('[aria-modal="true"]');
      result.drawnThere = overlayOf(document.elementFromPoint(centre(holding).x, centre(holding).y));
      await talk({ shot });
      const top = holding.closest('[data-overlay]');
      await talk({ press: centre(button(close, holding)) });
      await until(() => !top.isConnected, 'the top dialog to close');
      await drawn();
      result.after = [overlayOf(document.activeElement), focused()];
    } catch (e) {
      result.stopped = String(e);
    }
    // What is still open closes for the next case.
    for (const dialog of [...document.querySelectorAll('[aria-modal="true"]')].reverse()) {
      const closing = ['×', 'Done', 'Close'].map((text) => button(text, dialog)).find(Boolean);
      closing?.click();
      await until(() => !dialog.isConnected, 'the dialogs to close').catch((e) => (result.left = overlayOf(dialog)));
    }
  }
  return JSON.stringify(seen);
`;

test('the dialog drawn on top holds the keys: one opened from the menu bar over another, and the first start\'s question', async () => {
  const opened = await drive({
    dataHome: notesData(),
    probe: overDialogProbe([
      {
        name: 'cheat sheet over the plugin manager',
        first: { menu: MENU.manager, overlay: 'plugin-manager' },
        second: { menu: MENU.cheatSheet, overlay: 'cheat-sheet' },
        close: 'Close',
        shot: 'cheat-sheet-over-manager.png',
      },
      {
        name: 'consent over the settings',
        first: { menu: MENU.settings, overlay: 'settings' },
        second: { menu: MENU.improve, overlay: 'consent' },
        close: 'Close',
        shot: 'consent-over-settings.png',
      },
    ]),
  });
  // Its stylesheet held back, as a loaded machine may: the question opens as the page
  // starts, and must be drawn over About all the same.
  const locked = await drive({
    storage: { 'trawlpelican:telemetry-consent-prompted': 'false' },
    env: { TRAWLPELICAN_TEST_LATE_STYLES: '1500' },
    probe: overDialogProbe([
      {
        name: 'About under the first start\'s question',
        first: { menu: null, overlay: 'consent' },
        second: { menu: MENU.about, overlay: 'about' },
        close: 'Decline',
        shot: 'about-under-first-start-question.png',
      },
    ]),
  });
  const keys = (overlay) => [overlay, overlay, overlay, overlay];
  assert.deepEqual(
    { ...opened, ...locked },
    {
      'cheat sheet over the plugin manager': {
        before: 'Close plugin manager',
        keys: keys('cheat-sheet'),
        drawnThere: 'cheat-sheet',
        after: ['plugin-manager', 'Close plugin manager'],
      },
      'consent over the settings': { before: 'Done', keys: keys('consent'), drawnThere: 'consent', after: ['settings', 'Done'] },
      'About under the first start\'s question': {
        before: 'What would be sent?',
        keys: keys('consent'),
        drawnThere: 'consent',
        after: ['about', 'the dialog'],
      },
    },
  );
});

test('a control Tab or Shift+Tab reached shows its ring after a pointer press; a pressed one does not', async () => {
  const result = await drive({
    dataHome: notesData(),
    probe: `
      const result = {};
      // Each key, the control it reached and whether its ring shows.
      const steps = async (...names) => {
        const seen = [];
        for (const name of names) {
          await pressKeys(name);
          seen.push([focused(), ringShown()]);
        }
        return seen;
      };
      try {
        // About after a press in the search field.
        await talk({ press: centre(document.querySelector('[aria-label="Search text"]')) });
        await talk({ menu: ${JSON.stringify(MENU.about)} });
        const about = await until(() => dialogOf('about'), 'About');
        await until(() => about.contains(document.activeElement), 'the focus in About');
        result.about = await steps('Tab', 'Tab');
        await talk({ shot: 'about-ring-after-click.png' });
        result.about.push(...(await steps('shift+Tab')));
        button('Close', about).click();
        await until(() => !about.isConnected, 'About to close');

        // The plugin manager after a press on one of its buttons.
        await talk({ menu: ${JSON.stringify(MENU.manager)} });
        const manager = await until(() => dialogOf('plugin-manager'), 'the plugin manager', 30000);
        const detail = await until(() => manager.querySelector('[data-plugin-id="notes"]'), 'the plugin detail', 30000);
        await talk({ press: centre(button('Installed', manager)) });
        result.manager = [[focused(), ringShown()], ...(await steps('Tab', 'shift+Tab'))];

        // Its Disable question, asked by pointer.
        await talk({ press: centre(button('More…', detail)) });
        await talk({ press: centre(await until(() => button('Disable Plugin', detail), 'Disable Plugin')) });
        const question = await until(() => document.querySelector('[role="alertdialog"]'), 'the Disable question');
        result.question = await steps('Tab', 'Tab', 'shift+Tab');
        await talk({ shot: 'disable-question-ring.png' });
        await talk({ press: centre(button('Cancel', question)) });
        await until(() => !question.isConnected, 'the question to close');
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  assert.deepEqual(result, {
    about: [
      ['https://trawlpelican.app', true],
      ['Close', true],
      ['https://trawlpelican.app', true],
    ],
    manager: [
      ['Installed', false],
      ['Install from file…', true],
      ['Installed', true],
    ],
    question: [
      ['Cancel', true],
      ['Disable', true],
      ['Cancel', true],
    ],
  });
});

test('an install by keys through the file chooser leaves the focus on the new plugin\'s row', async () => {
  const folder = join(root, `packages-${randomUUID()}`);
  const pkg = buildPluginPackage(folder, 'memo-1.0.0.tpplugin', 'memo', '1.0.0');
  const result = await drive({
    probe: `
      const result = {};
      try {
        await talk({ menu: ${JSON.stringify(MENU.install)} });
        const manager = await until(() => dialogOf('plugin-manager'), 'the plugin manager', 30000);
        const zone = await until(() => manager.querySelector('[data-testid="plugin-drop-zone"]'), 'the Install page');
        await until(() => manager.contains(document.activeElement), 'the focus in the manager');
        for (let tabs = 0; document.activeElement !== zone && tabs < 10; tabs++) await pressKeys('Tab');
        result.zone = document.activeElement === zone;
        // The chooser opens on the key's press and takes its release.
        await talk({ keys: ['Return'] });
        await talk({ choose: ${JSON.stringify(pkg)} });
        await until(() => !zone.isConnected, 'the Installed page', 30000);
        await drawn();
        result.focus = [focused(), ringShown()];
        result.inRows = !!document.activeElement.closest('[aria-label="Installed plugins"]');
        await talk({ shot: 'installed-after-keyboard-install.png' });
        // The keys go on from there.
        await pressKeys('shift+Tab');
        result.shiftTab = focused();
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  assert.deepEqual(result, { zone: true, focus: ['memo text v1.0.0', true], inRows: true, shiftTab: 'Install from file…' });
});

/** Arguments that search a folder of two files with hits, for the "..." menus of the results and the preview. */
function menusSearch() {
  const corpus = join(root, `menus-${randomUUID()}`);
  mkdirSync(corpus, { recursive: true });
  writeFileSync(join(corpus, 'first.txt'), 'a needle here\nanother needle\n');
  writeFileSync(join(corpus, 'second.txt'), 'one more needle\n');
  return ['-p', corpus, '--', 'needle'];
}

// What the probes of those menus share: where each "..." is, once the first hit shows in the preview.
const menusShared = `
  const pane = () => document.querySelector('[aria-label="Match preview"]');
  const dotsIn = (place) => place?.querySelector('button[aria-label="More actions"]') ?? null;
  const menuIn = (place) => place?.querySelector('[role="menu"]') ?? null;
  const places = {
    'file row': () => document.querySelector('[data-testid="results-scroller"] .file'),
    preview: () => pane().querySelector('header'),
  };
  const previewFirstHit = async () => {
    (await until(() => document.querySelector('button.match'), 'the results', 30000)).click();
    await until(() => pane()?.querySelector('.line.active'), 'the preview');
  };
`;

test('Escape closes a "..." menu of the results or the preview, opened by pointer or keys, and gives the keys to its button', async () => {
  const result = await drive({
    args: menusSearch(),
    probe: `${menusShared}
      // Where the focus is and whether its ring shows, and whether the menu stayed open.
      const after = (place) => ({ open: menuIn(place) !== null, focus: focused(), onDots: document.activeElement === dotsIn(place), ring: ringShown() });
      const result = {};
      try {
        await previewFirstHit();
        for (const [name, place] of Object.entries(places)) {
          const seen = (result[name] = {});
          // Opened by a real click, which leaves the focus where it was; then from its button by keys.
          for (const how of ['pointer', 'keys']) {
            if (how === 'pointer') await talk({ press: centre(dotsIn(place())) });
            else {
              dotsIn(place()).focus();
              await pressKeys('Return');
            }
            await until(() => menuIn(place()), 'the ' + name + ' menu opened by ' + how);
            await pressKeys('Escape');
            seen[how] = after(place());
            if (how === 'pointer') await talk({ shot: 'escape-' + name.replace(' ', '-') + '-menu.png' });
            if (menuIn(place())) await talk({ press: centre(document.querySelector('.statusbar')) });
            await until(() => !menuIn(place()), 'the ' + name + ' menu to close');
            // The keys go on from the button, also backwards.
            await pressKeys('shift+Tab');
            seen[how].shiftTab = focused();
          }
        }
        // 500 px: the preview alone, its actions in its menu. Escape closes the menu and
        // keeps the preview; the next Escape goes back to the results.
        [...document.querySelectorAll('button.match')].find((m) => m.textContent.includes('another')).click();
        await until(() => pane()?.querySelector('.line.active')?.textContent.includes('another'), 'the second preview');
        await talk({ width: 500 });
        await until(() => innerWidth === 500 && dotsIn(pane()), 'the narrow preview');
        await talk({ press: centre(dotsIn(pane())) });
        await until(() => menuIn(pane()), 'the narrow preview menu');
        await pressKeys('Escape');
        result.narrow = { preview: pane() !== null, ...after(pane()) };
        await pressKeys('Escape');
        result.narrow.results = await until(() => !pane(), 'the results again', 5000).then(() => true, () => false);
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  const closed = { open: false, focus: 'More actions', onDots: true, ring: true };
  // Shift+Tab reaches the row's Open, or the preview's (its Reveal is hidden at 360 px).
  const back = { ...closed, shiftTab: 'Open' };
  assert.deepEqual(result, {
    'file row': { pointer: back, keys: back },
    preview: { pointer: back, keys: back },
    narrow: { preview: true, ...closed, results: true },
  });
});

test('an item of a "..." menu of the results or the preview chosen by keys gives the keys to the menu\'s button', async () => {
  const result = await drive({
    args: menusSearch(),
    probe: `${menusShared}
      const result = {};
      try {
        await previewFirstHit();
        for (const [name, place] of Object.entries(places)) {
          // Enter on "...", Tab to "Copy path", Enter: the item copies and closes the menu.
          dotsIn(place()).focus();
          await pressKeys('Return');
          await until(() => menuIn(place()), 'the ' + name + ' menu');
          for (let tabs = 0; focused() !== 'Copy path' && tabs < 10; tabs++) await pressKeys('Tab');
          await pressKeys('Return');
          await until(() => !menuIn(place()), 'the ' + name + ' menu to close');
          await drawn();
          const seen = (result[name] = { focus: focused(), onDots: document.activeElement === dotsIn(place()), ring: ringShown() });
          await pressKeys('shift+Tab');
          seen.shiftTab = focused();
        }
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  const back = { focus: 'More actions', onDots: true, ring: true, shiftTab: 'Open' };
  assert.deepEqual(result, { 'file row': back, preview: back });
});

test('Escape answers the plugin manager\'s questions as Cancel would; Save Preset and the Filters drawer stay open', async () => {
  const result = await drive({
    dataHome: notesData(),
    probe: `
      const result = {};
      const question = () => document.querySelector('[role="alertdialog"]');
      try {
        fire('open-manage-plugins');
        const manager = await until(() => dialogOf('plugin-manager'), 'the plugin manager', 30000);
        const detail = await until(() => manager.querySelector('[data-plugin-id="notes"]'), 'the plugin detail', 30000);
        const versionRow = () => detail.querySelector('[data-version="1.2.0"]');
        const more = () => button('More…', detail);
        const askByPointer = async () => {
          await talk({ press: centre(more()) });
          await talk({ press: centre(await until(() => button('Disable Plugin', detail), 'Disable Plugin')) });
        };
        // Each question asked by a real click and by keys.
        const questions = {
          disable: {
            pointer: askByPointer,
            // The last press on the question itself (its text).
            'pointer, then a press on the question': async () => {
              await askByPointer();
              await talk({ press: centre((await until(question, 'the question')).querySelector('p')) });
            },
            // "Improve Trawlpelican" opened over the question from the menu bar, closed by a real click.
            'pointer, then a dialog over it': async () => {
              await askByPointer();
              await until(question, 'the question');
              await talk({ menu: ${JSON.stringify(MENU.improve)} });
              const consent = await until(() => dialogOf('consent'), 'Improve Trawlpelican');
              await talk({ press: centre(button('Close', consent)) });
              await until(() => !consent.isConnected && question().contains(document.activeElement), 'the keys back in the question');
            },
            keys: async () => {
              more().focus();
              await pressKeys('Return', 'Tab', 'Return');
            },
          },
          uninstall: {
            pointer: () => talk({ press: centre(button('Uninstall', versionRow())) }),
            keys: async () => {
              button('Uninstall', versionRow()).focus();
              await pressKeys('Return');
            },
          },
        };
        for (const [name, ways] of Object.entries(questions)) {
          const seen = (result[name] = {});
          for (const [how, ask] of Object.entries(ways)) {
            await ask();
            const asked = await until(question, 'the ' + name + ' question by ' + how);
            const title = asked.querySelector('h3').textContent;
            // The question took the keys from the drop-down it was chosen from, which
            // closes 120 ms later unless they come back to it: answered by then, the
            // drop-down would rightly stay open under "More…". Answered once it closed.
            await until(() => !detail.querySelector('[role="menu"]'), 'the drop-down to close behind the question');
            await pressKeys('Escape');
            await drawn();
            seen[how] = {
              title,
              open: asked.isConnected,
              focus: focused(),
              ring: ringShown(),
              managerOpen: manager.isConnected,
              enabled: !button('Re-enable', detail),
              installed: versionRow() !== null,
            };
            if (asked.isConnected) button('Cancel', asked).click();
            await until(() => !asked.isConnected, 'the question to close');
            await until(() => !detail.querySelector('[role="menu"]'), 'the drop-down to close');
          }
          await pressKeys('shift+Tab');
          seen.shiftTab = focused();
        }
        button('×', manager).click();
        await until(() => !manager.isConnected, 'the manager to close');

        // Save Preset keeps its question open, and the Filters drawer stays.
        button('Presets ▾').click();
        (await until(() => button('Save Preset'), 'Save Preset')).dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        const save = await until(() => document.querySelector('[role="dialog"][aria-label="Save preset"]'), 'Save preset');
        await until(() => save.contains(document.activeElement), 'the focus in Save preset');
        await pressKeys('Escape');
        await drawn();
        result.savePreset = { open: save.isConnected, focus: focused() };
        button('Cancel', save).click();
        await until(() => !save.isConnected, 'Save preset to close');
        button('Filters').click();
        const drawer = await until(() => document.querySelector('[role="dialog"][aria-label="Search filters"]'), 'the Filters drawer');
        await until(() => drawer.contains(document.activeElement), 'the focus in the drawer');
        await pressKeys('Escape');
        await drawn();
        result.filters = { open: drawer.isConnected, focusInside: drawer.contains(document.activeElement) };
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  const kept = { managerOpen: true, enabled: true, installed: true, open: false };
  const disable = { ...kept, title: 'Disable plugin', focus: 'More…', ring: true };
  const uninstall = { ...kept, title: 'Uninstall plugin version', focus: 'Uninstall', ring: true };
  assert.deepEqual(result, {
    disable: {
      pointer: disable,
      'pointer, then a press on the question': disable,
      'pointer, then a dialog over it': disable,
      keys: disable,
      shiftTab: 'Notes text v1.2.0',
    },
    uninstall: { pointer: uninstall, keys: uninstall, shiftTab: 'Open plugin folder' },
    savePreset: { open: true, focus: 'Name' },
    filters: { open: true, focusInside: true },
  });
});

test('Escape is taken one way by every question: one already handled leaves it open, the one that answers it comes out handled', async () => {
  const result = await drive({
    dataHome: notesData(),
    storage: { 'trawlpelican:saved-searches': JSON.stringify([preset('1:a', 'first one'), preset('2:b', 'second one')]) },
    probe: `
      // Whether the last Escape came out handled, once the page's own listeners had it.
      let handled = null;
      addEventListener('keydown', (e) => e.key === 'Escape' && (handled = e.defaultPrevented));
      const presetAction = async (name) => {
        button('Presets ▾').click();
        const popover = await until(() => document.querySelector('.presets .popover'), 'the Presets menu');
        popover.querySelector('[aria-label="Actions for first one"]').click();
        (await until(() => button(name, popover), name)).click();
      };
      // Each question, asked by clicks: real ones in the manager, whose items take the focus as they are pressed.
      const questions = {
        'Disable plugin': async () => {
          fire('open-manage-plugins');
          const detail = await until(() => document.querySelector('[data-overlay="plugin-manager"] [data-plugin-id="notes"]'), 'the plugin detail', 30000);
          await talk({ press: centre(button('More…', detail)) });
          await talk({ press: centre(await until(() => button('Disable Plugin', detail), 'Disable Plugin')) });
          return until(() => document.querySelector('[role="alertdialog"]'), 'the Disable question');
        },
        'Rename preset': async () => {
          await presetAction('Rename');
          return until(() => document.querySelector('[role="dialog"][aria-label="Rename preset"]'), 'the Rename question');
        },
        'Delete preset': async () => {
          await presetAction('Delete');
          return until(() => document.querySelector('[role="dialog"][aria-label="Delete preset"]'), 'the Delete question');
        },
      };
      const result = {};
      try {
        for (const [name, ask] of Object.entries(questions)) {
          const question = await ask();
          await until(() => question.contains(document.activeElement), 'the keys in ' + name);
          // Something inside the question handles the next Escape first.
          question.addEventListener('keydown', (e) => e.preventDefault(), { capture: true, once: true });
          await pressKeys('Escape');
          await drawn();
          const seen = (result[name] = { keptForHandled: question.isConnected });
          if (question.isConnected) await pressKeys('Escape');
          seen.answered = await until(() => !question.isConnected, name + ' to close', 5000).then(() => true, () => false);
          seen.handled = handled;
          seen.focus = focused();
          const manager = dialogOf('plugin-manager');
          if (manager) {
            seen.enabled = !button('Re-enable', manager);
            button('×', manager).click();
            await until(() => !manager.isConnected, 'the manager to close');
          }
        }
        result.stored = JSON.parse(localStorage.getItem('trawlpelican:saved-searches')).map((p) => p.name);
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  const answered = (focus) => ({ keptForHandled: true, answered: true, handled: true, focus });
  assert.deepEqual(result, {
    'Disable plugin': { ...answered('More…'), enabled: true },
    'Rename preset': answered('Presets ▾'),
    'Delete preset': answered('Presets ▾'),
    stored: ['first one', 'second one'],
  });
});

// The plugins beside "Notes text" in each case, and whether the first row is chosen by a
// real click before the keys do the rest: a press in the manager made WebKitGTK draw no
// ring for a plain focus().
const UNINSTALL_CASES = {
  'two plugins': { others: [{ id: 'memo', name: 'Memo text', version: '2.0.0' }], pressFirstRow: false },
  'three plugins, the first row chosen by a real click': {
    others: [
      { id: 'draft', name: 'Draft text', version: '0.3.0' },
      { id: 'memo', name: 'Memo text', version: '2.0.0' },
    ],
    pressFirstRow: true,
  },
};

test('an uninstall by keys leaves the keys on the next plugin\'s row, or on "Install from file…" when none is left, with its ring', async () => {
  const seen = {};
  for (const [name, { others, pressFirstRow }] of Object.entries(UNINSTALL_CASES)) {
    const dataHome = notesData();
    for (const { id, name: pluginName, version } of others) {
      installPlugin(dataHome, { id, name: pluginName, version, handles: ['.' + id], tool: 'exit 0' });
    }
    seen[name] = await drive({
      dataHome,
      probe: `
        const result = {};
        try {
          await talk({ menu: ${JSON.stringify(MENU.manager)} });
          const manager = await until(() => dialogOf('plugin-manager'), 'the plugin manager', 30000);
          const rows = () => [...manager.querySelectorAll('[aria-label="Installed plugins"] button')].map((b) => b.textContent.trim());
          const count = ${others.length + 1};
          await until(() => rows().length === count, 'every plugin', 30000);
          await until(() => manager.contains(document.activeElement), 'the focus in the manager');
          result.rows = rows();
          if (${pressFirstRow}) await talk({ press: centre(manager.querySelector('[aria-label="Installed plugins"] button')) });
          result.steps = [];
          // The first row's plugin is the one shown: Tab to its version's Uninstall, Enter, Tab
          // to the question's Uninstall, Enter. Then again for each plugin left.
          for (let step = 0; step < count; step++) {
            const detail = await until(() => manager.querySelector('[data-plugin-id]'), 'the plugin detail');
            const uninstall = detail.querySelector('[data-version] .tp-button:last-child');
            for (let tabs = 0; document.activeElement !== uninstall && tabs < 40; tabs++) await pressKeys('Tab');
            await pressKeys('Return');
            const question = await until(() => document.querySelector('[role="alertdialog"]'), 'the question');
            for (let tabs = 0; focused() !== 'Uninstall' && tabs < 5; tabs++) await pressKeys('Tab');
            await pressKeys('Return');
            const left = count - 1 - step;
            await until(() => rows().length === left && !question.isConnected, 'the plugin to leave the list', 30000);
            await drawn();
            const seen = { focus: focused(), ring: ringShown() };
            await talk({ shot: 'after-keyboard-uninstall-' + ${JSON.stringify(pressFirstRow ? 'pressed' : 'keys')} + '-' + step + '.png' });
            await pressKeys('shift+Tab');
            seen.shiftTab = focused();
            await pressKeys('Tab');
            result.steps.push(seen);
          }
        } catch (e) {
          result.stopped = String(e);
        }
        return JSON.stringify(result);
      `,
    });
  }
  const row = (focus) => ({ focus, ring: true, shiftTab: 'Install from file…' });
  const none = { focus: 'Install from file…', ring: true, shiftTab: 'Installed' };
  assert.deepEqual(seen, {
    'two plugins': { rows: ['Memo text v2.0.0', 'Notes text v1.2.0'], steps: [row('Notes text v1.2.0'), none] },
    'three plugins, the first row chosen by a real click': {
      rows: ['Draft text v0.3.0', 'Memo text v2.0.0', 'Notes text v1.2.0'],
      steps: [row('Memo text v2.0.0'), row('Notes text v1.2.0'), none],
    },
  });
});

test('Escape closes the Presets menu, the open row\'s actions in it first, and gives the keys to the button that opened each', async () => {
  const result = await drive({
    storage: { 'trawlpelican:saved-searches': JSON.stringify([preset('1:a', 'first one'), preset('2:b', 'second one')]) },
    probe: `
      const presets = button('Presets ▾');
      const popover = () => document.querySelector('.presets .popover');
      const dots = () => popover()?.querySelector('[aria-label="Actions for first one"]') ?? null;
      const actions = () => popover()?.querySelector('[role="menu"]') ?? null;
      // What is still open, where the focus is with its ring, and where Shift+Tab goes on from there.
      const escape = async () => {
        await pressKeys('Escape');
        await drawn();
        const seen = { menu: popover() !== null, actions: actions() !== null, focus: focused(), ring: ringShown() };
        await pressKeys('shift+Tab');
        seen.shiftTab = focused();
        return seen;
      };
      const ways = {
        // Real clicks on Presets ▾ and on the row's "...".
        pointer: async () => {
          await talk({ press: centre(presets) });
          await talk({ press: centre(await until(dots, 'the first row')) });
        },
        // Enter on Presets ▾, Tab to the row's "...", Enter, Tab into its actions.
        keys: async () => {
          presets.focus();
          await pressKeys('Return', 'Tab', 'Tab', 'Tab', 'Return');
          await until(actions, 'the row\\'s actions');
          await pressKeys('Tab');
        },
      };
      const result = {};
      try {
        for (const [how, open] of Object.entries(ways)) {
          await open();
          await until(actions, 'the row\\'s actions opened by ' + how);
          result[how] = { inner: await escape() };
          if (how === 'pointer') await talk({ shot: 'escape-presets-menu.png' });
          result[how].outer = await escape();
          if (popover()) await talk({ press: centre(document.querySelector('.statusbar')) });
          await until(() => !popover(), 'the Presets menu to close');
        }
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  const steps = {
    inner: { menu: true, actions: false, focus: 'Actions for first one', ring: true, shiftTab: 'first one' },
    outer: { menu: false, actions: false, focus: 'Presets ▾', ring: true, shiftTab: 'Search' },
  };
  assert.deepEqual(result, { pointer: steps, keys: steps });
});

test('Escape closes the plugin manager\'s "More…" drop-down only and gives the keys to "More…"', async () => {
  const result = await drive({
    dataHome: notesData(),
    probe: `
      const result = {};
      try {
        const { manager, detail, more, list } = await openNotes();
        const ways = {
          pointer: () => talk({ press: centre(more()) }),
          // Enter on More…, Tab to its first item.
          keys: async () => {
            more().focus();
            await pressKeys('Return', 'Tab');
          },
        };
        for (const [how, open] of Object.entries(ways)) {
          await open();
          await until(list, 'the drop-down opened by ' + how);
          await pressKeys('Escape');
          await drawn();
          const seen = (result[how] = { open: list() !== null, managerOpen: manager.isConnected, focus: focused(), ring: ringShown() });
          if (how === 'pointer') await talk({ shot: 'escape-manager-more.png' });
          if (list()) await talk({ press: centre(manager.querySelector('h2')) });
          await until(() => !list(), 'the drop-down to close');
          await pressKeys('shift+Tab');
          seen.shiftTab = focused();
        }
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  const closed = { open: false, managerOpen: true, focus: 'More…', ring: true, shiftTab: 'Notes text v1.2.0' };
  assert.deepEqual(result, { pointer: closed, keys: closed });
});

test('the plugin manager gives the keys to a control once the one that had them is done or gone, or a dialog over its question closes', async () => {
  const result = await drive({
    dataHome: notesData(),
    probe: `
      const result = {};
      try {
        const { manager, detail, more, list } = await openNotes();
        const item = (text) => list() && button(text, list());
        const question = () => document.querySelector('[role="alertdialog"]');
        // A menu item marks itself where the keys are, in place of a ring.
        const marked = () => document.activeElement.matches(':focus-visible');
        // The buttons enabled again after their work, by their text then.
        const enabledAgain = [];
        new MutationObserver((changes) => {
          for (const { target } of changes) if (!target.disabled) enabledAgain.push(target.textContent.trim());
        }).observe(manager, { subtree: true, attributes: true, attributeFilter: ['disabled'] });
        // Disabled through its question, the drop-down closed after.
        const disable = async () => {
          if (!list()) more().click();
          (await until(() => item('Disable Plugin'), 'Disable Plugin')).click();
          button('Disable', await until(question, 'the Disable question')).click();
          await until(() => button('Re-enable', detail), 'the plugin disabled', 30000);
          manager.querySelector('h2').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
          await until(() => !list(), 'the drop-down to close');
        };
        const enabled = () => !button('Re-enable', detail) && item('Disable Plugin') && !item('Disable Plugin').disabled;
        // Where the keys are once the work is done, and where Tab goes on from there.
        const settled = async (shown) => {
          await drawn();
          const seen = { open: list() !== null, focus: focused(), ring: shown() };
          await pressKeys('Tab');
          seen.tab = focused();
          return seen;
        };

        // The drop-down's Enable Plugin, by keys (Enter on More…, Tab to it, Enter), then Refresh Supported Files.
        await disable();
        more().focus();
        await pressKeys('Return', 'Tab', 'Return');
        await until(enabled, 'the plugin enabled from the drop-down by keys', 30000);
        result['Enable Plugin by keys'] = await settled(marked);
        await pressKeys('Tab');
        const refreshes = enabledAgain.filter((text) => text === 'Refresh Supported Files').length;
        await pressKeys('Return');
        await until(() => enabledAgain.filter((text) => text === 'Refresh Supported Files').length > refreshes, 'the refresh to end', 30000);
        result['Refresh Supported Files by keys'] = await settled(marked);
        await pressKeys('Escape');
        await until(() => !list(), 'the drop-down to close');

        // The same by clicks.
        await disable();
        await talk({ press: centre(more()) });
        await talk({ press: centre(await until(() => item('Enable Plugin'), 'Enable Plugin')) });
        await until(enabled, 'the plugin enabled from the drop-down by clicks', 30000);
        result['Enable Plugin by clicks'] = await settled(marked);
        await pressKeys('Escape');
        await until(() => !list(), 'the drop-down to close');

        // The Status panel's Re-enable, which goes away once the plugin is enabled.
        const reenable = {
          keys: async () => {
            button('Re-enable', detail).focus();
            await pressKeys('Return');
          },
          click: () => talk({ press: centre(button('Re-enable', detail)) }),
        };
        for (const [how, press] of Object.entries(reenable)) {
          await disable();
          await press();
          // The button reads "Enabling…" while the change runs, then goes.
          await until(() => !button('Re-enable', detail) && !button('Enabling…', detail), 'the plugin enabled by Re-enable by ' + how, 30000);
          result['Re-enable by ' + how] = await settled(ringShown);
        }

        // "Improve Trawlpelican" opened over the Disable question from the menu bar, closed by a real click.
        await talk({ press: centre(more()) });
        await talk({ press: centre(await until(() => item('Disable Plugin'), 'Disable Plugin')) });
        const asked = await until(question, 'the Disable question');
        await until(() => asked.contains(document.activeElement), 'the keys in the question');
        await talk({ menu: ${JSON.stringify(MENU.improve)} });
        const consent = await until(() => dialogOf('consent'), 'Improve Trawlpelican');
        await talk({ press: centre(button('Close', consent)) });
        await until(() => !consent.isConnected, 'Improve Trawlpelican to close');
        await drawn();
        result['the Disable question, a dialog over it closed'] = { focus: focused(), ring: ringShown() };
        await pressKeys('Escape');
        await until(() => !asked.isConnected, 'the question to close');
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  // No plugin installed: "Install New Plugin" goes away as the Install page shows.
  const empty = await drive({
    probe: `
      try {
        fire('open-manage-plugins');
        const manager = await until(() => dialogOf('plugin-manager'), 'the plugin manager', 30000);
        button('Install New Plugin', await until(() => manager.querySelector('.empty'), 'the empty manager', 30000)).focus();
        await pressKeys('Return');
        await until(() => manager.querySelector('[data-testid="plugin-drop-zone"]'), 'the Install page');
        await drawn();
        return JSON.stringify({ focus: focused(), ring: ringShown() });
      } catch (e) {
        return JSON.stringify({ stopped: String(e) });
      }
    `,
  });
  const item = (focus, tab) => ({ open: true, focus, ring: true, tab });
  const more = { open: false, focus: 'More…', ring: true, tab: 'Open plugin folder' };
  assert.deepEqual(
    { ...result, 'Install New Plugin': empty },
    {
      'Enable Plugin by keys': item('Disable Plugin', 'Open Plugin Folder'),
      'Refresh Supported Files by keys': item('Refresh Supported Files', 'Uninstall…'),
      'Enable Plugin by clicks': item('Disable Plugin', 'Open Plugin Folder'),
      'Re-enable by keys': more,
      'Re-enable by click': more,
      'the Disable question, a dialog over it closed': { focus: 'Cancel', ring: true },
      'Install New Plugin': { focus: 'Drop `.tpplugin` here or Browse…', ring: true },
    },
  );
});

/**
 * Arguments that search a folder holding a document whose text an older version of
 * "Notes text" extracted (its hits are outdated, so "Re-index file?" shows), with two
 * hits, and a plain file with one; and the data folder with the plugin and that text.
 */
function outdatedSearch() {
  const dataHome = notesData();
  const corpus = join(root, `outdated-${randomUUID()}`);
  mkdirSync(corpus, { recursive: true });
  const source = join(corpus, 'report.pdf');
  writeFileSync(source, '%PDF-1.4 stand-in\n');
  utimesSync(source, 1700000000, 1700000000);
  const mirror = join(dataHome, 'Trawlpelican', 'index', corpus);
  mkdirSync(mirror, { recursive: true });
  const text = join(mirror, 'report.pdf.tp.txt');
  writeFileSync(text, 'a needle here\nanother needle\n');
  const meta = {
    schema: 'tp.meta.v1',
    source: { path: source, size: 18, mtime: '2023-11-14T22:13:20Z' },
    generator: { plugin_id: 'notes', plugin_version: '1.0.0' },
    text: { path: text, encoding: 'utf-8' },
    ranges: [],
  };
  writeFileSync(join(mirror, 'report.pdf.tp.meta'), JSON.stringify(meta));
  writeFileSync(join(corpus, 'plain.txt'), 'one more needle\n');
  return { dataHome, args: ['-p', corpus, '--', 'needle'] };
}

// What the probes of controls that go away share: the focused control by a name that
// tells it, whether its ring is drawn, and where the keys are once they have settled.
const goneShared = `
  // The Sort select by its label.
  const label = (el) => (el?.matches('select') ? el.closest('label').firstChild.textContent.trim() : named(el));
  // A text field draws its focus whenever it has it (a chip list's entry round its
  // box); a button or select its ring when focused as by keys.
  const ring = () => {
    const el = document.activeElement;
    if (el.matches('.box > input')) return getComputedStyle(el.parentElement).boxShadow !== 'none';
    return el.matches('input') ? el.matches(':focus-visible') : ringShown();
  };
  // The keys put on a control, once it takes them (a menu just opened may not yet).
  const keysOn = (el) => until(() => (el.focus(), document.activeElement === el), 'the keys on ' + label(el));
  // Where the keys are once they have left the page's body, or after a while there, drawn.
  const settled = async () => {
    await until(() => document.activeElement !== document.body, 'the keys on a control', 5000).catch(() => {});
    await drawn();
    return { focus: label(document.activeElement), ring: ring() };
  };
`;

test('a control of the page that goes away or is disabled with the keys gives them to the one a user expects, with its ring', async () => {
  const { dataHome, args } = outdatedSearch();
  const searched = await drive({
    dataHome,
    args,
    probe: `${menusShared}${goneShared}
      const result = {};
      const title = () => document.querySelector('[aria-label="Search results"] header');
      const row = (text) => [...document.querySelectorAll('button.match')].find((m) => m.textContent.includes(text));
      const optionsMenu = () => document.querySelector('[role="menu"][aria-label="Result options"]');
      // The mark of a re-index request lasts 3 s: the offer comes back after it.
      const offered = (place) => until(() => button('Re-index file?', place()), 'the re-index offer', 15000);
      try {
        (await until(() => row('a needle here'), 'the results', 30000)).click();
        await keysOn(await offered(title));
        await pressKeys('Return');
        await until(() => button('Queued for re-index', title()), 'the request queued');
        result['Re-index file? in the results'] = await settled();
        await talk({ shot: 'keys-after-reindex.png' });

        // 860 px: the results panel is narrow enough for its options menu.
        await talk({ width: 860 });
        await until(() => innerWidth === 860 && document.querySelector('[aria-label="Result options"]'), 'the options menu');
        await offered(title);
        // Opened with the keys elsewhere, which then go straight to the item: from the
        // menu's own button they would leave it and close it 120 ms later, racing the key.
        document.querySelector('[aria-label="Result options"]').click();
        await keysOn(await until(() => optionsMenu() && button('Re-index file?', optionsMenu()), 'the options menu open'));
        await pressKeys('Return');
        await until(() => !optionsMenu(), 'the options menu to close', 5000).catch(() => {});
        result['Re-index file? in the results options'] = { open: optionsMenu() !== null, ...(await settled()) };
        if (optionsMenu()) await pressKeys('Escape');
        await talk({ width: 1200 });
        await until(() => innerWidth === 1200, 'the window at 1200 px');

        // The report's last match, then Match › into the plain file and its one match.
        row('another needle').click();
        const next = await until(() => pane()?.querySelector('[title="Next match (Enter / F4)"]:enabled'), 'the report in the preview');
        await keysOn(next);
        await pressKeys('Return');
        await until(() => next.disabled, 'the plain file in the preview');
        result['Match › into a file of one match'] = await settled();

        // The focus layout: the results alone, a row chosen by keys gives way to the preview.
        await pressKeys('ctrl+1');
        await keysOn(await until(() => !pane() && row('a needle here'), 'the results alone'));
        await pressKeys('space');
        await until(() => pane(), 'the preview in place of the results');
        result['a row chosen in the focus layout'] = await settled();
        await keysOn(await offered(pane));
        await pressKeys('Return');
        await until(() => button('Queued for re-index', pane()), 'the request queued from the preview');
        result['Re-index file? in the preview'] = await settled();
        await keysOn(button('← Results', pane()));
        await pressKeys('Return');
        await until(() => !pane(), 'the results again');
        result['← Results'] = await settled();
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  });
  desktop.stub.release = 'newer';
  const unsearched = await drive({
    probe: `${goneShared}
      const result = {};
      const chips = () => document.querySelector('.chips-editor');
      try {
        // The update banner, from the check at the start.
        const dismiss = await until(() => document.querySelector('[aria-label="Dismiss update v0.5.0"]'), 'the update banner', 30000);
        await keysOn(dismiss);
        await pressKeys('Return');
        await until(() => !dismiss.isConnected, 'the banner to go');
        result["the update banner's x"] = await settled();

        // The name filter opened by keys, then its ×.
        await keysOn(button('+ Name'));
        await pressKeys('Return');
        await until(() => focused() === 'File or folder name', 'the name field');
        await typeKeys('abc');
        await pressKeys('Tab', 'Return');
        await until(() => button('+ Name'), 'the name filter to close');
        result["the name filter's ×"] = await settled();

        // The regex tester opened from its button by keys, closed by its own Close.
        await talk({ press: centre(button('Regex', document.querySelector('[aria-label="Search modes"]'))) });
        await keysOn(await until(() => document.querySelector('.searchbar button[title^="Open regex tester"]'), 'the tester button'));
        await pressKeys('Return');
        const tester = await until(() => document.querySelector('[aria-label="Regex Tester"]'), 'the tester');
        await keysOn(button('Close', tester));
        await pressKeys('Return');
        await until(() => !tester.isConnected, 'the tester to close');
        result["the regex tester's Close"] = { ...(await settled()), inSearchBar: !!document.activeElement.closest('.searchbar') };

        // The full layout's filters: two chips added by keys, the second edited and
        // committed by Enter, then emptied and committed.
        await pressKeys('ctrl+3');
        await keysOn(await until(() => chips()?.querySelector('.box > input'), 'the filters column'));
        await typeKeys('one');
        await pressKeys('Return');
        await typeKeys('two');
        await pressKeys('Return');
        const edit = async (text) => {
          const chip = await until(() => [...chips().querySelectorAll('.chip .text')].find((c) => c.textContent === text), 'the chip ' + text);
          chip.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
          await until(() => document.activeElement.matches('.edit'), 'the edit field');
        };
        await edit('two');
        await typeKeys('three');
        await pressKeys('Return');
        await until(() => !chips().querySelector('.edit'), 'the chip committed');
        result['a chip edited, Enter'] = await settled();
        await edit('three');
        await pressKeys('BackSpace', 'Return');
        await until(() => !chips().querySelector('.edit'), 'the chip emptied');
        result['a chip emptied, Enter'] = { ...(await settled()), chips: [...chips().querySelectorAll('.chip .text')].map((c) => c.textContent) };
      } catch (e) {
        result.stopped = String(e);
      }
      return JSON.stringify(result);
    `,
  }).finally(() => (desktop.stub.release = 'same'));
  const keys = (focus) => ({ focus, ring: true });
  assert.deepEqual(
    { ...searched, ...unsearched },
    {
      'Re-index file? in the results': keys('Sort'),
      'Re-index file? in the results options': { open: false, ...keys('Result options') },
      'Match › into a file of one match': keys('More actions'),
      'a row chosen in the focus layout': keys('← Results'),
      'Re-index file? in the preview': keys('← Results'),
      '← Results': keys('1 a needle here'),
      'the update banner\'s x': keys('Search text'),
      'the name filter\'s ×': keys('+ Name'),
      'the regex tester\'s Close': { ...keys('Regex'), inSearchBar: true },
      'a chip edited, Enter': keys('three'),
      'a chip emptied, Enter': { ...keys('Add pattern...'), chips: ['one'] },
    },
  );
});
