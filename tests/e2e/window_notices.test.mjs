// The real window under Xvfb for what only it can show: the About dialog's version
// and its link reaching the default browser (a logging stand-in found through the
// XDG folders), and the page talking to the maker's service, here a loopback stub
// the test build points the window at: the first-run consent question and the
// exact payload a "Decline" sends, the update banner, its dismissal surviving a
// restart, and the menu's check bringing it back; the plugin manager opened from the
// Plugins menu with the keyboard. Screenshots go to the test output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { installFakeBrowser, installNotesPlugin, sleep, x, waitFor } from './x11.mjs';
import { startServiceStub } from './service_stub.mjs';
import { CONSENT_ANSWERED_ENV } from './consent_seed.mjs';

const BIN = join(process.env.TP_BUILD_BIN_DIR ?? 'build/bin', 'trawlpelican');
const OUTPUT = process.env.TP_TEST_OUTPUT ?? join(tmpdir(), 'trawlpelican-test-output');

const root = mkdtempSync(join(tmpdir(), 'tp-notices-'));
const configHome = join(root, 'config');
const browserLog = join(root, 'browser.log');
let windowManager;
let stub;

// Starts the program on `dataHome`, runs `probe` (the body of an async function) in
// its page, answers what it returned; a screenshot is taken after the probe.
// `whileOpen` runs once the window shows (the probe runs meanwhile).
async function runWindow({ dataHome, probe, env = {}, screenshot, whileOpen }) {
  const script = join(root, `probe-${randomUUID()}.js`);
  const out = `${script}.json`;
  writeFileSync(script, probe);
  const child = spawn(BIN, [], {
    env: {
      ...process.env,
      HOME: root,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: configHome,
      NO_AT_BRIDGE: '1',
      TRAWLPELICAN_TEST_PROBE: script,
      TRAWLPELICAN_TEST_PROBE_OUT: out,
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    if (whileOpen) {
      const id = await waitFor(() => x('xdotool', ['search', '--onlyvisible', '--name', '^Trawlpelican$']), 30000, 'the window');
      whileOpen(id.split('\n')[0]);
    }
    const text = await waitFor(() => existsSync(out) && readFileSync(out, 'utf8'), 60000, 'the page probe');
    if (screenshot) {
      mkdirSync(OUTPUT, { recursive: true });
      await sleep(300);
      spawnSync('import', ['-window', 'root', join(OUTPUT, screenshot)]);
    }
    spawnSync('wmctrl', ['-c', 'Trawlpelican']);
    await Promise.race([exited, sleep(10000)]);
    const probeResult = JSON.parse(text);
    assert.equal(probeResult.error, undefined, `${probeResult.error}\n${stderr}`);
    return probeResult;
  } finally {
    child.kill('SIGKILL');
  }
}

// Shared by the probes: waiting, finding by text, the page's bridge events.
const helpers = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (check, what, ms = 15000) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
      const v = check();
      if (v) return v;
    }
    throw new Error('timed out waiting for ' + what);
  };
  const byText = (selector, text) =>
    [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text) ?? null;
  const fire = (event) => window.__tpBridge.dispatch(JSON.stringify({ event, payload: null }));
  const overlay = (name) => document.querySelector('[data-overlay="' + name + '"]');
  // Ready once its event listeners are registered.
  await until(() => document.querySelector('[data-ready="true"]'), 'the page to start');
