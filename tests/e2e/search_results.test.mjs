// Running searches and working through their results in Chromium against the
// development harness (real core, real ripgrep, generated corpora): 120,000 hits with
// 100,000 held and a virtual list of few rows, then a new search drawn from the top,
// Stop on a search that never ends, a search of a folder that does not exist shown
// failed with the system's text, names and lines holding markup shown as text, moves
// with N, Shift+N and the arrows, presets kept across a reload, junk in local storage,
// the scrollbar landmark, narrow windows, the preview centring its line at three widths
// and as wrap turns on and off, a hit at column 150,000 brought into view, and the
// preview of a Windows-1250 file, of a match too deep in a large file and of extracted
// text with its page breaks; every menu whole inside the window at five widths, the
// sticky file header lined up with the rows, a preset's focus ring drawn whole, and a
// file named with a backslash. A search that finishes while Stop travels cannot be
// produced on demand, so that path goes through the in-page mock bridge. A screenshot
// goes to the test output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startDevhost, launchBrowser, openPage, OUTPUT, PREVIEW_PLACEMENT_CHECK } from './harness.mjs';

const MARKUP_NAME = '<img src=x onerror=window.__xss=1>.txt';
let harness;
let browser;
let dirs;

function makeCorpora(home) {
  dirs = {
    many: join(home, 'many-hits'),
    small: join(home, 'small'),
    text: join(home, 'text'),
    fifo: join(home, 'never-ending'),
  };
  mkdirSync(dirs.many, { recursive: true });
  const hundred = Array.from({ length: 100 }, (_, i) => `needle ${i}`).join('\n') + '\n';
  for (let f = 0; f < 1200; f++) writeFileSync(join(dirs.many, `f${String(f).padStart(4, '0')}.txt`), hundred);

  mkdirSync(join(dirs.small, 'sub'), { recursive: true });
  writeFileSync(join(dirs.small, MARKUP_NAME), 'needle <script>window.__xss=2</script> and </mark> here\n');
  writeFileSync(join(dirs.small, 'a.txt'), 'needle one\nnothing\nneedle two\n');
  writeFileSync(join(dirs.small, 'sub', 'b.txt'), 'last needle\n');

  mkdirSync(dirs.text, { recursive: true });
  // "Příliš žluťoučký kůň needle" in Windows-1250
  writeFileSync(
    join(dirs.text, 'cz.txt'),
    Buffer.from([
      0x50, 0xf8, 0xed, 0x6c, 0x69, 0x9a, 0x20, 0x9e, 0x6c, 0x75, 0x9d, 0x6f, 0x75, 0xe8, 0x6b, 0xfd, 0x20, 0x6b,
      0xf9, 0xf2, 0x20, 0x6e, 0x65, 0x65, 0x64, 0x6c, 0x65, 0x0a,
    ]),
  );
  const lines = Array.from({ length: 260000 }, (_, i) => (i === 255_000 ? 'deep needle' : `line ${i + 1}`));
  writeFileSync(join(dirs.text, 'huge.log'), lines.join('\n') + '\n');

  spawnSync('mkfifo', [dirs.fifo]);

  dirs.long = join(home, 'long');
  mkdirSync(dirs.long, { recursive: true });
  const numbered = Array.from({ length: 300 }, (_, i) => ([2, 60, 295].includes(i + 1) ? `needle at ${i + 1}` : `line ${i + 1}`));
  writeFileSync(join(dirs.long, 'long.txt'), numbered.join('\n') + '\n');

  // Lines long enough to wrap into several rows, one hit far along one of them, and a
  // hit at column 150,000 of a single line.
  dirs.wide = join(home, 'wide');
  mkdirSync(dirs.wide, { recursive: true });
  const wrapped = Array.from({ length: 200 }, (_, i) => (i === 99 ? `${'x'.repeat(180)} wrapped needle` : `line ${i + 1} ${'y'.repeat(240)}`));
  writeFileSync(join(dirs.wide, 'wrapped.txt'), wrapped.join('\n') + '\n');
  writeFileSync(join(dirs.wide, 'far.txt'), `first\n${'x'.repeat(150_000)} far needle\nlast\n`);

  // Files of many hits each, so the list scrolls past its first file row.
  dirs.sticky = join(home, 'sticky');
  mkdirSync(dirs.sticky, { recursive: true });
  for (let f = 0; f < 4; f++) writeFileSync(join(dirs.sticky, `s${f}.txt`), Array.from({ length: 40 }, (_, i) => `needle ${i}`).join('\n') + '\n');

  // Extracted text as the plugin runtime leaves it: the text, form feeds between pages,
  // and its metadata beside it naming each break (line 2 starts at byte 6).
  dirs.extracted = join(home, 'extracted');
  mkdirSync(dirs.extracted, { recursive: true });
  writeFileSync(join(dirs.extracted, 'report.pdf.tp.txt'), 'cover\nintro\fchapter needle\fannex\n');
  writeFileSync(
    join(dirs.extracted, 'report.pdf.tp.meta'),
    JSON.stringify({
      schema: 'tp.meta.v1',
      source: { path: join(home, 'report.pdf'), size: 10, mtime: '2026-01-01T00:00:00Z' },
      generator: { plugin_id: 'pdf', plugin_version: '1.0.0' },
      text: { path: 'report.pdf.tp.txt', encoding: 'utf-8' },
      ranges: [
        { type: 'page_break', start: 11, end: 12, page: 3 },
        { type: 'page_break', start: 26, end: 27, page: 4, label: 'Annex' },
      ],
    }),
  );
}

