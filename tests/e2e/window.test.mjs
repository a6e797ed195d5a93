// The real application window under Xvfb with a window manager: the page from the
// compiled files, a bridge round trip through the page's own bridge module, a search and
// its preview, a new search after the results list was scrolled far down, a large
// answer handed over apart from its reply, the
// refusals (foreign module commands, unknown paths, navigation away), links handed
// to the default browser, copying onto the window's clipboard, title and size, local storage kept across two runs, and
// the stop with status 101 when there is no display. Run by CTest inside xvfb-run;
// a screenshot of the window goes to the test output folder.
//
// The page is read through the window's test probe: the program runs the script
// named by TRAWLPELICAN_TEST_PROBE in the loaded page and writes what it returns
// to TRAWLPELICAN_TEST_PROBE_OUT.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { installFakeBrowser, sleep, x, waitFor } from './x11.mjs';
import { CONSENT_ANSWERED_ENV } from './consent_seed.mjs';

const BIN = join(process.env.TP_BUILD_BIN_DIR ?? 'build/bin', 'trawlpelican');
const OUTPUT = process.env.TP_TEST_OUTPUT ?? join(tmpdir(), 'trawlpelican-test-output');

const root = mkdtempSync(join(tmpdir(), 'tp-window-'));
const dataHome = join(root, 'data');
const configHome = join(root, 'config');
const browserLog = join(root, 'browser.log');
let windowManager;

// Clipboard tools that always fail: copying must go through the window's own clipboard.
function installFailingClipboardTools() {
  const bin = join(root, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const tool of ['xclip', 'wl-copy']) writeFileSync(join(bin, tool), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
  return bin;
}

function appEnv(extra = {}) {
  return {
    ...process.env,
    PATH: `${join(root, 'bin')}:${process.env.PATH}`,
    HOME: root,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: configHome,
    NO_AT_BRIDGE: '1',
    ...CONSENT_ANSWERED_ENV,
    ...extra,
  };
}

// Starts the program, runs `probe` (the body of an async function) in its page and
// answers what the probe returned, the window's title and size, and the exit status.
async function runWindow({ probe, args = [], screenshot, click, whileOpen }) {
  const script = join(root, `probe-${randomUUID()}.js`);
  const out = `${script}.json`;
  writeFileSync(script, probe);
  const child = spawn(BIN, args, {
    env: appEnv({
      TRAWLPELICAN_TEST_PROBE: script,
      TRAWLPELICAN_TEST_PROBE_OUT: out,
      TRAWLPELICAN_TEST_DIALOG_ANSWER: JSON.stringify('/chosen/folder'),
    }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    const text = await waitFor(() => existsSync(out) && readFileSync(out, 'utf8'), 60000, 'the page probe');
    const id = await waitFor(() => x('xdotool', ['search', '--onlyvisible', '--name', '^Trawlpelican$']), 5000, 'the window');
    const geometry = /Geometry: (\d+)x(\d+)/.exec(x('xdotool', ['getwindowgeometry', id.split('\n')[0]]));
    const size = { width: Number(geometry?.[1]), height: Number(geometry?.[2]) };
    const title = x('xdotool', ['getwindowname', id.split('\n')[0]]);
    if (screenshot) {
      mkdirSync(OUTPUT, { recursive: true });
      await sleep(300); // let the last frame reach the screen
      spawnSync('import', ['-window', 'root', join(OUTPUT, screenshot)]);
    }
    const seen = whileOpen ? whileOpen() : undefined;
    if (click) {
      spawnSync('xdotool', ['mousemove', '--window', id.split('\n')[0], '600', '400', 'click', '1']);
      await click();
    }
    spawnSync('wmctrl', ['-c', 'Trawlpelican']);
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve({ code: 'still running' }), 10000)));
    const status = await Promise.race([exited, late]);
    clearTimeout(timer);
    return { probe: JSON.parse(text), size, title, status, stderr, seen };
  } finally {
    child.kill('SIGKILL');
  }
}

before(async () => {
  installFakeBrowser({ dataHome, configHome, browserLog });
  installFailingClipboardTools();
  windowManager = spawn('openbox', [], { stdio: 'ignore', env: appEnv() });
  await sleep(400);
});

after(() => {
  windowManager?.kill();
  rmSync(root, { recursive: true, force: true });
});

const token = randomUUID();

