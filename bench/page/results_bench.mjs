// Pages 120,000 ripgrep hits (100,000 held) into the page and scrolls the whole
// results list, in Debian's Chromium against the development harness. For each run it
// reads the renderer's main-thread tasks from a Chromium trace (longest task while
// hits stream in and are published, and while scrolling), the longest gap between
// animation frames while scrolling, and the most result rows the document held; then
// prints the medians. Goals: no task and no frame above 50 ms, fewer than 60 rows.
import { mkdirSync, writeFileSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDevhost, launchBrowser, openPage } from '../../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const harness = await startDevhost();
const corpus = join(harness.home, 'many-hits');
mkdirSync(corpus, { recursive: true });
const hundred = Array.from({ length: 100 }, (_, i) => `needle ${i} of a line long enough to look like source text`).join('\n') + '\n';
for (let f = 0; f < 1200; f++) writeFileSync(join(corpus, `f${String(f).padStart(4, '0')}.txt`), hundred);
const browser = await launchBrowser();

/** The page renderer's main-thread tasks, in order. */
function mainTasks(events) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  return events
    .filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.pid === main?.pid && e.tid === main?.tid)
    .sort((a, b) => a.ts - b.ts);
}

/**
 * Longest task within [from, to] (trace microseconds) in wall-clock ms, and in the
 * thread's own CPU ms (`tdur`): on a loaded machine a task's wall time also counts the
 * time its thread waited for a core, which the CPU figure leaves out.
 */
function longestTask(tasks, from = -Infinity, to = Infinity) {
  let wall = 0;
  let cpu = 0;
  for (const e of tasks) {
    if (e.ts < from || e.ts > to) continue;
    wall = Math.max(wall, (e.dur ?? 0) / 1000);
    cpu = Math.max(cpu, (e.tdur ?? 0) / 1000);
  }
  return { wall, cpu };
}

/** The most main-thread CPU ms spent between two animation frames after `from`. */
function longestFrameCpu(events, tasks, from) {
  const frames = events.filter((e) => e.name === 'FireAnimationFrame' && e.ts >= from).map((e) => e.ts);
  let longest = 0;
  let t = 0;
  for (let f = 0; f + 1 < frames.length; f++) {
    let cpu = 0;
    while (t < tasks.length && tasks[t].ts + tasks[t].dur <= frames[f]) t++;
    for (let i = t; i < tasks.length && tasks[i].ts < frames[f + 1]; i++) {
      if (tasks[i].ts + tasks[i].dur > frames[f + 1]) break; // the next frame's own task
      cpu += (tasks[i].tdur ?? 0) / 1000;
    }
    longest = Math.max(longest, cpu);
  }
  return longest;
}

/**
 * TP_BENCH_PROFILE=<folder of an unminified page build>: serve that build in place of the
 * embedded one and print the functions that took the most time in each phase.
 * TP_BENCH_PAGE=<folder of a page build>: measure that build (another version of the
 * page, against the same harness) in place of the embedded one.
 */
