// Location field rules: separators, the segment under the caret, choosing a
// suggestion, and Backspace over a whole folder name.
import { describe, expect, it } from 'vitest';
import {
  backspaceFolder,
  chooseSuggestion,
  isDriveDesignator,
  listsWholeValue,
  matchingNames,
  segmentAt,
  separatorFor,
} from './location';

describe('separators', () => {
  it.each([
    ['/home/a', '/'],
    ['', '/'],
    ['C:', '\\'],
    ['a\\b', '\\'],
    ['rel/dir', '/'],
  ])('%s uses %s', (value, sep) => expect(separatorFor(value)).toBe(sep));

  it.each([
    ['C:', true],
    ['c:\\', true],
    ['C:/', true],
    ['C:\\x', false],
    ['/', false],
  ])('%s is a drive designator: %s', (value, yes) => expect(isDriveDesignator(value)).toBe(yes));
});

describe('segmentAt', () => {
  it.each([
    ['/home/us', 8, { start: 6, end: 8, base: '/home/', typed: 'us' }],
    ['/home/user/docs', 8, { start: 6, end: 10, base: '/home/', typed: 'us' }],
    ['proj', 2, { start: 0, end: 4, base: '.', typed: 'pr' }],
    ['', 0, { start: 0, end: 0, base: '.', typed: '' }],
    ['/home/', 99, { start: 6, end: 6, base: '/home/', typed: '' }],
    ['C:Win', 5, { start: 2, end: 5, base: 'C:', typed: 'Win' }],
    ['C:\\Win', 6, { start: 3, end: 6, base: 'C:\\', typed: 'Win' }],
    ['/a/b', -4, { start: 0, end: 0, base: '.', typed: '' }],
  ])('%s at %i', (value, caret, expected) => expect(segmentAt(value, caret)).toEqual(expected));
});

describe('listsWholeValue', () => {
  it.each([
    ['/home/user', 10, true],
    ['/home/user', 3, false],
    ['/home/', 6, false],
    ['', 0, false],
    ['C:\\', 3, true],
  ])('%s at %i', (value, caret, yes) => expect(listsWholeValue(value, caret)).toBe(yes));
});

it('offers names starting with the typed part in any letter case', () => {
  expect(matchingNames(['Alpha', 'alpha2', 'beta', 'ab', 'xab'], 'AL')).toEqual(['Alpha', 'alpha2']);
  expect(matchingNames(['a', 'b'], '')).toEqual(['a', 'b']);
});

describe('chooseSuggestion', () => {
  it.each([
    // appended to a folder written without a trailing separator
    ['/home/user', { start: 10, end: 10, append: true }, 'docs', { short: '/home/user/docs', long: '/home/user/docs' }],
    ['C:\\Users', { start: 8, end: 8, append: true }, 'me', { short: 'C:\\Users\\me', long: 'C:\\Users\\me' }],
    // the segment under the caret replaced, the rest kept when it follows
    ['/home/us/docs', { start: 6, end: 8, append: false }, 'user/', { short: '/home/user', long: '/home/user/docs' }],
    ['/srv/a', { start: 5, end: 6, append: false }, 'alpha', { short: '/srv/alpha', long: '/srv/alpha' }],
    ['pro', { start: 0, end: 3, append: false }, 'project', { short: 'project', long: 'project' }],
  ])('%s + %s', (value, ctx, name, expected) => expect(chooseSuggestion(value, ctx, name)).toMatchObject(expected));

  it('puts a separator before a rest that lacks one', () => {
    expect(chooseSuggestion('/a/bx', { start: 3, end: 4, append: false }, 'beta')).toEqual({
      short: '/a/beta',
      long: '/a/beta/x',
      caretInLong: 7,
    });
  });
});

describe('backspaceFolder', () => {
  it.each([
    ['/home/user/', 11, 11, '/home/'],
    ['/home/user//', 12, 12, '/home/'],
    ['/home/', 6, 6, '/'],
    ['C:\\Users\\', 9, 9, 'C:\\'],
    ['/', 1, 1, null],
    ['/home/user', 10, 10, null],
    ['user/', 5, 5, null],
    ['/home/user/', 3, 3, null],
    ['/home/user/', 6, 11, null],
  ])('%s [%i,%i]', (value, from, to, expected) => expect(backspaceFolder(value, from, to)).toBe(expected));
});
