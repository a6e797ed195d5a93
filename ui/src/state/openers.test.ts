// The overrides held by the page and the settings editor's save rules (order of
// checks, the native check awaited without losing track of the editor), and the
// file actions' requests and fallbacks.
import { describe, expect, it, vi } from 'vitest';
import { FileOpeners, OpenerSettingsEditor } from './openers.svelte';
import { FileActions } from './fileActions';
import { testBridge } from '../lib/bridge';
import { OPENERS_KEY, type FileOpenerConfig } from '../lib/openers/openers';
import { memoryStorage } from '../lib/storage/fixtures';

/** A bridge whose answers the test releases one by one. */
function deferredBridge() {
  const calls: { cmd: string; args: Record<string, unknown>; resolve: (v?: unknown) => void; reject: (e: unknown) => void }[] = [];
  const { bridge } = testBridge((cmd, args) => new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })));
  return { calls, bridge };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('FileOpeners', () => {
  it('loads the older form without writing it back, and stores what the dialog sends', () => {
    const storage = memoryStorage({ [OPENERS_KEY]: JSON.stringify({ rules: [{ extensions: ['.MD'], command: 'mdv' }] }) });
    const openers = new FileOpeners(storage);
    openers.load();
    expect(openers.config.rules).toEqual([{ extension: 'md', template: 'mdv' }]);
    expect(JSON.parse(storage.data.get(OPENERS_KEY)!).rules[0].extensions).toEqual(['.MD']);
    openers.replace({ rules: [{ extension: 'txt', template: 'ed {path}' }] });
    expect(JSON.parse(storage.data.get(OPENERS_KEY)!)).toEqual({ rules: [{ extension: 'txt', template: 'ed {path}' }] });
  });

  it('keeps the overrides for this run when storage refuses the write', () => {
    const openers = new FileOpeners({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    });
    openers.load();
    openers.replace({ rules: [{ extension: 'txt', template: 'ed {path}' }] });
    expect(openers.config.rules).toHaveLength(1);
  });
});

describe('OpenerSettingsEditor', () => {
  const start: FileOpenerConfig = { rules: [{ extension: 'md', template: 'mdv {path}' }] };

  function editor() {
    const { calls, bridge } = deferredBridge();
    const changes: FileOpenerConfig[] = [];
    const e = new OpenerSettingsEditor(start, bridge, (c) => changes.push(c));
    return { e, calls, changes };
  }

  it('checks in order and shows the native message before a duplicate', async () => {
    const { e, calls } = editor();
    e.addNew();
    e.extension = '.MD';
    e.template = 'nosuch';
    await e.save();
    expect(e.error).toBe('The command template must include {path}.');
    e.template = 'nosuch {path}';
    const saving = e.save();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([['validate_file_opener_command', { command: 'nosuch' }]]);
    calls[0].reject('Executable was not found in PATH: nosuch');
    await saving;
    expect(e.error).toBe('Executable was not found in PATH: nosuch');
    e.template = 'ed {path}';
    const again = e.save();
    calls[1].resolve(null);
    await again;
    expect(e.error).toBe('An override for .md already exists.');
    expect(e.editing).toBe('new');
  });

  it('appends once on a double Enter, and drops a save whose editor moved on', async () => {
    const { e, calls, changes } = editor();
    e.addNew();
    e.extension = 'txt';
    e.template = 'ed {path}';
    const first = e.save();
    const second = e.save();
    calls[0].resolve(null);
    calls[1].resolve(null);
    await Promise.all([first, second]);
    expect(e.rules.map((r) => r.extension)).toEqual(['md', 'txt']);
    expect(changes).toHaveLength(1);

    e.toggle(0);
    e.template = 'other {path}';
    const pending = e.save();
    e.toggle(1); // switched during the check
    calls[2].resolve(null);
    await pending;
    expect(e.rules[0].template).toBe('mdv {path}');
    expect(e.editing).toBe(1);
    expect(changes).toHaveLength(1);
  });

  it('removes rules and keeps the open editor on its rule', () => {
    const { e, changes } = editor();
    e.rules = [
      { extension: 'a', template: 'x {path}' },
      { extension: 'b', template: 'y {path}' },
      { extension: 'c', template: 'z {path}' },
    ];
    e.toggle(2);
    e.removeAt(0);
    expect(e.editing).toBe(1);
    expect(e.extension).toBe('c');
    e.remove();
    expect(e.rules.map((r) => r.extension)).toEqual(['b']);
    expect(e.editing).toBeNull();
    expect(changes.map((c) => c.rules.length)).toEqual([2, 1]);
  });

  it('puts the browsed program first, quoted so it splits back; a cancel changes nothing', async () => {
    const { e, calls } = editor();
    e.addNew();
    e.template = 'code --goto {path}:{line}';
    const browsing = e.browse();
    expect(calls[0]).toMatchObject({
      cmd: 'plugin:dialog|open',
      args: { options: { multiple: false, directory: false, title: 'Choose application or executable' } },
    });
    calls[0].resolve('/opt/My "Best" Editor/ed');
    await browsing;
    expect(e.template).toBe("'/opt/My \"Best\" Editor/ed' --goto {path}:{line}");
    const cancelled = e.browse();
    calls[1].resolve(null);
    await cancelled;
    expect(e.template).toBe("'/opt/My \"Best\" Editor/ed' --goto {path}:{line}");
  });
});

