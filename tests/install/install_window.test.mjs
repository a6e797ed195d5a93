// A search started from the command line of the installed program, in a real window
// under Xvfb, runs the rg installed beside it: seen as the program's ripgrep process,
// which reads a FIFO until the test writes the text and closes it. The program's PATH
// holds no rg, so only the lookup beside the executable can have found it. The window's
// web process runs the module installed beside the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from '../e2e/x11.mjs';
import { installIntoTemporaryPrefix } from './installed.mjs';

let prefix;
const root = mkdtempSync(join(tmpdir(), 'tp-install-window-'));
before(() => (prefix = installIntoTemporaryPrefix()));
after(() => {
  rmSync(prefix, { recursive: true, force: true });
  rmSync(root, { recursive: true, force: true });
});

// The processes running `program`, with their arguments.
function processesOf(program) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== program) continue;
      found.push({ pid: Number(pid), args: readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1) });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

// The web processes that have `file` mapped.
function webProcessesMapping(file) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess') &&
          readFileSync(`/proc/${pid}/maps`, 'utf8').includes(file);
      } catch {
        return false; // ended meanwhile, or not ours to read
      }
    });
}

test('a search from the installed program\'s command line runs the installed rg', async () => {
  const fifo = join(root, 'notes.fifo');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  const emptyPath = join(root, 'path');
  mkdirSync(emptyPath);
  const rg = join(prefix, 'bin', 'rg');
  const app = spawn(join(prefix, 'bin', 'trawlpelican'), ['-p', fifo, 'needle'], {
    cwd: root,
    env: {
      ...process.env,
      PATH: emptyPath,
      HOME: root,
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CONFIG_HOME: join(root, 'config'),
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const ended = new Promise((resolve) => app.on('exit', resolve));
  try {
    const [search] = await waitFor(() => processesOf(rg).length && processesOf(rg), 60000, 'the installed rg');
    assert.ok(search.args.includes('--json'), search.args.join(' '));
    assert.ok(search.args.includes('needle'), search.args.join(' '));
    assert.ok(search.args.includes(fifo), search.args.join(' '));
    // rg reads what is written and ends with the end of its input.
    writeFileSync(fifo, 'a needle in the haystack\n');
    await waitFor(() => !processesOf(rg).some((p) => p.pid === search.pid), 30000, 'rg to end');
    assert.equal(app.exitCode, null, 'the program still runs');
    const module = join(prefix, 'lib/trawlpelican/web-process/answers.so');
    await waitFor(() => webProcessesMapping(module).length, 30000, 'a web process with the installed module');
  } finally {
    app.kill('SIGKILL');
    await ended;
  }
});