`;

before(async () => {
  stub = await startServiceStub();
  windowManager = spawn('openbox', [], { stdio: 'ignore', env: { ...process.env, HOME: root } });
  await sleep(400);
});

after(async () => {
  windowManager?.kill();
  await stub?.close();
  rmSync(root, { recursive: true, force: true });
});

test('About shows the version and its link opens the default browser', async () => {
  const dataHome = join(root, 'about-data');
  installFakeBrowser({ dataHome, configHome, browserLog });
  const probe = `${helpers}
    fire('open-about-trawlpelican');
    const about = await until(() => overlay('about'), 'the About dialog');
    await until(() => about.textContent.includes('Version 0.4.1'), 'the version');
    const link = [...about.querySelectorAll('button')].find((b) => b.textContent.startsWith('https://'));
    link.click();
    await sleep(500);
    return JSON.stringify({ text: about.textContent, link: link.textContent, consentShown: !!overlay('consent'), requests: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('trawlpelican:')) });
  `;
  const result = await runWindow({ dataHome, probe, env: CONSENT_ANSWERED_ENV, screenshot: 'about.png' });
  assert.equal(result.consentShown, false);
  assert.match(result.text, /Trawlpelican/);
  assert.match(result.text, /Version 0\.4\.1/);
  await waitFor(() => existsSync(browserLog) && readFileSync(browserLog, 'utf8').includes(result.link), 10000, 'the browser');
  // No service base in this run: the page asked nothing of the network.
  assert.deepEqual(result.requests, []);
});

test('consent, the update banner and its dismissal against the stub service', async () => {
  const dataHome = join(root, 'service-data');
  installFakeBrowser({ dataHome, configHome, browserLog });
  const env = { TRAWLPELICAN_TEST_SERVICE_BASE: stub.base };
  stub.release = 'newer';
  stub.consentStatus = 200;

  const first = await runWindow({
    dataHome,
    env,
    screenshot: 'consent-first-run.png',
    probe: `${helpers}
      const dialog = await until(() => overlay('consent'), 'the first-run consent question');
      const locked = !byText('button', 'Close');
      byText('button', 'Decline').click();
      await until(() => !overlay('consent'), 'the consent question to close');
      const banner = await until(() => overlay('update-banner'), 'the update banner');
      return JSON.stringify({
        locked,
        installId: localStorage.getItem('trawlpelican:install-id'),
        submitted: localStorage.getItem('trawlpelican:telemetry-last-submitted-consent'),
        banner: banner.textContent.replace(/\\s+/g, ' ').trim(),
        userAgent: navigator.userAgent,
      });
    `,
  });
  assert.ok(first.locked, 'the first-run dialog has no Close');
  assert.deepEqual(stub.consents, [
    `{"install_id":"${first.installId}","consent":"no","app_version":"0.4.1","platform":"linux"}`,
  ]);
  assert.equal(first.submitted, 'no');
  assert.match(first.banner, /Trawlpelican v0\.5\.0 is available\. You are running 0\.4\.1\./);
  assert.match(first.userAgent, /Linux x86_64/);

  // Dismissed, then a restart: no banner from the automatic check.
  await runWindow({
    dataHome,
    env,
    probe: `${helpers}
      const banner = await until(() => overlay('update-banner'), 'the update banner');
      banner.querySelector('[aria-label="Dismiss update v0.5.0"]').click();
      await until(() => !overlay('update-banner'), 'the banner to go');
      return JSON.stringify({ stored: localStorage.getItem('trawlpelican:dismissed-update') });
    `,
  });
  const restarted = await runWindow({
    dataHome,
    env,
    screenshot: 'banner-after-check.png',
    probe: `${helpers}
      await until(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/api/latest-release')), 'the automatic check');
      await sleep(500);
      const afterStart = !!overlay('update-banner');
      const consentShown = !!overlay('consent');
      fire('check-for-updates');
      await until(() => overlay('update-banner'), 'the banner after the menu check');
      return JSON.stringify({ afterStart, consentShown, stored: localStorage.getItem('trawlpelican:dismissed-update') });
    `,
  });
  assert.equal(restarted.afterStart, false);
  assert.equal(restarted.consentShown, false);
  assert.equal(restarted.stored, null, 'the manual check deletes the dismissal');
  assert.equal(stub.consents.length, 1, 'the same answer is not sent again');
});

test('the Plugins menu opens the plugin manager on the installed plugins', async () => {
  const dataHome = join(root, 'plugins-data');
  installNotesPlugin(dataHome);
  const result = await runWindow({
    dataHome,
    screenshot: 'plugin-manager.png',
    // Plugins is the third menu: Browse Plugins, a separator, Manage Plugins….
    whileOpen: (id) => {
      spawnSync('xdotool', ['windowactivate', '--sync', id]);
      spawnSync('xdotool', ['key', '--delay', '250', 'F10', 'Right', 'Right', 'Down', 'Down', 'Return']);
    },
    probe: `${helpers}
      await until(() => overlay('consent'), 'the first-run consent question');
      byText('button', 'Decline').click();
      await until(() => !overlay('consent'), 'the consent question to close');
      const manager = await until(() => overlay('plugin-manager'), 'the plugin manager', 30000);
      await until(() => manager.querySelector('[data-plugin-id="notes"]'), 'the plugin detail');
      const rows = [...manager.querySelectorAll('[aria-label="Installed plugins"] button')];
      return JSON.stringify({
        rows: rows.map((r) => r.textContent.replace(/\\s+/g, ' ').trim()),
        detail: manager.querySelector('[data-plugin-id="notes"]').textContent.replace(/\\s+/g, ' '),
      });
    `,
  });
  assert.deepEqual(result.rows, ['Notes text v1.2.0']);
  assert.match(result.detail, /Extracts searchable text from \.pdf, \.odt files\./);
  assert.match(result.detail, /Layout preservation/);
});