before(async () => {
  harness = await startDevhost();
  makeCorpora(harness.home);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  harness?.child.kill();
  if (harness) rmSync(harness.home, { recursive: true, force: true });
});

async function search(page, query, location, { max } = {}) {
  await page.getByLabel('Search text').fill(query);
  await page.locator('#search-path-inline').fill(location);
  if (max !== undefined) {
    await page.getByRole('button', { name: 'Filters', exact: true }).click();
    const drawer = page.getByRole('dialog', { name: 'Search filters' });
    await drawer.getByRole('button', { name: 'Show Advanced' }).click();
    await drawer.getByLabel('Maximum total matches').fill(String(max));
    await drawer.getByRole('button', { name: 'Close' }).click();
  }
  await page.getByRole('button', { name: 'Search', exact: true }).click();
}

/**
 * The results list as drawn: its scroll offset, the sticky header's file (null when none)
 * and the rows in the document by position, each with its key and top.
 */
const shownList = (page) =>
  page.getByTestId('results-scroller').evaluate((el) => ({
    scrollTop: el.scrollTop,
    sticky: document.querySelector('[aria-label="Current file"] .name')?.textContent ?? null,
    rows: [...el.querySelectorAll('.space > .row')]
      .map((r) => ({ key: r.dataset.key, top: new DOMMatrix(getComputedStyle(r).transform).m42 }))
      .sort((a, b) => a.top - b.top),
  }));

/** The match rows (of rows in order) that do not stand under a file row of their own path. */
function filesOfHits(rows) {
  let file = null;
  const strays = [];
  for (const { key } of rows) {
    if (key.startsWith('file:')) file = key.slice('file:'.length);
    else if (!key.startsWith(`match:${file}:`)) strays.push(`${key} under ${file}`);
  }
  return strays;
}

const finished = (page, state = 'completed') => page.locator(`.statusbar[data-state="${state}"]`).waitFor({ timeout: 60000 });
const selectedText = (page) => page.locator('.match.selected .snippet').textContent();

