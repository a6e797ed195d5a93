// The window benchmark: the real window (a test hooks build) under the X server this
// runs in, with a window manager, given a launch request for a literal in a large
// tree, beside the core alone through the stdio harness (`bench_window`) in the same
// run, alternating. For each window run the page's test probe reads, on the page's
// own clock from the search's start (placed by the status bar's search clock):
//   - the time the first result row was shown, and the time the final state held
//     every row (the run's state final and the list's count at the hits held);
//   - 30 bridge round trips of `get_results` for a page of 1,000, through the page's
//     own bridge (median and worst), and of a tiny command for scale;
// while this script presses a key every 100 ms into the focused search field and
// reads, from the probe, when each reached it: key to field is the time from the
// key leaving here (xdotool) to the field's `input` event, counted for the keys that
// arrived while the rows were being published (first row to final state). Then, with
// every row held, the probe puts the corpus folder into the location field and this
// script types a folder path below it there, a key every 100 ms, as a user would
// with the folder suggestions coming: key to field in the location, for every key.
// Prints medians over the runs.
//
//     node window_bench.mjs <folder> <literal> <expected rows> [runs]
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, x, waitFor } from '../../tests/e2e/x11.mjs';
import { CONSENT_ANSWERED_ENV } from '../../tests/e2e/consent_seed.mjs';
import { startServiceStub } from '../../tests/e2e/service_stub.mjs';

const [folder, literal, expectedText, runsText] = process.argv.slice(2);
const expected = Number(expectedText);
const runs = Number(runsText ?? 3);
const BIN_DIR = process.env.TP_BUILD_BIN_DIR ?? 'build/bin';
const root = mkdtempSync(join(tmpdir(), 'tp-bench-window-'));

// Keys that do nothing but type in a field (no shortcut, no start): letters and digits,
// `n` left out; a run of distinct keys places the first arrival among the presses.
const KEYS = 'abcdefghijklmopqrstuvwxyzABCDEFGHIJKLMOPQRSTUVWXYZ0123456789'.split('');
// Typed into the location after the corpus folder: the kernel tree's deepest folders.
const LOCATION_TEXT = 'drivers/staging/media/atomisp/pci/isp/kernels/raw_aa_binning/raw_aa_binning_1.0';
const KEY_NAMES = { '/': 'slash', _: 'underscore', '.': 'period' };

const PROBE = `
  const now = () => performance.now();
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const expected = ${expected};
  const counts = () => document.querySelector('[data-testid="results-counts"]')?.textContent ?? '';
  const state = () => document.querySelector('footer.statusbar')?.dataset.state ?? '';
  // "823 files · 100,000 matches", grouped or not as the locale has it
  const held = () => Number(/([^·]*) matches$/.exec(counts())?.[1].replace(/[^0-9]/g, '') ?? -1);
  const out = { keys: [] };
  const give_up = now() + 120000;
  while (!document.querySelector('[data-ready="true"]') && now() < give_up) await frame();
  out.ready = now();
  const field = document.querySelector('input[aria-label="Search text"]');
  field.focus();
  // Key arrivals on the wall clock, which the benchmark's process shares.
  field.addEventListener('input', () => out.keys.push({ at: Date.now(), page_at: now(), key: field.value.slice(-1) }));
  while (!out.final && now() < give_up) {
    await frame();
    if (out.first_row === undefined && document.querySelector('button.match')) out.first_row = now();
    if (held() === expected && ['completed', 'cancelled'].includes(state())) out.final = now();
  }
  if (!out.final) return JSON.stringify({ error: 'no final state: ' + state() + ' ' + counts() });
  // The search's own clock, as the status bar shows it (to the hundredth of a second),
  // places the search's start on the page's clock.
  out.elapsed = 1000 * parseFloat(document.querySelector('[data-testid="search-state"]').textContent);
  field.blur(); // keys still coming land nowhere
  const time = async (cmd, args) => {
    const t = performance.now();
    await window.__tpBridge.invoke(cmd, args);
    return performance.now() - t;
  };
  out.page = [];
  out.tiny = [];
  for (let i = 0; i < 30; i++) {
    out.page.push(await time('get_results', { searchId: 1, offset: (i % 100) * 1000, limit: 1000 }));
    out.tiny.push(await time('home_dir', {}));
  }
  // The location, every row held. The script stops its keys when told, and types the
  // folder path once the keys still on their way have come (none for half a second)
  // and the field is ready.
  const talk = () => fetch(window.__TP_SERVICE_BASE__ + '/probe', { method: 'POST', body: '{}' });
  let lastKey = now();
  addEventListener('keydown', () => (lastKey = now()), true);
  await talk();
  while (now() - lastKey < 500) await new Promise((r) => setTimeout(r, 50));
  const location = document.querySelector('#search-path-inline');
  const base = ${JSON.stringify(folder + '/')};
  location.focus();
  location.value = base;
  location.dispatchEvent(new Event('input', { bubbles: true }));
  location.setSelectionRange(base.length, base.length);
  out.location = [];
  location.addEventListener('input', () => out.location.push({ at: Date.now(), value: location.value }));
  await talk();
  const typed = base + ${JSON.stringify(LOCATION_TEXT)};
  while (location.value !== typed && now() < give_up) await new Promise((r) => setTimeout(r, 50));
  return JSON.stringify(out);
`;

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}
const percentile = (values, p) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.ceil((p / 100) * v.length) - 1)] : NaN;
};