describe('FileActions', () => {
  const config = { rules: [{ extension: 'txt', template: 'ed +{line} {path}' }] };

  function actions(answer: (cmd: string) => unknown, clipboard = {}) {
    const sent: [string, unknown][] = [];
    const messages: string[] = [];
    const { bridge } = testBridge((cmd, args) => {
      sent.push([cmd, args]);
      const a = answer(cmd);
      if (a instanceof Error || typeof a === 'string') throw a;
      return a;
    });
    const a = new FileActions(
      bridge,
      {
        location: () => '/srv/proj',
        selected: () => ({ path: 'a.txt', line_number: 4, submatches: [{ start: 2, end: 3 }] }),
        config: () => config,
        showMessage: (t) => messages.push(t),
      },
      clipboard,
    );
    return { a, sent, messages };
  }

  it('opens with the override and shows a failure as the page message', async () => {
    const { a, sent, messages } = actions((cmd) => (cmd === 'open_file_path' ? 'Path does not exist: /srv/proj/a.txt' : null));
    await a.openFile('a.txt');
    expect(sent).toEqual([
      ['open_file_path', { request: { path: '/srv/proj/a.txt', line: 4, column: 3, command: 'ed', arguments: ['+{line}', '{path}'] } }],
    ]);
    expect(messages).toEqual(['Path does not exist: /srv/proj/a.txt']);
    await a.openFile('   ');
    expect(sent).toHaveLength(1);
  });

  it('reveals the resolved path', async () => {
    const { a, sent, messages } = actions(() => new Error('no file manager'));
    await a.revealFile('docs/b.md');
    expect(sent).toEqual([['reveal_file_path', { path: '/srv/proj/docs/b.md' }]]);
    expect(messages).toEqual(['no file manager']);
  });

  it('sends the bytes of a name that is not UTF-8 along, joined as the path is', async () => {
    const b64 = (latin1: string) => btoa(latin1);
    const { a, sent } = actions(() => null);
    await a.openFile('n\uFFFD.txt', 2, 1, b64('n\xe9.txt'));
    await a.revealFile('/x/n\uFFFD.txt', b64('/x/n\xe9.txt'));
    await a.copyToClipboard('/x/n\uFFFD.txt', b64('/x/n\xe9.txt'));
    expect(sent).toEqual([
      [
        'open_file_path',
        {
          request: { path: '/srv/proj/n\uFFFD.txt', line: 2, column: 1, command: 'ed', arguments: ['+{line}', '{path}'] },
          pathBytes: b64('/srv/proj/n\xe9.txt'),
        },
      ],
      ['reveal_file_path', { path: '/x/n\uFFFD.txt', pathBytes: b64('/x/n\xe9.txt') }],
      ['copy_text', { text: '/x/n\uFFFD.txt', textBytes: b64('/x/n\xe9.txt') }],
    ]);
  });

  it('copies through the native side, then the web view, then the copy command', async () => {
    const writeText = vi.fn(async () => {
      throw new Error('not allowed');
    });
    const copyWithTextArea = vi.fn(() => true);
    const native = actions(() => null, { writeText, copyWithTextArea });
    expect(await native.a.copyToClipboard('')).toBe(false);
    expect(native.sent).toEqual([]);
    expect(await native.a.copyToClipboard('x')).toBe(true);
    expect(writeText).not.toHaveBeenCalled();

    const failing = actions(() => 'no clipboard', { writeText, copyWithTextArea });
    expect(await failing.a.copyToClipboard('x')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('x');
    expect(copyWithTextArea).toHaveBeenCalledWith('x');
    expect(failing.messages).toEqual([]);
    await flush();
  });
});
