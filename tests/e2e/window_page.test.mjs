// The page in the real window (WebKitGTK under Xvfb) where the engine decides: the
// Presets menu used with the real pointer, nothing cut off at the right edge at the
// widths around the narrow layout's edge, with a long page message shown, the
// preview's line and hit kept in view as wrap turns on and off, its "..." menu inside
// a 500 px window and a long filter chip cut, with screenshots of each, "Path A-Z"
// ignoring case in the C.UTF-8 locale, a folder typed quickly into the location with a
// large search's rows held, a 340 px preview with a hit at column 60 and its line
// numbers kept in view, the "..." tooltip gone while its menu is open, a 360 px preview
// keeping every line's number at any sideways offset, no tooltip left by a removed
// filter chip, a plugin's long message wrapped in its issue card at 480 px and its long
// failure code kept inside its pill, Escape right after typing in the location keeping
// the suggestions shut, folder names a single-line field cannot hold left out of its
// suggestions, and a folder whose name ends in blanks chosen from them and searched.
//
// The test talks to the script it runs in the page through the loopback service stub
// (window_probe.mjs), so it can press the real mouse on what the page reports, or
// resize the window, and the page can look again. Screenshots go to the test output folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PREVIEW_PLACEMENT_CHECK } from './harness.mjs';
import { click, hover, openDesktop, screenshot, startWindow as startProbedWindow } from './window_probe.mjs';
import { installPlugin, waitFor, x } from './x11.mjs';

const root = mkdtempSync(join(tmpdir(), 'tp-window-page-'));
let desktop;

const startWindow = (options) => startProbedWindow({ root, stub: desktop.stub, ...options });

before(async () => (desktop = await openDesktop(root)));

after(async () => {
  await desktop?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 5 });
});

test('nothing is cut off at the right edge around the narrow layout, with a long message shown', async () => {
  const corpus = join(root, 'corpus');
  mkdirSync(corpus, { recursive: true });
  writeFileSync(join(corpus, 'notes.txt'), 'a needle here\n');
  // ripgrep refuses the size and repeats it in its message: a message of some 400 characters.
  const win = await startWindow({
    args: ['-p', corpus, '--no-start', '--', 'needle'],
    probe: `
      const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
      button('Filters').click();
      (await until(() => button('Show Advanced+'), 'the advanced options')).click();
      const size = await until(() => document.querySelector('input[placeholder="10M"]'), 'the Max size field');
      size.value = '10 MB, ' + 'or a little more, '.repeat(20);
      size.dispatchEvent(new Event('input', { bubbles: true }));
      button('Close').click();
      button('Search').click();
      const message = await until(() => document.querySelector('[data-testid="page-message"]'), 'the page message');
      let width = await talk({ length: message.textContent.length });
      while (width) {
        await until(() => innerWidth === width, 'the window at ' + width + ' px');
        width = await talk({
          width,
          overflowing: overflowing().slice(0, 3),
          cut: message.scrollWidth > message.clientWidth && message.title === message.textContent,
        });
      }
      return JSON.stringify({});
    `,
  });
  let said = await win.hear();
  assert.ok(said.message.length > 350, `a long message: ${said.message.length} characters`);
  const widths = [1200, 900, 640, ...Array.from({ length: 26 }, (_, i) => 615 - i), 500];
  const seen = {};
  for (const width of widths) {
    spawnSync('xdotool', ['windowsize', '--sync', win.id, String(width), '700']);
    said.reply(width);
    said = await win.hear();
    if (width === 900) screenshot('long-message-900.png');
    seen[width] = { overflowing: said.message.overflowing, cut: said.message.cut };
  }
  said.reply(null);
  await win.result();
  await win.close();
  const fits = Object.fromEntries(widths.map((w) => [w, { overflowing: [], cut: true }]));
  assert.deepEqual(seen, fits);
});

// A preset named as the default-name rule names a long search text: 45 characters and "...".
const LONG_NAME = `${'find every needle in the haystack and then some'.slice(0, 45)}...`;
const preset = (id, name) => ({ id, name, query: name, pathQuery: '', path: '', includePatterns: [], excludePatterns: [], options: {} });

