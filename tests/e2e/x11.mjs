// Small helpers the window tests share: sleeping, running an X11 tool for its
// output, and polling until a condition holds.
import { spawnSync } from 'node:child_process';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The trimmed standard output of a tool, or '' when it failed.
export function x(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : '';
}

// Polls `check` every 50 ms until it answers something truthy, for at most `ms`.
export async function waitFor(check, ms, what) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const value = check();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}
