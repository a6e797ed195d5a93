// The real window (WebKitGTK under Xvfb) with a script running in its page that
// talks to the test, for the window tests where the engine decides: the real pointer,
// real keys, window sizes. The script (the window's test probe) talks through the
// loopback service stub: `talk(message)` in the probe waits for the test's reply, so
// the test can press the real mouse on what the page reports, press real keys or
// resize the window, and the page can look again. Screenshots go to the test output.
//
//     const desktop = await openDesktop(root);   // in before(); desktop.close() in after()
//     const win = await startWindow({ root, stub: desktop.stub, probe: `... await talk({ keys: ['shift+Tab'] }) ...` });
//     const said = await win.hear();          // the probe's next message
//     keys(win.id, said.message.keys);
//     said.reply();
//     const result = await win.result();      // what the probe returned
//     await win.close();
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { sleep, x, waitFor } from './x11.mjs';
import { startServiceStub } from './service_stub.mjs';
import { CONSENT_ANSWERED_STORAGE } from './consent_seed.mjs';
import { OVERFLOW_CHECK } from './harness.mjs';

const BIN = join(process.env.TP_BUILD_BIN_DIR ?? 'build/bin', 'trawlpelican');
const OUTPUT = process.env.TP_TEST_OUTPUT ?? join(tmpdir(), 'trawlpelican-test-output');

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
 * What the windows run under: a window manager and the service stub (answering that
 * the running release is the latest), with `home` as HOME. `close` ends both.
 */
export async function openDesktop(home) {
  const stub = await startServiceStub();
  stub.release = 'same';
  const windowManager = spawn('openbox', [], { stdio: 'ignore', env: { ...process.env, HOME: home } });
  await sleep(400);
  const close = async () => {
    windowManager.kill();
    await stub.close();
  };
  return { stub, close };
}

/**
 * Starts the window with `probe` (the body of an async function, after the helpers above)
 * running in its page, on `storage` written into local storage before the page starts;
 * its home is `root`, and it talks through `stub`; `env` is laid over the test's own
 * environment (a variable given as undefined is left out). Answers the window's X id,
 * what the probe finally returned (a promise), the probe's next message and `close`.
 */
export async function startWindow({ root, stub, probe, storage = {}, args = [], env = {}, dataHome = join(root, `data-${randomUUID()}`) }) {
  const script = join(root, `probe-${randomUUID()}.js`);
  const out = `${script}.json`;
  writeFileSync(script, `${helpers}\n${probe}`);
  const environment = { ...process.env, ...env };
  for (const name of Object.keys(env)) if (env[name] === undefined) delete environment[name];
  const child = spawn(BIN, args, {
    env: {
      ...environment,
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
  const exited = new Promise((resolve) => child.once('exit', resolve));
  // This run's own window: one of an earlier run may still be on the screen as it goes.
  const found = await waitFor(
    () => x('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(child.pid), '--name', '^Trawlpelican$']),
    30000,
    'the window',
  ).catch((e) => {
    child.kill('SIGKILL');
    throw e;
  });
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
  // Closed as a user closes it, so its web process ends with it; killed if it stays, and
  // gone, its window with it, before the next run starts.
  const close = async () => {
    spawnSync('wmctrl', ['-i', '-c', id]);
    await Promise.race([exited, sleep(10000)]);
    child.kill('SIGKILL');
    await exited;
  };
  return { id, result, hear, close };
}

// The view fills the window below its menu bar: page coordinates to window coordinates.
function viewTop(id, view) {
  const geometry = /Geometry: (\d+)x(\d+)/.exec(x('xdotool', ['getwindowgeometry', id]));
  return Number(geometry[2]) - view.height;
}

/** A real click of the left button (or of `button`: 4 turns the wheel up) at a point of the page. */
export function click(id, view, point, button = 1) {
  spawnSync('xdotool', ['mousemove', '--window', id, String(point.x), String(point.y + viewTop(id, view)), 'click', String(button)]);
}

/** The real pointer moved to a point of the page, no button pressed. */
export function hover(id, view, point) {
  spawnSync('xdotool', ['mousemove', '--window', id, String(point.x), String(point.y + viewTop(id, view))]);
}

/**
 * Real key presses in the window, such as `Return` or `shift+Tab`, in order, `delay` ms
 * apart (the menu bar's menus need a while to open).
 */
export function keys(id, names, delay = 40) {
  spawnSync('xdotool', ['windowactivate', '--sync', id]);
  spawnSync('xdotool', ['key', '--delay', String(delay), ...names]);
}

/** Text typed in the window with real keys. */
export function type(id, text) {
  spawnSync('xdotool', ['windowactivate', '--sync', id]);
  spawnSync('xdotool', ['type', '--delay', '20', text]);
}

export function screenshot(name) {
  mkdirSync(OUTPUT, { recursive: true });
  spawnSync('import', ['-window', 'root', join(OUTPUT, name)]);
}
