// The page in Debian's Chromium against the development harness, which serves the
// same compiled page files over loopback HTTP and runs the real command bridge:
// start-up (the launch request fills the form and searches), a rejection as a plain string,
// an event over Server-Sent Events, the page's policy header and 404s; and the
// in-page mock transport the UI tests use. A screenshot goes to the test output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CONSENT_ANSWERED, OUTPUT, launchBrowser, startDevhost } from './harness.mjs';

const root = mkdtempSync(join(tmpdir(), 'tp-page-'));
let devhost;
let address; // http://127.0.0.1:PORT/?token=...
let browser;

before(async () => {
  const started = await startDevhost(['--', '-F', '--', '[literal]'], { home: root });
  devhost = started.child;
  address = started.address;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  devhost?.kill();
  rmSync(root, { recursive: true, force: true });
});

async function newPage(init) {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1200, height: 800 } });
  await context.addInitScript(CONSENT_ANSWERED);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  return { page, context, problems };
}

test('the page starts against the harness and applies the launch request', async () => {
  const { page, context, problems } = await newPage();
  const response = await page.goto(address);
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-security-policy'], /script-src 'self'/);
  await page.locator('[data-ready="true"]').waitFor();
  assert.equal(await page.title(), 'Trawlpelican');
  // "-F -- [literal]": the text, literal mode, and a search started in the home folder.
  assert.equal(await page.getByLabel('Search text').inputValue(), '[literal]');
  assert.equal(await page.getByRole('button', { name: 'Regex', exact: true }).first().getAttribute('aria-pressed'), 'false');
  await page.waitForFunction((home) => document.querySelector('#search-path-inline')?.value === home, root);
  assert.equal(await page.locator('#search-path-inline').inputValue(), root);
  await page.locator('.statusbar[data-state="completed"]').waitFor();
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, 'page.png') });
  assert.deepEqual(problems, []);
  await context.close();
});

test('commands round-trip through the page bridge and reject with plain strings', async () => {
  const { page, context } = await newPage();
  await page.goto(address);
  await page.locator('[data-ready="true"]').waitFor();
  const outcome = await page.evaluate(async () => {
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error, type: typeof error }));
    const bridge = window.__tpBridge;
    return {
      home: await settle(bridge.invoke('home_dir')),
      again: await settle(bridge.invoke('take_cli_launch')),
      badArgs: await settle(bridge.invoke('get_results', { searchId: 'one', offset: 0, limit: 10 })),
      unknown: await settle(bridge.invoke('no_such_command')),
      missing: (await fetch('/nonexistent')).status,
    };
  });
  assert.deepEqual(outcome.home, { value: root });
  assert.deepEqual(outcome.again, { value: null });
  for (const rejected of [outcome.badArgs, outcome.unknown]) {
    assert.equal(rejected.type, 'string');
    assert.ok(rejected.error.length > 0);
  }
  assert.match(outcome.badArgs.error, /searchId/);
  assert.match(outcome.unknown.error, /no_such_command/);
  assert.equal(outcome.missing, 404);
  await context.close();
});

test('events from the core reach listeners over Server-Sent Events', async () => {
  const { page, context } = await newPage();
  await page.goto(address);
  await page.locator('[data-ready="true"]').waitFor();
  await page.evaluate(async () => {
    window.__seen = [];
    await window.__tpBridge.listen('cli-launch', (e) => window.__seen.push(e.payload));
  });
  const token = new URL(address).searchParams.get('token');
  const emitted = await fetch(new URL('/test/emit', address), {
    method: 'POST',
    headers: { 'x-trawlpelican-token': token, 'content-type': 'application/json' },
    body: JSON.stringify({ event: 'cli-launch', payload: { query: 'from a second launch' } }),
  });
  assert.equal(emitted.status, 200);
  await page.waitForFunction(() => window.__seen.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__seen), [{ query: 'from a second launch' }]);
  await context.close();
});

test('the in-page mock answers in place of a native side', async () => {
  const { page, context } = await newPage(() => {
    window.__TP_MOCK__ = {
      invoke(cmd) {
        if (cmd === 'home_dir') return '/mock/home';
        if (cmd === 'take_cli_launch') throw 'launch unavailable';
        return null;
      },
    };
  });
  await page.goto(address);
  await page.locator('[data-ready="true"]').waitFor();
  await page.waitForFunction(() => document.querySelector('#search-path-inline')?.value === '/mock/home');
  assert.equal(await page.getByLabel('Search text').inputValue(), '');
  await context.close();
});
