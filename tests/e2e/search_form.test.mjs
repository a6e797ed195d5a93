// The search form in Chromium against the development harness (real core, real
// ripgrep): folder suggestions from a fixture tree, a launch request handed over by a
// later launch, the request the filters build, Enter inside an overlay, the layouts
// by window width, names holding markup shown as text, long chips cut inside the
// filters, and the filters drawer's title kept in place while it scrolls. A slow folder listing is
// driven through the in-page mock bridge. A screenshot goes to the test output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startDevhost, launchBrowser, openPage, OUTPUT } from './harness.mjs';

const MARKUP = '<img src=x onerror=window.__xss=1>';
let harness;
let browser;

function makeTree(home) {
  for (const dir of ['Alpha/inner/deep', 'alpha2', 'beta', '.hidden', 'with space', MARKUP]) {
    mkdirSync(join(home, 'sugg', dir), { recursive: true });
  }
  writeFileSync(join(home, 'sugg', 'c.txt'), 'not a folder\n');
  mkdirSync(join(home, 'docs', 'skip'), { recursive: true });
  writeFileSync(join(home, 'docs', 'notes.txt'), 'a needle in the notes\n');
  writeFileSync(join(home, 'docs', 'notes.md'), 'another needle\n');
  writeFileSync(join(home, 'docs', 'skip', 'hidden.txt'), 'needle skipped\n');
}

before(async () => {
  harness = await startDevhost();
  makeTree(harness.home);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  harness?.child.kill();
  if (harness) rmSync(harness.home, { recursive: true, force: true });
});

const options = (page) => page.locator('#search-path-inline-suggestions [role="option"]');
const optionTexts = (page) => options(page).allTextContents().then((t) => t.map((s) => s.trim()));

async function typeLocation(page, value) {
  const field = page.locator('#search-path-inline');
  await field.fill(value);
  await field.press('End');
}