test('120,000 hits: 100,000 rows held, the native count shown, few rows in the document', async () => {
  const { page, context, problems } = await openPage(browser, harness.address, { width: 1400, height: 900 });
  await search(page, 'needle', dirs.many, { max: 150000 });
  await finished(page);
  assert.equal(await page.getByTestId('match-count').textContent(), '120000 matches');
  await page
    .waitForFunction(() => document.querySelector('[data-testid="results-counts"]').textContent === '1,000 files · 100,000 matches')
    .catch(async (e) => assert.fail(`${e}: ${await page.getByTestId('results-counts').textContent()}`));
  const rowsInDocument = () => page.locator('.space > .row').count();
  assert.ok((await rowsInDocument()) < 60, `${await rowsInDocument()} rows`);
  // A press by the scrollbar shows the landmark bubble until the press ends.
  const box = await page.getByTestId('results-scroller').boundingBox();
  await page.mouse.move(box.x + box.width - 6, box.y + 60);
  await page.mouse.down();
  const bubble = page.getByTestId('scroll-landmark');
  await bubble.waitFor();
  assert.match(await bubble.textContent(), /^\d+%\s*File \d+ of 1,000\s*f\d{4}\.txt - 100 matches$/);
  await page.mouse.up();
  await bubble.waitFor({ state: 'detached' });
  // Scrolled to the end: the last held hit is drawn, still with few rows.
  await page.getByTestId('results-scroller').evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.getByText('needle 99', { exact: true }).last().waitFor();
  assert.ok((await rowsInDocument()) < 60);

  // A new search from down there shows its own first rows from the top, each hit under its own file.
  await search(page, 'needle', dirs.small);
  await page.waitForFunction(() => document.querySelector('[data-testid="results-counts"]').textContent === '3 files · 4 matches');
  const list = await shownList(page);
  assert.equal(list.scrollTop, 0);
  assert.equal(list.sticky, null);
  assert.equal(list.rows.length, 7, JSON.stringify(list)); // every row of 3 files and 4 hits
  assert.ok(list.rows[0].top === 0 && list.rows[0].key.startsWith('file:'), JSON.stringify(list.rows[0]));
  assert.deepEqual(filesOfHits(list.rows), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('Stop on a search that never ends leaves it cancelled with no ripgrep behind', async () => {
  const { page, context } = await openPage(browser, harness.address);
  await search(page, 'needle', dirs.fifo);
  await page.getByRole('button', { name: 'Stop' }).waitFor();
  await page.locator('.statusbar[data-state="running"]').waitFor();
  const running = () => spawnSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).stdout.split('\n').filter((l) => l.includes(dirs.fifo));
  assert.ok(running().length > 0, 'ripgrep reads the pipe');
  await page.getByRole('button', { name: 'Stop' }).click();
  await finished(page, 'cancelled');
  // A Stop is no failure: the status bar shows no message.
  assert.equal(await page.getByTestId('page-message').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Search', exact: true }).count(), 1);
  for (let i = 0; i < 50 && running().length > 0; i++) await page.waitForTimeout(100);
  assert.deepEqual(running(), []);
  await context.close();
});

test('a search of a folder that does not exist is shown failed with the system\'s text', async () => {
  const { page, context, problems } = await openPage(browser, harness.address);
  await search(page, 'needle', join(harness.home, 'no-such-folder'));
  await finished(page, 'failed');
  assert.equal(await page.getByTestId('page-message').textContent(), 'No such file or directory');
  assert.deepEqual(problems, []);
  await context.close();
});

test('names and lines holding markup are text; N, Shift+N and the arrows move and wrap', async () => {
  const { page, context, problems } = await openPage(browser, harness.address);
  await search(page, 'needle', dirs.small);
  await finished(page);
  const names = await page.locator('.results .file .name').allTextContents();
  assert.ok(names.includes(MARKUP_NAME), names.join(' | '));
  assert.equal(await page.locator('.results img, .results script').count(), 0);
  assert.ok((await page.locator('.results').textContent()).includes('<script>window.__xss=2</script>'));

  await page.locator('.statusbar').click();
  await page.keyboard.press('n'); // from no selection: the second hit
  const order = [];
  for (let i = 0; i < 4; i++) {
    order.push((await selectedText(page)).trim());
    await page.keyboard.press('n');
  }
  assert.equal(new Set(order).size, 4, order.join(' | '));
  assert.equal((await selectedText(page)).trim(), order[0], 'four hits: N wraps round');
  await page.keyboard.press('Shift+N');
  assert.equal((await selectedText(page)).trim(), order[3]);
  await page.keyboard.press('ArrowDown');
  assert.equal((await selectedText(page)).trim(), order[0]);
  await page.keyboard.press('ArrowUp');
  assert.equal((await selectedText(page)).trim(), order[3]);

  // A click selects and previews: the line highlighted in the preview.
  await page.locator('button.match', { hasText: 'needle two' }).click();
  const active = page.locator('.preview .line.active');
  await active.waitFor();
  assert.equal((await active.locator('mark').textContent()), 'needle');
  assert.match(await active.textContent(), /needle two/);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, 'search-results.png') });

  // A 360 px pane: the file moves and Reveal give way to its menu.
  const pane = page.getByRole('region', { name: 'Match preview' });
  const menuItems = async () => {
    await pane.getByRole('button', { name: 'More actions' }).click();
    const items = await pane.getByRole('menu').locator('button:visible').allTextContents();
    await page.locator('.statusbar').click(); // a press outside closes the menu
    return items;
  };
  assert.deepEqual(await menuItems(), ['Reveal', 'Previous file', 'Next file', 'Copy match', 'Copy path', 'Toggle wrap']);
  assert.equal(await pane.getByRole('button', { name: 'Reveal', exact: true }).count(), 0);
  // A narrow window: the preview alone, its actions in a menu and the moves under the lines.
  await page.setViewportSize({ width: 500, height: 800 });
  await pane.locator('.bottom-nav').getByRole('group', { name: 'Match navigation' }).waitFor();
  assert.deepEqual(await menuItems(), ['Open', 'Reveal', 'Previous file', 'Next file', 'Copy match', 'Copy line', 'Copy path', 'Toggle wrap']);
  await pane.getByRole('button', { name: '← Results' }).click();
  // The results at 500 px: the display check boxes move into "Result options".
  const results = page.getByRole('region', { name: 'Search results' });
  assert.equal(await results.getByRole('checkbox', { name: 'Group by file' }).count(), 0);
  await results.getByRole('button', { name: 'Result options' }).click();
  await results.getByRole('menu').getByRole('checkbox', { name: 'Group by file' }).uncheck();
  await page.waitForFunction(() => document.querySelectorAll('.results .file').length === 0);
  assert.deepEqual(problems, []);
  await context.close();
});

