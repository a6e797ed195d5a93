// The plugin manager in Chromium against the development harness, with plugin
// packages built here (real check programs, the real installer and state database):
// installing by Browse (the harness's file dialog answers what the test queued),
// choosing an older version, a "More…" item that disables itself while enabling runs,
// a package whose check fails, a drop of two files, and the numbers of a plugin's
// issues agreeing with its issue types while a newer version takes over a failed file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { startDevhost, launchBrowser, openPage } from './harness.mjs';
import { buildPluginPackage } from './plugin_package.mjs';

const packages = mkdtempSync(join(tmpdir(), 'tp-packages-'));
let host;
let browser;

/** A `.tpplugin` of `id` `version` whose check program runs `check` (a shell body). */
const buildPackage = (file, id, version, check) => buildPluginPackage(packages, file, id, version, check);

const pkg = {};
const gate = join(packages, 'gate');

before(async () => {
  pkg.good = buildPackage('notes-1.0.0.tpplugin', 'notes', '1.0.0');
  pkg.newer = buildPackage('notes-1.1.0.tpplugin', 'notes', '1.1.0');
  pkg.broken = buildPackage('broken-1.0.0.tpplugin', 'broken', '1.0.0', "echo 'Error: missing model'\nexit 1");
  pkg.first = buildPackage('My Memo.tpplugin', 'memo', '1.0.0');
  pkg.second = buildPackage('jot.tpplugin', 'jot', '1.0.0');
  // its check fails while the "fail" file exists, else waits for the gate file: enabling
  // (which checks again after a failure) lasts as long as the test wants
  pkg.gated = buildPackage(
    'gated.tpplugin',
    'gated',
    '1.0.0',
    `if [ -e '${gate}.fail' ]; then echo 'Error: not yet'; exit 1; fi\nwhile [ ! -e '${gate}' ]; do sleep 0.05; done`,
  );
  host = await startDevhost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  host?.child.kill();
  rmSync(packages, { recursive: true, force: true });
});

/** What the harness's next file dialog answers. */
const queueDialogAnswer = (answer) => host.ipc('test_dialog_answer', { answer });
const summary = () => host.ipc('get_plugin_index_summary');

/** A page with the manager opened on its Install page through the menu. */
async function installPage() {
  const opened = await openPage(browser, host.address);
  await host.door('/test/menu', { id: 'install-plugin' });
  const manager = opened.page.getByRole('dialog', { name: 'Plugins' });
  await manager.getByText('Install New Plugin').waitFor();
  return { ...opened, manager };
}

/** Clicks the drop zone with the dialog's answer queued; waits for the dialog to answer. */
async function browse(page, path) {
  await queueDialogAnswer(path);
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc') && r.request().postData().includes('plugin:dialog|open'));
  await page.getByTestId('plugin-drop-zone').click();
  await answered;
}