test('typing a location offers the folders under it, and choosing walks down the tree', async () => {
  const { page, context, problems } = await openPage(browser, harness.address);
  const sugg = join(harness.home, 'sugg');
  await typeLocation(page, sugg + '/AL');
  // Wait for these names, not a count: the home folder's own list can also hold two.
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#search-path-inline-suggestions [role="option"]')]
      .map((o) => o.textContent.trim()).join('|') === 'Alpha/|alpha2/');
  // Names come as the core lists them, with their separator.
  assert.deepEqual(await optionTexts(page), ['Alpha/', 'alpha2/']);

  await page.locator('#search-path-inline').press('Enter');
  await page.waitForFunction((v) => document.querySelector('#search-path-inline').value === v, join(sugg, 'Alpha'));
  await options(page).first().waitFor();
  assert.deepEqual(await optionTexts(page), ['inner/']);
  await options(page).first().click();
  await page.waitForFunction((v) => document.querySelector('#search-path-inline').value === v, join(sugg, 'Alpha', 'inner'));
  await page.waitForFunction(() => document.querySelector('#search-path-inline-suggestions')?.textContent.trim() === 'deep/');

  // A trailing separator lists the folder's subfolders; hidden ones only with Hidden on.
  await typeLocation(page, sugg + '/');
  await page.waitForFunction(() => document.querySelectorAll('#search-path-inline-suggestions [role="option"]').length === 5);
  assert.deepEqual(await optionTexts(page), [MARKUP, 'Alpha', 'alpha2', 'beta', 'with space'].map((n) => n + '/'));
  // The folder named with markup is text: no image element, no script run.
  assert.equal(await page.locator('#search-path-inline-suggestions img').count(), 0);
  await page.getByRole('group', { name: 'Search modes' }).getByRole('button', { name: 'Hidden' }).click();
  await page.locator('#search-path-inline').focus();
  await page.waitForFunction(() => document.querySelectorAll('#search-path-inline-suggestions [role="option"]').length === 6);
  assert.ok((await optionTexts(page)).includes('.hidden/'));

  // A path that cannot be listed says so.
  await typeLocation(page, join(sugg, 'c.txt', 'x'));
  await page.getByTestId('path-hint').waitFor();
  assert.equal(await page.getByTestId('path-hint').textContent(), 'No suggestions');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

test('an answer older than the latest request is dropped', async () => {
  const { page, context } = await openPage(browser, harness.address, {
    init: () => {
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      window.__listed = [];
      window.__TP_MOCK__ = {
        async invoke(cmd, args) {
          if (cmd === 'home_dir') return '/';
          if (cmd !== 'list_directory') return null;
          window.__listed.push(args.path);
          if (args.path === '/slow/') {
            await wait(700);
            return ['stale'];
          }
          if (args.path === '/fast/') return ['fresh'];
          throw 'No such file or directory';
        },
      };
    },
  });
  await page.locator('#search-path-inline').focus();
  await typeLocation(page, '/slow/');
  await page.waitForFunction(() => window.__listed.includes('/slow/'));
  await typeLocation(page, '/fast/');
  await page.waitForFunction(() => window.__listed.includes('/fast/'));
  await options(page).first().waitFor();
  await page.waitForTimeout(900); // the slow answer arrives meanwhile
  assert.deepEqual(await optionTexts(page), ['fresh']);
  await context.close();
});

test('a later launch fills the form and starts its search', async () => {
  const { page, context, commands, problems } = await openPage(browser, harness.address);
  await page.getByLabel('Search text').fill('kept?');
  const event = await harness.door('/test/second-launch', {
    cwd: harness.home,
    argv: ['trawlpelican', '-F', '-g', '*.txt', '-g', '!skip', '-C', '2', '-p', 'docs', '--', 'needle'],
  });
  assert.equal(event.event, 'cli-launch', JSON.stringify(event));
  await page.locator('.statusbar[data-state="completed"]').waitFor();
  assert.equal(await page.getByLabel('Search text').inputValue(), 'needle');
  assert.equal(await page.locator('#search-path-inline').inputValue(), join(harness.home, 'docs'));
  const started = commands.filter((c) => c.cmd === 'start_search');
  assert.equal(started.length, 1);
  assert.deepEqual(
    {
      query: started[0].args.request.query,
      regex: started[0].args.request.regex,
      include: started[0].args.request.include_patterns,
      exclude: started[0].args.request.exclude_patterns,
      context: started[0].args.request.context_lines,
    },
    { query: 'needle', regex: false, include: ['*.txt'], exclude: ['**/skip/**'], context: 2 },
  );
  assert.equal(await page.getByTestId('match-count').textContent(), '1 match');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the filters build the request the core receives', async () => {
  const { page, context, commands } = await openPage(browser, harness.address);
  await page.keyboard.press('Control+3');
  const include = page.locator('#include-patterns');
  await include.fill('md');
  await include.press('Enter');
  // Three lines pasted at once, one of them blank: two chips.
  await include.evaluate((el) => {
    const data = new DataTransfer();
    data.setData('text', 'notes\r\n\n  src/**/*.rs  ');
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const exclude = page.locator('#exclude-patterns');
  await exclude.fill('skip');
  await exclude.press('Enter');
  // Double-click a chip, clear it, Enter: the chip goes.
  await page.getByRole('button', { name: 'notes', exact: true }).dblclick();
  await page.getByLabel('Edit include pattern').fill('');
  await page.getByLabel('Edit include pattern').press('Enter');

  await page.getByRole('button', { name: 'Show Advanced' }).click();
  await page.getByLabel('Modified').selectOption('7d');
  await page.getByLabel('File type').selectOption('logs');
  await page.getByLabel('Maximum total matches').fill('');
  await page.getByLabel('Search text').fill('  needle  ');
  await page.locator('#search-path-inline').fill(join(harness.home, 'docs'));
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.locator('.statusbar[data-state="completed"]').waitFor();

  const request = commands.find((c) => c.cmd === 'start_search').args.request;
  assert.equal(Object.keys(request).length, 21);
  assert.equal(request.query, 'needle');
  assert.deepEqual(request.include_patterns, ['*.md', '**/src/**/*.rs', '*.log', '*.out', '*.err', '*.trace']);
  assert.deepEqual(request.exclude_patterns, ['**/skip/**']);
  assert.equal(request.max_matches, null);
  const week = Math.trunc(Date.now() / 1000) - 7 * 86400;
  assert.ok(Math.abs(request.modified_after - week) < 120, `modified_after ${request.modified_after}`);
  assert.equal(await page.getByTestId('match-count').textContent(), '1 match');

  // The list fetches its page after the status bar completes: shoot once it holds the hit.
  await page.waitForFunction(
    () => document.querySelector('[data-testid="results-counts"]')?.textContent === '1 files · 1 matches',
  );
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, 'search-form.png') });
  await context.close();
});

test('Enter on an overlay button does not start a search; outside fields it does', async () => {
  const { page, context, commands } = await openPage(browser, harness.address);
  await page.getByLabel('Search text').fill('needle');
  await page.getByRole('button', { name: 'Filters', exact: true }).click();
  const close = page.getByRole('dialog', { name: 'Search filters' }).getByRole('button', { name: 'Close' });
  await close.focus();
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Search filters' }).waitFor({ state: 'detached' });
  assert.equal(await page.locator('.statusbar').getAttribute('data-state'), 'idle');
  assert.equal(commands.filter((c) => c.cmd === 'start_search').length, 0);

  await page.locator('.statusbar').click();
  await page.keyboard.press('Enter');
  await page.locator('.statusbar[data-state="completed"]').waitFor();
  assert.equal(commands.filter((c) => c.cmd === 'start_search').length, 1);
  await context.close();
});