// The rows' snippets are rebuilt only when their hits change, never by typing.
test('typing in the search field leaves the rows of the finished search as they were', async () => {
  const { page, context, problems } = await openPage(browser, harness.address);
  await search(page, 'needle', dirs.small);
  await finished(page);
  const snippets = page.locator('.results .match .snippet');
  assert.equal(await snippets.count(), 4);
  await snippets.evaluateAll((all) => all.forEach((s) => s.childNodes.forEach((n) => (n.__shown = true))));
  await page.getByLabel('Search text').press('End');
  await page.getByLabel('Search text').pressSequentially('zz');
  assert.equal(await page.getByLabel('Search text').inputValue(), 'needlezz');
  // The hits' own match ranges stay highlighted, in the very nodes shown before.
  const kept = await snippets.evaluateAll((all) =>
    all.map((s) => [[...s.childNodes].every((n) => n.__shown), s.querySelector('mark')?.textContent ?? null]),
  );
  assert.deepEqual(kept, Array(4).fill([true, 'needle']));
  assert.deepEqual(problems, []);
  await context.close();
});

test('the preview decodes Windows-1250, says when a match is too deep in a large file, and breaks extracted text into pages', async () => {
  const { page, context } = await openPage(browser, harness.address);
  await search(page, 'needle', dirs.text);
  await finished(page);
  await page.locator('button.match', { hasText: 'deep needle' }).click();
  await page.getByTestId('preview-error').waitFor();
  assert.equal(await page.getByTestId('preview-error').textContent(), 'Preview skipped because the match is too deep in a large file.');
  // A narrow window keeps the moves under the failed read, and they work.
  await page.setViewportSize({ width: 500, height: 800 });
  const moves = page.getByRole('region', { name: 'Match preview' }).locator('.bottom-nav').getByRole('group', { name: 'Match navigation' });
  await moves.getByTitle('Next file').click();
  await page.locator('.preview .line.active', { hasText: 'needle' }).waitFor();
  await page.setViewportSize({ width: 1200, height: 800 });

  await page.getByRole('button', { name: 'Filters', exact: true }).click();
  const drawer = page.getByRole('dialog', { name: 'Search filters' });
  await drawer.getByRole('button', { name: 'Show Advanced' }).click();
  await drawer.getByLabel('Encoding').selectOption('windows-1250');
  await drawer.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await finished(page);
  await page.locator('button.match', { hasText: 'kůň needle' }).click();
  await page.locator('.preview .line.active', { hasText: 'Příliš žluťoučký kůň needle' }).waitFor();

  // Extracted text read by the core with its metadata: each page break a row of its own.
  await page.locator('#search-path-inline').fill(dirs.extracted);
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await finished(page);
  await page.locator('button.match', { hasText: 'chapter needle' }).click();
  await page.locator('.preview .page-break').first().waitFor();
  assert.deepEqual(await page.locator('.preview .body > .lines > div').allTextContents(), [
    '1cover',
    '2intro',
    '──────── Page 3 ────────',
    '2chapter needle',
    '──────── Annex ────────',
    '2annex',
  ]);
  assert.equal(await page.locator('.preview mark.active').textContent(), 'needle');
  await context.close();
});

