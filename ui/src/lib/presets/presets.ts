// Presets and recent searches: the stored record, loading with repair element by
// element, the default preset name, saving, and the recent-search list.
import { defaultOptions, type SearchOptions } from '../search/options';
import type { SearchForm } from '../search/request';
import { validSort } from '../results/results';
import { fileName, trimBlanks, withoutTrailingSeparators } from '../paths/paths';

export const PRESETS_KEY = 'trawlpelican:saved-searches';
export const RECENT_KEY = 'trawlpelican:recent-searches';
export const MAX_PRESETS = 20;
export const MAX_RECENT = 12;

/** A preset or recent search: the form it gives back, under an id and a name. */
export interface SavedSearch extends SearchForm {
  id: string;
  name: string;
}

export function newId(now = Date.now()): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return `${now}:${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const texts = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

/** The defaults overlaid with what was stored, with the regex flag following the mode. */
export function repairOptions(stored: unknown): SearchOptions {
  const options = defaultOptions();
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    const record = stored as Record<string, unknown>;
    for (const key of Object.keys(options) as (keyof SearchOptions)[]) {
      if (Object.hasOwn(record, key) && record[key] !== undefined) (options as unknown as Record<string, unknown>)[key] = record[key];
    }
  }
  options.search_mode = options.search_mode === 'regex' ? 'regex' : 'literal';
  options.regex = options.search_mode === 'regex';
  Object.assign(options, validSort(options.sort_by, options.sort_direction));
  return options;
}

/** A stored list: anything unreadable is an empty list; elements that are not objects are dropped. */
export function parseList(stored: string | null): SavedSearch[] {
  let data: unknown;
  try {
    data = JSON.parse(stored ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(data)) return [];
  return data
    .filter((e): e is Record<string, unknown> => e !== null && typeof e === 'object' && !Array.isArray(e))
    .map((e) => ({
      id: typeof e.id === 'string' || typeof e.id === 'number' ? String(e.id) : newId(),
      name: text(e.name),
      query: text(e.query),
      pathQuery: text(e.pathQuery),
      path: text(e.path),
      includePatterns: texts(e.includePatterns),
      excludePatterns: texts(e.excludePatterns),
      options: repairOptions(e.options),
    }));
}

export function defaultPresetName(query: string, regexMode: boolean, location: string, home: string): string {
  const words = query.trim().replace(/\s+/g, ' ');
  if (words !== '') {
    const name = words + (regexMode ? ' regex' : '');
    const chars = [...name];
    return chars.length > 48 ? chars.slice(0, 45).join('').trim() + '...' : name;
  }
  const place = trimBlanks(location);
  if (place !== '' && withoutTrailingSeparators(place) !== withoutTrailingSeparators(trimBlanks(home))) return fileName(place) + ' search';
  return 'My Search';
}

export interface SaveChoices {
  location: boolean;
  filters: boolean;
  layout: boolean;
}

export function makePreset(name: string, form: SearchForm, keep: SaveChoices, id = newId()): SavedSearch {
  return {
    id,
    name,
    query: form.query,
    pathQuery: form.pathQuery,
    path: keep.location ? form.path : '',
    includePatterns: keep.filters ? [...form.includePatterns] : [],
    excludePatterns: keep.filters ? [...form.excludePatterns] : [],
    options: keep.layout ? structuredClone(form.options) : defaultOptions(),
  };
}

/** New preset first; every other preset of that name goes; at most 20 kept. */
export function addPreset(list: SavedSearch[], preset: SavedSearch): SavedSearch[] {
  return [preset, ...list.filter((p) => p.name !== preset.name)].slice(0, MAX_PRESETS);
}

const sameList = (a: string[], b: string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

export function addRecent(list: SavedSearch[], form: SearchForm, id = newId()): SavedSearch[] {
  const name = form.query.trim() || fileName(trimBlanks(form.path)) || 'Untitled search';
  const entry = makePreset(name, form, { location: true, filters: true, layout: true }, id);
  const kept = list.filter(
    (e) =>
      !(
        e.query === entry.query &&
        e.pathQuery === entry.pathQuery &&
        e.path === entry.path &&
        sameList(e.includePatterns, entry.includePatterns) &&
        sameList(e.excludePatterns, entry.excludePatterns)
      ),
  );
  return [entry, ...kept].slice(0, MAX_RECENT);
}

/** The form a preset gives back (applying never starts a search). */
export function formFromPreset(preset: SavedSearch): SearchForm {
  return {
    query: preset.query,
    pathQuery: preset.pathQuery ?? '',
    path: preset.path,
    includePatterns: [...preset.includePatterns],
    excludePatterns: [...preset.excludePatterns],
    options: repairOptions(preset.options),
  };
}
