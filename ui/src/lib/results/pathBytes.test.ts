// File names that are not UTF-8, as bytes in base64: joined to a folder and cut
// to the file's own name byte for byte, as the text forms are joined and cut.
import { describe, expect, it } from 'vitest';
import { bytesArg, fileNameBytes, joinedPathBytes } from './pathBytes';

// Each character of `latin1` one byte.
const b64 = (latin1: string) => btoa(latin1);

describe('joinedPathBytes', () => {
  it.each([
    ['a folder and a name', '/srv/', 'n\xe9.txt', '/srv/n\xe9.txt'],
    ['leading separators of the name dropped', '/srv/', '//d\xff/\\n\xe9', '/srv/d\xff/\\n\xe9'],
    ['a folder that is not ASCII, as UTF-8', '/d\u00e9j\u00e0/', 'x\xe9', '/d\xc3\xa9j\xc3\xa0/x\xe9'],
  ])('%s', (_name, folder, name, joined) => expect(joinedPathBytes(folder, b64(name))).toBe(b64(joined)));
});

describe('fileNameBytes', () => {
  it.each([
    ['/srv/d\xff/n\xe9.txt', 'n\xe9.txt'],
    ['d\\n\xe9/', 'd\\n\xe9'],
    ['/srv/d\\n\xe9', 'd\\n\xe9'],
    ['n\xe9', 'n\xe9'],
    ['/\xe9\xe9', '\xe9\xe9'],
    ['//', '//'],
  ])('%j → %j', (path, name) => expect(fileNameBytes(b64(path))).toBe(b64(name)));
});

it('leaves the argument out when there are no bytes', () => {
  expect({ path: 'p', ...bytesArg('pathBytes', undefined) }).toEqual({ path: 'p' });
  expect({ path: 'p', ...bytesArg('pathBytes', 'bukudHh0') }).toEqual({ path: 'p', pathBytes: 'bukudHh0' });
});
