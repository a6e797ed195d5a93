// `cmake --install` into a temporary prefix: exactly the program, rg and the keeper
// beside it, the window's web process module, the 128 px icon in the hicolor theme and a desktop entry that validates; the installed
// program answers --version without a display and carries none of the window's test
// hooks. The search through the installed program runs in install_window.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { BUILD_DIR, installIntoTemporaryPrefix } from './installed.mjs';

let prefix;
before(() => (prefix = installIntoTemporaryPrefix()));
after(() => rmSync(prefix, { recursive: true, force: true }));

function filesBelow(dir) {
  return readdirSync(dir, { recursive: true })
    .map((name) => join(dir, name))
    .filter((path) => statSync(path).isFile())
    .map((path) => relative(prefix, path))
    .sort();
}

test('installs the program, rg and the keeper side by side, the web process module, the icon and the desktop entry, and nothing else', () => {
  assert.deepEqual(filesBelow(prefix), [
    'bin/rg',
    'bin/trawlpelican',
    'bin/trawlpelican-keeper',
    'lib/trawlpelican/web-process/answers.so',
    'share/applications/trawlpelican.desktop',
    'share/icons/hicolor/128x128/apps/trawlpelican.png',
  ]);
  for (const program of ['bin/rg', 'bin/trawlpelican', 'bin/trawlpelican-keeper'])
    assert.ok(statSync(join(prefix, program)).mode & 0o111, `${program} is executable`);
  const rg = spawnSync(join(prefix, 'bin/rg'), ['--version'], { encoding: 'utf8' });
  assert.equal(rg.status, 0);
  assert.match(rg.stdout, /^ripgrep /);
  // The theme folder's size is the image's: width and height from the PNG header.
  const png = readFileSync(join(prefix, 'share/icons/hicolor/128x128/apps/trawlpelican.png'));
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [128, 128]);
});

test('the installed program answers --version without a display', () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(join(prefix, 'bin/trawlpelican'), ['--version'], { encoding: 'utf8', env });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, `trawlpelican ${process.env.TP_VERSION}\n`);
});

test('the installed program is built without the test hooks', () => {
  // Every hook reads a TRAWLPELICAN_TEST_* variable; the name is in the program exactly
  // when the hook is compiled in (as in the build's own program by default).
  const marker = 'TRAWLPELICAN_TEST_';
  assert.ok(!readFileSync(join(prefix, 'bin/trawlpelican')).includes(marker));
  if (process.env.TP_TEST_HOOKS === 'ON') assert.ok(readFileSync(join(BUILD_DIR, 'bin/trawlpelican')).includes(marker));
});

test('the desktop entry validates and starts the installed program with the installed icon', () => {
  const entry = join(prefix, 'share/applications/trawlpelican.desktop');
  const r = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  assert.equal(r.error, undefined, 'desktop-file-validate runs (scripts/setup.sh installs it)');
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.equal(r.stdout + r.stderr, '');
  const keys = Object.fromEntries(
    readFileSync(entry, 'utf8')
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
  assert.equal(keys.Exec, 'trawlpelican');
  assert.equal(keys.Icon, 'trawlpelican');
  assert.ok(statSync(join(prefix, 'bin', keys.Exec)).isFile());
  assert.ok(statSync(join(prefix, 'share/icons/hicolor/128x128/apps', `${keys.Icon}.png`)).isFile());
});