const profileDir = process.env.TP_BENCH_PROFILE;
const pageDir = profileDir ?? process.env.TP_BENCH_PAGE;
async function usePageBuild(page) {
  for (const [ext, type] of [['js', 'text/javascript'], ['css', 'text/css']]) {
    const name = readdirSync(join(pageDir, 'assets')).find((f) => f.startsWith('index-') && f.endsWith('.' + ext));
    const body = readFileSync(join(pageDir, 'assets', name));
    await page.route(new RegExp(`/assets/index-[^/]*\\.${ext}(\\?.*)?$`), (route) => route.fulfill({ body, contentType: type }));
  }
  await page.reload();
  await page.locator('[data-ready="true"]').waitFor();
}
function printProfile(label, profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  for (let i = 0; i < profile.samples.length; i++) {
    const f = byId.get(profile.samples[i]).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.log(`${label}: ` + top.map(([k, ms]) => `\n  ${ms.toFixed(0).padStart(6)} ms ${k}`).join(''));
  // The busiest 100 ms: which of the page's functions were on the stack (inclusive time).
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const times = [];
  let t = profile.startTime;
  for (const d of profile.timeDeltas) times.push((t += d));
  const busy = (i) => !['(idle)', '(program)'].includes(byId.get(profile.samples[i]).callFrame.functionName);
  let best = [0, 0, 0];
  for (let i = 0, j = 0, n = 0; i < times.length; i++) {
    if (busy(i)) n++;
    while (times[i] - times[j] > 100000) if (busy(j++)) n--;
    if (n > best[0]) best = [n, j, i];
  }
  const inclusive = new Map();
  for (let i = best[1]; i <= best[2]; i++) {
    const seen = new Set();
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      const f = byId.get(id).callFrame;
      if (!f.url.includes('index-') && id !== profile.samples[i]) continue;
      const key = `${f.functionName || '(anonymous)'}:${f.lineNumber + 1}`;
      if (seen.has(key)) continue;
      seen.add(key);
      inclusive.set(key, (inclusive.get(key) ?? 0) + 1);
    }
  }
  console.log(`  busiest 100 ms (${best[0]} busy samples of ${best[2] - best[1] + 1}): ` +
    [...inclusive].sort((a, b) => b[1] - a[1]).slice(0, 30).map(([k, n]) => `${k} ${n}`).join(', '));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = [];
for (let run = 0; run < runs; run++) {
  const { page, context } = await openPage(browser, harness.address, { width: 1400, height: 900 });
  if (pageDir) await usePageBuild(page);
  if (process.env.TP_BENCH_CONSOLE) page.on('console', (m) => m.text().startsWith('BIGDV') && console.log(m.text()));
  const cdp = profileDir ? await context.newCDPSession(page) : null;
  if (cdp) await cdp.send('Profiler.enable');
  await page.getByLabel('Search text').fill('needle');
  await page.locator('#search-path-inline').fill(corpus);
  await page.getByRole('button', { name: 'Filters', exact: true }).click();
  const drawer = page.getByRole('dialog', { name: 'Search filters' });
  await drawer.getByRole('button', { name: 'Show Advanced' }).click();
  await drawer.getByLabel('Maximum total matches').fill('150000');
  await drawer.getByRole('button', { name: 'Close' }).click();

  // Playwright's own script for waitForFunction is injected here, not inside the measured phase.
  await page.waitForFunction(() => true);
  await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute'] });
  // Phase marks land in the trace as TimeStamp events.
  const mark = (name) => page.evaluate((n) => console.timeStamp(n), name);
  if (cdp) await cdp.send('Profiler.start');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.locator('.statusbar[data-state="completed"]').waitFor({ timeout: 120000 });
  await page.waitForFunction(() => document.querySelector('[data-testid="results-counts"]')?.textContent.endsWith('100,000 matches'));
  await mark('tp-bench-published');
  if (cdp) {
    printProfile('paging and publishing', (await cdp.send('Profiler.stop')).profile);
    await cdp.send('Profiler.start');
  }

  // Scroll top to bottom, one step per animation frame, noting frame gaps and rows.
  const scroll = await page.getByTestId('results-scroller').evaluate(
    (el) =>
      new Promise((resolve) => {
        const step = Math.round(el.clientHeight * 4);
        let last = performance.now();
        let longestFrame = 0;
        let mostRows = 0;
        let frames = 0;
        el.scrollTop = 0;
        const tick = (now) => {
          longestFrame = Math.max(longestFrame, now - last);
          last = now;
          frames++;
          mostRows = Math.max(mostRows, el.querySelectorAll('.row').length);
          if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return resolve({ longestFrame, mostRows, frames, height: el.scrollHeight });
          el.scrollTop += step;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
  );
  if (cdp) printProfile('scrolling', (await cdp.send('Profiler.stop')).profile);
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const events = trace.traceEvents ?? trace;
  const starts = events.filter((e) => e.name === 'RunTask').map((e) => e.ts);
  const published = events.find((e) => e.name === 'TimeStamp' && e.args?.data?.message === 'tp-bench-published')?.ts ?? Infinity;
  const tasks = mainTasks(events);
  const pagingTasks = longestTask(tasks, -Infinity, published);
  const scrollTasks = longestTask(tasks, published, Infinity);
  const paging = pagingTasks.wall;
  const scrolling = scrollTasks.wall;
  const cpu = { paging: pagingTasks.cpu, scrolling: scrollTasks.cpu, frame: longestFrameCpu(events, tasks, published) };
  if (process.env.TP_BENCH_LAYOUT) {
    const layouts = events.filter((e) => e.name === 'Layout' && e.ts > published && e.dur > 10000).slice(0, 5);
    for (const l of layouts) console.log('layout', (l.dur / 1000).toFixed(1), JSON.stringify(l.args).slice(0, 400));
  }
  if (process.env.TP_BENCH_EXPLAIN) {
    const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
    const long = tasks.filter((e) => (e.tdur ?? e.dur) > 50000);
    for (const task of long) {
      const inside = events
        .filter((e) => e.ph === 'X' && e.pid === main.pid && e.tid === main.tid && e.ts >= task.ts && e.ts < task.ts + task.dur && e.dur > 5000 && e !== task)
        .map((e) => `${e.name}${e.args?.data?.functionName ? ':' + e.args.data.functionName : ''}${e.args?.data?.url ? '@' + e.args.data.url.slice(-30) + ':' + e.args.data.lineNumber : ''} ${(e.dur / 1000).toFixed(0)}ms`);
      console.log(`${task.ts < published ? 'paging' : 'scrolling'} task ${(task.dur / 1000).toFixed(0)} ms (CPU ${(task.tdur / 1000).toFixed(0)} ms):`, inside.join(', '));
    }
  }
  results.push({ longestTaskMs: Math.max(paging, scrolling), pagingTaskMs: paging, scrollTaskMs: scrolling, cpu, longestFrameMs: scroll.longestFrame, mostRows: scroll.mostRows, frames: scroll.frames, listPx: scroll.height, tasks: starts.length });
  console.log(
    `run ${run + 1}: longest main-thread task ${Math.max(paging, scrolling).toFixed(1)} ms ` +
      `(paging in ${paging.toFixed(1)}, scrolling ${scrolling.toFixed(1)}), longest scroll frame ${scroll.longestFrame.toFixed(1)} ms ` +
      `over ${scroll.frames} frames (${scroll.height} px), most result rows in the document ${scroll.mostRows}; ` +
      `main-thread CPU: longest task ${cpu.paging.toFixed(1)} ms paging in, ${cpu.scrolling.toFixed(1)} ms scrolling, ` +
      `longest frame ${cpu.frame.toFixed(1)} ms`,
  );
  await context.close();
}
console.log(
  `median of ${runs}: longest task ${median(results.map((r) => r.longestTaskMs)).toFixed(1)} ms, ` +
    `(paging in ${median(results.map((r) => r.pagingTaskMs)).toFixed(1)}, scrolling ${median(results.map((r) => r.scrollTaskMs)).toFixed(1)}), ` +
    `longest frame ${median(results.map((r) => r.longestFrameMs)).toFixed(1)} ms, ` +
    `most rows ${median(results.map((r) => r.mostRows))} (goals: 50 ms, 50 ms, fewer than 60); ` +
    `main-thread CPU: longest task ${median(results.map((r) => Math.max(r.cpu.paging, r.cpu.scrolling))).toFixed(1)} ms ` +
    `(paging in ${median(results.map((r) => r.cpu.paging)).toFixed(1)}, scrolling ${median(results.map((r) => r.cpu.scrolling)).toFixed(1)}), ` +
    `longest frame ${median(results.map((r) => r.cpu.frame)).toFixed(1)} ms`,
);
await browser.close();
harness.child.kill();
rmSync(harness.home, { recursive: true, force: true });