function runCore() {
  const r = spawnSync(join(BIN_DIR, 'bench_window'), [folder, literal], {
    encoding: 'utf8',
    env: { ...process.env, XDG_DATA_HOME: join(root, 'core-data') },
  });
  if (r.status !== 0) throw new Error(`bench_window failed: ${r.stderr}`);
  return JSON.parse(r.stdout.trim());
}

async function runWindow(index, stub) {
  const home = join(root, `window-${index}`);
  const script = join(home, 'probe.js');
  const out = `${script}.json`;
  spawnSync('mkdir', ['-p', home]);
  writeFileSync(script, PROBE);
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    NO_AT_BRIDGE: '1',
    ...CONSENT_ANSWERED_ENV,
    TRAWLPELICAN_TEST_PROBE: script,
    TRAWLPELICAN_TEST_PROBE_OUT: out,
    TRAWLPELICAN_TEST_SERVICE_BASE: stub.base,
  };
  const child = spawn(join(BIN_DIR, 'trawlpelican'), ['-F', '-s', '-p', folder, '--', literal], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const typist = spawn('xdotool', ['-'], { stdio: ['pipe', 'ignore', 'ignore'] });
  const sent = [];
  try {
    const id = await waitFor(() => x('xdotool', ['search', '--onlyvisible', '--name', '^Trawlpelican$']), 60000, 'the window');
    spawnSync('xdotool', ['windowfocus', '--sync', id.split('\n')[0]]);
    // The probe says when to stop, then when the location is ready for its keys.
    let stop = null;
    void stub.heard().then((said) => (stop = said));
    for (let k = 0; !stop && !existsSync(out); k++) {
      const key = KEYS[k % KEYS.length];
      typist.stdin.write(`key --delay 0 ${key === key.toUpperCase() && key !== key.toLowerCase() ? 'shift+' + key.toLowerCase() : key}\n`);
      sent.push({ at: Date.now(), key });
      await sleep(100);
    }
    const typedInLocation = [];
    if (stop) {
      stop.reply(true);
      // (a probe that failed meanwhile has ended instead)
      const ready = await Promise.race([stub.heard(), waitFor(() => existsSync(out), 120000, 'the probe')]);
      if (ready.reply) {
        ready.reply(true);
        for (const key of LOCATION_TEXT) {
          typist.stdin.write(`key --delay 0 ${KEY_NAMES[key] ?? key}\n`);
          typedInLocation.push(Date.now());
          await sleep(100);
        }
      }
    }
    await waitFor(() => existsSync(out), 120000, 'the probe to end');
    const probe = JSON.parse(readFileSync(out, 'utf8'));
    if (probe.error) throw new Error(`${probe.error}\n${stderr}`);
    // Keys pressed before the field had the focus went elsewhere; from the first one
    // that arrived (the latest press of its key before it), every press arrives in turn.
    // Only the keys that arrived while rows were published count.
    const keys = [];
    const first = probe.keys[0];
    const from = first ? sent.findLastIndex((s) => s.key === first.key && s.at <= first.at) : -1;
    probe.keys.forEach((arrival, i) => {
      const press = from < 0 ? undefined : sent[from + i];
      if (!press || press.key !== arrival.key) throw new Error(`key ${i} (${arrival.key}) does not follow the keys pressed`);
      if (arrival.page_at >= probe.first_row && arrival.page_at <= probe.final) keys.push(arrival.at - press.at);
    });
    // Every key pressed in the location arrives, in turn: the i-th makes the value end after i keys.
    const base = folder + '/';
    const locationKeys = probe.location.map((arrival, i) => {
      if (arrival.value !== base + LOCATION_TEXT.slice(0, i + 1)) throw new Error(`location key ${i} gave ${arrival.value}`);
      return arrival.at - typedInLocation[i];
    });
    return { probe, keys, locationKeys };
  } finally {
    typist.stdin.end();
    child.kill('SIGKILL');
  }
}