test('the Presets menu under the real pointer: a long name is cut, "..." opens the actions, Rename asks in the page', async () => {
  const presets = [preset('1:a', LONG_NAME), preset('2:b', 'short one'), preset('3:c', 'another')];
  const win = await startWindow({
    storage: { 'trawlpelican:saved-searches': JSON.stringify(presets) },
    probe: `
      const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
      await talk({ press: centre(button('Presets ▾')) });
      const popover = await until(() => document.querySelector('.presets .popover'), 'the Presets menu');
      const dots = [...popover.querySelectorAll('[aria-label^="Actions for "]')];
      const name = popover.querySelector('button[title="${LONG_NAME}"]');
      await talk({
        shot: 'presets-long-name.png',
        menu: box(popover),
        dots: dots.map(box),
        nameCut: name.scrollWidth > name.clientWidth,
      });
      await talk({ press: centre(dots[0]) });
      const rename = await until(() => !popover.isConnected || button('Rename'), 'the actions or the menu closing');
      if (!popover.isConnected) return JSON.stringify({ menuClosed: true });
      // Every action is drawn whole: the point at its centre hits it, not whatever clips it.
      const items = [...popover.querySelectorAll('[role="menuitem"]')];
      const hit = items.map((item) => { const c = centre(item); return document.elementFromPoint(c.x, c.y) === item; });
      await talk({ shot: 'presets-actions.png', press: centre(rename) });
      const dialog = await until(() => document.querySelector('[role="dialog"][aria-label="Rename preset"]'), 'the rename question');
      const field = dialog.querySelector('input');
      const asked = { text: dialog.querySelector("label").textContent.trim(), value: field.value, focused: document.activeElement === field };
      await talk({ type: 'renamed by hand' });
      await until(() => !dialog.isConnected, 'the question to close');
      const stored = JSON.parse(localStorage.getItem('trawlpelican:saved-searches')).map((p) => p.name);
      return JSON.stringify({ menuClosed: false, hit, asked, stored });
    `,
  });
  let measured;
  let result;
  try {
    let said = await win.hear();
    click(win.id, said.message.view, said.message.press);
    said.reply();
    said = await win.hear();
    screenshot(said.message.shot);
    measured = said.message;
    said.reply();
    said = await win.hear();
    click(win.id, said.message.view, said.message.press);
    said.reply();
    // Pressing "..." may have closed the menu: the probe then ends with what it saw.
    said = await Promise.race([win.hear(), win.result()]);
    if (said.message) {
      screenshot(said.message.shot);
      click(win.id, said.message.view, said.message.press);
      said.reply();
      said = await win.hear();
      spawnSync('xdotool', ['windowactivate', '--sync', win.id]);
      spawnSync('xdotool', ['type', '--delay', '20', said.message.type]);
      spawnSync('xdotool', ['key', 'Return']);
      said.reply();
    }
    result = await win.result();
  } finally {
    await win.close();
  }
  const { menu, dots, nameCut } = measured;
  assert.ok(menu.right - menu.left <= 320, `the menu is ${menu.right - menu.left} px wide`);
  for (const dot of dots) assert.ok(dot.left >= menu.left && dot.right <= menu.right, `a "..." at ${dot.left}-${dot.right} lies inside the menu (${menu.left}-${menu.right})`);
  assert.ok(nameCut, 'the long name is cut with an ellipsis');
  assert.equal(result.menuClosed, false, 'pressing "..." keeps the Presets menu open');
  assert.deepEqual(result.hit, [true, true], 'Rename and Delete are drawn whole');
  assert.deepEqual(result.asked, { text: 'Rename preset', value: LONG_NAME, focused: true });
  assert.deepEqual(result.stored, ['renamed by hand', 'short one', 'another']);
});

/** Starts a window with `options`, drives it (`drive`) and answers what its probe returned. */
async function driven(options, asks) {
  const win = await startWindow(options);
  try {
    await drive(win, asks);
    return await win.result();
  } finally {
    await win.close();
  }
}

/**
 * Does what the probe asks until it ends, each message one step: a screenshot (`shot`),
 * a window width (`width`, 700 px high unless `height` says otherwise), a real click
 * (`press`), the wheel turned at a point (`wheel`; a notch, or `turns` notches; up, or
 * as the pointer `button` says: 7 turns it right), the pointer moved (`hover`), text
 * typed (`type`) and a real key (`key`, right after the text when both are asked);
 * `ask` runs a step of the test's own (`asks`) and answers the probe with its outcome.
 */
async function drive(win, asks = {}) {
  for (;;) {
    const said = await Promise.race([win.hear(), win.result().then(() => null)]);
    if (!said) return;
    const m = said.message;
    if (m.shot) screenshot(m.shot);
    if (m.width) spawnSync('xdotool', ['windowsize', '--sync', win.id, String(m.width), String(m.height ?? 700)]);
    if (m.press) click(win.id, m.view, m.press);
    for (let turn = 0; m.wheel && turn < (m.turns ?? 1); turn++) click(win.id, m.view, m.wheel, m.button ?? 4);
    if (m.hover) hover(win.id, m.view, m.hover);
    if (m.type || m.key) {
      spawnSync('xdotool', ['windowactivate', '--sync', win.id]);
      // one run of xdotool: the key follows the text without a pause
      spawnSync('xdotool', [...(m.type ? ['type', '--delay', '20', '--args', '1', m.type] : []), ...(m.key ? ['key', m.key] : [])]);
    }
    said.reply(m.ask ? await asks[m.ask]() : undefined);
  }
}

// What the preview probes share: the pane, the placement check, a hit chosen in the list by its text.
const PREVIEW_PROBE = `
  const pane = () => document.querySelector('[aria-label="Match preview"]');
  const placed = ${PREVIEW_PLACEMENT_CHECK};
  const choose = async (text) => {
    const match = await until(() => [...document.querySelectorAll('button.match')].find((m) => m.textContent.includes(text)), text);
    match.click();
    await until(() => pane()?.querySelector('.line.active')?.textContent.includes(text), 'the preview of ' + text);
    await drawn();
  };
  // The preview dragged to \`px\` wide by its resizer.
  const previewWidth = async (px) => {
    const width = () => Math.round(pane().getBoundingClientRect().width);
    const resizer = document.querySelector('[aria-label="Resize results and preview panels"]');
    const workspace = document.querySelector('main.workspace').getBoundingClientRect();
    const grip = centre(resizer);
    resizer.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: grip.x, clientY: grip.y }));
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: workspace.right - px, clientY: grip.y }));
    window.dispatchEvent(new PointerEvent('pointerup', { clientX: workspace.right - px, clientY: grip.y }));
    await until(() => width() === px, 'a ' + px + ' px preview');
  };
`;

// 57 characters: wider than the filters column.
const LONG_PATTERN = 'reports/quarterly/archive/2024/finance-summary-final-*.md';

