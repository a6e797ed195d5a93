// Installs the build into a fresh temporary prefix with `cmake --install`, the way a
// user does, for the install tests to look at and run.
import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const BUILD_DIR = process.env.TP_BUILD_DIR ?? 'build';

/** The prefix the build was installed into; throws with cmake's output when it failed. */
export function installIntoTemporaryPrefix() {
  const prefix = mkdtempSync(join(tmpdir(), 'tp-install-'));
  const r = spawnSync(process.env.TP_CMAKE ?? 'cmake', ['--install', BUILD_DIR, '--prefix', prefix], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`cmake --install failed (${r.status}):\n${r.stdout}${r.stderr}`);
  return prefix;
}
