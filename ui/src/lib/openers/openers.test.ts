// File-opening overrides: extension rules, template splitting and the quoting
// round trip (program paths may hold blanks and either quote on Linux), the
// stored configuration with junk in it, and the request a hit opens with.
import { describe, expect, it } from 'vitest';
import {
  buildOpenRequest,
  checkDuplicate,
  checkTemplate,
  findOpenerRule,
  normalizeExtension,
  parseFileOpenerConfig,
  quoteCommand,
  resolveOpenBytes,
  resolveOpenPath,
  serializeFileOpenerConfig,
  splitCommandTemplate,
  templatePreview,
  templateWithProgram,
  type OpenableHit,
} from './openers';

describe('normalizeExtension', () => {
  it.each([
    ['.TXT', 'txt'],
    ['*.txt', 'txt'],
    ['  txt  ', 'txt'],
    ['*.*', '*'],
    ['..txt', '.txt'],
    ['*', '*'],
    ['', ''],
    ['.', ''],
  ])('%j → %j', (input, expected) => expect(normalizeExtension(input)).toBe(expected));
});

describe('findOpenerRule', () => {
  const config = {
    rules: [
      { extension: 'gz', template: 'first {path}' },
      { extension: 'gz', template: 'second {path}' },
      { extension: 'bashrc', template: 'ed {path}' },
      { extension: 'txt', template: 'ed {path}' },
    ],
  };
  it.each([
    ['/a/archive.tar.GZ', 'first {path}'],
    ['C:\\work\\notes.TXT', 'ed {path}'],
    ['/home/u/.bashrc', 'ed {path}'],
    ['/a/Makefile', null],
    ['/a/name.', null],
    ['/a.txt/Makefile', null],
  ])('%s', (path, template) => expect(findOpenerRule(path, config)?.template ?? null).toBe(template));
});

describe('splitCommandTemplate', () => {
  it.each([
    ['code --goto {path}:{line}:{column}', { command: 'code', arguments: ['--goto', '{path}:{line}:{column}'] }],
    ['  "/opt/My Ed/ed"   {path}  ', { command: '/opt/My Ed/ed', arguments: ['{path}'] }],
    ["'/opt/a \"b\"/ed' {path}", { command: '/opt/a "b"/ed', arguments: ['{path}'] }],
    ['ed "" {path}', { command: 'ed', arguments: ['', '{path}'] }],
    ['ed a"b c"d', { command: 'ed', arguments: ['ab cd'] }],
    ['ed C:\\x\\y', { command: 'ed', arguments: ['C:\\x\\y'] }],
    ['ed "open', { command: 'ed', arguments: ['open'] }],
    ['"" {path}', null],
    ['', null],
    ['   ', null],
  ])('%j', (template, expected) => expect(splitCommandTemplate(template)).toEqual(expected));
});

describe('quoteCommand and the round trip through the splitter', () => {
  it.each([
    ['/usr/bin/ed', '/usr/bin/ed'],
    ['  /usr/bin/ed  ', '/usr/bin/ed'],
    ['/opt/My Apps/ed', '"/opt/My Apps/ed"'],
    ['/home/u/bin/it\'s-ed', '"/home/u/bin/it\'s-ed"'],
    ['/opt/My "Best" Editor/ed', "'/opt/My \"Best\" Editor/ed'"],
    ['/opt/it\'s "x"', null],
  ])('%j', (program, quoted) => {
    expect(quoteCommand(program)).toBe(quoted);
    if (quoted !== null) {
      expect(splitCommandTemplate(`${quoted} {path}`)).toEqual({ command: program.trim(), arguments: ['{path}'] });
    }
  });
});

