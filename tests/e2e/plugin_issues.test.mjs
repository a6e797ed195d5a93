// The plugin manager's issues view in Chromium against the development harness, over
// a state database seeded with the rows of files an installed plugin could not
// process: the cards of a kind, their details drawn as text, "Ignore all" moving the
// kind to the ignored panel and "Retry all" turning its rows back to queued (read
// from the database itself).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevhost, launchBrowser, openPage, overflowing, OUTPUT } from './harness.mjs';

const home = realpathSync(mkdtempSync(join(tmpdir(), 'tp-issues-')));
const data = join(home, '.local', 'share', 'Trawlpelican');
const database = join(data, 'trawlpelican.sqlite');
const docs = join(home, 'docs');
let harness;
let browser;

const sql = (statement) => execFileSync('sqlite3', [database, statement], { encoding: 'utf8' });
const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;

/** Writes an installed plugin the way an install leaves it: id "pdf", handling .pdf. */
function installPlugin() {
  const dir = join(data, 'plugins', 'pdf', '1.0.0');
  mkdirSync(join(dir, 'bin'), { recursive: true });
  writeFileSync(
    join(dir, 'plugin.toml'),
    'schema = "tp.plugin.v1"\nid = "pdf"\nname = "PDF text"\nversion = "1.0.0"\nhandles = [".pdf"]\n' +
      '[entry]\nkind = "process"\ncommand = "tool"\n',
  );
  writeFileSync(join(dir, 'bin', 'tool'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(dir, 'bin', 'tool'), 0o755);
}

/** One failed file of the plugin, its document on disk, reported at `updated`. */
function failedRow(name, code, updated, details) {
  const path = join(docs, name);
  writeFileSync(path, '%PDF-1.4 not really');
  const retry = new Date(Date.now() + 90 * 60 * 1000).toISOString();
  sql(
    'INSERT INTO indexed_files (source_path, plugin_id, source_size, source_mtime, status, error_code, error_message, ' +
      'error_hint, attempts, retry_after, plugin_version, checked_at, updated_at) VALUES (' +
      [quote(path), "'pdf'", 19, "'2026-01-01T00:00:00Z'", "'failed'", quote(code), quote(`${code} message`), quote(details), 2,
        quote(retry), "'1.0.0'", quote(updated), quote(updated)].join(', ') +
      ');',
  );
  return path;
}

function statuses() {
  return Object.fromEntries(
    sql("SELECT source_path || '|' || status FROM indexed_files ORDER BY source_path;")
      .trim()
      .split('\n')
      .map((line) => line.split('|')),
  );
}

before(async () => {
  installPlugin();
  mkdirSync(docs, { recursive: true });
  harness = await startDevhost([], { home });
  assert.ok(existsSync(database), 'the harness creates the state database at start');
  // Held paused, a retried file stays queued for the test to read.
  await harness.ipc('set_plugin_index_paused', { paused: true });
  failedRow('a-broken.pdf', 'corrupt_pdf', '2026-01-01T00:00:01Z', '<b>xref table</b> is damaged');
  failedRow('b-broken.pdf', 'corrupt_pdf', '2026-01-01T00:00:02Z', 'trailer missing');
  failedRow('c-broken.pdf', 'corrupt_pdf', '2026-01-01T00:00:03Z', 'bad object');
  failedRow('slow-1.pdf', 'plugin_timeout', '2026-01-01T00:00:04Z', 'timed out after 120 s');
  failedRow('slow-2.pdf', 'plugin_timeout', '2026-01-01T00:00:05Z', 'timed out after 120 s');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  harness?.child.kill();
  rmSync(home, { recursive: true, force: true });
});

test('the issues view lists the cards of a kind, ignores one kind and retries another', async () => {
  const { page, context, problems } = await openPage(browser, harness.address, { width: 1280, height: 900 });
  // The issue counts' answer is held until the heading shows: the heading is drawn from
  // the summary at first, and the pills only once the counts have come.
  let releaseCounts;
  const countsHeld = new Promise((resolve) => (releaseCounts = resolve));
  await page.route('**/ipc', async (route) => {
    if (JSON.parse(route.request().postData() ?? '{}').cmd === 'get_plugin_issue_counts') await countsHeld;
    await route.continue();
  });
  await harness.door('/test/emit', { event: 'open-manage-plugins', payload: 'pdf' });
  const panel = page.locator('[data-panel="plugin-issues"]');
  await panel.waitFor();
  await panel.getByText('5 files need attention').waitFor();

  const pills = panel.getByRole('group', { name: 'Issue types', exact: true }).getByRole('button');
  assert.equal(await pills.count(), 0, 'no pill before the issue counts');
  releaseCounts();
  // The pills of one answer are drawn together.
  await pills.first().waitFor();
  assert.deepEqual(await pills.allInnerTexts().then((t) => t.map((s) => s.replace(/\s+/g, ' ').trim())), [
    'Corrupt PDF 3 ▾',
    'Plugin timed out 2 ▾',
  ]);

  // A kind's cards: shortened name, label, retry time; details drawn as text.
  await pills.filter({ hasText: 'Corrupt PDF' }).click();
  const cards = panel.locator('[data-issue-card]');
  await cards.nth(2).waitFor();
  assert.equal(await cards.count(), 3);
  const first = cards.first();
  assert.equal(await first.locator('strong').first().innerText(), 'a-broken.pdf');
  await first.getByText('Corrupt PDF').waitFor();
  await first.getByText('Automatic retry in 2 hours').waitFor();
  await first.getByRole('button', { name: 'Details ▾' }).click();
  assert.equal(await first.locator('pre').innerText(), '<b>xref table</b> is damaged');
  assert.equal(await first.locator('pre b').count(), 0);
  mkdirSync(OUTPUT, { recursive: true });
  await panel.screenshot({ path: join(OUTPUT, 'plugin-issues-attention.png') });

  // The view outlives a visit to the Install page: the kind stays open, so do the details.
  await page.getByRole('button', { name: 'Install from file…' }).click();
  await panel.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Installed', exact: true }).click();
  await cards.nth(2).waitFor();
  assert.equal(await cards.first().locator('pre').innerText(), '<b>xref table</b> is damaged');

  // "Ignore all": the kind leaves the attention pills for the ignored panel.
  await panel.getByRole('button', { name: 'Ignore all' }).click();
  await panel.getByText('2 files need attention · 3 ignored').waitFor();
  await cards.first().waitFor({ state: 'detached' });
  assert.deepEqual(await pills.allInnerTexts().then((t) => t.map((s) => s.replace(/\s+/g, ' ').trim())), [
    'Plugin timed out 2 ▾',
  ]);
  await panel.getByRole('button', { name: /Ignored & Auto-handled/ }).click();
  const ignoredPills = panel.getByRole('group', { name: 'Ignored issue types' }).getByRole('button');
  await ignoredPills.filter({ hasText: 'Corrupt PDF' }).click();
  await cards.nth(2).waitFor();
  assert.equal(await panel.getByText('Ignored', { exact: true }).count(), 3);
  assert.equal(await panel.getByRole('button', { name: 'Re-enable issue' }).count(), 3);
  await panel.screenshot({ path: join(OUTPUT, 'plugin-issues-ignored.png') });

  // "Retry all" on the other kind: its rows are queued again and its cards go.
  await pills.filter({ hasText: 'Plugin timed out' }).click();
  await panel.locator('[data-issue-card*="slow-2.pdf"]').waitFor();
  // The attention actions come before the ignored panel's.
  await panel.getByRole('button', { name: 'Retry all' }).first().click();
  await panel.getByText('No files need attention').waitFor();
  const rows = statuses();
  assert.deepEqual(
    Object.entries(rows).map(([path, status]) => [path.slice(docs.length + 1), status]),
    [
      ['a-broken.pdf', 'ignored'],
      ['b-broken.pdf', 'ignored'],
      ['c-broken.pdf', 'ignored'],
      ['slow-1.pdf', 'queued'],
      ['slow-2.pdf', 'queued'],
    ],
  );
  assert.deepEqual(problems, []);
  await context.close();
});

test('the plugin manager keeps its colours and layers and fits every width', async () => {
  const { page, context, problems } = await openPage(browser, harness.address, { width: 1200, height: 800 });
  await harness.door('/test/emit', { event: 'open-manage-plugins', payload: 'pdf' });
  const manager = page.locator('[data-overlay="plugin-manager"]');
  await manager.locator('[data-panel="plugin-issues"]').waitFor();
  const look = await manager.evaluate((layer) => ({
    z: getComputedStyle(layer).zIndex,
    backdrop: getComputedStyle(layer.querySelector('[aria-label="Close plugins"]')).backgroundColor,
    border: getComputedStyle(layer.querySelector('[role="dialog"]')).borderTopColor,
  }));
  assert.deepEqual(look, { z: '48', backdrop: 'rgba(30, 37, 45, 0.2)', border: 'rgb(217, 224, 217)' });

  // Side column beside the detail from 900 px, above it below; nothing cut off.
  mkdirSync(OUTPUT, { recursive: true });
  for (const [width, columns] of [[500, 1], [899, 1], [900, 2], [1200, 2]]) {
    await page.setViewportSize({ width, height: 800 });
    await page.screenshot({ path: join(OUTPUT, `plugin-manager-${width}.png`) });
    const tracks = await manager.locator('[role="dialog"]').evaluate((d) => getComputedStyle(d).gridTemplateColumns.split(' ').length);
    assert.equal(tracks, columns, `columns at ${width} px`);
    assert.deepEqual(await overflowing(page), [], `at ${width} px`);
  }

  // A question of the manager covers it, behind a whitened layer.
  await manager.getByRole('button', { name: 'Uninstall', exact: true }).click();
  const question = page.locator('[data-overlay="plugin-confirm"]');
  await question.waitFor();
  const onTop = await question.evaluate((layer) => {
    const box = layer.querySelector('[role="alertdialog"]').getBoundingClientRect();
    return layer.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
  });
  assert.ok(onTop, 'the question is above the manager');
  assert.equal(await question.locator('.tp-backdrop').evaluate((b) => getComputedStyle(b).backgroundColor), 'rgba(247, 250, 247, 0.68)');
  await page.screenshot({ path: join(OUTPUT, 'plugin-manager-question.png') });
  assert.deepEqual(problems, []);
  await context.close();
});