test('the preview centres the selected line in its scrolling body at every width, or comes as close as the file allows; its gutter is 44 px', async () => {
  const { page, context, problems } = await openPage(browser, harness.address);
  await search(page, 'needle', dirs.long);
  await finished(page);
  for (const width of [1200, 500, 380]) {
    await page.setViewportSize({ width, height: 800 });
    // a narrow window turns to the selected hit's preview once it has seen the new width
    if (width < 600) await page.getByRole('button', { name: '← Results' }).waitFor();
    for (const line of [60, 2, 295]) {
      const back = page.getByRole('button', { name: '← Results' });
      if (await back.isVisible()) await back.click();
      await page.locator('button.match', { hasText: new RegExp(`needle at ${line}$`) }).click();
      await page.locator('.preview .line.active', { hasText: new RegExp(`needle at ${line}$`) }).waitFor();
      // how far the body's offset is from the one that best centres the active line
      const seen = await page.locator('.preview .body').evaluate((body) => {
        const row = body.querySelector('[data-active="true"]').getBoundingClientRect();
        const top = body.getBoundingClientRect().top + body.clientTop;
        const off = row.top + row.height / 2 - (top + body.clientHeight / 2);
        const best = Math.min(Math.max(0, body.scrollTop + off), body.scrollHeight - body.clientHeight);
        return { by: body.scrollTop - best, inView: row.top >= top && row.bottom <= top + body.clientHeight };
      });
      assert.ok(Math.abs(seen.by) <= 2 && seen.inView, JSON.stringify({ width, line, ...seen }));
    }
  }
  assert.equal(await page.locator('.preview .line .number').first().evaluate((e) => e.getBoundingClientRect().width), 44);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a hit in a file whose name is not UTF-8 shows the name lossily and previews the real file', async () => {
  const folder = join(harness.home, 'latin1-names');
  mkdirSync(folder, { recursive: true });
  writeFileSync(Buffer.concat([Buffer.from(`${folder}/n`), Buffer.from([0xe9]), Buffer.from('.txt')]), 'first\nodd name needle\n');
  const { page, context, problems } = await openPage(browser, harness.address);
  await search(page, 'needle', folder);
  await finished(page);
  assert.deepEqual(await page.locator('.results .file .name').allTextContents(), ['n\uFFFD.txt']);
  await page.locator('button.match', { hasText: 'odd name needle' }).click();
  await page.locator('.preview .line.active', { hasText: 'odd name needle' }).waitFor();
  assert.equal(await page.getByTestId('preview-error').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a file named with a backslash is one name in its own folder, in the list and the preview', async () => {
  const folder = join(harness.home, 'backslash');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'back\\slash.txt'), 'a needle in a name with a backslash\n');
  const { page, context, problems } = await openPage(browser, harness.address);
  await search(page, 'needle', folder);
  await finished(page);
  const file = page.locator('.results .file');
  assert.deepEqual(await file.locator('.name').allTextContents(), ['back\\slash.txt']);
  assert.deepEqual(await file.locator('.folder').allTextContents(), [folder]);
  await page.locator('button.match', { hasText: 'with a backslash' }).click();
  const pane = page.getByRole('region', { name: 'Match preview' });
  await pane.locator('.line.active', { hasText: 'with a backslash' }).waitFor();
  assert.equal(await pane.locator('strong').first().textContent(), 'back\\slash.txt');
  assert.equal(await pane.locator('.folder').first().textContent(), folder);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a preset saved, reloaded and applied gives the same request, "modified within" taken at the search', async () => {
  const { page, context, commands } = await openPage(browser, harness.address, { width: 1200 });
  await page.keyboard.press('Control+3');
  await page.getByRole('button', { name: 'Show Advanced' }).click();
  await page.getByLabel('Modified').selectOption('7d');
  await page.getByRole('group', { name: 'Search modes' }).getByRole('button', { name: 'Case' }).click();
  const include = page.locator('#include-patterns');
  await include.fill('txt');
  await include.press('Enter');
  await search(page, 'needle', dirs.small);
  await finished(page);
  const first = commands.filter((c) => c.cmd === 'start_search').at(-1).args.request;

  await page.getByRole('button', { name: 'Presets ▾' }).click();
  await page.getByRole('button', { name: 'Save Preset' }).dispatchEvent('pointerdown');
  const dialog = page.getByRole('dialog', { name: 'Save preset' });
  assert.equal(await dialog.getByLabel('Name').inputValue(), 'needle');
  await dialog.getByRole('button', { name: 'Save' }).click();
  // Move the stored threshold far into the past: applying must not reuse it.
  await page.evaluate(() => {
    const list = JSON.parse(localStorage.getItem('trawlpelican:saved-searches'));
    list[0].options.modified_after = 12345;
    localStorage.setItem('trawlpelican:saved-searches', JSON.stringify(list));
  });

  await page.reload();
  await page.locator('[data-ready="true"]').waitFor();
  await page.getByRole('button', { name: 'Presets ▾' }).click();
  await page.getByRole('list', { name: 'Search presets' }).getByRole('button', { name: 'needle', exact: true }).click();
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await finished(page);
  const second = commands.filter((c) => c.cmd === 'start_search').at(-1).args.request;
  assert.ok(Math.abs(second.modified_after - first.modified_after) < 120);
  assert.deepEqual({ ...second, modified_after: 0 }, { ...first, modified_after: 0 });
  await context.close();
});