test('the window shows the page and the bridge answers it', async () => {
  const probe = `
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    for (let i = 0; i < 200 && !document.querySelector('[data-ready="true"]'); i++) await sleep(50);
    const raw = async (cmd, args = {}) =>
      JSON.parse(await window.webkit.messageHandlers.trawlpelican.postMessage(JSON.stringify({ id: 1, cmd, args })));
    const text = (id) => document.querySelector('[data-testid=' + id + ']')?.textContent ?? null;
    const field = (label) => document.querySelector('input[aria-label="' + label + '"]')?.value ?? null;
    const pill = (name) =>
      [...document.querySelectorAll('[aria-label="Search modes"] button')].find((b) => b.textContent === name)
        ?.getAttribute('aria-pressed') ?? null;

    localStorage.setItem('trawlpelican:window-test', ${JSON.stringify(token)});
    const result = {
      title: document.title,
      ready: !!document.querySelector('[data-ready="true"]'),
      query: field('Search text'),
      location: field('Location'),
      case_pill: pill('Case'),
      regex_pill: pill('Regex'),
      problem: text('page-message'),
      consent_shown: !!document.querySelector('[data-overlay="consent"]'),
      version_raw: await raw('plugin:app|version'),
      second_take: await raw('take_cli_launch'),
      refused: {
        execute: await raw('plugin:shell|execute', { program: 'rg', args: ['--pre=/bin/sh'] }),
        set_size: await raw('plugin:window|set_size', { width: 10, height: 10 }),
        close: await raw('plugin:window|close'),
        open_path: await raw('plugin:opener|open_path', { path: '/etc' }),
        file_url: await raw('plugin:opener|open_url', { url: 'file:///etc/passwd' }),
        javascript_url: await raw('plugin:opener|open_url', { url: 'javascript:alert(1)' }),
      },
      opened: await raw('plugin:opener|open_url', { url: 'https://example.org/from-open-url' }),
      copied: await raw('copy_text', { text: 'héllo from the window' }),
      dialog: await raw('plugin:dialog|open', { options: { directory: true, title: 'Choose a folder' } }),
      bad_dialog: await raw('plugin:dialog|open', { options: { directory: 'yes' } }),
      not_found: (await fetch('/nonexistent')).status,
      index_csp: (await fetch('/index.html')).headers.get('content-security-policy'),
    };
    // Navigation away is refused: the page (and this script) stays.
    location.href = 'http://127.0.0.1:9/elsewhere';
    await sleep(300);
    const frame = document.createElement('iframe');
    frame.src = 'data:text/html,<p>x</p>';
    document.body.append(frame);
    await sleep(200);
    result.href_after = location.href;
    // The full layout, filters expanded, for the screenshot.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '3', ctrlKey: true, bubbles: true }));
    await sleep(100);
    [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Show Advanced'))?.click();
    await sleep(100);
    result.full_layout = document.querySelector('.frame')?.dataset.layout ?? null;
    // A link over the whole window, for the test to click like a user.
    const link = Object.assign(document.createElement('a'), { href: 'https://example.org/from-link', target: '_blank' });
    link.style.cssText = 'position:fixed;inset:0;z-index:1000';
    document.body.append(link);
    return JSON.stringify(result);
  `;
  const browsed = () => (existsSync(browserLog) ? readFileSync(browserLog, 'utf8').trim().split('\n').sort() : []);
  const run = await runWindow({
    probe,
    args: ['-s', '--', 'needle'],
    screenshot: 'window.png',
    whileOpen: () => x('/usr/bin/xclip', ['-selection', 'clipboard', '-o']),
    click: () => waitFor(() => browsed().length === 2, 5000, 'the browser'),
  });
  const p = run.probe;
  assert.equal(p.error, undefined, p.error);
  assert.equal(run.title, 'Trawlpelican');
  assert.deepEqual(run.size, { width: 1200, height: 800 });
  assert.equal(p.title, 'Trawlpelican');
  assert.ok(p.ready, 'the page finished its start-up');
  assert.equal(p.problem, null);
  assert.equal(p.consent_shown, false, 'the seeded consent answer keeps the first-run question away');

  // The launch request reached the form through the page's bridge module.
  assert.equal(p.query, 'needle');
  assert.equal(p.location, root);
  assert.equal(p.case_pill, 'true');
  assert.equal(p.regex_pill, 'true');
  assert.equal(p.full_layout, 'full');
  assert.deepEqual(p.version_raw, { ok: true, value: '0.4.1' });
  assert.deepEqual(p.second_take, { ok: true, value: null });

  for (const [name, reply] of Object.entries(p.refused)) {
    assert.equal(reply.ok, false, `${name} must be refused`);
    assert.equal(typeof reply.error, 'string');
  }
  assert.deepEqual(p.opened, { ok: true, value: null });
  assert.deepEqual(p.copied, { ok: true, value: null });
  assert.equal(run.seen, 'héllo from the window');
  assert.deepEqual(p.dialog, { ok: true, value: '/chosen/folder' });
  assert.equal(p.bad_dialog.ok, false);
  assert.equal(p.not_found, 404);
  assert.match(p.index_csp ?? '', /default-src 'self'/);
  assert.equal(p.href_after, 'trawlpelican://app/index.html');

  assert.deepEqual(browsed(), ['https://example.org/from-link', 'https://example.org/from-open-url']);

  assert.deepEqual(run.status, { code: 0, signal: null }, run.stderr);
});