test('the window width decides which layouts are offered', async () => {
  const { page, context } = await openPage(browser, harness.address);
  const offered = () => page.getByRole('group', { name: 'Layout' }).getByRole('button').allTextContents();
  const layout = () => page.locator('.frame').getAttribute('data-layout');
  for (const [width, modes] of [
    [849, []],
    [850, ['Results', 'Split']],
    [1099, ['Results', 'Split']],
    [1100, ['Results', 'Split', 'Full']],
  ]) {
    await page.setViewportSize({ width, height: 700 });
    await page.waitForFunction(
      (n) => document.querySelectorAll('[role="group"][aria-label="Layout"] button').length === n,
      modes.length,
    );
    assert.deepEqual(await offered(), modes, `${width} px`);
  }
  await page.setViewportSize({ width: 849, height: 700 });
  await page.waitForFunction(() => document.querySelector('.frame').dataset.layout === 'focus');
  await page.keyboard.press('Control+2');
  await page.evaluate(() => new Promise(requestAnimationFrame));
  assert.equal(await layout(), 'focus');

  await page.setViewportSize({ width: 1150, height: 700 });
  await page.waitForFunction(() => document.querySelector('.frame').dataset.layout === 'split');
  await page.keyboard.press('Control+3');
  await page.waitForFunction(() => document.querySelector('.frame').dataset.layout === 'full');
  await page.setViewportSize({ width: 1050, height: 700 });
  await page.waitForFunction(() => document.querySelector('.frame').dataset.layout === 'split');
  await page.setViewportSize({ width: 1150, height: 700 });
  await page.waitForFunction(() => document.querySelector('.frame').dataset.layout === 'full');
  await context.close();
});

// 57 characters: wider than the filters column and the drawer.
const LONG_PATTERN = 'reports/quarterly/archive/2024/finance-summary-final-*.md';

test('a long include or exclude chip is cut with its full text in its title, its "×" inside the panel', async () => {
  const { page, context, problems } = await openPage(browser, harness.address);
  assert.equal(LONG_PATTERN.length, 57);
  // What the chips show, in the filters column (full layout) and in the drawer.
  const chips = () =>
    page.evaluate(() => {
      const panel = document.querySelector('[aria-label="Filters"]');
      const scroller = panel.closest('.filters-column, .drawer');
      const box = scroller.getBoundingClientRect();
      return {
        sideways: scroller.scrollWidth > scroller.clientWidth,
        chips: [...panel.querySelectorAll('.chip')].map((chip) => {
          const text = chip.querySelector('.text');
          const x = chip.querySelector('.x').getBoundingClientRect();
          return {
            cut: text.scrollWidth > text.clientWidth && getComputedStyle(text).textOverflow === 'ellipsis',
            title: chip.title,
            removable: x.left >= box.left && x.right <= box.left + scroller.clientWidth,
          };
        }),
      };
    });
  const shown = { sideways: false, chips: [LONG_PATTERN, `!${LONG_PATTERN}`].map((title) => ({ cut: true, title, removable: true })) };
  await page.keyboard.press('Control+3');
  for (const [field, text] of [['#include-patterns', LONG_PATTERN], ['#exclude-patterns', `!${LONG_PATTERN}`]]) {
    await page.locator(field).fill(text);
    await page.locator(field).press('Enter');
  }
  const seen = { column: await chips() };
  await page.setViewportSize({ width: 900, height: 700 });
  await page.getByRole('button', { name: 'Filters', exact: true }).click();
  await page.getByRole('dialog', { name: 'Search filters' }).waitFor();
  seen.drawer = await chips();
  assert.deepEqual(seen, { column: shown, drawer: shown });
  // The "×" of the cut chip still removes it.
  await page.getByRole('button', { name: `Remove ${LONG_PATTERN}`, exact: true }).click();
  assert.equal(await page.locator('.chip').count(), 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the filters drawer's title and Close stay in place while it scrolls", async () => {
  const { page, context } = await openPage(browser, harness.address, { width: 900, height: 500 });
  await page.getByRole('button', { name: 'Filters', exact: true }).click();
  const drawer = page.getByRole('dialog', { name: 'Search filters' });
  await drawer.getByRole('button', { name: 'Show Advanced' }).click();
  const close = drawer.getByRole('button', { name: 'Close' });
  const where = () => close.evaluate((b) => Math.round(b.getBoundingClientRect().top));
  const before = await where();
  const scrolled = await drawer.evaluate((d) => {
    d.scrollTop = d.scrollHeight;
    return d.scrollTop > 100;
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // Still there, and on top: the point at its centre presses it.
  const onTop = await close.evaluate((b) => {
    const r = b.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b;
  });
  assert.deepEqual({ scrolled, top: await where(), onTop }, { scrolled: true, top: before, onTop: true });
  await context.close();
});
