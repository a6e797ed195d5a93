// Later launches and the menu, against the real window under Xvfb with a window
// manager: a second launch from another folder hands its command line over and
// exits 0, the page receives `cli-launch` with the path joined to that folder; a
// usage error stays with the second launch (status 2); a minimised window comes
// back after a launch without arguments; two launches at once leave one window;
// menu items chosen with the keyboard reach the page as their events.
//
// The page is read through the window's test probe (TRAWLPELICAN_TEST_PROBE): it
// records every event delivered to the page and answers once it has seen enough.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, x, waitFor } from './x11.mjs';
import { CONSENT_ANSWERED_ENV } from './consent_seed.mjs';
import { startServiceStub } from './service_stub.mjs';

const BIN = join(process.env.TP_BUILD_BIN_DIR ?? 'build/bin', 'trawlpelican');

const root = mkdtempSync(join(tmpdir(), 'tp-handover-'));
const other = join(root, 'other');
let windowManager;
let stub;

function appEnv(extra = {}) {
  return {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_RUNTIME_DIR: join(root, 'run'),
    NO_AT_BRIDGE: '1',
    ...CONSENT_ANSWERED_ENV,
    ...extra,
  };
}

const launch = (args) =>
  new Promise((resolve) => {
    const child = spawn(BIN, args, { env: appEnv(), cwd: other, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (code) => resolve({ code, stderr }));
  });

const windows = () => x('xdotool', ['search', '--onlyvisible', '--name', '^Trawlpelican$']).split('\n').filter(Boolean);

before(async () => {
  mkdirSync(other, { recursive: true });
  mkdirSync(join(root, 'run'), { recursive: true, mode: 0o700 });
  windowManager = spawn('openbox', [], { stdio: 'ignore', env: appEnv() });
  stub = await startServiceStub();
  await sleep(400);
});

after(async () => {
  windowManager?.kill();
  await stub?.close();
  rmSync(root, { recursive: true, force: true });
});

test('later launches hand over to the running window; menu items raise their events', async () => {
  const kExpected = 5; // three cli-launch, two menu events
  const script = join(root, 'probe.js');
  const out = join(root, 'probe.json');
  writeFileSync(
    script,
    `
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const seen = [];
    // The page's bridge module may still be loading on a busy machine.
    for (let i = 0; i < 400 && !window.__tpBridge; i++) await sleep(50);
    const original = window.__tpBridge.dispatch;
    window.__tpBridge.dispatch = (text) => { seen.push(JSON.parse(text)); return original(text); };
    const listen = (event) => window.webkit.messageHandlers.trawlpelican.postMessage(
      JSON.stringify({ id: 1, cmd: 'plugin:event|listen', args: { event } }));
    for (const e of ['cli-launch', 'cli-launch-error', 'open-about-trawlpelican', 'open-manage-plugins']) await listen(e);
    // Recording now: the test may hand launches over.
    await fetch(window.__TP_SERVICE_BASE__ + '/probe', { method: 'POST', body: '{}' });
    for (let i = 0; i < 600 && seen.length < ${kExpected}; i++) await sleep(50);
    return JSON.stringify(seen);
  `,
  );
  const first = spawn(BIN, [], {
    env: appEnv({ TRAWLPELICAN_TEST_PROBE: script, TRAWLPELICAN_TEST_PROBE_OUT: out, TRAWLPELICAN_TEST_SERVICE_BASE: stub.base }),
    cwd: root,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let firstErr = '';
  first.stderr.on('data', (d) => (firstErr += d));
  const exited = new Promise((resolve) => first.on('exit', (code) => resolve(code)));
  try {
    const id = (await waitFor(() => windows()[0], 20000, 'the window')).split('\n')[0];
    // A launch handed over before the probe records would reach the page unseen. A
    // probe that failed first never says so: it writes its failure instead.
    let word = null;
    stub.heard().then((heard) => (word = heard));
    await waitFor(
      () => word ?? (existsSync(out) && assert.fail(`the probe ended before it recorded events: ${readFileSync(out, 'utf8')}`)),
      60000,
      "the probe's word that it records the page's events",
    );
    word.reply();

    const handed = await launch(['-p', 'rel', 'foo']);
    assert.equal(handed.code, 0, handed.stderr);
    const usage = await launch(['--bogus']);
    assert.equal(usage.code, 2);
    assert.match(usage.stderr, /^trawlpelican: unknown option: --bogus\n/);

    // Minimised, then brought back by a launch without arguments.
    spawnSync('xdotool', ['windowminimize', '--sync', id]);
    // An iconified window is unmapped, so it drops out of the visible windows.
    await waitFor(() => windows().length === 0, 10000, 'the minimised state');
    assert.equal((await launch([])).code, 0);
    await waitFor(() => windows().includes(id), 10000, 'the restored window');

    // Two launches at the same moment: both hand over, one window stays.
    const both = await Promise.all([launch(['one']), launch(['two'])]);
    assert.deepEqual(both.map((r) => r.code), [0, 0]);
    await sleep(500);
    assert.equal(windows().length, 1);

    // The menu from the keyboard: F10 opens the product menu; About is its first item.
    spawnSync('xdotool', ['windowactivate', '--sync', id]);
    spawnSync('xdotool', ['key', '--delay', '250', 'F10', 'Down', 'Return']);
    await sleep(1000);
    // Plugins is the third menu: Browse Plugins, a separator, Manage Plugins….
    spawnSync('xdotool', ['key', '--delay', '250', 'F10', 'Right', 'Right', 'Down', 'Down', 'Return']);

    const text = await waitFor(() => existsSync(out) && readFileSync(out, 'utf8'), 35000, 'the page probe');
    const seen = JSON.parse(text);
    assert.ok(Array.isArray(seen), text);
    const launches = seen.filter((e) => e.event === 'cli-launch').map((e) => e.payload);
    assert.equal(launches.length, 3, text);
    assert.equal(launches[0].query, 'foo');
    assert.equal(launches[0].path, join(other, 'rel'));
    assert.equal(launches[0].start, true);
    assert.deepEqual(launches.slice(1).map((p) => p.query).sort(), ['one', 'two']);
    assert.equal(seen.filter((e) => e.event === 'cli-launch-error').length, 0);
    const menu = seen.filter((e) => e.event !== 'cli-launch').map((e) => [e.event, e.payload]);
    assert.deepEqual(menu, [
      ['open-about-trawlpelican', null],
      ['open-manage-plugins', null],
    ]);

    spawnSync('wmctrl', ['-c', 'Trawlpelican']);
    assert.equal(await Promise.race([exited, sleep(10000).then(() => 'still running')]), 0, firstErr);
  } finally {
    first.kill('SIGKILL');
  }
});