test('the preview keeps its hit in view as wrap turns on and off, its "..." menu opens inside a 500 px window, and a long chip is cut', async () => {
  const corpus = join(root, 'wide');
  mkdirSync(corpus, { recursive: true });
  const wrapped = Array.from({ length: 200 }, (_, i) => (i === 99 ? `${'x'.repeat(180)} wrapped needle` : `line ${i + 1} ${'y'.repeat(240)}`));
  writeFileSync(join(corpus, 'wrapped.txt'), wrapped.join('\n') + '\n');
  writeFileSync(join(corpus, 'far.txt'), `first\n${'x'.repeat(150_000)} far needle\nlast\n`);
  const seen = await driven({
    args: ['-p', corpus, '--', 'needle'],
    probe: `
      const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
      ${PREVIEW_PROBE}
      const more = () => pane().querySelector('button[aria-label="More actions"]');
      const wrap = async (item, on) => {
        await talk({ press: centre(more()) });
        const entry = await until(() => [...pane().querySelectorAll('[role="menuitemcheckbox"]')].find((b) => b.textContent.trim() === item), item);
        await talk({ press: centre(entry) });
        await until(() => pane().querySelector('.body').classList.contains('wrap') === on, 'wrap ' + on);
        await drawn();
      };
      const seen = {};
      await choose('wrapped needle');
      await talk({ shot: 'main-screen.png' });
      seen.first = placed();
      await wrap('Toggle wrap', true);
      seen.wrapped = placed();
      await wrap('Disable wrap', false);
      seen.unwrapped = placed();
      await choose('far needle');
      seen.far = placed();

      // 500 px: the preview alone, its actions in its "..." menu.
      await talk({ width: 500 });
      await until(() => innerWidth === 500 && more(), 'the narrow preview');
      await talk({ press: centre(more()) });
      const menu = await until(() => pane().querySelector('[role="menu"]'), 'the preview menu');
      await talk({ shot: 'preview-menu-500.png' });
      seen.menu = { ...box(menu), width: innerWidth, height: innerHeight };
      const first = menu.querySelector('[role="menuitem"]');
      seen.firstItemHit = document.elementFromPoint(centre(first).x, centre(first).y) === first;
      await talk({ press: centre(document.querySelector('.statusbar')) });
      await until(() => !pane().querySelector('[role="menu"]'), 'the menu to close');

      // 1200 px, the full layout: the filters column with a long include chip typed in.
      await talk({ width: 1200 });
      await until(() => innerWidth === 1200, 'the wide window');
      window.dispatchEvent(new KeyboardEvent('keydown', { key: '3', ctrlKey: true, bubbles: true }));
      const field = await until(() => document.querySelector('#include-patterns'), 'the filters column');
      await talk({ press: centre(field) });
      field.value = ${JSON.stringify(LONG_PATTERN)};
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await talk({ key: 'Return' });
      const chip = await until(() => document.querySelector('.filters-column .chip'), 'the chip');
      await talk({ shot: 'filters-long-chip.png' });
      const column = document.querySelector('.filters-column');
      const text = chip.querySelector('.text');
      const x = chip.querySelector('.x');
      seen.chip = {
        title: chip.title,
        cut: text.scrollWidth > text.clientWidth,
        sideways: column.scrollWidth > column.clientWidth,
        xInside: box(x).right <= box(column).left + column.clientWidth,
      };
      await talk({ press: centre(x) });
      seen.removed = await until(() => !document.querySelector('.filters-column .chip'), 'the chip to go', 3000).then(() => true, () => false);
      return JSON.stringify(seen);
    `,
  });
  const good = { centred: true, hitInView: true, numbersInView: true, sidewaysAsNeeded: true, lit: true };
  const { menu, ...rest } = seen;
  assert.ok(menu.left >= 0 && menu.top >= 0 && menu.right <= menu.width && menu.bottom <= menu.height, `the menu lies at ${JSON.stringify(menu)}`);
  assert.deepEqual(rest, {
    first: good,
    wrapped: good,
    unwrapped: good,
    far: good,
    firstItemHit: true,
    chip: { title: LONG_PATTERN, cut: true, sideways: false, xInside: true },
    removed: true,
  });
});

// Folders whose names differ in case, in the locale of a fresh Debian machine (C.UTF-8,
// its only one) and with none set: "Path A-Z" ignores case in both, chosen by real keys.
test('"Path A-Z" ignores case in the C.UTF-8 locale and with no locale set', async () => {
  const corpus = join(root, 'locales');
  const folders = ['Zeta', 'build', 'Project Notes', 'alpha'];
  for (const folder of folders) {
    mkdirSync(join(corpus, folder), { recursive: true });
    writeFileSync(join(corpus, folder, 'notes.txt'), 'a needle\n');
  }
  const none = { LANGUAGE: undefined, LC_ALL: undefined, LC_COLLATE: undefined, LC_CTYPE: undefined, LC_MESSAGES: undefined };
  const seen = {};
  for (const [name, LANG] of [['C.UTF-8', 'C.UTF-8'], ['none', undefined]]) {
    seen[name] = await driven({
      env: { ...none, LANG },
      args: ['-p', corpus, '--', 'needle'],
      probe: `
        const files = () =>
          [...document.querySelectorAll('[data-testid="results-scroller"] .row.file-row')]
            .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
            .map((row) => row.dataset.key.split('/').at(-2));
        await until(() => files().length === 4 && document.querySelector('footer.statusbar')?.dataset.state === 'completed', 'the four files');
        const sort = document.querySelector('.settings select');
        sort.focus();
        await talk({ type: 'Path A' });
        await until(() => sort.value === 'path_asc', 'Path A-Z chosen');
        await drawn();
        return JSON.stringify({ files: files(), locale: new Intl.Collator().resolvedOptions().locale });
      `,
    });
  }
  const byPath = ['alpha', 'build', 'Project Notes', 'Zeta'];
  assert.deepEqual(
    { 'C.UTF-8': seen['C.UTF-8'].files, none: seen.none.files },
    { 'C.UTF-8': byPath, none: byPath },
    `the default collators: ${seen['C.UTF-8'].locale}, ${seen.none.locale}`,
  );
});

