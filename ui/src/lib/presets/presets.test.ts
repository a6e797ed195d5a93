// Presets: repair of stored lists, default names, saving and the recent list.
import { describe, expect, it } from 'vitest';
import { defaultOptions } from '../search/options';
import type { SearchForm } from '../search/request';
import { addPreset, addRecent, defaultPresetName, formFromPreset, makePreset, parseList } from './presets';

const form = (more: Partial<SearchForm> = {}): SearchForm => ({
  query: 'needle',
  pathQuery: '',
  path: '/srv/data',
  includePatterns: ['*.md'],
  excludePatterns: ['target'],
  options: { ...defaultOptions(), case_sensitive: true, search_mode: 'regex', regex: true, sort_by: 'path', sort_direction: 'asc' },
  ...more,
});

describe('parseList', () => {
  it.each([
    ['absent', null, 0],
    ['not JSON', '{', 0],
    ['an object', '{}', 0],
    ['a number', '3', 0],
  ])('%s loads as an empty list', (_, stored, length) => expect(parseList(stored)).toHaveLength(length));

  it('keeps object elements only and repairs their fields', () => {
    const list = parseList(
      JSON.stringify([null, 3, 'x', [], { name: 5, query: ['q'], pathQuery: 7, includePatterns: ['a', 1, null], excludePatterns: 'b' }]),
    );
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ name: '', query: '', pathQuery: '', path: '', includePatterns: ['a'], excludePatterns: [] });
    expect(list[0].options).toEqual(defaultOptions());
  });

  it('overlays stored options on the defaults, re-deriving regex and repairing the sort', () => {
    const [p] = parseList(
      JSON.stringify([{ name: 'x', options: { regex: true, search_mode: 'literal', sort_by: 'relevance', sort_direction: 'asc', hidden: true } }]),
    );
    expect(p.options).toEqual({ ...defaultOptions(), hidden: true });
  });
});

describe('defaultPresetName', () => {
  it.each([
    ['a   b', true, '/x', '/home/u', 'a b regex'],
    ['x'.repeat(44) + '  yyyyyy', false, '', '', 'x'.repeat(44) + '...'],
    ['z'.repeat(48), false, '', '', 'z'.repeat(48)],
    ['😀'.repeat(50), false, '', '', '😀'.repeat(45) + '...'],
    ['  ', false, '/home/u/', '/home/u', 'My Search'],
    ['', false, '/home/u', '/home/u/', 'My Search'],
    ['', false, '/srv/project/', '/home/u', 'project search'],
    ['', false, '/srv/project/\u0085', '/home/u\u0085', 'project search'],
    ['', false, '/home/u/\u0085', '/home/u', 'My Search'],
    ['', false, '', '/home/u', 'My Search'],
  ])('%j', (query, regex, location, home, name) => expect(defaultPresetName(query, regex, location, home)).toBe(name));
});

describe('saving', () => {
  it('replaces every preset of the same name and keeps 20', () => {
    let list = Array.from({ length: 20 }, (_, i) => makePreset(`p${i}`, form(), { location: true, filters: true, layout: true }, `${i}`));
    list[5].name = 'dup';
    list[7].name = 'dup';
    list = addPreset(list, makePreset('dup', form(), { location: true, filters: true, layout: true }, 'new'));
    expect(list[0].id).toBe('new');
    expect(list.filter((p) => p.name === 'dup')).toHaveLength(1);
    expect(list).toHaveLength(19);
    list = addPreset(list, makePreset('a', form(), { location: true, filters: true, layout: true }, 'a'));
    list = addPreset(list, makePreset('b', form(), { location: true, filters: true, layout: true }, 'b'));
    expect(list).toHaveLength(20);
    expect(list.at(-1)!.name).toBe('p18');
  });

  it('remembers only the chosen parts; filters without layout go back to literal', () => {
    const p = makePreset('x', form(), { location: false, filters: true, layout: false });
    const back = formFromPreset(p);
    expect(back).toMatchObject({ query: 'needle', path: '', includePatterns: ['*.md'], excludePatterns: ['target'] });
    expect(back.options).toEqual(defaultOptions());
    const all = formFromPreset(makePreset('y', form(), { location: true, filters: true, layout: true }));
    expect(all).toEqual(form());
  });

  it('keeps one recent entry per search, carrying the newer options', () => {
    let recent = addRecent([], form());
    recent = addRecent(recent, form({ options: { ...form().options, case_sensitive: false } }));
    expect(recent).toHaveLength(1);
    expect(recent[0].options.case_sensitive).toBe(false);
    expect(recent[0].name).toBe('needle');
    recent = addRecent(recent, form({ includePatterns: ['*.txt'] }));
    expect(recent).toHaveLength(2);
    expect(addRecent([], form({ query: ' ', path: '/srv/x/' }))[0].name).toBe('x');
    expect(addRecent([], form({ query: '', path: '' }))[0].name).toBe('Untitled search');
    for (let i = 0; i < 20; i++) recent = addRecent(recent, form({ query: `q${i}` }));
    expect(recent).toHaveLength(12);
  });
});