test('junk in local storage loads without error', async () => {
  const { page, context, problems } = await openPage(browser, harness.address, {
    init: () => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem(
        'trawlpelican:saved-searches',
        JSON.stringify([null, 3, 'x', { name: 5 }, { name: 'kept', query: 'q', options: { sort_by: 'relevance', sort_direction: 'asc' } }]),
      );
      localStorage.setItem('trawlpelican:recent-searches', '{');
    },
  });
  await page.getByRole('button', { name: 'Presets ▾' }).click();
  const names = await page.getByRole('list', { name: 'Search presets' }).getByRole('listitem').allTextContents();
  assert.equal(names.length, 2);
  await page.getByRole('button', { name: 'kept', exact: true }).click();
  assert.equal(await page.getByLabel('Search text').inputValue(), 'q');
  assert.equal(await page.locator('#search-path-inline').inputValue(), '');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  assert.equal(await page.getByTestId('page-message').textContent(), 'Choose a folder or file path before starting.');
  assert.deepEqual(problems, []);
  await context.close();
});

test('Stop meeting a finished search shows it finished; page breaks of extracted text are rows', async () => {
  const { page, context } = await openPage(browser, harness.address, {
    init: () => {
      let cancelled = false;
      const hit = {
        path: '/docs/report.pdf',
        preview_path: '/index/docs/report.pdf.tp.txt',
        line_number: 2,
        line_text: 'intro\fchapter needle\fannex',
        submatches: [{ start: 14, end: 20 }],
      };
      window.__TP_MOCK__ = {
        invoke(cmd, args) {
          switch (cmd) {
            case 'home_dir':
              return '/docs';
            case 'start_search':
              return 1;
            case 'get_search_status':
              // the core finished before the cancel arrived: its state stays final
              return { search_id: 1, state: cancelled ? 'Completed' : 'Running', total_matches: 1, error_message: null };
            case 'cancel_search':
              cancelled = true;
              return null;
            case 'get_results':
              return args.offset === 0 ? [hit] : [];
            case 'read_file_preview':
              return {
                path: args.path,
                start_line: 1,
                end_line: 2,
                truncated: false,
                lines: [
                  { number: 1, text: 'cover', is_match: false, match_ranges: [] },
                  {
                    number: 2,
                    text: hit.line_text,
                    is_match: false,
                    match_ranges: [],
                    page_breaks: [{ page: 3 }, { page: 4, label: '<b>Annex</b>' }],
                  },
                ],
              };
            default:
              return null;
          }
        },
      };
    },
  });
  await page.getByLabel('Search text').fill('needle');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.getByRole('button', { name: 'Stop' }).click();
  await finished(page);
  assert.equal(await page.getByRole('button', { name: 'Search', exact: true }).count(), 1);

  await page.locator('button.match').first().click();
  await page.locator('.preview .page-break').first().waitFor();
  assert.deepEqual(await page.locator('.preview .page-break').allTextContents(), [
    '──────── Page 3 ────────',
    '──────── <b>Annex</b> ────────',
  ]);
  assert.equal(await page.locator('.preview mark.active').textContent(), 'needle');
  await context.close();
});