// Keys the page is slow to take wait in the window while a click goes ahead of them,
// so they land in the field clicked next. Typed closer together than the listing's
// pause, into a folder of many like-named folders, with the rows of a large search
// held, each key has to reach the location at once: the folder is listed only once
// typing pauses, never between keys.
test('with 100,000 rows held, a folder typed quickly stays in the location when the search field is clicked next', async () => {
  const corpus = join(root, 'many-hits');
  mkdirSync(corpus, { recursive: true });
  const hundred = Array.from({ length: 100 }, (_, i) => `needle ${i}`).join('\n') + '\n';
  for (let f = 0; f < 1200; f++) writeFileSync(join(corpus, `f${String(f).padStart(4, '0')}.txt`), hundred);
  const typed = join(root, 'typed');
  for (let i = 0; i < 300; i++) mkdirSync(join(typed, `folder-${String(i).padStart(3, '0')}`), { recursive: true });
  const folder = join(typed, 'folder-123', 'deeper');
  mkdirSync(folder);
  const win = await startWindow({
    args: ['-F', '-p', corpus, '--', 'needle'],
    probe: `
      const held = () => /([^·]*) matches$/.exec(document.querySelector('[data-testid="results-counts"]')?.textContent ?? '')?.[1].replace(/[^0-9]/g, '');
      const state = () => document.querySelector('footer.statusbar')?.dataset.state;
      await until(() => held() === '100000' && state() === 'completed', 'the search to hold 100,000 rows', 120000);
      const search = document.querySelector('input[aria-label="Search text"]');
      const location = document.querySelector('#search-path-inline');
      for (const field of [search, location]) {
        field.value = '';
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      // When each key reached the location, and how long after the key before it each listing was asked.
      const keys = [];
      location.addEventListener('input', () => keys.push(performance.now()));
      const listings = [];
      const handler = window.webkit.messageHandlers.trawlpelican;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        if (keys.length > 0 && JSON.parse(message).cmd === 'list_directory') listings.push(Math.round(performance.now() - keys[keys.length - 1]));
        return post(message);
      };
      await talk({ location: centre(location), search: centre(search) });
      // The search text typed last has come in whole once it ends the field's text.
      await until(() => search.value.endsWith('needle'), 'the search text', 60000);
      return JSON.stringify({ location: location.value, search: search.value, listings });
    `,
  });
  let result;
  try {
    const said = await win.hear();
    const { view, location, search } = said.message;
    spawnSync('xdotool', ['windowactivate', '--sync', win.id]);
    click(win.id, view, location);
    // (a key every 120 ms: xdotool waits half the delay after each press and each release)
    spawnSync('xdotool', ['type', '--delay', '240', folder]);
    spawnSync('xdotool', ['key', 'Escape']);
    click(win.id, view, search);
    spawnSync('xdotool', ['type', '--delay', '240', 'needle']);
    said.reply();
    result = await win.result();
  } finally {
    await win.close();
  }
  const { listings, ...fields } = result;
  assert.deepEqual(fields, { location: folder, search: 'needle' });
  const early = listings.filter((ms) => ms < 200);
  assert.deepEqual(early, [], `listings asked ${early.join(', ')} ms after a key, while typing went on`);
});

