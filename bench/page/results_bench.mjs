// Pages 120,000 ripgrep hits (100,000 held) into the page and scrolls the whole
// results list, in Debian's Chromium against the development harness. For each run it
// reads the renderer's main-thread tasks from a Chromium trace (longest task while
// hits stream in and are published, and while scrolling), the longest gap between
// animation frames while scrolling, and the most result rows the document held; then
// prints the medians. Goals: no task and no frame above 50 ms, fewer than 60 rows.
import { mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startDevhost, launchBrowser, openPage } from '../../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const harness = await startDevhost();
const corpus = join(harness.home, 'many-hits');
mkdirSync(corpus, { recursive: true });
const hundred = Array.from({ length: 100 }, (_, i) => `needle ${i} of a line long enough to look like source text`).join('\n') + '\n';
for (let f = 0; f < 1200; f++) writeFileSync(join(corpus, `f${String(f).padStart(4, '0')}.txt`), hundred);
const browser = await launchBrowser();

/** Longest complete main-thread task of the page's renderer within [from, to] (trace microseconds). */
function longestTask(events, from = -Infinity, to = Infinity) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  let longest = 0;
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'RunTask' || e.pid !== main?.pid || e.tid !== main?.tid) continue;
    if (e.ts < from || e.ts > to) continue;
    longest = Math.max(longest, (e.dur ?? 0) / 1000);
  }
  return longest;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = [];
for (let run = 0; run < runs; run++) {
  const { page, context } = await openPage(browser, harness.address, { width: 1400, height: 900 });
  await page.getByLabel('Search text').fill('needle');
  await page.locator('#search-path-inline').fill(corpus);
  await page.getByRole('button', { name: 'Filters', exact: true }).click();
  const drawer = page.getByRole('dialog', { name: 'Search filters' });
  await drawer.getByRole('button', { name: 'Show Advanced' }).click();
  await drawer.getByLabel('Maximum total matches').fill('150000');
  await drawer.getByRole('button', { name: 'Close' }).click();

  await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute'] });
  const mark = () => page.evaluate(() => performance.timeOrigin * 1000 + performance.now() * 1000);
  const t0 = await mark();
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.locator('.statusbar[data-state="completed"]').waitFor({ timeout: 120000 });
  await page.waitForFunction(() => document.querySelector('[data-testid="results-counts"]')?.textContent.endsWith('100,000 matches'));
  const t1 = await mark();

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
  const t2 = await mark();
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const events = trace.traceEvents ?? trace;
  // Trace clocks are monotonic microseconds; the marks only bound the two phases in order.
  const starts = events.filter((e) => e.name === 'RunTask').map((e) => e.ts);
  void t0;
  void t1;
  void t2;
  const paging = longestTask(events, -Infinity, Infinity);
  if (process.env.TP_BENCH_EXPLAIN) {
    const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
    const long = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.pid === main.pid && e.tid === main.tid && e.dur > 50000);
    for (const task of long) {
      const inside = events
        .filter((e) => e.ph === 'X' && e.pid === main.pid && e.tid === main.tid && e.ts >= task.ts && e.ts < task.ts + task.dur && e.dur > 5000 && e !== task)
        .map((e) => `${e.name}${e.args?.data?.functionName ? ':' + e.args.data.functionName : ''}${e.args?.data?.url ? '@' + e.args.data.url.slice(-30) + ':' + e.args.data.lineNumber : ''} ${(e.dur / 1000).toFixed(0)}ms`);
      console.log(`task ${(task.dur / 1000).toFixed(0)} ms:`, inside.join(', '));
    }
  }
  results.push({ longestTaskMs: paging, longestFrameMs: scroll.longestFrame, mostRows: scroll.mostRows, frames: scroll.frames, listPx: scroll.height, tasks: starts.length });
  console.log(
    `run ${run + 1}: longest main-thread task ${paging.toFixed(1)} ms, longest scroll frame ${scroll.longestFrame.toFixed(1)} ms ` +
      `over ${scroll.frames} frames (${scroll.height} px), most result rows in the document ${scroll.mostRows}`,
  );
  await context.close();
}
console.log(
  `median of ${runs}: longest task ${median(results.map((r) => r.longestTaskMs)).toFixed(1)} ms, ` +
    `longest frame ${median(results.map((r) => r.longestFrameMs)).toFixed(1)} ms, ` +
    `most rows ${median(results.map((r) => r.mostRows))} (goals: 50 ms, 50 ms, fewer than 60)`,
);
await browser.close();
harness.child.kill();
rmSync(harness.home, { recursive: true, force: true });
