// Paths cut as this platform cuts them: only "/" separates, so a "\" (or a drive
// form such as "C:") stays inside the name it is part of.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { fileName, folderPart, isBlank, lastSeparator, pathNames, trimBlanks, withoutTrailingSeparators } from './paths';

// The test's environment (typed here without pulling in Node's type definitions).
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const WHITE_SPACE = env.TP_WHITE_SPACE_TABLE ?? new URL('../../../../build/white-space.json', import.meta.url).pathname;

describe('names', () => {
  it.each([
    ['/a/b/c.txt', 'c.txt', '/a/b', ['a', 'b', 'c.txt']],
    ['/a.txt', 'a.txt', '/a.txt', ['a.txt']],
    ['a.txt', 'a.txt', 'a.txt', ['a.txt']],
    ['/a/b/', 'b', '/a/b', ['a', 'b']],
    ['//a//b', 'b', '//a/', ['a', 'b']],
    ['/', '/', '/', []],
    ['', '', '', []],
    ['/srv/back\\slash.txt', 'back\\slash.txt', '/srv', ['srv', 'back\\slash.txt']],
    ['/srv/back\\/x.txt', 'x.txt', '/srv/back\\', ['srv', 'back\\', 'x.txt']],
    ['\\\\server\\share\\a.txt', '\\\\server\\share\\a.txt', '\\\\server\\share\\a.txt', ['\\\\server\\share\\a.txt']],
    ['C:\\x\\y.md', 'C:\\x\\y.md', 'C:\\x\\y.md', ['C:\\x\\y.md']],
  ])('%s', (path, name, folder, names) => {
    expect(fileName(path)).toBe(name);
    expect(folderPart(path)).toBe(folder);
    expect(pathNames(path)).toEqual(names);
  });
});

describe('separators', () => {
  it.each([
    ['/srv/a//', '/srv/a'],
    ['/srv/a\\', '/srv/a\\'],
    ['///', ''],
    ['a', 'a'],
  ])('%s without its trailing separators: %s', (path, trimmed) => expect(withoutTrailingSeparators(path)).toBe(trimmed));

  it.each([
    ['/a/b', 4, 2],
    ['/a/b', 2, 0],
    ['/a/b', 0, -1],
    ['a\\b', 3, -1],
  ])('the last separator of %s before %i is at %i', (path, end, at) => expect(lastSeparator(path, end)).toBe(at));
});

describe('blanks', () => {
  // The page trims a path where the core trims it again: a code point one of them
  // counts as a blank and the other not names another folder.
  it('are the code points the core trims, every one of them', () => {
    const text = ts.sys.readFile(WHITE_SPACE);
    if (text === undefined) throw new Error(`no white-space table at ${WHITE_SPACE}: build the native side first`);
    const core = new Set(JSON.parse(text) as number[]);
    const page: number[] = [];
    for (let cp = 0; cp <= 0x10ffff; cp++) if (isBlank(String.fromCodePoint(cp))) page.push(cp);
    expect(core.size).toBeGreaterThan(0);
    expect(page).toEqual([...core]);
  });

  it.each([
    ['\u0085\u3000 /srv/a \t\u2028', '/srv/a'],
    ['\ufeff/srv/a\u200b', '\ufeff/srv/a\u200b'],
    ['/srv/a\u180e', '/srv/a\u180e'],
    ['/srv/in side', '/srv/in side'],
    [' \u00a0\n', ''],
  ])('%j trimmed: %j', (text, trimmed) => expect(trimBlanks(text)).toBe(trimmed));
});
