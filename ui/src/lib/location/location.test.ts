// Location field rules: the segment under the caret, choosing a suggestion, and
// Backspace over a whole folder name. Only "/" separates: a backslash or a drive
// form such as "C:" is part of a name.
import { describe, expect, it } from 'vitest';
import { trimBlanks } from '../paths/paths';
import { backspaceFolder, chooseSuggestion, listsWholeValue, matchingNames, segmentAt } from './location';

describe('segmentAt', () => {
  it.each([
    ['/home/us', 8, { start: 6, end: 8, base: '/home/', typed: 'us' }],
    ['/home/user/docs', 8, { start: 6, end: 10, base: '/home/', typed: 'us' }],
    ['proj', 2, { start: 0, end: 4, base: '.', typed: 'pr' }],
    ['', 0, { start: 0, end: 0, base: '.', typed: '' }],
    ['/home/', 99, { start: 6, end: 6, base: '/home/', typed: '' }],
    ['C:Win', 5, { start: 0, end: 5, base: '.', typed: 'C:Win' }],
    ['C:\\Win', 6, { start: 0, end: 6, base: '.', typed: 'C:\\Win' }],
    ['/srv/back\\sl', 12, { start: 5, end: 12, base: '/srv/', typed: 'back\\sl' }],
    ['/srv/back\\slash/x', 7, { start: 5, end: 15, base: '/srv/', typed: 'ba' }],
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
    ['/srv/back\\slash', { start: 15, end: 15, append: true }, 'me/', { short: '/srv/back\\slash/me', long: '/srv/back\\slash/me' }],
    // the segment under the caret replaced, the rest kept when it follows
    ['/home/us/docs', { start: 6, end: 8, append: false }, 'user/', { short: '/home/user', long: '/home/user/docs' }],
    ['/srv/a', { start: 5, end: 6, append: false }, 'alpha', { short: '/srv/alpha', long: '/srv/alpha' }],
    ['pro', { start: 0, end: 3, append: false }, 'project', { short: 'project', long: 'project' }],
  ])('%s + %s', (value, ctx, name, expected) => expect(chooseSuggestion(value, ctx, name)).toMatchObject(expected));

  // A search trims the location: a chosen folder whose name ends in blanks is followed
  // by a separator, so the trimmed value still names it. Other blanks stay as they are.
  it.each([
    ['/srv', { start: 4, end: 4, append: true }, 'trail ', { short: '/srv/trail /', long: '/srv/trail /' }],
    ['/srv/tr', { start: 5, end: 7, append: false }, 'trail  /', { short: '/srv/trail  /', long: '/srv/trail  /' }],
    ['/srv/', { start: 5, end: 5, append: false }, 'tab\t', { short: '/srv/tab\t/', long: '/srv/tab\t/' }],
    ['/srv/', { start: 5, end: 5, append: false }, 'no-break\u00a0', { short: '/srv/no-break\u00a0/', long: '/srv/no-break\u00a0/' }],
    // the rest kept: the name does not end the value, the caret stays after it
    ['/srv/tr/docs', { start: 5, end: 7, append: false }, 'trail ', { short: '/srv/trail /', long: '/srv/trail /docs', caretInLong: 11 }],
    ['/srv/', { start: 5, end: 5, append: false }, ' lead', { short: '/srv/ lead', long: '/srv/ lead' }],
    ['/srv/', { start: 5, end: 5, append: false }, 'in  side', { short: '/srv/in  side', long: '/srv/in  side' }],
  ])('a name ending in blanks: %s + %j', (value, ctx, name, expected) => {
    const choice = chooseSuggestion(value, ctx, name);
    expect(choice).toMatchObject(expected);
    expect(trimBlanks(choice.short)).toBe(choice.short);
  });

  // Blanks are those the core trims (Unicode's White_Space), where String.prototype.trim
  // differs: U+0085 is one, U+FEFF is not; nor are U+180E and U+200B.
  it.each([
    ['next line', true, '\u0085'],
    ['line separator', true, '\u2028'],
    ['ideographic space', true, '\u3000'],
    ['byte order mark', false, '\ufeff'],
    ['Mongolian vowel separator', false, '\u180e'],
    ['zero width space', false, '\u200b'],
  ])('a name ending in a %s: a separator after it, %s', (_, separated, end) => {
    const name = 'nel' + end;
    const expected = '/srv/' + name + (separated ? '/' : '');
    expect(chooseSuggestion('/srv', { start: 4, end: 4, append: true }, name)).toMatchObject({ short: expected, long: expected });
    expect(trimBlanks(expected)).toBe(expected);
  });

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
    ['C:\\Users\\', 9, 9, null],
    ['/srv/back\\slash/', 16, 16, '/srv/'],
    ['/', 1, 1, null],
    ['/home/user', 10, 10, null],
    ['user/', 5, 5, null],
    ['/home/user/', 3, 3, null],
    ['/home/user/', 6, 11, null],
  ])('%s [%i,%i]', (value, from, to, expected) => expect(backspaceFolder(value, from, to)).toBe(expected));
});