describe('templateWithProgram (Browse)', () => {
  it.each([
    ['', '/opt/My Apps/ed', '"/opt/My Apps/ed" {path}'],
    ['code --goto {path}:{line}', '/opt/My Apps/ed', '"/opt/My Apps/ed" --goto {path}:{line}'],
    ['"/old one/ed" +{line} {path}', '/usr/bin/vi', '/usr/bin/vi +{line} {path}'],
    ["'/old/ed' {path}", '/usr/bin/vi', '/usr/bin/vi {path}'],
    ['   ed   ', '/usr/bin/vi', '/usr/bin/vi {path}'],
    ['ed {path}', '/home/u/it\'s-ed', '"/home/u/it\'s-ed" {path}'],
    ['ed {path}', '/a\'b"c', null],
  ])('%j with %j', (template, chosen, expected) => expect(templateWithProgram(template, chosen)).toBe(expected));

  it('gives a template that splits back to the chosen program', () => {
    for (const chosen of ['/opt/My "Best" Editor/ed', "/home/u/bin/it's-ed", '/tmp/My Apps/ed']) {
      expect(splitCommandTemplate(templateWithProgram('', chosen)!)?.command).toBe(chosen);
    }
  });
});

describe('templatePreview', () => {
  it.each([
    ['code --goto {path}:{line}:{column}', 'md', 'code --goto /example/search-result.md:42:7'],
    ['ed {path} {path}', '', 'ed /example/search-result.txt /example/search-result.txt'],
    ['  ed {line}  ', '*.RS', '  ed 42  '],
    ['', 'txt', null],
  ])('%j', (template, ext, expected) => expect(templatePreview(template, ext)).toBe(expected));
});

describe('rule checks, in order', () => {
  it.each([
    ['', 'ed {path}', 'Enter one file extension.'],
    ['*.', 'ed {path}', 'Enter one file extension.'],
    ['txt', 'ed', 'The command template must include {path}.'],
    ['txt', '"" {path}', 'Enter an application or executable.'],
    ['txt', ' ed {path} ', null],
  ])('%j %j', (ext, template, message) => expect(checkTemplate(ext, template)).toBe(message));

  it('finds duplicates among the other rules only', () => {
    const rules = [
      { extension: 'txt', template: 'a {path}' },
      { extension: 'md', template: 'b {path}' },
    ];
    expect(checkDuplicate(rules, 'txt', null)).toBe('An override for .txt already exists.');
    expect(checkDuplicate(rules, 'txt', 0)).toBeNull();
    expect(checkDuplicate(rules, 'md', 0)).toBe('An override for .md already exists.');
  });
});

describe('parseFileOpenerConfig', () => {
  it.each([
    ['absent', null, []],
    ['not JSON', '{rules:', []],
    ['rules not a list', '{"rules":{"extension":"txt"}}', []],
    ['a list at the top', '[{"extension":"txt","template":"ed {path}"}]', []],
    [
      'junk entries skipped one by one',
      JSON.stringify({
        rules: [
          null,
          7,
          'txt',
          [],
          { extension: 'TXT', template: '  ed {path}  ' },
          { extension: '', template: 'ed {path}' },
          { extension: 'md', template: '   ' },
          { extension: 5, template: 'ed {path}' },
          { extensions: '.c', command: 'cc' },
          { other: true },
        ],
      }),
      [{ extension: 'txt', template: 'ed {path}' }],
    ],
    [
      'the older form: one rule per extension, program quoted',
      JSON.stringify({ rules: [{ extensions: ['.MD', 'markdown', '', 3], command: '/opt/md view', arguments: ['{path}'] }] }),
      [
        { extension: 'md', template: '"/opt/md view" {path}' },
        { extension: 'markdown', template: '"/opt/md view" {path}' },
        { extension: '3', template: '"/opt/md view" {path}' },
      ],
    ],
    [
      'the older form without arguments',
      JSON.stringify({ rules: [{ extensions: ['rs'], command: 'gvim', arguments: 'x' }] }),
      [{ extension: 'rs', template: 'gvim' }],
    ],
  ])('%s', (_name, text, rules) => expect(parseFileOpenerConfig(text).rules).toEqual(rules));

  it('reads back what it writes', () => {
    const config = { rules: [{ extension: 'txt', template: '"/opt/a b/ed" {path}:{line}' }] };
    expect(parseFileOpenerConfig(serializeFileOpenerConfig(config))).toEqual(config);
  });
});