/** The menus and popovers open in the page, each with what of it lies outside the window. */
const openMenus = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[role="menu"], .tp-menu')]
      .filter((m) => m.getClientRects().length > 0)
      .map((m) => {
        const r = m.getBoundingClientRect();
        const outside = r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight;
        return outside ? `${m.getAttribute('aria-label') ?? m.className} at ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}` : 'inside';
      }),
  );

test('every menu and popover opens whole inside the window, at every width', async () => {
  const presets = [{ id: '1:a', name: 'a preset with a name long enough to be cut', query: 'needle', options: {} }];
  const { page, context, problems } = await openPage(browser, harness.address, {
    init: `localStorage.setItem('trawlpelican:saved-searches', ${JSON.stringify(JSON.stringify(presets))})`,
  });
  await search(page, 'needle', dirs.small);
  await finished(page);
  const results = page.getByRole('region', { name: 'Search results' });
  const pane = page.getByRole('region', { name: 'Match preview' });
  const seen = {};
  for (const width of [1200, 850, 599, 500, 380]) {
    await page.setViewportSize({ width, height: 600 });
    const at = (seen[width] = {});
    // Opens one menu, notes where it is, and closes every menu with a press outside.
    const look = async (name, open) => {
      await open();
      at[name] = await openMenus(page);
      await page.locator('.statusbar').click();
      await page.waitForFunction(() => !document.querySelector('[role="menu"], .tp-menu'));
    };
    await look('presets', async () => {
      await page.getByRole('button', { name: 'Presets ▾' }).click();
      await page.getByRole('button', { name: /^Actions for / }).click();
      await page.getByRole('menuitem', { name: 'Rename' }).waitFor();
    });
    const back = page.getByRole('button', { name: '← Results' });
    if (await back.isVisible()) await back.click();
    await look('file row', () => results.getByRole('button', { name: 'More actions' }).first().click());
    const options = results.getByRole('button', { name: 'Result options' });
    if (await options.isVisible()) await look('result options', () => options.click());
    await results.locator('button.match').first().click();
    const more = pane.getByRole('button', { name: 'More actions' });
    await pane.locator('.line.active').waitFor();
    if (await more.isVisible()) await look('preview', () => more.click());
  }
  const inside = (...names) => Object.fromEntries(names.map((n) => [n, n === 'presets' ? ['inside', 'inside'] : ['inside']]));
  assert.deepEqual(seen, {
    1200: inside('presets', 'file row', 'preview'),
    850: inside('presets', 'file row', 'result options', 'preview'),
    599: inside('presets', 'file row', 'preview'),
    500: inside('presets', 'file row', 'result options', 'preview'),
    380: inside('presets', 'file row', 'result options', 'preview'),
  });
  assert.deepEqual(problems, []);
  await context.close();
});

