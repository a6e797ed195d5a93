// The page in Debian's Chromium against the development harness (real core, real
// ripgrep): file-opening overrides added through the settings sheet and used to open
// the selected hit from its file row (a stand-in editor script logs what it was given), the
// core's message for a program that does not exist (shown without moving the editor's
// buttons), the regex tester staying
// responsive under a catastrophically backtracking pattern, the cheat sheet and
// About dialogs, the overlays' colours and stacking against the theme tokens, and
// no request leaving the page when no service is configured, modal dialogs holding
// the focus, and Enter pressing the focused button of a file row. Screenshots of the
// main screen at three widths go to the test output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { OUTPUT, launchBrowser, openPage as openHarnessPage, overflowing, startDevhost } from './harness.mjs';
import { waitFor } from './x11.mjs';

const root = mkdtempSync(join(tmpdir(), 'tp-tools-'));
const bin = join(root, 'bin');
const corpus = join(root, 'corpus');
const editorLog = join(root, 'editor.log');
let harness;
let browser;

before(async () => {
  mkdirSync(bin, { recursive: true });
  // The stand-in editor: logs its one argument, the way an editor gets {path}:{line}:{column}.
  writeFileSync(join(bin, 'tp-fake-editor'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${editorLog}'\n`, { mode: 0o755 });
  mkdirSync(corpus, { recursive: true });
  writeFileSync(join(corpus, 'notes.txt'), 'first line\n  the needle is here\nlast line\n');
  writeFileSync(join(corpus, 'long.txt'), Array.from({ length: 40 }, () => 'a'.repeat(60) + 'b').join('\n') + '\n');

  harness = await startDevhost([], { home: root, env: { PATH: `${bin}:${process.env.PATH}` } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  harness?.child.kill();
  rmSync(root, { recursive: true, force: true });
});

const openPage = () => openHarnessPage(browser, harness.address);
const menu = (id) => harness.door('/test/menu', { id });

async function addOverride(page, extension, template) {
  await page.getByRole('button', { name: /Add extension/ }).click();
  await page.getByLabel('File extension').fill(extension);
  await page.getByLabel('Command template').fill(template);
  await page.getByRole('button', { name: 'Add override' }).click();
}

async function search(page, { query, regex = false }) {
  await page.getByLabel('Location').fill(corpus);
  const pill = page.getByRole('group', { name: 'Search modes' }).getByRole('button', { name: 'Regex' });
  if ((await pill.getAttribute('aria-pressed')) !== String(regex)) await pill.click();
  await page.getByLabel('Search text').fill(query);
  await page.getByLabel('Search text').press('Enter');
}

test('overrides are added through the settings sheet; a program that does not exist shows the core message', async () => {
  const { page, context, problems } = await openPage();
  await menu('file-opening-settings');
  await addOverride(page, '.TXT', 'tp-fake-editor {path}:{line}:{column}');
  const rule = page.locator('[data-overlay="settings"] li', { hasText: '.txt' });
  await rule.waitFor();
  assert.match(await rule.textContent(), /tp-fake-editor/);

  // A program that does not exist: the core's message, nothing stored.
  await addOverride(page, 'md', 'tp-no-such-editor {path}');
  await page.getByText('Executable was not found in PATH: tp-no-such-editor').waitFor();
  // The duplicate check comes after the program check.
  await page.getByLabel('File extension').fill('txt');
  await page.getByLabel('Command template').fill('tp-fake-editor {path}');
  await page.getByRole('button', { name: 'Add override' }).click();
  await page.getByText('An override for .txt already exists.').waitFor();
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, 'settings.png') });
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Done' }).click();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('trawlpelican.file-openers.v1')));
  assert.deepEqual(stored, { rules: [{ extension: 'txt', template: 'tp-fake-editor {path}:{line}:{column}' }] });

  // Read once at start: a new page shows the stored rule.
  await page.reload();
  await page.locator('[data-ready="true"]').waitFor();
  await menu('file-opening-settings');
  await page.locator('[data-overlay="settings"] li', { hasText: '.txt' }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("an override's error line moves none of the editor's buttons", async () => {
  const { page, context } = await openPage();
  await menu('file-opening-settings');
  await page.getByRole('button', { name: /Add extension/ }).click();
  await page.getByLabel('File extension').fill('md');
  await page.getByLabel('Command template').fill('tp-no-such-editor {path}');
  const buttons = () =>
    page.locator('[data-overlay="settings"] form button').evaluateAll((all) =>
      all.map((b) => `${b.textContent.trim()} at ${Math.round(b.getBoundingClientRect().left)},${Math.round(b.getBoundingClientRect().top)}`),
    );
  const before = await buttons();
  await page.getByRole('button', { name: 'Add override' }).click();
  await page.getByText('Executable was not found in PATH: tp-no-such-editor').waitFor();
  assert.deepEqual(await buttons(), before);
  await context.close();
});

test('an override opens the selected hit at its line and column through the stand-in editor', async () => {
  const { page, context, problems } = await openPage();
  await menu('file-opening-settings');
  await addOverride(page, 'txt', `${join(bin, 'tp-fake-editor')} {path}:{line}:{column}`);
  await page.locator('[data-overlay="settings"] li', { hasText: '.txt' }).waitFor();
  await page.getByRole('button', { name: 'Done' }).click();

  await search(page, { query: 'needle' });
  await page.getByRole('button', { name: /the needle is here/ }).first().click();
  await page.getByTitle('Open file').first().click();
  const logged = await waitForFile(editorLog);
  assert.equal(logged.trim().split('\n').pop(), `${join(corpus, 'notes.txt')}:2:7`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a backtracking pattern in the regex tester leaves the page responsive', async () => {
  const { page, context, problems } = await openPage();
  await search(page, { query: 'a+b', regex: true });
  await page.keyboard.press('Control+Shift+R');
  const tester = page.getByRole('region', { name: 'Regex Tester' });
  const pattern = tester.getByPlaceholder('Examples: error|warning, \\bTODO\\b, ^import\\s+(.+)$');
  // The search text is taken over; samples arrive with the published rows.
  assert.equal(await pattern.inputValue(), 'a+b');
  await pattern.fill('a{60}b');
  await tester.getByText(/40 matches\s*·\s*30 sample lines/).waitFor();

  await pattern.fill('(a+)+$');
  // Timers keep running while the worker grinds; then the pattern is given up on.
  const ticks = await page.evaluate(
    () =>
      new Promise((resolve) => {
        let n = 0;
        const timer = setInterval(() => n++, 50);
        setTimeout(() => (clearInterval(timer), resolve(n)), 1000);
      }),
  );
  assert.ok(ticks >= 10, `timers ran ${ticks} times in a second`);
  await tester.getByText('Pattern too slow').waitFor({ timeout: 10000 });
  await pattern.fill('(');
  await tester.getByText(/Invalid regular expression/).waitFor();
  await pattern.fill('b$');
  await tester.getByText(/40 matches/).waitFor();
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, 'regex-tester.png') });

  // Close hands the pattern back to the search text.
  await tester.getByRole('button', { name: 'Close' }).click();
  assert.equal(await page.getByLabel('Search text').inputValue(), 'b$');
  assert.deepEqual(problems, []);
  await context.close();
});

test('cheat sheet and About; overlays follow the theme tokens; nothing leaves the page', async () => {
  const { page, context, foreign } = await openPage();
  await menu('regex-cheat-sheet');
  const sheet = page.locator('[data-overlay="cheat-sheet"]');
  await sheet.getByText('non-capturing group').waitFor();
  const sheetStyle = await sheet.evaluate((e) => ({ z: getComputedStyle(e).zIndex }));
  await page.mouse.click(5, 5); // the dimmed layer, not the dialog
  await sheet.waitFor({ state: 'detached' });

  await menu('about-trawlpelican');
  const about = page.locator('[data-overlay="about"]');
  await about.getByText('Version 0.4.1').waitFor();
  const aboutStyle = await about.evaluate((e) => ({
    z: getComputedStyle(e).zIndex,
    backdrop: getComputedStyle(e.querySelector('[aria-label="Close about dialog"]')).backgroundColor,
  }));
  // The harness has no default browser: the opener's refusal shows and the dialog stays.
  await about.getByRole('button', { name: /^https:/ }).click();
  await about.locator('[role="alert"]').waitFor();
  await page.getByRole('button', { name: 'Close about dialog' }).click({ position: { x: 5, y: 5 } });
  await about.waitFor({ state: 'detached' });

  await menu('file-opening-settings');
  const settingsZ = await page.locator('[data-overlay="settings"]').evaluate((e) => getComputedStyle(e).zIndex);
  await page.getByRole('button', { name: 'Done' }).click();

  await menu('improve-trawlpelican');
  const consent = page.locator('[data-overlay="consent"]');
  await consent.getByRole('button', { name: 'Close', exact: true }).waitFor();
  const consentZ = await consent.evaluate((e) => getComputedStyle(e).zIndex);
  await page.getByText('What would be sent?').click();
  await page.screenshot({ path: join(OUTPUT, 'consent.png') });
  await page.getByRole('button', { name: 'Close telemetry preferences' }).click({ position: { x: 5, y: 5 } });
  await consent.waitFor({ state: 'detached' });

  const tokens = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return ['--accent', '--text', '--surface', '--danger'].map((t) => root.getPropertyValue(t).trim());
  });
  assert.deepEqual(tokens, ['#16834a', '#1e252d', '#f7f9fa', '#ba3c32']);
  assert.deepEqual([sheetStyle.z, aboutStyle.z, settingsZ, consentZ], ['46', '46', '48', '45']);
  assert.equal(aboutStyle.backdrop, 'rgba(30, 37, 45, 0.22)');

  // The main screen at its widest (results, the name filter and the regex tester's
  // button) fits every breakpoint: nothing is cut off at the right edge.
  await search(page, { query: 'needle', regex: true });
  await page.getByRole('button', { name: /the needle is here/ }).first().click();
  await page.getByRole('button', { name: '+ Name' }).click();
  // Judged once the search has ended and the hit's preview is drawn.
  await page.locator('.statusbar[data-state="completed"]').waitFor();
  await page.locator('.preview .line.active').waitFor();
  for (const width of [500, 640, 900, 1200]) {
    await page.setViewportSize({ width, height: 800 });
    await page.screenshot({ path: join(OUTPUT, `main-${width}.png`) });
    assert.deepEqual(await overflowing(page), [], `at ${width} px`);
  }
  assert.deepEqual(foreign, [], 'no request leaves the page without a service base');
  await context.close();
});