test('Browse installs a package, selects it, and a newer version becomes active; the older one can be chosen', async () => {
  const { page, manager, context, problems, commands } = await installPage();
  try {
    // A cancelled dialog changes nothing.
    await browse(page, null);
    assert.equal(await page.getByTestId('install-status').textContent(), 'Ready');
    const dialog = commands.find((c) => c.cmd === 'plugin:dialog|open');
    assert.deepEqual(dialog.args.options.filters, [{ name: 'Trawlpelican Plugin', extensions: ['tpplugin'] }]);
    assert.equal(dialog.args.options.multiple, false);

    await browse(page, pkg.good);
    const row = manager.getByRole('button', { name: /notes text/ });
    await row.and(page.locator('[aria-current="true"]')).waitFor();
    await manager.getByRole('heading', { name: 'notes text' }).waitFor();
    await manager.getByText('Extracts searchable text from .pdf files.').waitFor();
    // The install page keeps its outcome while the manager stays open.
    await manager.getByRole('button', { name: 'Install from file…' }).click();
    assert.equal(await page.getByTestId('install-status').textContent(), 'Success');

    await browse(page, pkg.newer);
    const versions = manager.locator('li[data-version]');
    await manager.locator('li[data-version="1.1.0"]').getByText('Active').waitFor();
    assert.deepEqual(await versions.evaluateAll((rows) => rows.map((r) => r.dataset.version)), ['1.1.0', '1.0.0']);

    await manager.locator('li[data-version="1.0.0"]').getByRole('button', { name: 'Set active' }).click();
    await manager.locator('li[data-version="1.0.0"]').getByText('Active').waitFor();
    await manager.getByText('v1.0.0', { exact: true }).first().waitFor();
    const active = (await summary()).installed_plugins.filter((p) => p.is_active).map((p) => p.version);
    assert.deepEqual(active, ['1.0.0']);

    // Disabling asks first: cancelled, nothing is sent; confirmed, the plugin is disabled; enabling asks nothing.
    const more = manager.getByRole('button', { name: 'More…' });
    // The page's timers are the test's while the question is up: the list's
    // focus-leave delay cannot pass before it is counted, however slow the machine.
    // (An installed clock still runs with the real one until it is paused.)
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await more.click();
    await manager.getByRole('menuitem', { name: 'Disable Plugin' }).click();
    assert.equal(await manager.getByRole('menuitem').count(), 5);
    const confirm = page.getByRole('alertdialog', { name: 'Disable plugin' });
    assert.equal(await confirm.locator('p').textContent(), 'Disable notes text? This also clears its cached output so it stops affecting search results.');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    await page.clock.runFor(1000);
    assert.equal(commands.filter((c) => c.cmd === 'set_plugin_enabled').length, 0);
    // Choosing the item left the list open; the press on Cancel, outside it, closed it.
    assert.equal(await manager.getByRole('menuitem').count(), 0);
    await more.click();
    await manager.getByRole('menuitem', { name: 'Disable Plugin' }).click();
    await confirm.getByRole('button', { name: 'Disable' }).click();
    await manager.getByTestId('plugin-status-text').getByText('Plugin is disabled').waitFor();
    await manager.getByRole('button', { name: 'Re-enable' }).click();
    await manager.getByTestId('plugin-status-text').getByText('Plugin is disabled').waitFor({ state: 'detached' });
    assert.deepEqual(
      commands.filter((c) => c.cmd === 'set_plugin_enabled').map((c) => c.args),
      [{ pluginId: 'notes', enabled: false }, { pluginId: 'notes', enabled: true }],
    );
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an item of "More…" that is disabled while its work runs leaves the list open', async () => {
  const { page, manager, context, problems } = await installPage();
  try {
    writeFileSync(`${gate}.fail`, '');
    await browse(page, pkg.gated);
    const cannotRun = page.getByRole('alertdialog', { name: 'Plugin cannot run' });
    await cannotRun.getByRole('button', { name: 'Close' }).click();
    await cannotRun.waitFor({ state: 'detached' });
    await manager.getByRole('button', { name: 'Installed' }).click();
    await manager.getByRole('button', { name: /gated text/ }).click();
    await manager.getByTestId('plugin-status-text').getByText('Plugin is disabled').waitFor();
    const more = manager.getByRole('button', { name: 'More…' });

    // The page's timers are the test's from here: the focus-leave delay passes on demand.
    rmSync(`${gate}.fail`);
    await page.clock.install();
    await more.click();
    await manager.getByRole('menuitem', { name: 'Enable Plugin' }).click();
    await manager.getByRole('menuitem', { name: 'Enabling…' }).and(page.locator(':disabled')).waitFor();
    // the disabled item has lost the focus
    await page.waitForFunction(() => !document.activeElement?.matches('[role="menuitem"]'));
    await page.clock.runFor(1000);
    assert.equal(await manager.getByRole('menu').count(), 1, 'open while the work runs');
    writeFileSync(gate, '');
    await manager.getByTestId('plugin-status-text').getByText('Plugin is disabled').waitFor({ state: 'detached' });
    await page.clock.runFor(1000);
    assert.equal(await manager.getByRole('menuitem', { name: 'Disable Plugin' }).count(), 1, 'open once it is done');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a drop of two files installs only the first', async () => {
  const { page, manager, context, problems } = await installPage();
  try {
    const list = `# two files\r\n${pathToFileURL(pkg.first).href}\r\n${pathToFileURL(pkg.second).href}\r\n`;
    assert.match(list, /My%20Memo\.tpplugin/);
    await page.getByTestId('plugin-drop-zone').evaluate((zone, uris) => {
      const data = new DataTransfer();
      data.setData('text/uri-list', uris);
      for (const type of ['dragenter', 'dragover', 'drop']) {
        zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      }
    }, list);
    await manager.getByRole('heading', { name: 'memo text' }).waitFor();
    const ids = new Set((await summary()).installed_plugins.map((p) => p.id));
    assert.ok(ids.has('memo'));
    assert.ok(!ids.has('jot'));

    // Every request to show the manager applies: a named plugin, then an unknown one (the first row).
    await host.door('/test/emit', { event: 'open-manage-plugins', payload: 'notes' });
    await manager.getByRole('heading', { name: 'notes text' }).waitFor();
    await host.door('/test/emit', { event: 'open-manage-plugins', payload: 'not-installed' });
    const first = (await summary()).installed_plugins[0].name;
    await manager.getByRole('heading', { name: first }).waitFor();

    // A drop without a local file asks for Browse.
    await manager.getByRole('button', { name: 'Install from file…' }).click();
    await page.getByTestId('plugin-drop-zone').evaluate((zone) => {
      const data = new DataTransfer();
      data.setData('text/uri-list', 'https://example.com/a.tpplugin');
      zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    });
    await page.getByTestId('install-message').getByText('Use Browse to pick a local .tpplugin file').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a package whose check fails shows "Plugin cannot run" over the install page', async () => {
  const { page, manager, context, problems } = await installPage();
  try {
    await browse(page, pkg.broken);
    const cannotRun = page.getByRole('alertdialog', { name: 'Plugin cannot run' });
    await cannotRun.waitFor();
    assert.match(await cannotRun.locator('pre').textContent(), /broken text cannot run: missing model/);
    // The install page fails once the summary after the failure has come; a poll may
    // have brought the dialog's reason first.
    await page.locator('[data-testid="install-status"][data-state="failed"]').waitFor();
    assert.equal(await page.getByTestId('install-status').textContent(), 'Failed');
    assert.match(await page.getByTestId('install-message').textContent(), /missing model/);

    // The re-test fails again and the dialog stays; Close lets it go for this opening.
    await cannotRun.getByRole('button', { name: 'Re-enable plugin' }).click();
    await cannotRun.getByRole('button', { name: 'Re-enable plugin' }).and(page.locator(':enabled')).waitFor();
    await cannotRun.getByRole('button', { name: 'Close' }).click();
    await cannotRun.waitFor({ state: 'detached' });
    await manager.getByRole('button', { name: 'Installed' }).click();
    await manager.getByRole('button', { name: /broken text/ }).click();
    await manager.getByTestId('plugin-status-text').getByText('Plugin is disabled').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('while a newer version takes over a failed file, the issue numbers and the issue types agree at every frame', async () => {
  // Both versions fail every document as corrupt; the newer one only once the gate file is there.
  const reader = (version, wait) =>
    buildPackage(
      `reader-${version}.tpplugin`,
      'reader',
      version,
      `[ "$1" = --check ] && exit 0\n${wait}echo '{"status":"failed","code":"corrupt_pdf","message":"PDF could not be read"}' >&2\nexit 1`,
    );
  const older = reader('1.0.0', '');
  const newer = reader('1.0.1', `while [ ! -e '${gate}.reader' ]; do sleep 0.05; done\n`);
  const docs = join(packages, 'reader-docs');
  mkdirSync(docs);
  writeFileSync(join(docs, 'broken.pdf'), '%PDF-1.4 not really');
  // A harness of its own: the other tests' plugins handle .pdf too.
  const own = await startDevhost();
  const { page, context, problems } = await openPage(browser, own.address);
  try {
    await own.ipc('install_plugin_package', { archivePath: older });
    await own.ipc('queue_plugin_scan', { path: docs });
    for (const end = Date.now() + 30000; ; await new Promise((r) => setTimeout(r, 100))) {
      const counts = (await own.ipc('get_plugin_index_summary')).plugin_summaries.find((s) => s.plugin_id === 'reader');
      if (counts?.attention_count === 1) break;
      assert.ok(Date.now() < end, 'the older version fails the document');
    }
    await own.door('/test/emit', { event: 'open-manage-plugins', payload: 'reader' });
    const manager = page.getByRole('dialog', { name: 'Plugins' });
    const panel = manager.locator('[data-panel="plugin-issues"]');
    await panel.getByText('1 files need attention').waitFor();
    await panel.getByRole('button', { name: /Corrupt PDF/ }).waitFor();

    // What the manager shows at each frame: the status line, the heading, the issue types.
    await page.evaluate(() => {
      const seen = (window.__tpSeen = []);
      const look = () => {
        const panel = document.querySelector('[data-panel="plugin-issues"]');
        if (panel) {
          const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;
          const now = JSON.stringify({
            status: text(document.querySelector('[data-plugin-id] .counts')),
            heading: text(panel.querySelector('.sub')),
            types: [...panel.querySelectorAll('[aria-label="Issue types"] button')].map(text),
          });
          if (seen.at(-1) !== now) seen.push(now);
        }
        requestAnimationFrame(look);
      };
      look();
    });
    await own.ipc('test_dialog_answer', { answer: newer });
    await manager.getByRole('button', { name: 'Install from file…' }).click();
    await page.getByTestId('plugin-drop-zone').click();
    await manager.locator('li[data-version="1.0.1"]').getByText('Active').waitFor();
    // The newer version holds the file: it needs no attention until it fails again.
    await panel.getByText('No active indexing problems').waitFor({ timeout: 20000 });
    writeFileSync(`${gate}.reader`, '');
    await panel.getByText('1 files need attention').waitFor({ timeout: 20000 });
    await panel.getByRole('button', { name: /Corrupt PDF/ }).waitFor();

    const seen = (await page.evaluate(() => window.__tpSeen)).map((s) => JSON.parse(s));
    const number = (text) => (/^(\d+) files need attention/.exec(text) ?? [0, 0])[1] * 1;
    const disagreeing = seen.filter(({ status, heading, types }) => {
      const counted = types.reduce((n, t) => n + Number(/ (\d+) [▾▴]$/.exec(t)[1]), 0);
      return number(heading) !== counted || status !== `0 processed · ${counted} need attention`;
    });
    assert.deepEqual(disagreeing, []);
    assert.ok(seen.some((s) => s.heading === 'No active indexing problems'), JSON.stringify(seen));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    own.child.kill();
  }
});