test('a search in the window: click a hit and the preview shows its line highlighted', async () => {
  const folder = join(root, 'corpus');
  mkdirSync(join(folder, 'sub'), { recursive: true });
  writeFileSync(join(folder, 'notes.txt'), 'first line\nthe needle is here\nlast line\n');
  writeFileSync(join(folder, 'sub', 'more.md'), 'another needle\n');
  const run = await runWindow({
    args: ['-F', '-p', folder, '--', 'needle'],
    screenshot: 'window-results.png',
    probe: `
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const until = async (find) => {
        for (let i = 0; i < 200; i++) { const v = find(); if (v) return v; await sleep(50); }
        return null;
      };
      const row = await until(() => [...document.querySelectorAll('button.match')].find((m) => m.textContent.includes('the needle is here')));
      if (!row) return JSON.stringify({ error: 'no result row: ' + document.body.innerText.slice(0, 400) });
      row.click();
      const active = await until(() => document.querySelector('.preview .line.active mark'));
      return JSON.stringify({
        counts: document.querySelector('[data-testid="results-counts"]')?.textContent ?? null,
        mark: active?.textContent ?? null,
        line: active?.closest('.line')?.textContent ?? null,
      });
    `,
  });
  const p = run.probe;
  assert.equal(p.error, undefined, p.error);
  assert.equal(p.counts, '2 files · 2 matches');
  assert.equal(p.mark, 'needle');
  assert.match(p.line, /the needle is here/);
  assert.deepEqual(run.status, { code: 0, signal: null }, run.stderr);
});

test('a new search after the list was scrolled far down shows its own rows from the top', async () => {
  const many = join(root, 'scrolled');
  const few = join(root, 'few');
  mkdirSync(many, { recursive: true });
  mkdirSync(join(few, 'sub'), { recursive: true });
  const ten = Array.from({ length: 10 }, (_, i) => `needle ${i}`).join('\n') + '\n';
  for (let f = 0; f < 300; f++) writeFileSync(join(many, `f${String(f).padStart(3, '0')}.txt`), ten);
  writeFileSync(join(few, 'a.txt'), 'needle one\nnothing\nneedle two\n');
  writeFileSync(join(few, 'b.txt'), 'needle three\n');
  writeFileSync(join(few, 'sub', 'c.txt'), 'last needle\n');
  const run = await runWindow({
    args: ['-F', '-p', many, '--', 'needle'],
    probe: `
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const until = async (find, what) => {
        for (let i = 0; i < 400; i++) { const v = find(); if (v) return v; await sleep(50); }
        throw new Error('timed out waiting for ' + what + ': ' + document.body.innerText.slice(0, 300));
      };
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const counts = () => document.querySelector('[data-testid="results-counts"]')?.textContent;
      try {
        await until(
          () => /^300 files · 3\D?000 matches$/.test(counts()) && document.querySelector('.statusbar')?.dataset.state === 'completed',
          'the first search',
        );
        const scroller = () => document.querySelector('[data-testid="results-scroller"]');
        const rows = () =>
          [...scroller().querySelectorAll('.space > .row')]
            .map((r) => ({ key: r.dataset.key, top: new DOMMatrix(getComputedStyle(r).transform).m42 }))
            .sort((a, b) => a.top - b.top);
        scroller().scrollTop = scroller().scrollHeight;
        await until(() => rows().at(-1)?.top === scroller().scrollHeight - 28, 'the end of the list');
        const path = document.querySelector('#search-path-inline');
        path.value = ${JSON.stringify(few)};
        path.dispatchEvent(new Event('input', { bubbles: true }));
        [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Search').click();
        await until(() => counts() === '3 files · 4 matches', 'the second search');
        await frames();
        return JSON.stringify({
          scrollTop: scroller().scrollTop,
          sticky: document.querySelector('[aria-label="Current file"] .name')?.textContent ?? null,
          rows: rows(),
        });
      } catch (e) {
        return JSON.stringify({ error: String(e) });
      }
    `,
  });
  const p = run.probe;
  assert.equal(p.error, undefined, p.error);
  assert.equal(p.scrollTop, 0);
  assert.equal(p.sticky, null);
  assert.equal(p.rows.length, 7, JSON.stringify(p.rows)); // every row of 3 files and 4 hits
  assert.ok(p.rows[0].top === 0 && p.rows[0].key.startsWith('file:'), JSON.stringify(p.rows[0]));
  let file = null;
  for (const { key } of p.rows) {
    if (key.startsWith('file:')) file = key.slice('file:'.length);
    else assert.ok(key.startsWith(`match:${file}:`), `${key} under ${file}`);
  }
  assert.deepEqual(run.status, { code: 0, signal: null }, run.stderr);
});