// Where the focus is: inside the topmost modal dialog, and in which of its controls.
const focusInDialog = (page) =>
  page.evaluate(() => {
    const dialogs = document.querySelectorAll('[aria-modal="true"]');
    const top = dialogs[dialogs.length - 1];
    const active = document.activeElement;
    return { inside: !!top && top.contains(active), at: active === top ? 'dialog' : (active?.textContent ?? '').trim().slice(0, 20) };
  });

test('the locked first-run question holds the focus: Tab stays in it, typing and Enter behind it start nothing', async () => {
  const { page, context, commands } = await openHarnessPage(browser, harness.address, { consentAnswered: false });
  await page.locator('[data-overlay="consent"]').waitFor();
  assert.deepEqual(await focusInDialog(page), { inside: true, at: 'dialog' }, 'the question takes the focus when it opens');
  const seen = [];
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    seen.push((await focusInDialog(page)).inside);
  }
  assert.deepEqual(seen, Array(seen.length).fill(true), 'Tab and Shift+Tab go round the question');
  // A press on the dimmed page behind, then typing and Enter.
  await page.mouse.click(5, 400);
  await page.keyboard.type('needle');
  await page.keyboard.press('Enter');
  assert.equal(await page.getByLabel('Search text').inputValue(), '');
  assert.deepEqual(commands.filter((c) => c.cmd === 'start_search'), []);
  assert.ok((await focusInDialog(page)).inside, 'a press behind the question leaves the focus with it');
  await context.close();
});

