// Small helpers the window tests share: sleeping, running an X11 tool for its
// output, polling until a condition holds, a fake default browser and installed plugins.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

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

// A fake default browser for web and mail links: GIO finds it through the XDG
// folders, and it only appends each address it is given to `browserLog`.
export function installFakeBrowser({ dataHome, configHome, browserLog }) {
  const schemes = ['http', 'https', 'mailto'];
  mkdirSync(join(dataHome, 'applications'), { recursive: true });
  mkdirSync(configHome, { recursive: true });
  writeFileSync(
    join(dataHome, 'applications', 'tp-fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=/bin/sh -c 'echo "$1" >> ${browserLog}' sh %u\n` +
      `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\n`,
  );
  writeFileSync(
    join(configHome, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `x-scheme-handler/${s}=tp-fake-browser.desktop\n`).join('')}`,
  );
}

// A plugin installed by hand in the data folder `dataHome`: `id` `version` named `name`,
// for `handles`, whose program is the shell script `tool`, with the manifest's `extra` lines.
export function installPlugin(dataHome, { id, name, version, handles, tool, extra = '' }) {
  const plugin = join(dataHome, 'Trawlpelican', 'plugins', id, version);
  mkdirSync(join(plugin, 'bin'), { recursive: true });
  writeFileSync(
    join(plugin, 'plugin.toml'),
    `schema = "tp.plugin.v1"\nid = "${id}"\nname = "${name}"\nversion = "${version}"\nhandles = ${JSON.stringify(handles)}\n` +
      `[entry]\nkind = "process"\ncommand = "tool"\n${extra}`,
  );
  writeFileSync(join(plugin, 'bin', 'tool'), `#!/bin/sh\n${tool}\n`, { mode: 0o755 });
}

// An installed plugin "Notes text" 1.2.0 (id "notes", for .pdf and .odt, with layout)
// in the data folder `dataHome`, whose program does nothing.
export function installNotesPlugin(dataHome) {
  installPlugin(dataHome, {
    id: 'notes',
    name: 'Notes text',
    version: '1.2.0',
    handles: ['.pdf', '.odt'],
    tool: 'exit 0',
    extra: '[capabilities]\ntext = true\nlayout = true\n',
  });
}
