// The page in the real window (WebKitGTK under Xvfb) where the engine decides: the
// Presets menu used with the real pointer, nothing cut off at the right edge at the
// widths around the narrow layout's edge, with a long page message shown, and a
// folder typed quickly into the location with a large search's rows held.
//
// The test talks to the script it runs in the page (the window's test probe) through
// the loopback service stub: `talk(message)` in the probe waits for the test's reply,
// so the test can press the real mouse on what the page reports, or resize the window,
// and the page can look again. Screenshots go to the test output folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { sleep, x, waitFor } from './x11.mjs';
import { startServiceStub } from './service_stub.mjs';
import { CONSENT_ANSWERED_STORAGE } from './consent_seed.mjs';
import { OVERFLOW_CHECK } from './harness.mjs';

const BIN = join(process.env.TP_BUILD_BIN_DIR ?? 'build/bin', 'trawlpelican');
const OUTPUT = process.env.TP_TEST_OUTPUT ?? join(tmpdir(), 'trawlpelican-test-output');

const root = mkdtempSync(join(tmpdir(), 'tp-window-page-'));
let windowManager;
let stub;

// What every probe starts with: waiting, talking to the test, where an element is.
const helpers = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (check, what, ms = 15000) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(20)) {
      const v = check();
      if (v) return v;
    }
    throw new Error('timed out waiting for ' + what);
  };
  // Two frames: what the last change drew has reached the screen.
  const drawn = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const talk = async (message) => {
    await drawn();
    const view = { width: innerWidth, height: innerHeight };
    const r = await fetch(window.__TP_SERVICE_BASE__ + '/probe', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ ...message, view }),
    });
    return r.json();
  };
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  };
  const overflowing = ${OVERFLOW_CHECK};
  await until(() => document.querySelector('[data-ready="true"]'), 'the page to start');
`;

/**
 * Starts the window with `probe` (the body of an async function, after `helpers`)
 * running in its page, on `storage` written into local storage before the page starts.
 * Answers the window's X id, what the probe finally returned (a promise) and `close`.
 */
async function startWindow({ probe, storage = {}, args = [], dataHome = join(root, `data-${randomUUID()}`) }) {
  const script = join(root, `probe-${randomUUID()}.js`);
  const out = `${script}.json`;
  writeFileSync(script, `${helpers}\n${probe}`);
  const child = spawn(BIN, args, {
    env: {
      ...process.env,
      HOME: root,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(root, 'config'),
      NO_AT_BRIDGE: '1',
      TRAWLPELICAN_TEST_PROBE: script,
      TRAWLPELICAN_TEST_PROBE_OUT: out,
      TRAWLPELICAN_TEST_SERVICE_BASE: stub.base,
      TRAWLPELICAN_TEST_LOCAL_STORAGE: JSON.stringify({ ...CONSENT_ANSWERED_STORAGE, ...storage }),
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const found = await waitFor(() => x('xdotool', ['search', '--onlyvisible', '--name', '^Trawlpelican$']), 30000, 'the window');
  const id = found.split('\n')[0];
  const ended = waitFor(() => existsSync(out) && readFileSync(out, 'utf8'), 180000, 'the probe to end').then((text) => {
    const value = JSON.parse(text);
    assert.equal(value.error, undefined, `${value.error}\n${stderr}`);
    return value;
  });
  ended.catch(() => {});
  const result = () => ended;
  // The probe's next message; a probe that ends (or fails) instead fails the wait.
  const hear = () =>
    Promise.race([stub.heard(), ended.then((v) => Promise.reject(new Error(`the probe ended: ${JSON.stringify(v)}`)))]);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  // Closed as a user closes it, so its web process ends with it; killed if it stays.
  const close = async () => {
    spawnSync('wmctrl', ['-c', 'Trawlpelican']);
    await Promise.race([exited, sleep(10000)]);
    child.kill('SIGKILL');
  };
  return { id, result, hear, close };
}

// The view fills the window below its menu bar: page coordinates to window coordinates.
function viewTop(id, view) {
  const geometry = /Geometry: (\d+)x(\d+)/.exec(x('xdotool', ['getwindowgeometry', id]));
  return Number(geometry[2]) - view.height;
}

/** A real click of the left button at a point of the page. */
function click(id, view, point) {
  spawnSync('xdotool', ['mousemove', '--window', id, String(point.x), String(point.y + viewTop(id, view)), 'click', '1']);
}

function screenshot(name) {
  mkdirSync(OUTPUT, { recursive: true });
  spawnSync('import', ['-window', 'root', join(OUTPUT, name)]);
}

before(async () => {
  stub = await startServiceStub();
  stub.release = 'same';
  windowManager = spawn('openbox', [], { stdio: 'ignore', env: { ...process.env, HOME: root } });
  await sleep(400);
});

after(async () => {
  windowManager?.kill();
  await stub?.close();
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