test('every modal dialog takes the focus when it opens and keeps Tab inside', async () => {
  const { page, context } = await openPage();
  const button = (name) => page.getByRole('button', { name, exact: true });
  const dialogs = [
    ['Save preset', async () => {
      await button('Presets ▾').click();
      await button('Save Preset').dispatchEvent('pointerdown');
    }],
    ['Search filters', () => button('Filters').click()],
    ['About', () => menu('about-trawlpelican')],
    ['File-opening settings', () => menu('file-opening-settings')],
    ['Regex cheat sheet', () => menu('regex-cheat-sheet')],
    ['Consent, reopened', () => menu('improve-trawlpelican')],
    ['Plugin manager', () => menu('install-plugin')],
  ];
  // Below 1100 px the filters are a drawer over the page.
  await page.setViewportSize({ width: 1000, height: 800 });
  const seen = {};
  for (const [name, open] of dialogs) {
    await page.reload();
    await page.locator('[data-ready="true"]').waitFor();
    await open();
    await page.locator('[aria-modal="true"]').first().waitFor();
    const trail = [(await focusInDialog(page)).inside];
    // Round the whole dialog once in each direction, and a little more.
    const stops = await page.evaluate(() => [...document.querySelectorAll('[aria-modal="true"]')].at(-1).querySelectorAll('button, input, select, textarea, a[href], summary').length);
    for (let i = 0; i < stops + 2; i++) {
      await page.keyboard.press('Tab');
      trail.push((await focusInDialog(page)).inside);
    }
    for (let i = 0; i < stops + 2; i++) {
      await page.keyboard.press('Shift+Tab');
      trail.push((await focusInDialog(page)).inside);
    }
    seen[name] = trail.every(Boolean);
  }
  assert.deepEqual(seen, Object.fromEntries(dialogs.map(([name]) => [name, true])));
  await context.close();
});

test('Enter on a focused button of a file row presses it instead of starting a search', async () => {
  const { page, context, commands } = await openPage();
  await search(page, { query: 'needle' });
  const row = page.locator('.file', { hasText: 'notes.txt' });
  await row.waitFor();
  const searches = () => commands.filter((c) => c.cmd === 'start_search').length;
  const before = searches();
  await row.getByRole('button', { name: 'Open' }).focus();
  await page.keyboard.press('Enter');
  await waitFor(() => commands.some((c) => c.cmd.startsWith('open_file')), 5000, 'the file to be opened');
  const more = row.locator('[aria-expanded]');
  await more.focus();
  await page.keyboard.press('Enter');
  await row.getByRole('menuitem', { name: 'Reveal' }).waitFor();
  assert.equal(await more.getAttribute('aria-expanded'), 'true');
  assert.equal(searches(), before, 'no search started');
  await context.close();
});

// The file's text once it ends a line: the stand-in editor has finished writing.
function waitForFile(path, ms = 10000) {
  return waitFor(() => {
    const text = existsSync(path) ? readFileSync(path, 'utf8') : '';
    return text.endsWith('\n') && text;
  }, ms, path);
}