// Whether a tooltip is drawn: GTK shows one in a window of its own type.
function tooltipShown() {
  const ids = x('xdotool', ['search', '--onlyvisible', '--name', '']).split('\n').filter(Boolean);
  return ids.some((id) => x('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).includes('_NET_WM_WINDOW_TYPE_TOOLTIP'));
}

// Whether `check` holds within `ms`.
const within = (check, ms) => waitFor(check, ms, 'the tooltip').then(() => true, () => false);
// How long a tooltip that is to come, or to go, is waited for. GTK shows one half a
// second after the pointer rests, once the web view has told it the text: beside 16
// busy loops on 8 processors that took 2.7 to 5.5 s, and over 10 s at a load of 30. The
// wait ends as soon as it is met, so it costs a quiet machine nothing.
const TOOLTIP_WAIT = 30000;

test('a 340 px preview keeps its line numbers in view and scrolls sideways only as far as a hit at column 60 needs; "..." hides its tooltip while its menu is open', async () => {
  const corpus = join(root, 'columns');
  mkdirSync(corpus, { recursive: true });
  const lines = Array.from({ length: 150 }, (_, i) => `line ${i + 1}: ${'the quick brown fox jumps over the lazy dog '.repeat(3)}`);
  lines[0] = 'needle at the start';
  // the hit starts at column 60
  lines[99] = `${'x'.repeat(59)}needle and the rest of its line`;
  writeFileSync(join(corpus, 'columns.txt'), lines.join('\n') + '\n');
  const seen = await driven({
    args: ['-p', corpus, '--', 'needle'],
    probe: `
      ${PREVIEW_PROBE}
      const body = () => pane().querySelector('.body');
      const seen = {};
      // The results beside a preview dragged to 340 px.
      await talk({ width: 1000 });
      await until(() => innerWidth === 1000, 'the window at 1000 px');
      await choose('needle at the start');
      await previewWidth(340);
      await choose('xxxxneedle');
      seen.placed = placed();
      await talk({ shot: 'preview-column-60-340.png' });

      // Lines scrolled up under the real wheel: every number still at the left edge.
      const top = body().scrollTop;
      await talk({ wheel: centre(body()) });
      await until(() => body().scrollTop < top, 'the lines to scroll up');
      await drawn();
      const edge = box(body()).left + body().clientLeft;
      const shown = [...body().querySelectorAll('.number')].filter((n) => {
        const r = n.getBoundingClientRect();
        return r.bottom > box(body()).top && r.top < box(body()).bottom;
      });
      seen.numbersAfterWheel = shown.length > 5 && shown.every((n) => Math.abs(n.getBoundingClientRect().left - edge) <= 0.5);
      await talk({ shot: 'preview-column-60-340-scrolled.png' });

      // "..." under the real pointer: its tooltip after a rest. Moved onto and pressed at
      // once, its menu opens with no tooltip over it, nor once the pointer moves on the button.
      const more = pane().querySelector('button[aria-label="More actions"]');
      seen.tooltipOnRest = await talk({ hover: centre(more), ask: 'tooltip' });
      seen.tooltipAway = await talk({ hover: centre(document.querySelector('.statusbar')), ask: 'tooltip gone' });
      await talk({ press: centre(more) });
      await until(() => pane().querySelector('[role="menu"]'), 'the preview menu');
      seen.tooltipOverMenu = [await talk({ ask: 'tooltip soon' })];
      await talk({ hover: { x: centre(more).x + 2, y: centre(more).y + 1 } });
      seen.tooltipOverMenu.push(await talk({ ask: 'tooltip soon' }));
      await talk({ shot: 'preview-menu-no-tooltip.png' });
      return JSON.stringify(seen);
    `,
  }, {
    // GTK shows a tooltip once the pointer rests (half a second); nothing else draws one here.
    tooltip: () => within(tooltipShown, TOOLTIP_WAIT),
    'tooltip soon': () => within(tooltipShown, 3000),
    'tooltip gone': () => within(() => !tooltipShown(), TOOLTIP_WAIT),
  });
  assert.deepEqual(seen, {
    placed: { centred: true, hitInView: true, numbersInView: true, sidewaysAsNeeded: true, lit: true },
    numbersAfterWheel: true,
    tooltipOnRest: true,
    tooltipAway: true,
    tooltipOverMenu: [false, false],
  });
});

// Lines around a hit far along its line, each shorter than how far the lines scroll
// sideways, or some shorter and some longer: every line drawn keeps its number at the
// body's left edge, drawn on top there, and all lines stand at one sideways offset.
test("a 360 px preview keeps every line's number at its left edge at any sideways offset, and moves all lines together", async () => {
  const corpus = join(root, 'sideways');
  mkdirSync(corpus, { recursive: true });
  const file = (name, count, line, hit) => {
    const lines = Array.from({ length: count }, (_, i) => line(i + 1));
    lines[hit.at - 1] = hit.text;
    writeFileSync(join(corpus, name), lines.join('\n') + '\n');
  };
  // the hit after 10,000 letters, amid short lines
  file('far.txt', 200, (n) => `line ${n}`, { at: 100, text: `${'a'.repeat(10_000)}quokka far` });
  // the hit at column 500, amid lines from 9 to some 760 characters (numbered alike, so
  // their texts line up in the screenshots)
  file('middle.txt', 200, (n) => `line ${String(n).padStart(3, '0')} ${'word '.repeat((n * 37) % 150)}`, { at: 100, text: `${'b'.repeat(499)}quokka middle` });
  // the hit on the last line
  file('last.txt', 120, (n) => `line ${n}`, { at: 120, text: `${'c'.repeat(3000)}quokka last` });
  // the hit at column 60, amid lines from 10 to some 140 characters, then the wheel turned right
  file('wheel.txt', 150, (n) => `line ${String(n).padStart(3, '0')}: ${'the quick brown fox jumps over the lazy dog '.repeat(n % 4)}`, { at: 100, text: `${'d'.repeat(59)}quokka wheel and the rest of its line` });
  const seen = await driven({
    args: ['-p', corpus, '--', 'quokka'],
    probe: `
      ${PREVIEW_PROBE}
      const body = () => pane().querySelector('.body');
      // The lines wholly inside the body (and clear of a scrollbar drawn over its foot):
      // the numbers not at its left edge or covered there, and how many sideways offsets
      // their texts stand at.
      const gutters = () => {
        const b = body();
        const r = b.getBoundingClientRect();
        const edge = r.left + b.clientLeft;
        const top = r.top + b.clientTop;
        const lines = [...b.querySelectorAll('.line')].filter((l) => {
          const q = l.getBoundingClientRect();
          return q.top >= top && q.bottom <= top + b.clientHeight - 16;
        });
        const lost = lines.map((l) => l.querySelector('.number')).filter((n) => {
          const c = centre(n);
          return Math.abs(n.getBoundingClientRect().left - edge) > 0.5 || !n.contains(document.elementFromPoint(c.x, c.y));
        });
        const offsets = new Set(lines.map((l) => Math.round(l.querySelector('.text').getBoundingClientRect().left)));
        return { drawn: lines.length > 10, lost: lost.map((n) => n.textContent), offsets: offsets.size, scrolled: b.scrollLeft > 0 };
      };
      await talk({ width: 1200, height: 900 });
      await until(() => innerWidth === 1200, 'the window at 1200 px');
      await choose('quokka far');
      await previewWidth(360);
      const seen = {};
      for (const name of ['far', 'middle', 'last', 'wheel']) {
        await choose('quokka ' + name);
        await talk({ shot: 'preview-sideways-' + name + '-360.png' });
        seen[name] = gutters();
      }
      // The real wheel turned right three notches over the lines, until they stop.
      const left = body().scrollLeft;
      await talk({ wheel: centre(body()), button: 7, turns: 3 });
      await until(() => body().scrollLeft > left, 'the lines to scroll right');
      for (let last = -1; body().scrollLeft !== last; await drawn()) last = body().scrollLeft;
      seen.turned = body().scrollLeft - left;
      await talk({ shot: 'preview-sideways-wheel-right-360.png' });
      seen.wheelRight = gutters();
      return JSON.stringify(seen);
    `,
  });
  const { turned, ...lines } = seen;
  assert.ok(turned > 0, `the wheel turned the lines ${turned} px right`);
  const kept = { drawn: true, lost: [], offsets: 1, scrolled: true };
  assert.deepEqual(lines, { far: kept, middle: kept, last: kept, wheel: kept, wheelRight: kept });
});

// A chip's tooltip is its text. Removed from under the pointer, nothing is left of it:
// neither when the page removes it under a resting pointer with its tooltip shown (no
// press or key hides it), nor when the pointer moved onto its "×" and pressed at once,
// which GTK may learn of before the web view takes the tooltip from the move.
test('a filter chip removed from under the pointer leaves no tooltip behind', async () => {
  const seen = await driven({
    args: ['--no-start'],
    probe: `
      const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
      await talk({ press: centre(button('Filters')) });
      const drawer = await until(() => document.querySelector('[aria-label="Search filters"]'), 'the Filters drawer');
      const field = drawer.querySelector('#include-patterns');
      const chip = async () => {
        await talk({ press: centre(field) });
        await talk({ type: '*.h', key: 'Return' });
        return until(() => drawer.querySelector('.chip'), 'the chip');
      };
      const gone = () => until(() => !drawer.querySelector('.chip'), 'the chip to go');
      const hint = centre(drawer.querySelector('.hint'));
      const seen = {};
      // Rested on: its tooltip shows; the chip goes (its "×" clicked by the page) and so does the tooltip.
      let x = (await chip()).querySelector('.x');
      seen.rested = await talk({ hover: centre(x), ask: 'tooltip' });
      x.click();
      await gone();
      seen.removedUnderRest = await talk({ ask: 'tooltip gone' });
      await talk({ shot: 'chip-removed-under-rest.png' });
      await talk({ hover: hint, ask: 'tooltip gone' });
      // Moved onto its "×" and pressed at once: no tooltip comes after.
      x = (await chip()).querySelector('.x');
      await talk({ hover: hint, ask: 'tooltip gone' });
      await talk({ press: centre(x) });
      await gone();
      seen.removedAtOnce = await talk({ ask: 'no tooltip' });
      await talk({ shot: 'chip-removed-at-once.png' });
      seen.entryFocused = document.activeElement === field;
      return JSON.stringify(seen);
    `,
  }, {
    tooltip: () => within(tooltipShown, TOOLTIP_WAIT),
    'tooltip gone': () => within(() => !tooltipShown(), TOOLTIP_WAIT),
    // GTK shows a tooltip half a second after the pointer rests: three seconds without one.
    'no tooltip': () => within(tooltipShown, 3000).then((shown) => !shown),
  });
  assert.deepEqual(seen, { rested: true, removedUnderRest: true, removedAtOnce: true, entryFocused: true });
});

// A plugin "pdf" whose program fails every document with its own kind of failure.
function installFailingPlugin(dataHome, code, message) {
  const failure = JSON.stringify({ status: 'failed', code, message });
  installPlugin(dataHome, { id: 'pdf', name: 'PDF text', version: '1.0.0', handles: ['.pdf'], tool: `echo '${failure}' >&2\nexit 1` });
}

/**
 * A folder `name` holding one PDF and a data folder whose "pdf" plugin fails it with
 * `code` and `message`; `failed` tells when the plugin has failed the document (a search
 * of the folder leaves it to be scanned, and the plugin runs on it).
 */
function failingPdf(name, code, message) {
  const corpus = join(root, name);
  mkdirSync(corpus, { recursive: true });
  writeFileSync(join(corpus, 'scan.pdf'), '%PDF-1.4 needle');
  const dataHome = join(root, `${name}-data`);
  installFailingPlugin(dataHome, code, message);
  const database = join(dataHome, 'Trawlpelican', 'trawlpelican.sqlite');
  const failed = () => x('sqlite3', [database, "SELECT COUNT(*) FROM indexed_files WHERE status = 'failed';"]) === '1';
  return { corpus, dataHome, failed };
}

// Some 400 characters holding a word of 150.
const LONG_FAILURE = `The page layout could not be rebuilt from stream ${'Qm9vayBsYXlvdXQ'.repeat(10)} because ${'its object table ends early and the reader gave up on it, '.repeat(4)}`.trim();

test("a plugin's long message wraps inside its issue card in a 480 px window", async () => {
  assert.ok(LONG_FAILURE.length >= 400 && LONG_FAILURE.split(' ').some((w) => w.length >= 150));
  const { corpus, dataHome, failed } = failingPdf('failing', 'layout_failed', LONG_FAILURE);
  const seen = await driven({
    dataHome,
    args: ['-p', corpus, '--', 'needle'],
    probe: `
      await talk({ ask: 'failed' });
      await talk({ width: 480 });
      await until(() => innerWidth === 480, 'the window at 480 px');
      window.__tpBridge.dispatch(JSON.stringify({ event: 'open-manage-plugins', payload: 'pdf' }));
      const panel = await until(() => document.querySelector('[data-panel="plugin-issues"]'), 'the issues panel');
      (await until(() => panel.querySelector('[aria-label="Issue types"] button'), 'the issue type')).click();
      const card = await until(() => panel.querySelector('[data-issue-card]'), 'the card');
      const label = card.querySelector('.kind span');
      label.scrollIntoView({ block: 'center' });
      await talk({ shot: 'issue-card-long-error-480.png' });
      const column = card.closest('.main');
      return JSON.stringify({
        label: label.textContent,
        card: { sideways: card.scrollWidth > card.clientWidth, labelInside: box(label).right <= box(card).right },
        columnSideways: column.scrollWidth > column.clientWidth,
      });
    `,
  }, { failed: () => waitFor(failed, 60000, 'the plugin to fail the document') });
  assert.deepEqual(seen, {
    label: LONG_FAILURE,
    card: { sideways: false, labelInside: true },
    columnSideways: false,
  });
});

// A code of 212 characters without a space, which names its kind of failure where no label does.
const LONG_CODE = `layout_failed_${'Qm9vayBsYXlvdXQ'.repeat(14)}`.slice(0, 212);

test("a plugin's long failure code stays inside its pill, count and sign shown, at 1200 and 480 px", async () => {
  const { corpus, dataHome, failed } = failingPdf('long-code', LONG_CODE, 'The layout could not be rebuilt');
  const seen = await driven({
    dataHome,
    args: ['-p', corpus, '--', 'needle'],
    probe: `
      await talk({ ask: 'failed' });
      window.__tpBridge.dispatch(JSON.stringify({ event: 'open-manage-plugins', payload: 'pdf' }));
      const panel = await until(() => document.querySelector('[data-panel="plugin-issues"]'), 'the issues panel');
      const pill = await until(() => panel.querySelector('[aria-label="Issue types"] button'), 'the pill');
      const column = pill.closest('.main');
      const edge = () => box(column).left + column.clientWidth;
      // the middle of what the column shows of the pill
      const press = () => ({ x: Math.round((box(pill).left + Math.min(box(pill).right, edge())) / 2), y: centre(pill).y });
      const seen = {};
      const panels = {};
      for (const width of [1200, 480]) {
        await talk({ width });
        await until(() => innerWidth === width, 'the window at ' + width + ' px');
        pill.scrollIntoView({ block: 'center' });
        // closed, then opened by the real pointer
        for (const state of ['closed', 'open']) {
          if (state === 'open') {
            await talk({ press: press() });
            await until(() => pill.getAttribute('aria-pressed') === 'true', 'the pill pressed');
          }
          await drawn();
          await talk({ shot: 'issue-pill-long-code-' + width + '-' + state + '.png' });
          const [count, sign] = [pill.querySelector('strong'), pill.lastElementChild];
          // drawn whole: inside the pill and the column, and the point at its centre hits it
          const whole = (el) =>
            box(el).left >= box(pill).left && box(el).right <= Math.min(box(pill).right, edge()) + 0.5 &&
            el.contains(document.elementFromPoint(centre(el).x, centre(el).y));
          seen[width + ' ' + state] = {
            pillInside: box(pill).right <= edge() + 0.5,
            count: whole(count) && count.textContent,
            sign: whole(sign) && sign.textContent,
            title: pill.title === ${JSON.stringify(LONG_CODE)},
            columnSideways: column.scrollWidth > column.clientWidth,
            overflowing: overflowing(),
          };
          panels[width] = Math.round(box(panel).right - box(panel).left);
        }
        await talk({ press: press() });
        await until(() => pill.getAttribute('aria-pressed') === 'false', 'the pill let go');
      }
      return JSON.stringify({ columns: seen, label: pill.firstElementChild.textContent, panels });
    `,
  }, { failed: () => waitFor(failed, 60000, 'the plugin to fail the document') });
  const kept = (sign) => ({ pillInside: true, count: '1', sign, title: true, columnSideways: false, overflowing: [] });
  const { panels, ...pills } = seen;
  assert.deepEqual(pills, {
    columns: { '1200 closed': kept('▾'), '1200 open': kept('▴'), '480 closed': kept('▾'), '480 open': kept('▴') },
    label: LONG_CODE,
  }, `issues panels ${JSON.stringify(panels)} px wide`);
});

// Escape within the pause after the last key: the listing still to come must not open the list.
test('Escape right after typing in the location keeps its suggestions shut', async () => {
  const folder = join(root, 'escape');
  for (const name of ['one', 'two']) mkdirSync(join(folder, name), { recursive: true });
  const seen = await driven({
    args: ['--no-start'],
    probe: `
      const location = document.querySelector('#search-path-inline');
      const list = () => document.querySelector('#search-path-inline-suggestions');
      location.value = '';
      location.dispatchEvent(new Event('input', { bubbles: true }));
      await talk({ press: centre(location) });
      await until(() => document.activeElement === location, 'the focus in the location');
      await talk({ type: ${JSON.stringify(folder)}, key: 'Escape' });
      await until(() => location.value === ${JSON.stringify(folder)}, 'the folder typed');
      // Well past the pause and a listing's answer: the list never opens.
      const opened = await until(list, 'the suggestions', 2000).then(() => true, () => false);
      // Typing goes on: the folder is listed and the list opens.
      await talk({ type: '/' });
      const reopened = await until(list, 'the suggestions', 15000).then(() => true, () => false);
      await talk({ shot: 'location-suggestions.png' });
      return JSON.stringify({ opened, reopened, names: [...(list()?.querySelectorAll('li') ?? [])].map((li) => li.textContent.trim()) });
    `,
  });
  assert.deepEqual(seen, { opened: false, reopened: true, names: ['one/', 'two/'] });
});

// Probe lines for the location and a folder `parent` (ending in a separator):
// `chooseSuggested(entry)` types `parent` into the emptied location with real keys and,
// once the page's own listing of it has answered and its suggestions are drawn, presses
// the suggestion `entry` with the real pointer, answering the suggestions offered;
// `searchLocation()` searches the location as it stands for "needle", answering the
// location, the search's final state and the texts of its hits.
const LOCATION_PROBE = (parent) => `
  const location = document.querySelector('#search-path-inline');
  const list = () => document.querySelector('#search-path-inline-suggestions');
  const parent = ${JSON.stringify(parent)};
  let listed = false;
  const handler = window.webkit.messageHandlers.trawlpelican;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    const sent = post(message);
    const { cmd, args } = JSON.parse(message);
    if (cmd === 'list_directory' && args.path === parent) sent.then(() => (listed = true));
    return sent;
  };
  const clearLocation = () => {
    location.value = '';
    location.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const chooseSuggested = async (entry) => {
    clearLocation();
    listed = false;
    await talk({ press: centre(location) });
    await until(() => document.activeElement === location, 'the focus in the location');
    await talk({ type: parent });
    await until(() => listed, 'the listing of the parent', 15000);
    await drawn();
    const items = [...(list()?.querySelectorAll('li') ?? [])];
    const chosen = items.find((li) => li.textContent.trim() === entry);
    if (chosen) {
      await talk({ press: centre(chosen) });
      await until(() => location.value !== parent, 'the chosen folder');
    }
    return items.map((li) => li.textContent.trim());
  };
  const footer = document.querySelector('footer.statusbar');
  const state = () => footer.dataset.state;
  // Whether the search state changed since it was last cleared: the new search has begun.
  let changed = false;
  new MutationObserver(() => (changed = true)).observe(footer, { attributes: true, attributeFilter: ['data-state'] });
  const searchLocation = async () => {
    const text = document.querySelector('input[aria-label="Search text"]');
    text.value = 'needle';
    text.dispatchEvent(new Event('input', { bubbles: true }));
    changed = false;
    [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Search').click();
    await until(() => changed && ['completed', 'failed'].includes(state()), 'the search to end', 30000);
    const hits = [...document.querySelectorAll('button.match')].map((b) => b.textContent);
    return { location: location.value, state: state(), hits };
  };
`;

// The location is one line of text: a name holding a line feed or a carriage return
// would lose it on the way into the field and name another folder. A tab it keeps.
test('the location offers no folder whose name holds a line break; one holding a tab is offered and searched', async () => {
  const parent = join(root, 'control-names');
  for (const name of ['new\nline', 'car\rriage', 'tab\there', 'plain']) mkdirSync(join(parent, name), { recursive: true });
  writeFileSync(join(parent, 'tab\there', 'notes.txt'), 'a needle\n');
  const seen = await driven({
    args: ['--no-start'],
    probe: `
      ${LOCATION_PROBE(parent + '/')}
      const offered = await chooseSuggested('tab\\there/');
      const { location: chosen, state: ended, hits } = await searchLocation();
      return JSON.stringify({ offered, location: chosen, state: ended, hits: hits.length });
    `,
  });
  assert.deepEqual(seen, { offered: ['plain/', 'tab\there/'], location: join(parent, 'tab\there'), state: 'completed', hits: 1 });
});

// A search trims the location. A folder chosen from the suggestions whose name ends in
// blanks is followed by a separator, so the search reaches that folder and not the one
// named without them; a location typed with blanks at its end still means the trimmed one.
// Blanks are those the core trims: NEXT LINE (U+0085) is one, though JavaScript's trim
// keeps it.
test('a folder whose name ends in blanks, chosen from the suggestions, is the one searched; a typed location is trimmed', async () => {
  const parent = join(root, 'blank-ends');
  const folders = { 'trail ': 'trail-space', 'trail': 'trail-plain', 'tab\t': 'tab-end', 'nel\u0085': 'nel-end', 'nel': 'nel-plain' };
  for (const [name, word] of Object.entries(folders)) {
    mkdirSync(join(parent, name), { recursive: true });
    writeFileSync(join(parent, name, 'notes.txt'), `needle in ${word}\n`);
  }
  const seen = await driven({
    args: ['--no-start'],
    probe: `
      ${LOCATION_PROBE(parent + '/')}
      // The folders the search's hits are in.
      const search = async () => {
        const ended = await searchLocation();
        return { ...ended, hits: ended.hits.map((text) => /needle in (\\S+)/.exec(text)?.[1]) };
      };
      const seen = {};
      for (const name of ['trail ', 'tab\\t', 'nel\\u0085']) {
        const offered = await chooseSuggested(name + '/');
        seen[name] = { offered: offered.includes(name + '/'), ...(await search()) };
      }
      // Typed: the blank at the end goes, as it always did.
      clearLocation();
      await talk({ press: centre(location) });
      await talk({ type: parent + 'trail ' });
      await until(() => location.value === parent + 'trail ', 'the typed folder');
      seen.typed = await search();
      return JSON.stringify(seen);
    `,
  });
  const chosen = (name, word) => ({ offered: true, location: join(parent, name) + '/', state: 'completed', hits: [word] });
  assert.deepEqual(seen, {
    'trail ': chosen('trail ', 'trail-space'),
    'tab\t': chosen('tab\t', 'tab-end'),
    'nel\u0085': chosen('nel\u0085', 'nel-end'),
    typed: { location: join(parent, 'trail '), state: 'completed', hits: ['trail-plain'] },
  });
});