describe('resolveOpenPath', () => {
  it.each([
    ['/srv/a.txt', '/other', '/srv/a.txt'],
    ['docs/a.txt', '/srv/proj/', '/srv/proj/docs/a.txt'],
    ['/docs/a.txt', '/srv/proj', '/docs/a.txt'],
    ['docs/a.txt', 'C:\\work\\', 'C:\\work\\/docs/a.txt'],
    ['C:\\work\\a.txt', '/x', '/x/C:\\work\\a.txt'],
    ['\\\\server\\share\\a.txt', '/x', '/x/\\\\server\\share\\a.txt'],
    ['proj/a.txt', 'proj', 'proj/a.txt'],
    ['proj/a.txt', 'proj/', 'proj/a.txt'],
    ['a.txt', 'proj', 'proj/a.txt'],
    ['  ', '/srv', null],
    // blanks trimmed as the core trims the location and the path to open
    ['proj/a.txt', 'proj\u0085', 'proj/a.txt'],
    ['\ufeffa.txt', '/srv', '/srv/\ufeffa.txt'],
  ])('%j in %j', (path, location, expected) => expect(resolveOpenPath(path, location)).toBe(expected));
});

describe('resolveOpenBytes', () => {
  const b64 = (latin1: string) => btoa(latin1);
  it.each([
    ['an absolute name: its own bytes', '/srv/n\uFFFD.txt', b64('/srv/n\xe9.txt'), '/other', b64('/srv/n\xe9.txt')],
    ['a relative name: joined to the location', 'docs/n\uFFFD.txt', b64('docs/n\xe9.txt'), '/srv/proj/', b64('/srv/proj/docs/n\xe9.txt')],
    ['a leading backslash is part of the name', '\\n\uFFFD', b64('\\n\xe9'), 'C:\\w', b64('C:\\w/\\n\xe9')],
    ['already under a relative location', 'proj/n\uFFFD', b64('proj/n\xe9'), 'proj', b64('proj/n\xe9')],
    ['a name that is UTF-8: none', 'docs/a.txt', undefined, '/srv', undefined],
  ])('%s', (_name, path, bytes, location, expected) => expect(resolveOpenBytes(path, bytes, location)).toBe(expected));
});

describe('buildOpenRequest', () => {
  const hit = (over: Partial<OpenableHit> = {}): OpenableHit => ({
    path: 'docs/a.txt',
    line_number: 12,
    submatches: [{ start: 4, end: 6 }],
    ...over,
  });
  const config = { rules: [{ extension: 'txt', template: '"/opt/My Ed/ed" {path}:{line}:{column}' }] };
  const context = (selected: OpenableHit | null) => ({ location: '/srv/proj/', selected, config });
  const command = { command: '/opt/My Ed/ed', arguments: ['{path}:{line}:{column}'] };
  const path = '/srv/proj/docs/a.txt';

  it.each([
    ['a file row of the selected hit', 'docs/a.txt', undefined, undefined, hit(), { path, line: 12, column: 5, ...command }],
    ['a hit without submatches', 'docs/a.txt', undefined, undefined, hit({ submatches: [] }), { path, line: 12, column: 1, ...command }],
    ['an explicit line, the hit not consulted', 'docs/a.txt', 3, undefined, hit(), { path, line: 3, column: 1, ...command }],
    ['an explicit line and column', 'docs/a.txt', 3, 9, hit(), { path, line: 3, column: 9, ...command }],
    ['a file row while the hit is in another file', 'docs/a.txt', undefined, undefined, hit({ path: 'b.txt' }), { path, column: 1, ...command }],
    ['no selection', 'docs/a.txt', undefined, undefined, null, { path, column: 1, ...command }],
    [
      'a hit in text extracted from a document',
      'docs/a.txt',
      7,
      2,
      hit({ preview_path: '/cache/docs/a.txt.tp.txt', plugin_id: 'pdf' }),
      { path, ...command },
    ],
    ['no rule: the default application', 'docs/a.md', undefined, undefined, null, { path: '/srv/proj/docs/a.md', column: 1 }],
  ])('%s', (_name, p, line, column, selected, expected) => {
    expect(buildOpenRequest(p, line, column, context(selected))).toEqual(expected);
  });

  it('does nothing for an empty path', () => {
    expect(buildOpenRequest(' ', undefined, undefined, context(null))).toBeNull();
  });
});
