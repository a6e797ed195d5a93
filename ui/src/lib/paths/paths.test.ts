// Paths cut as this platform cuts them: only "/" separates, so a "\" (or a drive
// form such as "C:") stays inside the name it is part of.
import { describe, expect, it } from 'vitest';
import { fileName, folderPart, lastSeparator, pathNames, withoutTrailingSeparators } from './paths';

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