test('a large answer reaches the page whole, equal to the same hits answered in small replies', async () => {
  // One file (so the hits keep their order) whose name is not UTF-8 and whose lines are not ASCII.
  const folder = join(root, 'large-answer');
  mkdirSync(folder, { recursive: true });
  const name = Buffer.concat([Buffer.from('caf'), Buffer.from([0xe9]), Buffer.from('-ü.txt')]);
  const lines = Array.from({ length: 1200 }, (_, i) => `needle ${i} ü 🙂 \u{10348} "quoted" \\`);
  writeFileSync(Buffer.concat([Buffer.from(folder + '/'), name]), lines.join('\n') + '\n');
  const run = await runWindow({
    args: ['-F', '-p', folder, '--', 'needle'],
    probe: `
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const counts = () => document.querySelector('[data-testid="results-counts"]')?.textContent ?? '';
      for (let i = 0; i < 400 && !(/1\\D?200 matches$/.test(counts()) && document.querySelector('.statusbar')?.dataset.state === 'completed'); i++)
        await sleep(50);
      const post = (args) =>
        window.webkit.messageHandlers.trawlpelican.postMessage(JSON.stringify({ id: 1, cmd: 'get_results', args: { searchId: 1, ...args } }));
      const large = await post({ offset: 0, limit: 1000 });
      const text = typeof large === 'number' ? window.__tpTakeAnswer(large) : large;
      const small = [];
      for (let offset = 0; offset < 1000; offset += 50) small.push(await post({ offset, limit: 50 }));
      return JSON.stringify({
        counts: counts(),
        kind: typeof large,
        text,
        small,
        taken_again: typeof large === 'number' ? window.__tpTakeAnswer(large) : 'not taken',
      });
    `,
  });
  const p = run.probe;
  assert.equal(p.error, undefined, p.error);
  assert.match(p.counts, /^1 files? · 1\D?200 matches$/);
  assert.equal(p.kind, 'number', 'the large answer travels apart from its reply');
  assert.equal(p.taken_again, null, 'an answer is handed over once');
  const head = '{"ok":true,"value":[';
  for (const reply of p.small) assert.ok(typeof reply === 'string' && reply.startsWith(head), String(reply).slice(0, 80));
  assert.equal(p.text, head + p.small.map((reply) => reply.slice(head.length, -2)).join(',') + ']}');
  const hits = JSON.parse(p.text).value;
  assert.equal(hits.length, 1000);
  assert.deepEqual(Buffer.from(hits[999].path_bytes, 'base64'), Buffer.concat([Buffer.from(folder + '/'), name]));
  assert.equal(hits[999].path, `${folder}/caf\uFFFD-ü.txt`);
  assert.equal(hits[999].line_text, lines[999]);
  assert.deepEqual(run.status, { code: 0, signal: null }, run.stderr);
});

test('local storage written in one run is read in the next', async () => {
  const run = await runWindow({
    probe: `return JSON.stringify({ stored: localStorage.getItem('trawlpelican:window-test'), href: location.href });`,
  });
  assert.equal(run.probe.href, 'trawlpelican://app/index.html');
  assert.equal(run.probe.stored, token);
  assert.deepEqual(run.status, { code: 0, signal: null }, run.stderr);
});

test('without a display the program stops with status 101 and one line', () => {
  const env = appEnv();
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(BIN, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 101);
  assert.match(r.stderr, /^trawlpelican: .*display.*\n$/);
});