const stub = await startServiceStub();
stub.release = 'same';
const figures = {};
const keep = (name, value) => (figures[name] ??= []).push(value);
const windowManager = spawn('openbox', [], { stdio: 'ignore', env: { ...process.env, HOME: root } });
await sleep(400);
try {
  for (let i = 0; i < runs; i++) {
    const core = runCore();
    if (core.rows !== expected) throw new Error(`the core held ${core.rows} rows, not ${expected}`);
    const { probe, keys, locationKeys } = await runWindow(i, stub);
    const start = probe.final - probe.elapsed;
    const run = {
      'core: start to final (ms)': core.final_ms,
      'core: start to final and 100 pages read (ms)': core.all_pages_ms,
      'core: page of 1,000, median (ms)': core.page_median_ms,
      'window: page load to search start (ms)': start,
      'window: search start to first row shown (ms)': probe.first_row - start,
      'window: search start to final state, all rows held (ms)': probe.final - start,
      'window: final against the core with its pages (ratio)': (probe.final - start) / core.all_pages_ms,
      'window: bridge round trip, page of 1,000, median (ms)': median(probe.page),
      'window: bridge round trip, page of 1,000, worst (ms)': Math.max(...probe.page),
      'window: bridge round trip, home_dir, median (ms)': median(probe.tiny),
      'window: keys arrived while publishing': keys.length,
      'window: key to field, median (ms)': median(keys),
      'window: key to field, 95th percentile (ms)': percentile(keys, 95),
      'window: key to field, worst (ms)': Math.max(...keys),
      'window: location keys, all rows held': locationKeys.length,
      'window: location key to field, median (ms)': median(locationKeys),
      'window: location key to field, 95th percentile (ms)': percentile(locationKeys, 95),
      'window: location key to field, worst (ms)': Math.max(...locationKeys),
    };
    console.log(`run ${i + 1}`);
    for (const [name, value] of Object.entries(run)) {
      console.log(`  ${name.padEnd(58)} ${value.toFixed(2)}`);
      keep(name, value);
    }
  }
  console.log(`median of ${runs} runs (machine load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
  for (const [name, values] of Object.entries(figures)) console.log(`  ${name.padEnd(58)} ${median(values).toFixed(2)}`);
  console.log('goals: page of 1,000 median < 5 ms; final within 1.5 times the core; key to field p95 < 50 ms, in the search field and the location');
} finally {
  windowManager.kill();
  await stub.close();
  rmSync(root, { recursive: true, force: true });
}
