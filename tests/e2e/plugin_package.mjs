// Plugin packages built by the tests: a `.tpplugin` (a ZIP of the manifest and its
// program) whose check program runs a shell body, for the real installer to install.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** The package `file` in `folder`: plugin `id` ("`id` text") `version`, for .pdf files, whose check runs `check`. */
export function buildPluginPackage(folder, file, id, version, check = 'exit 0') {
  const dir = join(folder, `${id}-${version}-src`);
  mkdirSync(join(dir, 'bin'), { recursive: true });
  writeFileSync(
    join(dir, 'plugin.toml'),
    `schema = "tp.plugin.v1"\nid = "${id}"\nname = "${id} text"\nversion = "${version}"\n` +
      `handles = [".pdf"]\n[entry]\nkind = "process"\ncommand = "tool"\ncheck_args = ["--check"]\n` +
      `[capabilities]\ntext = true\nlayout = true\n`,
  );
  writeFileSync(join(dir, 'bin', 'tool'), `#!/bin/sh\n${check}\n`, { mode: 0o755 });
  const path = join(folder, file);
  execFileSync('zip', ['-qrX', path, 'plugin.toml', 'bin'], { cwd: dir });
  return path;
}