test('the preview keeps the active line centred as wrap turns on and off, and brings a hit far along its line into view', async () => {
  const { page, context, problems } = await openPage(browser, harness.address);
  await search(page, 'needle', dirs.wide);
  await finished(page);
  const pane = page.getByRole('region', { name: 'Match preview' });
  const placed = () => page.evaluate(`(${PREVIEW_PLACEMENT_CHECK})()`);
  const wrap = async (item, shown) => {
    await pane.getByRole('button', { name: 'More actions' }).click();
    await pane.getByRole('menuitemcheckbox', { name: item }).click();
    await pane.locator(shown).waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  };
  await page.locator('button.match', { hasText: 'wrapped needle' }).click();
  await pane.locator('.line.active', { hasText: 'wrapped needle' }).waitFor();
  const seen = { first: await placed() };
  await wrap('Toggle wrap', '.body.wrap');
  seen.wrapped = await placed();
  await wrap('Disable wrap', '.body:not(.wrap)');
  seen.unwrapped = await placed();
  await page.locator('button.match', { hasText: 'far needle' }).click();
  await pane.locator('.line.active', { hasText: 'far needle' }).waitFor();
  seen.far = await placed();
  const good = { centred: true, hitInView: true, numbersInView: true, sidewaysAsNeeded: true, lit: true };
  assert.deepEqual(seen, { first: good, wrapped: good, unwrapped: good, far: good });
  assert.deepEqual(problems, []);
  await context.close();
});

test("the sticky file header's buttons line up with the rows' buttons", async () => {
  const { page, context, problems } = await openPage(browser, harness.address);
  await search(page, 'needle', dirs.sticky);
  await finished(page);
  const scroller = page.getByTestId('results-scroller');
  // the second file's hits under the header, the third file's row in view below them
  await scroller.evaluate((el) => (el.scrollTop = 2 * (44 + 40 * 28) - 300));
  const sticky = page.locator('[aria-label="Current file"]');
  await sticky.waitFor();
  const rights = await page.evaluate(() => {
    const right = (row, name) => Math.round(row.querySelector(`button[title="${name}"], button[aria-label="${name}"]`).getBoundingClientRect().right);
    const header = document.querySelector('[aria-label="Current file"]');
    const row = [...document.querySelectorAll('.space > .file-row')].find((r) => r.getBoundingClientRect().top > header.getBoundingClientRect().bottom);
    return {
      header: [right(header, 'Open file'), right(header, 'More actions')],
      row: [right(row, 'Open file'), right(row, 'More actions')],
    };
  });
  assert.deepEqual(rights.header, rights.row);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a focused preset\'s "..." shows its whole focus ring', async () => {
  const presets = [{ id: '1:a', name: 'first', query: 'needle', options: {} }, { id: '2:b', name: 'second', query: 'needle', options: {} }];
  const { page, context } = await openPage(browser, harness.address, {
    init: `localStorage.setItem('trawlpelican:saved-searches', ${JSON.stringify(JSON.stringify(presets))})`,
  });
  await page.getByRole('button', { name: 'Presets ▾' }).click();
  await page.getByRole('button', { name: 'first', exact: true }).focus();
  await page.keyboard.press('Tab');
  // The ring's extent (outline and shadow), against every box that clips it.
  const clipped = await page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    let grow = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
    for (const [, x, y, blur, spread] of style.boxShadow.matchAll(/(-?[\d.]+)px (-?[\d.]+)px (-?[\d.]+)px (-?[\d.]+)px/g))
      grow = Math.max(grow, Math.max(Math.abs(x), Math.abs(y)) + Number(blur) + Number(spread));
    const r = el.getBoundingClientRect();
    const ring = { left: r.left - grow, top: r.top - grow, right: r.right + grow, bottom: r.bottom + grow };
    const cut = [];
    for (let p = el.parentElement; p; p = p.parentElement) {
      const { overflow, position } = getComputedStyle(p);
      const b = p.getBoundingClientRect();
      const left = b.left + p.clientLeft;
      const top = b.top + p.clientTop;
      const outside = ring.left < left || ring.top < top || ring.right > left + p.clientWidth || ring.bottom > top + p.clientHeight;
      if (overflow !== 'visible' && outside) cut.push(`${p.tagName.toLowerCase()}.${p.className}`);
      // nothing outside a box fixed to the window clips what is inside it
      if (position === 'fixed') break;
    }
    return { label: el.getAttribute('aria-label'), grow: grow > 0, cut };
  });
  assert.deepEqual(clipped, { label: 'Actions for first', grow: true, cut: [] });
  await context.close();
});
