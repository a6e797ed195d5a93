// What the browser tests of the page share: the development harness on a private
// home folder, Debian's Chromium through playwright-core, and a page that records
// script errors and every command it sends.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { CONSENT_ANSWERED_STORAGE } from './consent_seed.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = join(here, '..', '..', 'ui');
const { chromium } = createRequire(join(UI_DIR, 'package.json'))('playwright-core');
export const BIN_DIR = process.env.TP_BUILD_BIN_DIR ?? 'build/bin';
export const OUTPUT = process.env.TP_TEST_OUTPUT ?? join(tmpdir(), 'trawlpelican-test-output');

/**
 * Starts `trawlpelican-devhost --http` with HOME in a fresh folder (and `env` over the
 * test's own environment); answers its address.
 */
export async function startDevhost(extraArgs = [], { home = mkdtempSync(join(tmpdir(), 'tp-e2e-')), env = {} } = {}) {
  const child = spawn(join(BIN_DIR, 'trawlpelican-devhost'), ['--http', '--test-commands', ...extraArgs], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local', 'share'), ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`devhost exited with ${code}`)));
  });
  const token = new URL(address).searchParams.get('token');
  /** Posts to one of the harness's test doors. */
  const door = async (path, body) => {
    const r = await fetch(new URL(path, address), {
      method: 'POST',
      headers: { 'x-trawlpelican-token': token, 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (r.status !== 200) throw new Error(`${path}: HTTP ${r.status}`);
    return r.json();
  };
  /** Runs one bridge command the way the page sends it; answers its value, throws when it failed. */
  const ipc = async (cmd, args = {}) => {
    const reply = await door('/ipc', { id: 1, cmd, args });
    if (reply.ok !== true) throw new Error(`${cmd}: ${JSON.stringify(reply)}`);
    return reply.value;
  };
  return { child, address, home, door, ipc };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** Every browser test answers the consent question up front, so its first-run dialog stays away. */
export const CONSENT_ANSWERED = `
  for (const [key, value] of Object.entries(${JSON.stringify(CONSENT_ANSWERED_STORAGE)})) localStorage.setItem(key, value);
`;

/**
 * A fresh context and page (the consent question answered unless `consentAnswered` is false). `commands` lists every bridge command the page sent over
 * HTTP ({cmd, args}); `problems` collects script errors; `foreign` every address the page asked for off its own origin.
 */
export async function openPage(browser, address, { width = 1200, height = 800, init, consentAnswered = true } = {}) {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width, height } });
  if (consentAnswered) await context.addInitScript(CONSENT_ANSWERED);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const problems = [];
  const commands = [];
  const foreign = [];
  const origin = new URL(address).origin;
  page.on('request', (r) => !r.url().startsWith(origin) && foreign.push(r.url()));
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/ipc') {
      const { cmd, args } = JSON.parse(r.postData() ?? '{}');
      commands.push({ cmd, args });
    }
  });
  await page.goto(address);
  await page.locator('[data-ready="true"]').waitFor();
  return { page, context, problems, commands, foreign };
}

/**
 * What sticks out past the window's right edge with no scrolling or clipping box of its own
 * to hold it (the document never scrolls, so it would simply be cut off): one line per element.
 * The source of a function run in the page, so the window tests' probes run the same check.
 */
export const OVERFLOW_CHECK = `() => {
  const held = (e) => {
    for (let p = e.parentElement; p && p !== document.body; p = p.parentElement)
      if (getComputedStyle(p).overflowX !== 'visible') return true;
    return false;
  };
  return [...document.body.querySelectorAll('*')]
    .filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.right > innerWidth + 0.5 && !held(e);
    })
    .map((e) => \`\${e.tagName.toLowerCase()}.\${e.className} "\${e.textContent.trim().slice(0, 30)}" ends at \${Math.round(e.getBoundingClientRect().right)}\`);
}`;

export function overflowing(page) {
  return page.evaluate(`(${OVERFLOW_CHECK})()`);
}

/**
 * Whether the preview centres its active line in its scrolling body, shows the active hit
 * beside the line numbers, keeps the numbers at its left edge, scrolls sideways no further
 * than the hit needs (not at all, until the hit's end shows near the right edge, or for a hit
 * wider than the space beside the numbers until its start shows) and lights the hit (the
 * line's highlight reaches past it). The source of a function run in the page, so the
 * window tests' probes run the same check.
 */
export const PREVIEW_PLACEMENT_CHECK = `() => {
  const body = document.querySelector('[aria-label="Match preview"] .body');
  const row = body.querySelector('[data-active="true"]').getBoundingClientRect();
  const mark = body.querySelector('[data-active="true"] mark.active').getBoundingClientRect();
  const number = body.querySelector('[data-active="true"] .number').getBoundingClientRect();
  const box = body.getBoundingClientRect();
  const top = box.top + body.clientTop;
  const left = box.left + body.clientLeft;
  const right = left + body.clientWidth;
  const off = row.top + row.height / 2 - (top + body.clientHeight / 2);
  const best = Math.min(Math.max(0, body.scrollTop + off), body.scrollHeight - body.clientHeight);
  const hitInView = mark.left >= Math.max(left, number.right) - 0.5 && mark.right <= right + 0.5 && mark.top >= top && mark.bottom <= top + body.clientHeight;
  const numbersInView = Math.abs(number.left - left) <= 0.5;
  // (a hit brought in from the right ends 16 px before the edge, clear of a scrollbar drawn over the lines)
  const sidewaysAsNeeded = body.scrollLeft === 0 || Math.abs(mark.right + 16 - right) <= 1.5 || Math.abs(mark.left - number.right) <= 1.5;
  const lit = row.left <= mark.left && row.right >= mark.right;
  return { centred: Math.abs(body.scrollTop - best) <= 2, hitInView, numbersInView, sidewaysAsNeeded, lit };
}`;
