// The plugin manager in Chromium against the development harness, with plugin
// packages built here (real check programs, the real installer and state database):
// installing by Browse (the harness's file dialog answers what the test queued),
// choosing an older version, a "More…" item that disables itself while enabling runs,
// a package whose check fails, and a drop of two files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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
